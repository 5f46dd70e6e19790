// The arena's main window: the memory picture, the run controls and the
// menus, and the run-control state machine.
//
// The enabled flags of the eight run controls (btnPlayPause, btnStop,
// btnResults, mnuNew, mnuGame, mnuInfo, mnuPlay, mnuStop) together with the
// arena's running flag are the whole state of run control; nothing else
// records which state the window is in. The match itself lives in the
// TArena the window is given; the window attaches its picture and its hooks
// to it and detaches them when it is destroyed.
//
// From the keyboard: the access letters of the menus, Tab to Results, and
// Escape or Pause to stop a running match, since the Game menu is disabled
// while one runs and the speed buttons never take the focus.
//
// Below the client area a status bar says how the match stands. View >
// Speed sets the pace of a match; Debug steps it one round, runs it to a
// given round or opens the breakpoints. Step and Run to Round are enabled
// exactly when Play is, and stop as Stop does. On a finished match all three
// stay enabled, as the run-control table has Play, and the status line
// says why they play nothing.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "arena.h"
#include "pace.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace kv {

// An image drawn at its natural size from the top-left corner; shows the
// window background until it holds a picture.
class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent = nullptr);

  const QImage& Picture() const { return picture_; }
  // Replaces the picture with a fresh black one of 400 x 200 pixels and
  // returns its pixels, row after row, one 32-bit word each.
  uint32_t* NewBlackPicture();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(TArena& arena, QWidget* parent = nullptr);
  ~TfrmMain() override;

  QGroupBox* boxForMem;
  QFrame* Bevel2;
  TImage* imgMem;
  QGroupBox* boxForControl;
  QToolButton* btnPlayPause;
  QToolButton* btnStop;
  QMenuBar* MainMenu1;
  QMenu* mnuGame;  // its menu-bar item is mnuGame->menuAction()
  // Menus beyond the run controls, between Game and Info. The windows they
  // open add their own items; none of them changes the run-control state.
  QMenu* mnuView;
  QMenu* mnuDebug;
  QMenu* mnuTools;
  QAction* mnuInfo;
  QAction* mnuNew;
  QAction* mnuSep1;
  QAction* mnuPlay;
  QAction* mnuStop;
  QAction* mnuSep2;
  QAction* mnuQuit;
  QPushButton* btnResults;
  QLabel* Label1;

  // The status line: rounds and run state, and how the match ended.
  QStatusBar* stbMain;
  QLabel* lblStatus;
  // View > Speed: Full and set rounds per second.
  QMenu* mnuSpeed;
  // Debug menu.
  QAction* mnuStep;
  QAction* mnuRunTo;
  QAction* mnuDebugStop;  // btnStopClick from the menu or Escape/Pause, enabled exactly with btnStop
  QAction* mnuBreakpoints;

  // The dialogs this window opens; program start fills them in.
  QWidget* frmAbout = nullptr;
  QWidget* frmNew = nullptr;
  QWidget* frmResult = nullptr;
  QWidget* frmBreakpoints = nullptr;

  // The question of Run to Round: the round count to run to, or nothing
  // when cancelled. A test answers it without a person.
  std::function<std::optional<uint64_t>(QWidget* parent, uint64_t rounds)> AskRound;
  std::function<void(QWidget* parent, const QString& text)> Information;

  void FormCreate();
  void mnuInfoClick();
  void mnuQuitClick();
  void mnuNewClick();
  void mnuPlayClick();
  void mnuStopClick();
  void btnPlayPauseClick();
  void btnStopClick();
  void btnResultsClick();
  void mnuStepClick();
  void mnuRunToClick();
  void mnuBreakpointsClick();

  // Rounds per second, 0 for Full (the default).
  int Speed() const { return pace_.Speed(); }
  void SetSpeed(int roundsPerSecond);
  // The status line's plain text, as its accessible name holds it.
  QString StatusText() const;
  void UpdateStatus();

  // The stopped state of the run controls, then a repaint of the window.
  // The caller clears the running flag first.
  void SetStoppedState();
  // A fresh black picture in imgMem, attached to the arena.
  void ClearPicture();
  // The interpreter's message step, once per round of a running match.
  void MessageStep();

  TArena& Arena() { return arena_; }

  // A new match stands in the arena (New Game's OK, a tournament match
  // opened): Play on, Stop off, the window repainted, and the windows that
  // follow the match told.
  void ShowMatchReady();
  // Tells the windows that follow the match that a new one was set up.
  void NotifyMatchSetUp() { emit MatchSetUp(); }

 signals:
  // A new match stands in the arena (New Game's OK, a tournament match opened).
  void MatchSetUp();
  // The match moved on or the run state changed: emitted at most once per
  // display frame while a match runs, and whenever it starts, stops or
  // steps. The windows that show the match read the arena here, never per
  // round.
  void Refreshed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  using Clock = std::chrono::steady_clock;

  // Asks for a repaint of the picture when it changed and one is due.
  bool ShowChangedPicture(Clock::time_point now);
  // Play with a round to stop at (Step, Run to Round) or none.
  void StartRun(std::optional<uint64_t> stopRound);
  // The message step at a set speed: shows the picture and waits, handling
  // events, until the next round is due.
  void PacedStep();
  void SyncDebugItems();
  // The constructor's steps: the client area and the status line, the
  // menus, the controls' state before any match, the words a screen reader
  // says, the questions the window asks, and the handlers.
  void CreateControls();
  void CreateMenus();
  void ShowNothingToPlay();
  void NameForScreenReaders();
  void CreateQuestions();
  void CreateConnections();

  TArena& arena_;
  // Message steps skipped before the clock is read again, and the earliest
  // times of the next event processing and the next repaint of the picture.
  int stepsToClockCheck_ = 0;
  Clock::time_point nextEvents_{};
  Clock::time_point nextRepaint_{};
  Clock::time_point nextRefresh_{};
  // The set speed and when its rounds are due.
  TPace pace_;
  // Nothing played since the last setup: the status line says "Ready".
  bool freshSetup_ = false;
  // Play, Step or Run to Round was chosen on the finished match: the status
  // line says that it is over and how to start another.
  bool nothingToPlay_ = false;
  Clock::time_point nextStatus_{};
};

}  // namespace kv

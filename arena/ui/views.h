// The arena's workbench windows (Memory, Inspector, Chart) and View > Save
// Picture, installed into the main window's View menu, and the question of
// Debug > Run to Round.
//
// TViews owns what the windows share: the history of cells and live PCs
// behind the chart, the cell counts of the latest sample and the selected
// address. It samples the arena once per Refreshed signal of the main
// window (at most once per display frame while a match runs) and, in the
// message step the engine calls before every round, whenever the match has
// moved on by the history's step since the last such sample: every round
// early in a match and ever more thinly as it grows, so that a match run
// faster than the display (Run to Round, full speed) leaves the same
// samples as one watched round by round. The history thins evenly over the
// whole match; beside it the views keep early samples at rounds a fixed
// ratio apart (every round at first), so that the first rounds of a long
// match keep their detail on a logarithmic axis, in a few hundred samples
// however long the match. It hands the numbers to the
// windows that are visible; a hidden window costs nothing but its sample
// in the history. While a match runs,
// a redraw that proves costly (a large zoom on a slow display, many PCs)
// makes the next redraws wait, so that the windows never take more than a
// small share of the match's time; the samples are taken all the same.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QLabel;

#include "arena.h"
#include "history.h"
#include "modal.h"

class QAction;
class QByteArray;
class QDialogButtonBox;
class QSpinBox;
class QImage;
class QWidget;

namespace kv {

struct TDecoded;
class TfrmMain;
class TfrmMemory;
class TfrmInspector;
class TfrmChart;

// A save-file question that starts on the name last accepted and keeps it
// when cancelled. Ask is the question itself, replaceable by tests.
// FileName is the name last accepted, or the start given.
class TSaveDialog : public TRememberedFile {
 public:
  QString Caption;
  QString Filter;    // Qt's form: "PNG picture (*.png)"
  QString Suffix;    // added to a name typed without one, e.g. "png"

  std::function<std::optional<QString>(QWidget* parent, const QString& caption, const QString& filter,
                                       const QString& start)>
      Ask;

  TSaveDialog(QString caption, QString filter, QString suffix, QString start);
  // Returns the path chosen, or nothing when cancelled.
  std::optional<QString> Execute(QWidget* parent);
};

// Writes bytes to path with the project's safe write, so a failure (a full
// disk, a folder without rights) leaves any earlier file whole. Returns the
// message for a failure, or an empty text.
QString WriteWhole(const QString& path, const QByteArray& bytes);
// The same for a picture, as PNG.
QString WritePng(const QString& path, const QImage& picture);

// A player's name, or "nobody" for a number that is no player (an unowned cell).
QString PlayerName(const TArena& arena, int player);
// The addresses an instruction at address points at through its address
// operands, in operand order.
QStringList OperandTargets(const TDecoded& instruction, int32_t address);

// "Rounds since setup: 1234".
QString RoundsSinceSetupText(const TArena& arena);
// Shows RoundsSinceSetupText in label, as its text and as its accessible name, so
// that a screen reader reads the count and not only what the label is.
void ShowRounds(QLabel* label, const TArena& arena);
// Gives a workbench window its common traits: a modeless, resizable window
// of its own that Escape hides (ShowToolWindow shows it beside the main
// window).
void SetUpViewWindow(QWidget* window, const QString& title);

// Debug > Run to Round's question: the round count to run to, from the
// round after the present one. A count the match has already reached is
// refused inside the dialog, which stays open to take another.
class TfrmRunTo : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmRunTo(QWidget* parent = nullptr);

  QLabel* lblRound;
  QSpinBox* spnRound;
  QLabel* lblMessage;
  QDialogButtonBox* btnBox;

  // Asks (modally) for a round after rounds; nothing when cancelled.
  std::optional<uint64_t> Ask(uint64_t rounds);
  void accept() override;

 private:
  uint64_t rounds_ = 0;
};

class TViews : public QObject {
  Q_OBJECT

 public:
  explicit TViews(TfrmMain& main);
  // The windows go first: they point into this object to the last.
  ~TViews() override;

  TfrmMain& Main() { return main_; }
  TArena& Arena();

  TfrmMemory* frmMemory;
  TfrmInspector* frmInspector;
  TfrmChart* frmChart;
  TfrmRunTo* frmRunTo;

  QAction* mnuMemory;
  QAction* mnuInspector;
  QAction* mnuChart;
  QAction* mnuSavePicture;

  // The file questions of Save Picture and of the chart's two exports.
  TSaveDialog PictureDialog;
  TSaveDialog CsvDialog;
  TSaveDialog ChartPictureDialog;
  TModalBoxes Boxes = TModalBoxes::Titled();

  const THistory& History() const { return history_; }
  // The history's samples and the early ones together, by round, each
  // round once: what the chart draws.
  std::vector<const TSample*> ChartSamples() const;
  // Cells owned by every player at the latest sample.
  const std::vector<int32_t>& Cells() const { return cells_; }

  // The cell the Inspector shows; the Memory window marks it. A new match
  // selects player 0's first PC.
  int32_t Selected() const { return selected_; }
  void Select(int32_t address);

  // View > Save Picture...: the main picture as PNG. False when cancelled
  // or when writing failed (after a message saying why).
  bool SavePicture();

  // Samples the arena and refreshes the visible windows (the slots of
  // Refreshed and MatchSetUp).
  void Refresh();
  void StartMatch();
  // The match went back to an earlier round (Debug > Step Back and the
  // like): the samples after it are forgotten, since it plays them again.
  void GoneBack();

 signals:
  void SelectionChanged(int32_t address);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Sample();
  // The engine's message step, before every round of a running match.
  void RoundStep();
  static void ClearPictureHook(void* views);
  static void RoundHook(void* views);
  static void StoppedHook(void* views);

  using Clock = std::chrono::steady_clock;

  TfrmMain& main_;
  TArena& arena_;
  // The main window's hooks, which the views' hooks pass on to.
  TDisplayHooks chained_;
  // The round of the last sample taken in the message step.
  uint64_t counted_ = 0;
  // Samples at rounds at least 1/EarlyRatio of their round apart.
  std::vector<TSample> early_;
  static constexpr uint64_t EarlyRatio = 64;
  uint64_t NextEarly() const;
  Clock::time_point nextRefresh_{};
  THistory history_;
  std::vector<int32_t> cells_;
  int32_t selected_ = 0;
};

// Adds View > Memory, Inspector, Chart and Save Picture... to the main
// window, asks Run to Round's question with TfrmRunTo, lets program images
// dropped on the main window start a New Game with them, and returns the
// object behind all that (a child of the window).
TViews* InstallViewWindows(TfrmMain& main);

}  // namespace kv

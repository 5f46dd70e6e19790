// The arena's workbench windows (Memory, Inspector, Chart) and View > Save
// Picture, installed into the main window's View menu.
//
// TViews owns what the windows share: the history of cells and live PCs
// behind the chart, the cell counts of the latest sample and the selected
// address. It samples the arena once per Refreshed signal of the main
// window (at most once per display frame while a match runs, never per
// round) and hands the numbers to the windows that are visible; a hidden
// window costs nothing but its sample in the history. While a match runs,
// a redraw that proves costly (a large zoom on a slow display, many PCs)
// makes the next redraws wait, so that the windows never take more than a
// small share of the match's time; the samples are taken all the same.
#pragma once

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
QString RoundsText(const TArena& arena);
// Shows RoundsText in label, as its text and as its accessible name, so
// that a screen reader reads the count and not only what the label is.
void ShowRounds(QLabel* label, const TArena& arena);
// Gives a workbench window its common traits: a modeless, resizable
// stay-on-top tool window that Escape hides.
void SetUpViewWindow(QWidget* window, const QString& title);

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

  QAction* mnuMemory;
  QAction* mnuInspector;
  QAction* mnuChart;
  QAction* mnuSavePicture;

  // The file questions of Save Picture and of the chart's two exports.
  TSaveDialog PictureDialog;
  TSaveDialog CsvDialog;
  TSaveDialog ChartPictureDialog;
  TModalBoxes Boxes = TModalBoxes::Standard();

  const THistory& History() const { return history_; }
  // Cells owned by every player at the latest sample.
  const std::vector<int32_t>& Cells() const { return cells_; }

  // The cell the Inspector shows; the Memory window marks it.
  int32_t Selected() const { return selected_; }
  void Select(int32_t address);

  // View > Save Picture...: the main picture as PNG. False when cancelled
  // or when writing failed (after a message saying why).
  bool SavePicture();

  // Samples the arena and refreshes the visible windows (the slots of
  // Refreshed and MatchSetUp).
  void Refresh();
  void StartMatch();

 signals:
  void SelectionChanged(int32_t address);

 private:
  void Sample();

  using Clock = std::chrono::steady_clock;

  TfrmMain& main_;
  Clock::time_point nextRefresh_{};
  THistory history_;
  std::vector<int32_t> cells_;
  int32_t selected_ = 0;
};

// Adds View > Memory, Inspector, Chart and Save Picture... to the main
// window and returns the object behind them (a child of the window).
TViews* InstallViewWindows(TfrmMain& main);

}  // namespace kv

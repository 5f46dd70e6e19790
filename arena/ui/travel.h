// Going back in a match from the arena's window: Debug > Step Back
// (Shift+F10), Back to Round... and Reverse Continue, the cell window's line
// of who last wrote the selected cell, and a click on the chart.
//
// TTravel keeps the engine's history of the match (TRewind) from every
// setup on. Going back replays inside the engine, where no breakpoint, hook
// or pace sees it; then the picture, the status line, the Memory window,
// the cell window and the chart show the round gone back to, and Play goes on
// from there as the match went on before. The items are enabled while the
// match stands still and has a round to go back to; the cell window's line is
// filled only then, since finding a write replays the match.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "rewind.h"

class QAction;

namespace kv {

class TfrmMain;
class TViews;

class TTravel : public QObject {
  Q_OBJECT

 public:
  TTravel(TfrmMain& main, TViews& views);

  QAction* mnuStepBack;
  QAction* mnuBackTo;
  QAction* mnuReverse;

  // Back to Round's question: the round to go to, from first to last, the
  // present one offered; nothing when cancelled. A test answers it.
  std::function<std::optional<uint64_t>(QWidget* parent, uint64_t first, uint64_t last, uint64_t now)> AskRound;

  TRewind& History() { return history_; }

  // Goes to round and shows it; false (after a message) when the history
  // cannot reach it or the match is running.
  bool GoTo(uint64_t round);
  void StepBack();
  void BackToRound();
  void ReverseContinue();

 private:
  void StartMatch();
  void Sync();
  void Arrived();
  void ShowLastWrite(int32_t address);
  void Tell(const QString& text);

  TfrmMain& main_;
  TViews& views_;
  TRewind history_;
  // The round the cell window's button goes to.
  std::optional<uint64_t> writeRound_;
  // The last answer, for the refreshes that follow one another while the
  // match stands still: the setup, the round and the cell it is for.
  struct TAsked {
    uint64_t Setups;
    uint64_t Rounds;
    int32_t Address;
    QString Text;
    std::optional<uint64_t> Round;
  };
  std::optional<TAsked> asked_;
};

// Adds the items to the main window's Debug menu and the last write to the
// cell window, and returns the object behind them (a child of the window).
TTravel* InstallTravel(TfrmMain& main, TViews& views);

}  // namespace kv

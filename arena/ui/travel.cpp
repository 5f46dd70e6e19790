/*
 * Turns menu items, chart clicks and the cell window's button into requests to the engine's
 * history, which then moves the arena itself. StartMatch has to hand the arena to history_ before
 * anything can go back; the constructor does so at once for a match already set up. GoTo and
 * ReverseContinue both end in Arrived when they succeed, which clears the stop round, updates the
 * views and lets Sync set the items again. ShowLastWrite is called from the cell window instead,
 * and leaves in writeRound_ the round that window's button goes to.
 */
#include "travel.h"

#include <QAction>
#include <QEvent>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <climits>

#include "outcome.h"
#include "showdialog.h"
#include "uCellWindow.h"
#include "uChart.h"
#include "uMain.h"
#include "views.h"

namespace kv {

namespace {

// The item starts disabled; Sync enables it once the history follows a match that stands still.
QAction* Item(QMenu* menu, const char* name, const char* caption) {
  QAction* action = menu->addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  action->setEnabled(false);
  return action;
}

QString Rounds(uint64_t rounds) { return QString::fromStdString(RoundsText(rounds)); }

}  // namespace

TTravel::TTravel(TfrmMain& main, TViews& views) : QObject(&main), main_(main), views_(views) {
  setObjectName(QStringLiteral("travel"));
  main.mnuDebug->addSeparator()->setObjectName(QStringLiteral("mnuSepBack"));
  mnuStepBack = Item(main.mnuDebug, "mnuStepBack", "Step Bac&k");
  mnuStepBack->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
  mnuBackTo = Item(main.mnuDebug, "mnuBackTo", "B&ack to Round...");
  mnuReverse = Item(main.mnuDebug, "mnuReverse", "Re&verse Continue");

  // QInputDialog::getInt works with int, so the 64-bit rounds are cut off at INT_MAX: a last round
  // of 3000000000 is named in full in the text, but the box goes up to 2147483647.
  AskRound = [](QWidget* parent, uint64_t first, uint64_t last, uint64_t now) -> std::optional<uint64_t> {
    bool ok = false;
    const auto clip = [](uint64_t r) { return static_cast<int>(std::min<uint64_t>(r, INT_MAX)); };
    const int round = QInputDialog::getInt(parent, QStringLiteral("Back to Round"),
                                           QStringLiteral("Go to the state after this many rounds (%1 to %2):")
                                               .arg(first)
                                               .arg(last),
                                           clip(now), clip(first), clip(last), 1, &ok);
    ReturnFocus(parent);
    if (!ok) return std::nullopt;
    return static_cast<uint64_t>(round);
  };

  connect(mnuStepBack, &QAction::triggered, this, &TTravel::StepBack);
  connect(mnuBackTo, &QAction::triggered, this, &TTravel::BackToRound);
  connect(mnuReverse, &QAction::triggered, this, &TTravel::ReverseContinue);
  connect(&main, &TfrmMain::MatchSetUp, this, &TTravel::StartMatch);
  // Refreshed comes whenever a run starts, stops or steps: the items follow.
  connect(&main, &TfrmMain::Refreshed, this, &TTravel::Sync);
  // A click outside the kept rounds goes to the nearer end: with rounds 10 to 500 kept, a click on
  // 3 goes to 10.
  connect(views.frmChart, &TfrmChart::RoundClicked, this, [this](uint64_t round) {
    if (history_.Follows(main_.Arena()) && !main_.Arena().Running)
      GoTo(std::clamp(round, history_.FirstRound(), history_.LastRound(main_.Arena())));
  });
  TfrmInspector* cellWindow = views.frmInspector;
  cellWindow->ShowLastWrite = [this](int32_t address) { ShowLastWrite(address); };
  connect(cellWindow->btnLastWrite, &QPushButton::clicked, this, [this] {
    if (writeRound_) GoTo(*writeRound_);
  });
  // A match may already stand in the arena (a test sets one up first).
  if (main.Arena().PlayerCount > 0) StartMatch();
}

void TTravel::StartMatch() {
  history_.Start(main_.Arena());
  Sync();
}

void TTravel::Sync() {
  const TArena& arena = main_.Arena();
  const bool still = main_.btnPlayPause->isEnabled() && !arena.Running && history_.Follows(arena);
  // Being above the first round also keeps the subtraction in StepBack from wrapping below zero.
  const bool back = still && arena.Rounds > history_.FirstRound();
  mnuStepBack->setEnabled(back);
  // Breakpoints change in their own window without a word to this one:
  // without any, Reverse Continue says that no stop is to be found.
  mnuReverse->setEnabled(back);
  mnuBackTo->setEnabled(still);
}

void TTravel::Tell(const QString& text) {
  if (main_.Information) main_.Information(&main_, text);
}

bool TTravel::GoTo(uint64_t round) {
  TArena& arena = main_.Arena();
  if (arena.Running || !main_.btnPlayPause->isEnabled()) return false;
  const TResult<> gone = history_.GoTo(arena, round);
  if (!gone) {
    Tell(QString::fromStdString(gone.Message));
    return false;
  }
  Arrived();
  return true;
}

void TTravel::Arrived() {
  TArena& arena = main_.Arena();
  // A Step or Run to Round cut short left its stop round: Play after going
  // back runs on, as after a stop.
  arena.SetStopRound(std::nullopt);
  if (arena.TakePictureChange()) main_.imgMem->update();
  views_.GoneBack();
  main_.UpdateStatus();
  Sync();
}

void TTravel::StepBack() {
  const TArena& arena = main_.Arena();
  if (mnuStepBack->isEnabled()) GoTo(arena.Rounds - 1);
}

void TTravel::BackToRound() {
  TArena& arena = main_.Arena();
  if (!mnuBackTo->isEnabled() || !AskRound) return;
  const std::optional<uint64_t> round =
      AskRound(&main_, history_.FirstRound(), history_.LastRound(arena), arena.Rounds);
  if (round) GoTo(*round);
}

void TTravel::ReverseContinue() {
  TArena& arena = main_.Arena();
  if (!mnuReverse->isEnabled()) return;
  // Taken before the call, which is handed the arena to move; the message needs the round the
  // search began from.
  const uint64_t from = arena.Rounds;
  const TResult<std::optional<TEarlierStop>> stop = history_.ReverseContinue(arena);
  // The result has two layers: an error means the search failed, an empty value that it found no
  // stop. Either way Arrived is skipped and the user gets a message.
  if (!stop) {
    Tell(QString::fromStdString(stop.Error().Message));
    return;
  }
  if (!*stop) {
    Tell(QStringLiteral("No breakpoint would have stopped the match before it had played %1.").arg(Rounds(from)));
    return;
  }
  Arrived();
}

void TTravel::ShowLastWrite(int32_t address) {
  TfrmInspector* cellWindow = views_.frmInspector;
  const TArena& arena = main_.Arena();
  // Cleared first, so that each branch that finds no write leaves the button disabled.
  writeRound_.reset();
  QString text;
  if (!history_.Follows(arena)) {
    text.clear();
  } else if (arena.Running) {
    text = QStringLiteral("Last write: shown when the match stands still");
  } else if (asked_ && asked_->Setups == arena.Setups && asked_->Rounds == arena.Rounds &&
             asked_->Address == address) {
    // Same setup, round and cell as the last question: the kept answer saves another replay.
    text = asked_->Text;
    writeRound_ = asked_->Round;
  } else {
    const TResult<std::optional<TLastWrite>> write = history_.LastWrite(arena, address);
    if (!write) {
      text = QString::fromStdString(write.Error().Message);
    } else {
      text = QStringLiteral("Cell %1: ").arg(address) + QString::fromStdString(LastWriteSentence(arena, *write));
      if (*write) writeRound_ = (*write)->Round;
      // Errors are not kept, so the next refresh asks again after a failure. The answer that
      // nobody wrote the cell is kept too, with an empty round.
      asked_ = TAsked{arena.Setups, arena.Rounds, address, text, writeRound_};
    }
  }
  cellWindow->lblLastWrite->setText(text);
  cellWindow->lblLastWrite->setAccessibleDescription(text);
  // A write in the present round leaves the button off, since there is nowhere to go: at round 40
  // a write from round 40 disables it, one from round 35 enables it.
  cellWindow->btnLastWrite->setEnabled(writeRound_.has_value() && *writeRound_ != arena.Rounds && !arena.Running);
  cellWindow->btnLastWrite->setAccessibleDescription(
      writeRound_ ? QStringLiteral("Goes to the state after round %1").arg(*writeRound_) : QString());
}

TTravel* InstallTravel(TfrmMain& main, TViews& views) { return new TTravel(main, views); }

}  // namespace kv

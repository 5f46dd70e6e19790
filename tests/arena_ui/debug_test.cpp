// The Debug menu: Step and Run to Round follow Play and stop as Stop does;
// the Breakpoints window adds, turns off and removes breakpoints, which stop
// the match and say which one hit.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QSpinBox>

#include "fixture.h"

using kvtest::TFixture;

namespace {

const QString Stopped = "run:0 play:1 stop:0 res:1 new:1 game:1 info:1 mPlay:1 mStop:0";

}  // namespace

class TestDebug : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;

  QString DebugItems() {
    return QString("play:%1 step:%2 runTo:%3")
        .arg(f->Main().btnPlayPause->isEnabled())
        .arg(f->Main().mnuStep->isEnabled())
        .arg(f->Main().mnuRunTo->isEnabled());
  }

  QStringList Listed() {
    QStringList rows;
    QListWidget* list = f->Breakpoints().lstBreakpoints;
    for (int i = 0; i < list->count(); ++i)
      rows << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? " [on]" : " [off]");
    return rows;
  }

  void Add(int kind, int addressOrPlayer) {
    kv::TfrmBreakpoints& b = f->Breakpoints();
    b.cmbKind->setCurrentIndex(kind);
    if (kind == 2)
      b.cmbPlayer->setCurrentIndex(addressOrPlayer);
    else
      b.spnAddress->setValue(addressOrPlayer);
    b.btnAdd->click();
  }

 private slots:
  void init() { f = std::make_unique<TFixture>(); }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  // Step and Run to Round are enabled exactly when Play is, in every state.
  void enabledWithPlay_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start") << "start" << "play:0 step:0 runTo:0";
    QTest::newRow("ready") << "ready" << "play:1 step:1 runTo:1";
    QTest::newRow("running") << "running" << "play:0 step:0 runTo:0";
    QTest::newRow("new match while running") << "runningNew" << "play:1 step:1 runTo:1";
    QTest::newRow("stopped") << "stopped" << "play:1 step:1 runTo:1";
    QTest::newRow("over") << "over" << "play:1 step:1 runTo:1";
    QTest::newRow("ok with no players") << "empty" << "play:0 step:0 runTo:0";
  }

  void enabledWithPlay() {
    QFETCH(QString, state);
    QFETCH(QString, expected);
    QString seen = DebugItems();
    if (state != "start") f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    if (state == "running" || state == "runningNew") {
      QVERIFY(f->PlayWith([&] {
        if (state == "runningNew") f->New().btnOk->click();
        seen = DebugItems();
        f->Arena().Running = false;
      }));
    } else if (state == "stopped") {
      f->Main().mnuStep->trigger();
    } else if (state == "over") {
      f->Main().btnPlayPause->click();
    } else if (state == "empty") {
      while (f->New().lstPlayers->count() > 0) {
        f->New().lstPlayers->setCurrentRow(0);
        f->New().btnDeletePlayer->click();
      }
      f->New().btnOk->click();
    }
    if (!state.startsWith("running")) seen = DebugItems();
    QCOMPARE(seen, expected);
  }

  // Each Step runs one round, tells the windows (Refreshed) and leaves the
  // controls as Stop does; the step that ends the match leaves them as at
  // match over, and a Step after that runs nothing.
  void stepRunsOneRound() {
    f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    QSignalSpy refreshed(&f->Main(), &kv::TfrmMain::Refreshed);
    for (uint64_t round = 1; round <= 10; ++round) {
      refreshed.clear();
      f->Main().mnuStep->trigger();
      QCOMPARE(f->Arena().Rounds, round);
      QCOMPARE(f->Controls(), Stopped);
      QVERIFY(!refreshed.isEmpty());
    }
    QCOMPARE(f->Main().StatusText(), QString("Match over after 10 rounds: Lives wins"));
    f->Main().mnuStep->trigger();
    QCOMPARE(f->Arena().Rounds, uint64_t{10});
    QCOMPARE(f->Controls(), Stopped);
  }

  void stepFromTheKeyboard() {
    f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    f->Main().show();
    f->Main().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->Main()));
    QTest::keyClick(&f->Main(), Qt::Key_F10);
    QCOMPARE(f->Arena().Rounds, uint64_t{1});
  }

  // Run to Round runs until the round count asked for; a count already
  // reached is refused with a message; Cancel runs nothing.
  void runToRound_data() {
    QTest::addColumn<QList<int>>("answers");  // -1 cancels
    QTest::addColumn<int>("rounds");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("forward") << QList<int>{25} << 25 << QStringList{};
    QTest::newRow("twice") << QList<int>{5, 7} << 7 << QStringList{};
    QTest::newRow("already there") << QList<int>{5, 5} << 5
                                   << QStringList{"The match has already played 5 rounds."};
    QTest::newRow("cancelled") << QList<int>{-1} << 0 << QStringList{};
  }

  void runToRound() {
    QFETCH(QList<int>, answers);
    QFETCH(int, rounds);
    QFETCH(QStringList, messages);
    f->NewGame({{"Ann", kvtest::JumpOnSpot}, {"Bob", kvtest::JumpOnSpot}});
    QStringList said;
    f->Main().Information = [&](QWidget*, const QString& text) { said << text; };
    for (int answer : answers) {
      f->Main().AskRound = [&](QWidget*, uint64_t) {
        return answer < 0 ? std::nullopt : std::optional<uint64_t>(answer);
      };
      f->Main().mnuRunTo->trigger();
    }
    QCOMPARE(f->Arena().Rounds, uint64_t(rounds));
    QCOMPARE(said, messages);
    QCOMPARE(f->Controls(), QString(rounds ? Stopped : "run:0 play:1 stop:0 res:0 new:1 game:1 info:1 mPlay:1 mStop:0"));
    // Play after a run to a round goes on past it.
    QVERIFY(f->PlayWith([&] { QTimer::singleShot(20, [&] { f->Main().btnStop->click(); }); }));
    QVERIFY(f->Arena().Rounds > uint64_t(rounds) + 1);
  }

  // Each access letter reaches its control while the window is active, also
  // Alt+D, the main window's Debug menu, whose letters stay with it.
  void breakpointsAccessLetters_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("kind");  // the player box is there for the last kind only
    QTest::newRow("Alt+D address") << int(Qt::Key_D) << "spnAddress" << 0;
    QTest::newRow("Alt+K kind") << int(Qt::Key_K) << "cmbKind" << 0;
    QTest::newRow("Alt+P player") << int(Qt::Key_P) << "cmbPlayer" << 2;
  }
  void breakpointsAccessLetters() {
    QFETCH(int, key);
    QFETCH(QString, control);
    QFETCH(int, kind);
    f->NewGame({{"Ann", kvtest::JumpOnSpot}});
    f->Main().show();
    QVERIFY(QTest::qWaitForWindowExposed(&f->Main()));
    f->Main().mnuBreakpoints->trigger();
    kv::TfrmBreakpoints& b = f->Breakpoints();
    b.cmbKind->setCurrentIndex(kind);
    b.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&b));
    b.lstBreakpoints->setFocus();
    QWidget* target = b.findChild<QWidget*>(control);
    QVERIFY(target);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY2(QApplication::focusWidget() == target,
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "nothing"));
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
  }

  // Breakpoints added through the window stop the match as Stop does and
  // say which one hit; turned off or removed, they stop nothing.
  void breakpointsWindow() {
    f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Lives2", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    kv::TfrmBreakpoints& b = f->Breakpoints();
    f->Main().mnuBreakpoints->trigger();
    QVERIFY(b.isVisible());
    QVERIFY(!b.isModal());
    // A window of its own beside the main window, not kept above it.
    QCOMPARE(b.windowType(), Qt::Window);
    QVERIFY(!(b.windowFlags() & Qt::WindowStaysOnTopHint));
    QCOMPARE(b.cmbPlayer->count(), 3);
    QCOMPARE(b.lblHit->text(), QString("No breakpoint has stopped the match."));

    Add(2, 2);
    QCOMPARE(Listed(), QStringList({"1: Dies loses its last PC [on]"}));
    f->Main().btnPlayPause->click();
    QCOMPARE(f->Arena().Rounds, uint64_t{10});
    QCOMPARE(f->Controls(), Stopped);
    QCOMPARE(b.lblHit->text(), QString("Breakpoint 1 (Dies loses its last PC) stopped the match after 10 rounds."));
    QCOMPARE(f->Main().StatusText(), QString("Stopped after 10 rounds: 2 players alive (breakpoint 1 hit)"));

    // A PC standing on the address stops before the next round; Play then
    // runs that round and stops before the one after.
    const int pc = f->Arena().Players[0].PC[1];
    Add(0, pc);
    QCOMPARE(Listed().last(), QString("2: PC at %1 [on]").arg(pc));
    f->Main().btnPlayPause->click();
    QCOMPARE(f->Arena().Rounds, uint64_t{10});
    QCOMPARE(f->Arena().LastBreak.Index, 1);
    f->Main().btnPlayPause->click();
    QCOMPARE(f->Arena().Rounds, uint64_t{11});
    QCOMPARE(b.lstBreakpoints->currentRow(), 1);

    // Turned off from the list (Space on the checkbox does the same).
    b.lstBreakpoints->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(Listed().last(), QString("2: PC at %1 [off]").arg(pc));
    QVERIFY(!f->Arena().Breakpoints()[1].Enabled);
    QVERIFY(f->PlayWith([&] { QTimer::singleShot(20, [&] { f->Main().btnStop->click(); }); }));
    QVERIFY(f->Arena().Rounds > 12);

    b.lstBreakpoints->setCurrentRow(0);
    b.btnRemove->click();
    QCOMPARE(Listed(), QStringList({QString("1: PC at %1 [off]").arg(pc)}));
    b.btnRemove->click();
    QCOMPARE(Listed(), QStringList());
    QVERIFY(!b.btnRemove->isEnabled());
    QVERIFY(f->Arena().Breakpoints().empty());
  }

  // A player breakpoint follows its player by name into the next match; one
  // whose player is not in it is shown so and turned off, and turned on
  // again it watches whoever plays in its place, if anybody does.
  void playerBreakpointFollowsItsPlayer() {
    f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    kv::TfrmBreakpoints& b = f->Breakpoints();
    f->Main().mnuBreakpoints->trigger();
    Add(2, 1);
    QCOMPARE(Listed(), QStringList({"1: Dies loses its last PC [on]"}));

    f->New().lstPlayers->setCurrentRow(1);
    f->New().btnDeletePlayer->click();
    f->New().btnOk->click();
    QCOMPARE(Listed(), QStringList({"1: Dies loses its last PC (not in this match) [off]"}));
    b.lstBreakpoints->item(0)->setCheckState(Qt::Checked);  // nobody plays in its place
    QTRY_COMPARE(Listed(), QStringList({"1: Dies loses its last PC (not in this match) [off]"}));
    QVERIFY(!f->Arena().Breakpoints()[0].Enabled);

    f->AddPlayer("Other", f->Image("Other", kvtest::Illegal));
    f->New().btnOk->click();
    QCOMPARE(Listed(), QStringList({"1: Dies loses its last PC (not in this match) [off]"}));
    b.lstBreakpoints->item(0)->setCheckState(Qt::Checked);
    QTRY_COMPARE(Listed(), QStringList({"1: Other loses its last PC [on]"}));
    f->Main().btnPlayPause->click();
    QCOMPARE(f->Arena().LastBreak.Index, 0);
  }

  // Removing a breakpoint renumbers the ones after it: the status line and
  // the window go on naming the one that hit under its new number, and
  // forget the hit when it is the one removed.
  void removingABreakpointKeepsTheHitNoteTrue_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("note");  // the status line's, "" for none
    QTest::addColumn<QString>("hit");
    const QString Stopped = "Stopped after 10 rounds: 2 players alive";
    const QString HitBy = "Breakpoint %1 (Dies loses its last PC) stopped the match after 10 rounds.";
    QTest::newRow("the one that hit") << 1 << Stopped << "No breakpoint has stopped the match.";
    QTest::newRow("an earlier one") << 0 << Stopped + " (breakpoint 1 hit)" << HitBy.arg(1);
    QTest::newRow("a later one") << 2 << Stopped + " (breakpoint 2 hit)" << HitBy.arg(2);
  }
  void removingABreakpointKeepsTheHitNoteTrue() {
    QFETCH(int, row);
    QFETCH(QString, note);
    QFETCH(QString, hit);
    f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Lives2", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    kv::TfrmBreakpoints& b = f->Breakpoints();
    f->Main().mnuBreakpoints->trigger();
    Add(1, 1234);
    Add(2, 2);
    Add(1, 4321);
    f->Main().btnPlayPause->click();
    QCOMPARE(f->Main().StatusText(), QString("Stopped after 10 rounds: 2 players alive (breakpoint 2 hit)"));
    b.lstBreakpoints->setCurrentRow(row);
    b.btnRemove->click();
    QCOMPARE(f->Main().StatusText(), note);
    QCOMPARE(b.lblHit->text(), hit);
  }

  // From the keyboard: Space in the list turns the selected breakpoint off
  // and on, Escape puts the window away.
  void breakpointsFromTheKeyboard() {
    f->NewGame({{"Ann", kvtest::JumpOnSpot}, {"Bob", kvtest::JumpOnSpot}});
    kv::TfrmBreakpoints& b = f->Breakpoints();
    f->Main().mnuBreakpoints->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    Add(1, 1234);
    b.lstBreakpoints->setFocus();
    QTest::keyClick(b.lstBreakpoints, Qt::Key_Space);
    QCOMPARE(Listed(), QStringList({"1: Write to 1234 [off]"}));
    QVERIFY(!f->Arena().Breakpoints()[0].Enabled);
    QTest::keyClick(b.lstBreakpoints, Qt::Key_Space);
    QVERIFY(f->Arena().Breakpoints()[0].Enabled);
    QTest::keyClick(&b, Qt::Key_Escape);
    QVERIFY(!b.isVisible());
  }

  // A write breakpoint, added while the match runs, stops it after the
  // round that wrote the address.
  void writeBreakpointAddedWhileRunning() {
    f->New().chkDUB->setChecked(true);
    f->NewGame({{"Crawler", kvtest::Crawler}, {"Ann", kvtest::JumpOnSpot}});
    const int start = f->Arena().Players[0].PC[1];
    f->Main().mnuBreakpoints->trigger();
    QVERIFY(f->PlayWith([&] { Add(1, kv::AddrAdd(start, 3 * 50)); }));
    // Round r of the crawler writes start + 3r .. start + 3r + 2.
    QCOMPARE(f->Arena().Rounds, uint64_t{50});
    QCOMPARE(f->Controls(), Stopped);
    QCOMPARE(f->Breakpoints().lblHit->text(),
             QString("Breakpoint 1 (Write to %1) stopped the match after 50 rounds.").arg(kv::AddrAdd(start, 150)));
  }
};

QTEST_MAIN(TestDebug)
#include "debug_test.moc"

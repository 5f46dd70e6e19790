// The main window: the run-control state machine, Play/Stop as a pause, the
// memory picture, Play re-entered from inside a running match, and closing
// the window while a match runs.
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>

#include "fixture.h"

using kvtest::TFixture;

namespace {

// The states of the event table, as Controls() shows them.
const QString Start = "run:0 play:0 stop:0 res:0 new:1 game:1 info:1 mPlay:0 mStop:0";
const QString EmptyWithResults = "run:0 play:0 stop:0 res:1 new:1 game:1 info:1 mPlay:0 mStop:0";
const QString Ready = "run:0 play:1 stop:0 res:0 new:1 game:1 info:1 mPlay:1 mStop:0";
const QString ReadyWithResults = "run:0 play:1 stop:0 res:1 new:1 game:1 info:1 mPlay:1 mStop:0";
const QString Running = "run:1 play:0 stop:1 res:0 new:0 game:0 info:0 mPlay:1 mStop:0";
const QString RunningNewMatch = "run:1 play:1 stop:0 res:0 new:0 game:0 info:0 mPlay:1 mStop:0";
const QString Stopped = "run:0 play:1 stop:0 res:1 new:1 game:1 info:1 mPlay:1 mStop:0";

}  // namespace

class TestMain : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;

  void Reach(const QString& state) {
    if (state == "start") return;
    if (state == "dying") return f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    f->NewGame({{"Ann", kvtest::JumpOnSpot}});
    if (state == "ready" || state == "running") return;
    QVERIFY(f->PlayWith([&] { f->Main().btnStop->click(); }));
    if (state == "stopped") return;
    Fire("okEmpty");  // "empty": no match, Results enabled
  }

  // Applies one event and returns the controls right after it.
  QString Fire(const QString& event) {
    kv::TfrmMain& m = f->Main();
    kv::TfrmNew& n = f->New();
    if (event == "play") {
      QString seen;
      f->PlayWith([&] {
        seen = f->Controls();
        f->Arena().Running = false;
      });
      return seen;
    }
    if (event == "playToEnd") {
      m.btnPlayPause->click();
    } else if (event == "stop") {
      m.btnStop->click();
    } else if (event == "okEmpty") {
      while (n.lstPlayers->count() > 0) {
        n.lstPlayers->setCurrentRow(0);
        n.btnDeletePlayer->click();
      }
      n.btnOk->click();
    } else if (event == "okSetup") {
      if (n.lstPlayers->count() == 0) f->AddPlayer("Bob", f->Image("Bob", kvtest::JumpOnSpot));
      n.btnOk->click();
    } else if (event == "okFailed") {
      f->AddPlayer("Nobody", QString("/nonexistent/nobody.kvp"));
      n.btnOk->click();
    } else if (event == "cancel") {
      n.btnCancel->click();
    } else if (event == "showNew") {
      m.mnuNew->trigger();
    } else if (event == "showResults") {
      m.btnResults->click();
    } else if (event == "showInfo") {
      m.mnuInfo->trigger();
    } else if (event != "none") {
      qFatal("unknown event %s", qPrintable(event));
    }
    return f->Controls();
  }

 private slots:
  void init() { f = std::make_unique<TFixture>(); }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  void startState() {
    kv::TfrmMain& m = f->Main();
    QCOMPARE(f->Controls(), Start);
    QCOMPARE(m.windowTitle(), QString("Kravlon"));
    QCOMPARE(m.centralWidget()->size(), QSize(449, 338));
    QVERIFY(m.imgMem->Picture().isNull());
    QCOMPARE(m.imgMem->size(), QSize(400, 200));
    QCOMPARE(m.boxForControl->title(), QString("Control && Status "));
    QCOMPARE(m.Label1->text(), QString("Minimize this window for major speed up!"));
    QCOMPARE(f->Arena().Options.Dub, false);
    QCOMPARE(f->Arena().Options.Exe, true);
    QCOMPARE(int(f->Arena().Options.Limit), 10);

    QStringList menu;
    for (QAction* a : m.MainMenu1->actions()) menu << a->objectName() + "=" + a->text();
    for (QAction* a : m.mnuGame->actions()) menu << a->objectName() + (a->isSeparator() ? "" : "=" + a->text());
    // The Game and Info menus as they always were; the View, Debug and Tools menus
    // stand between them.
    QCOMPARE(menu, QStringList({"mnuGameItem=&Game", "mnuViewItem=&View", "mnuDebugItem=&Debug",
                                "mnuToolsItem=&Tools", "mnuInfo=&Info", "mnuNew=&New...", "mnuSep1", "mnuPlay=&Play",
                                "mnuStop=&Stop", "mnuSep2", "mnuQuit=&Quit"}));
    QVERIFY(m.mnuInfo->menu() == nullptr);

    for (auto [button, hint] : {std::pair{m.btnPlayPause, "Start execution"}, std::pair{m.btnStop, "Stop execution"}}) {
      QCOMPARE(button->toolTip(), QString(hint));
      QCOMPARE(button->focusPolicy(), Qt::NoFocus);
      const QImage normal = button->icon().pixmap(16, 16, QIcon::Normal).toImage();
      const QImage disabled = button->icon().pixmap(16, 16, QIcon::Disabled).toImage();
      QCOMPARE(normal.pixelColor(7, 7), QColor(Qt::black));
      QCOMPARE(normal.pixelColor(0, 0).alpha(), 0);
      QVERIFY(disabled.pixelColor(7, 7) != QColor(Qt::black));
    }
  }

  // Every event from each state it can happen in. A "running" row fires its
  // event inside a message step of a running match.
  void stateMachine_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("expected");
    QTest::newRow("program start") << "start" << "none" << Start;
    QTest::newRow("play when ready") << "ready" << "play" << Running;
    QTest::newRow("play when stopped") << "stopped" << "play" << Running;
    QTest::newRow("stop when running") << "running" << "stop" << Stopped;
    QTest::newRow("match over") << "dying" << "playToEnd" << Stopped;
    QTest::newRow("ok empty at start") << "start" << "okEmpty" << Start;
    QTest::newRow("ok empty when ready") << "ready" << "okEmpty" << Start;
    QTest::newRow("ok empty when stopped") << "stopped" << "okEmpty" << EmptyWithResults;
    // Would otherwise leave a match running that nothing can stop.
    QTest::newRow("ok empty when running ends the match") << "running" << "okEmpty" << EmptyWithResults;
    QTest::newRow("ok setup at start") << "start" << "okSetup" << Ready;
    QTest::newRow("ok setup when ready") << "ready" << "okSetup" << Ready;
    QTest::newRow("ok setup when stopped") << "stopped" << "okSetup" << ReadyWithResults;
    QTest::newRow("ok setup when empty") << "empty" << "okSetup" << ReadyWithResults;
    QTest::newRow("ok setup when running") << "running" << "okSetup" << RunningNewMatch;
    QTest::newRow("ok failed at start") << "start" << "okFailed" << Start;
    QTest::newRow("ok failed when ready") << "ready" << "okFailed" << Ready;
    QTest::newRow("ok failed when stopped") << "stopped" << "okFailed" << Stopped;
    QTest::newRow("ok failed when running") << "running" << "okFailed" << Running;
    QTest::newRow("cancel at start") << "start" << "cancel" << Start;
    QTest::newRow("cancel when stopped") << "stopped" << "cancel" << Stopped;
    QTest::newRow("cancel when running") << "running" << "cancel" << Running;
    QTest::newRow("show new at start") << "start" << "showNew" << Start;
    QTest::newRow("show new when ready") << "ready" << "showNew" << Ready;
    QTest::newRow("show info at start") << "start" << "showInfo" << Start;
    QTest::newRow("show results when stopped") << "stopped" << "showResults" << Stopped;
  }

  void stateMachine() {
    QFETCH(QString, state);
    QFETCH(QString, event);
    QFETCH(QString, expected);
    Reach(state);
    QString seen;
    if (state == "running") {
      QVERIFY(f->PlayWith([&] {
        seen = Fire(event);
        f->Arena().Running = false;
      }));
    } else {
      seen = Fire(event);
    }
    QCOMPARE(seen, expected);
    QVERIFY(!f->Arena().Running);
  }

  // Stop is a pause: the loop still runs one full round after it, and Play
  // goes on with the same match. A crawler's PC shows every round it ran.
  void playStopPlayContinues() {
    f->New().chkDUB->setChecked(true);
    f->NewGame({{"Crawler", kvtest::Crawler}});
    kv::TArena& a = f->Arena();
    const int32_t start = a.Players[0].PC[1];
    uint64_t atStop = 0;
    for (int pass = 0; pass < 2; ++pass) {
      QVERIFY(f->PlayWith([&] {
        atStop = a.InstructionsExecuted;
        f->Main().btnStop->click();
      }));
      QCOMPARE(a.InstructionsExecuted, atStop + 1);
      QCOMPARE(f->Controls(), Stopped);
      QCOMPARE(a.Players[0].PC[1], kv::Wrap(start + 3 * int64_t(a.InstructionsExecuted)));
    }
    QVERIFY(a.InstructionsExecuted > 0);
  }

  // Once over, Play finds the match over at its first test: no round runs.
  void playAfterMatchOverEndsAtOnce() {
    f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    f->Main().btnPlayPause->click();
    QCOMPARE(f->Controls(), Stopped);
    QCOMPARE(int(f->Arena().Players[1].PCCount), 0);
    const uint64_t executed = f->Arena().InstructionsExecuted;
    f->Main().mnuPlay->trigger();
    QCOMPARE(f->Arena().InstructionsExecuted, executed);
    QCOMPARE(f->Controls(), Stopped);
  }

  void picture() {
    kv::TArena& a = f->Arena();
    f->NewGame({{"Ann", kvtest::JumpOnSpot}});
    const QImage& pic = f->Main().imgMem->Picture();
    QCOMPARE(pic.size(), QSize(400, 200));
    a.Players[0].Color = 0x123456;
    const QRgb colour = qRgb(0x12, 0x34, 0x56);
    for (int32_t address : {0, 399, 400, 79999}) a.WriteCell(address, 1, 0);
    QCOMPARE(pic.pixel(0, 0), colour);
    QCOMPARE(pic.pixel(399, 0), colour);
    QCOMPARE(pic.pixel(0, 1), colour);
    QCOMPARE(pic.pixel(399, 199), colour);
    QCOMPARE(pic.pixel(1, 1), qRgb(0, 0, 0));

    // A reset starts a fresh black picture: nothing painted before survives.
    a.ResetMemory();
    const QImage& fresh = f->Main().imgMem->Picture();
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 400; ++x)
        if (fresh.pixel(x, y) != qRgb(0, 0, 0)) QFAIL(qPrintable(QString("pixel %1,%2 not black").arg(x).arg(y)));
  }

  // A New Game confirmed during a match offers Play again; Play then runs
  // the loop a second time from inside the message step of the first. After
  // Stop the inner loop runs one round and returns, then the outer loop
  // makes its match-over test, runs one more round and returns.
  void nestedPlay() {
    f->NewGame({{"Ann", kvtest::JumpOnSpot}});
    kv::TArena& a = f->Arena();
    QString duringInner;
    uint64_t atStop = 0;
    uint64_t afterInner = 0;
    QVERIFY(f->PlayWith([&] {
      f->NewGame({{"Bob", kvtest::JumpOnSpot}});
      QCOMPARE(f->Controls(), RunningNewMatch);
      QVERIFY(f->PlayWith([&] {
        duringInner = f->Controls();
        atStop = a.InstructionsExecuted;
        f->Main().btnStop->click();
      }));
      afterInner = a.InstructionsExecuted;
    }));
    // The new match is Ann and Bob, one PC each: a round is two instructions.
    QCOMPARE(a.PlayerCount, 2);
    QCOMPARE(QString::fromStdString(a.Players[1].Name), QString("Bob"));
    QCOMPARE(duringInner, Running);
    QCOMPARE(afterInner, atStop + 2);
    QCOMPARE(a.InstructionsExecuted, atStop + 4);
    QCOMPARE(f->Controls(), Stopped);
  }

  // Closing the main window stops a running match at the loop's next test of
  // the flag, and the event loop then ends the program.
  void closeDuringMatch_data() {
    QTest::addColumn<bool>("nested");
    QTest::newRow("one loop") << false;
    QTest::newRow("nested loops") << true;
  }

  void closeDuringMatch() {
    QFETCH(bool, nested);
    f->NewGame({{"Ann", kvtest::JumpOnSpot}});
    kv::TfrmMain& m = f->Main();
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));

    bool closed = false;
    QTimer close;
    close.setSingleShot(true);
    close.callOnTimeout([&] { closed = m.close(); });
    QTimer play;
    play.setSingleShot(true);
    play.callOnTimeout([&] {
      if (!nested) {
        close.start(20);
        m.btnPlayPause->click();
        return;
      }
      f->PlayWith([&] {
        f->NewGame({{"Bob", kvtest::JumpOnSpot}});
        close.start(20);
        m.btnPlayPause->click();
      });
    });
    play.start(0);
    // Ends the event loop if the program fails to.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.callOnTimeout([&] {
      f->Arena().Running = false;
      QCoreApplication::exit(2);
    });
    watchdog.start(10000);

    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(closed);
    QVERIFY(!m.isVisible());
    QVERIFY(!f->Arena().Running);
  }

  // Dialogs are modeless and stay on top; showing a visible one only raises
  // it; the first showing centres it and later ones find it where it was.
  void dialogsShowAndRaise() {
    kv::TfrmMain& m = f->Main();
    const QList<std::pair<QDialog*, QAction*>> dialogs = {{&f->New(), m.mnuNew}, {&f->About(), m.mnuInfo}};
    for (auto [dialog, action] : dialogs) {
      QVERIFY(!dialog->isVisible());
      QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
      action->trigger();
      QVERIFY(dialog->isVisible());
      QVERIFY(!dialog->isModal());
      const QRect screen = dialog->screen()->availableGeometry();
      const QPoint offCentre = dialog->frameGeometry().center() - screen.center();
      QVERIFY2(std::abs(offCentre.x()) <= 3 && std::abs(offCentre.y()) <= 3, qPrintable(dialog->objectName()));
      dialog->move(dialog->pos() + QPoint(-30, 40));
      const QPoint left = dialog->pos();
      action->trigger();
      QCOMPARE(dialog->pos(), left);
      dialog->hide();
      action->trigger();
      QCOMPARE(dialog->pos(), left);
    }
    for (QDialog* dialog : {static_cast<QDialog*>(&f->New()), static_cast<QDialog*>(&f->Result())})
      QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
  }
};

QTEST_MAIN(TestMain)
#include "main_test.moc"

// Both programs from the keyboard alone: a whole match (New Game with
// players, programs, colours and options; Play; Stop; Results; Info; Quit)
// and a compile, each key sent where the keyboard goes at that moment (an
// open menu, else the focused widget, else the active window). The tab
// orders are checked on the way. The file and colour dialogs are the
// platform's, so the seams answer them; the message and input boxes are
// Qt's own and are answered with keys where focus is the point.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QStatusBar>

#include <algorithm>

#include "fixture.h"
#include "qtfiles.h"
#include "showdialog.h"
#include "uCompile.h"

using kvtest::TFixture;

namespace {

// Where a key press goes now.
QWidget* KeyboardTarget() {
  if (QWidget* popup = QApplication::activePopupWidget()) return popup;
  if (QWidget* focus = QApplication::focusWidget()) return focus;
  return QApplication::activeWindow();
}

QString Name(const QWidget* w) {
  return w ? w->window()->objectName() + "." + (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName())
           : QString("nothing");
}

}  // namespace

// Fails the test (from the calling test function) when no window has the
// keyboard: the focus is lost.
#define KEY(...)                                                          \
  do {                                                                    \
    QWidget* target_ = KeyboardTarget();                                  \
    QVERIFY2(target_, "no window has the keyboard");                      \
    QTest::keyClick(target_, __VA_ARGS__);                                \
  } while (false)

#define EXPECT_ACTIVE(window) QTRY_COMPARE(Name(QApplication::activeWindow()), Name(window))
#define EXPECT_FOCUS(widget) QTRY_COMPARE(Name(QApplication::focusWidget()), Name(widget))

class TestKeyboard : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;

  // Presses the keys of `press` (which start the match) and, once the match
  // runs, the keys of `inside`, from a message step of the match.
  bool PlayByKeys(const std::function<void()>& press, const std::function<void()>& inside) {
    return f->PlayWith(inside, press);
  }

  // Tabs (or back-tabs) through the window once and returns the focus
  // widgets in order, starting from the one that has the focus.
  QStringList TabCycle(bool back = false) {
    QStringList order;
    QWidget* start = QApplication::focusWidget();
    if (!start) return order;
    QWidget* w = start;
    do {
      order << w->objectName();
      QTest::keyClick(w, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
      w = QApplication::focusWidget();
    } while (w && w != start && order.size() < 30);
    return order;
  }

  // The offscreen platform makes a popup menu the active window, which a
  // desktop window system does not, and leaves it so once the menu has
  // closed: a Play chosen from the menu finds the closed menu active after
  // the match. Gives the activation back as a window system would.
  void MenuClosed() {
    QTest::qWait(1);
    if (QWidget* active = QApplication::activeWindow(); active && active->windowType() == Qt::Popup && !active->isVisible())
      f->Main().activateWindow();
  }

  void ShowMain() {
    f->Main().show();
    f->Main().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->Main()));
  }

 private slots:
  void init() { f = std::make_unique<TFixture>(); }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  void wholeMatchFromTheKeyboard() {
    kv::TfrmMain& m = f->Main();
    kv::TfrmNew& n = f->New();
    ShowMain();

    // Game > New...: the dialog takes the focus, on OK.
    KEY(Qt::Key_G, Qt::AltModifier);
    QCOMPARE(QApplication::activePopupWidget(), m.mnuGame);
    KEY(Qt::Key_N);
    EXPECT_ACTIVE(&n);
    EXPECT_FOCUS(n.btnOk);

    // First player: Add Player, its program and its colour.
    for (QWidget* next : {static_cast<QWidget*>(n.btnCancel), static_cast<QWidget*>(n.lstPlayers),
                          static_cast<QWidget*>(n.btnAddPlayer)}) {
      KEY(Qt::Key_Tab);
      EXPECT_FOCUS(next);
    }
    f->answers.Names.push_back("Ann");
    KEY(Qt::Key_Space);
    EXPECT_ACTIVE(&n);
    for (QWidget* next : {static_cast<QWidget*>(n.btnDeletePlayer), static_cast<QWidget*>(n.edtProgram),
                          static_cast<QWidget*>(n.btnChooseProgram)}) {
      KEY(Qt::Key_Tab);
      EXPECT_FOCUS(next);
    }
    const QString annProgram = f->Image("Ann", kvtest::JumpOnSpot);
    f->answers.Files.push_back(annProgram);
    KEY(Qt::Key_Return);  // Enter on a button presses that button
    KEY(Qt::Key_Tab);
    EXPECT_FOCUS(n.btnChooseColor);
    f->answers.Colors.push_back(0x1e90ff);
    KEY(Qt::Key_Space);
    QCOMPARE(n.pnlColor->accessibleName(), QString("Color: #1e90ff, blue"));

    // Second player, back through the tab order.
    for (int i = 0; i < 4; ++i) KEY(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FOCUS(n.btnAddPlayer);
    f->answers.Names.push_back("Bob");
    KEY(Qt::Key_Space);
    for (int i = 0; i < 3; ++i) KEY(Qt::Key_Tab);
    EXPECT_FOCUS(n.btnChooseProgram);
    f->answers.Files.push_back(f->Image("Bob", kvtest::JumpOnSpot));
    KEY(Qt::Key_Space);
    QCOMPARE(n.pnlColor->accessibleName(), QString("Color: white"));

    // The list by arrow keys: Up selects Ann and shows her program and colour.
    for (int i = 0; i < 4; ++i) KEY(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FOCUS(n.lstPlayers);
    KEY(Qt::Key_Up);
    QCOMPARE(n.lstPlayers->currentRow(), 0);
    QCOMPARE(n.edtProgram->text(), annProgram);
    QCOMPARE(n.SwatchColor(), kv::TColor(0x1e90ff));

    // With every button enabled, the whole tab order, both ways round.
    KEY(Qt::Key_Tab, Qt::ShiftModifier);
    KEY(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_FOCUS(n.btnOk);
    QStringList order = {"btnOk",          "btnCancel",        "lstPlayers",     "btnAddPlayer",
                               "btnDeletePlayer", "edtProgram",       "btnChooseProgram", "btnChooseColor",
                               "chkDUB",         "chkEXE",           "cmbIllegal"};
    QCOMPARE(TabCycle(), order);
    std::reverse(order.begin() + 1, order.end());
    QCOMPARE(TabCycle(true), order);

    // Options: tick DUB, set the limit, and Enter in the limit presses OK.
    for (int i = 0; i < 8; ++i) KEY(Qt::Key_Tab);
    EXPECT_FOCUS(n.chkDUB);
    KEY(Qt::Key_Space);
    KEY(Qt::Key_Tab);
    KEY(Qt::Key_Tab);
    EXPECT_FOCUS(n.cmbIllegal);
    KEY(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(KeyboardTarget(), "20");
    KEY(Qt::Key_Return);
    QVERIFY(!n.isVisible());
    EXPECT_ACTIVE(&m);
    kv::TArena& a = f->Arena();
    QCOMPARE(a.PlayerCount, 2);
    QCOMPARE(a.Players[0].Color, kv::TColor(0x1e90ff));
    QCOMPARE(a.Players[1].Color, kv::ColorWhite);
    QVERIFY(a.Options.Dub);
    QCOMPARE(int(a.Options.Limit), 20);

    // Game > Play runs the match; Escape stops it.
    QString during;
    QVERIFY(PlayByKeys(
        [&] {
          KEY(Qt::Key_G, Qt::AltModifier);
          KEY(Qt::Key_P);
        },
        [&] {
          during = f->Controls();
          KEY(Qt::Key_Escape);
        }));
    QCOMPARE(during, QString("run:1 play:0 stop:1 res:0 new:0 game:0 info:0 mPlay:1 mStop:0"));
    QCOMPARE(f->Controls(), QString("run:0 play:1 stop:0 res:1 new:1 game:1 info:1 mPlay:1 mStop:0"));
    QVERIFY(a.InstructionsExecuted > 0);
    MenuClosed();

    // Results: the only control of the main window that takes the focus.
    EXPECT_ACTIVE(&m);
    KEY(Qt::Key_Tab);
    EXPECT_FOCUS(m.btnResults);
    KEY(Qt::Key_Return);
    EXPECT_ACTIVE(&f->Result());
    EXPECT_FOCUS(f->Result().btnOk);
    QCOMPARE(f->ResultLines().size(), 2);
    QVERIFY(f->ResultLines()[0].startsWith("Ann owns "));
    KEY(Qt::Key_Return);
    QVERIFY(!f->Result().isVisible());
    EXPECT_ACTIVE(&m);

    // Info, then its OK.
    KEY(Qt::Key_I, Qt::AltModifier);
    EXPECT_ACTIVE(&f->About());
    EXPECT_FOCUS(f->About().btnOk);
    KEY(Qt::Key_Return);
    QVERIFY(!f->About().isVisible());
    EXPECT_ACTIVE(&m);

    // Game > Quit ends the program's event loop, as it ends the program.
    QTimer::singleShot(0, &m, [&] {
      KEY(Qt::Key_G, Qt::AltModifier);
      KEY(Qt::Key_Q);
    });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(2); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!m.isVisible());
  }

  // Escape and Pause (Debug > Stop) stop a running match and do nothing
  // otherwise: the item is enabled exactly while the Stop button is.
  void stopKeys_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Pause") << int(Qt::Key_Pause);
  }

  void stopKeys() {
    QFETCH(int, key);
    ShowMain();
    f->NewGame({{"Ann", kvtest::JumpOnSpot}, {"Bob", kvtest::JumpOnSpot}});
    EXPECT_ACTIVE(&f->Main());
    const QString ready = f->Controls();
    QVERIFY(!f->Main().mnuDebugStop->isEnabled());
    KEY(Qt::Key(key));
    QCOMPARE(f->Controls(), ready);
    QVERIFY(PlayByKeys([&] { f->Main().btnPlayPause->click(); }, [&] {
      QVERIFY(f->Main().mnuDebugStop->isEnabled());
      KEY(Qt::Key(key));
    }));
    QVERIFY(!f->Main().mnuDebugStop->isEnabled());
    const QString stopped = f->Controls();
    QCOMPARE(stopped, QString("run:0 play:1 stop:0 res:1 new:1 game:1 info:1 mPlay:1 mStop:0"));
    KEY(Qt::Key(key));
    QCOMPARE(f->Controls(), stopped);
  }

  // A dialog that shows itself takes the focus; when it hides, the focus
  // goes back to the window it came from. The message and input boxes are
  // Qt's own here, answered with Enter.
  void focusReturns_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("New Game cancelled") << "new";
    QTest::newRow("About closed by its close box") << "aboutClose";
    QTest::newRow("input box") << "input";
    QTest::newRow("information box") << "information";
    QTest::newRow("error box") << "error";
  }

  void focusReturns() {
    QFETCH(QString, how);
    kv::TfrmNew& n = f->New();
    ShowMain();
    if (how == "aboutClose") {
      KEY(Qt::Key_I, Qt::AltModifier);
      EXPECT_ACTIVE(&f->About());
      QVERIFY(f->About().close());
      EXPECT_ACTIVE(&f->Main());
      return;
    }
    KEY(Qt::Key_G, Qt::AltModifier);
    KEY(Qt::Key_N);
    EXPECT_ACTIVE(&n);
    if (how == "new") {
      KEY(Qt::Key_Tab);
      EXPECT_FOCUS(n.btnCancel);
      KEY(Qt::Key_Space);
      EXPECT_ACTIVE(&f->Main());
      return;
    }

    // The real boxes; each answer waits until its box is active.
    n.Boxes = kv::TModalBoxes::Standard();
    QStringList typed;
    QTimer answer;
    answer.setInterval(10);
    answer.callOnTimeout([&] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box || QApplication::activeWindow() != box || !QApplication::focusWidget()) return;
      if (how == "input") QTest::keyClicks(QApplication::focusWidget(), "Zed");
      typed << box->metaObject()->className();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    answer.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.callOnTimeout([&] {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    watchdog.start(10000);

    if (how == "information") {
      for (int i = 0; i < 15; ++i) n.lstPlayers->addItem(new kv::TPlayerItem(kv::TPlayer{"P"}));
      n.btnAddPlayerClick();
    } else if (how == "input") {
      n.btnAddPlayerClick();
      QCOMPARE(n.lstPlayers->count(), 1);
      QCOMPARE(n.lstPlayers->item(0)->text(), QString("Zed"));
    } else {
      n.lstPlayers->addItem(new kv::TPlayerItem(kv::TPlayer{"Nobody"}));
      n.btnOkClick();  // its program is "<none>": setup fails
    }
    QCOMPARE(typed.size(), 1);
    EXPECT_ACTIVE(&n);
  }

  // The compiler: choose a source, compile, Info and back, Close; the
  // status bar's accessible name follows its message.
  void compilerFromTheKeyboard() {
    QTemporaryDir dir;
    const QString source = dir.filePath("imp.kvs");
    kvtest::WriteBytes(source, "JMP(top) top\n");

    kv::TfrmCompile window;
    kv::TfrmAbout about;
    window.frmAbout = &about;
    window.ExecuteOpenDialog = [&](const QStringList&, const QString&) { return std::optional<QString>(source); };
    window.ShowErrorBox = [](const QString& message) { QFAIL(qPrintable(message)); };
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    EXPECT_FOCUS(window.btnClose);
    QCOMPARE(TabCycle(), QStringList({"btnClose", "edtSourceFile", "btnChooseSourceFile", "btnCompile", "btnInfo"}));

    KEY(Qt::Key_Tab);
    KEY(Qt::Key_Tab);
    EXPECT_FOCUS(window.btnChooseSourceFile);
    KEY(Qt::Key_Return);
    QCOMPARE(window.StatusBar->accessibleName(), QString("Source file \"imp.kvs\" loaded."));
    KEY(Qt::Key_Tab);
    EXPECT_FOCUS(window.btnCompile);
    KEY(Qt::Key_Return);
    QCOMPARE(window.StatusBar->accessibleName(), QString("Compiled 2 cells"));
    QVERIFY(QFile::exists(dir.filePath("imp.kvp")));

    KEY(Qt::Key_Tab);
    EXPECT_FOCUS(window.btnInfo);
    KEY(Qt::Key_Return);
    EXPECT_ACTIVE(&about);
    EXPECT_FOCUS(about.btnOk);
    QGuiApplication::clipboard()->clear();
    KEY(Qt::Key_C, Qt::AltModifier);  // Copy URL, by its access letter
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), about.lblURL->text());
    EXPECT_FOCUS(about.btnOk);
    KEY(Qt::Key_Return);
    EXPECT_ACTIVE(&window);
    EXPECT_FOCUS(window.btnInfo);

    KEY(Qt::Key_Tab);
    EXPECT_FOCUS(window.btnClose);
    KEY(Qt::Key_Return);
    QVERIFY(!window.isVisible());
  }
};

QTEST_MAIN(TestKeyboard)
#include "keyboard_test.moc"

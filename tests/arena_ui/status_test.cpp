// The main window while a match runs and after it: the status line and what
// it says at each end of a match, the picture repainted during the match,
// and View > Speed.
#include <QAccessible>
#include <QElapsedTimer>
#include <QActionGroup>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

#include "fixture.h"

using kvtest::TFixture;

namespace {

using Cells = std::initializer_list<int32_t>;

// Counts the paint events a widget receives while the match is running.
class TPaintCounter : public QObject {
 public:
  TPaintCounter(QWidget* widget, kv::TArena& arena) : arena_(arena) { widget->installEventFilter(this); }
  int WhileRunning = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && arena_.Running) ++WhileRunning;
    return false;
  }

 private:
  kv::TArena& arena_;
};

}  // namespace

class TestStatus : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;

  QString Status() { return f->Main().StatusText(); }

 private slots:
  void init() { f = std::make_unique<TFixture>(); }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  // The status line sits below the designed client area, which keeps its
  // place and size.
  void statusBarBelowTheClientArea() {
    kv::TfrmMain& m = f->Main();
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    QCOMPARE(m.centralWidget()->size(), QSize(449, 338));
    QCOMPARE(m.centralWidget()->pos(), QPoint(0, m.MainMenu1->height()));
    QVERIFY(m.stbMain->isVisible());
    QVERIFY(m.stbMain->geometry().top() >= m.centralWidget()->geometry().bottom());
  }

  // How a match stands, from each way it can get there. "step" runs one
  // round through Debug > Step, "end" plays until the match is over.
  void sentence_data() {
    QTest::addColumn<QStringList>("players");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("named");  // the player shown in colour, or -1
    QTest::newRow("no match") << QStringList{} << "none" << "No match set up: Game > New... or drop program images here" << -1;
    QTest::newRow("ready") << QStringList{"Lives", "Dies"} << "none" << "Ready: 0 rounds played" << -1;
    QTest::newRow("one winner") << QStringList{"Lives", "Dies"} << "end" << "Match over after 10 rounds: Lives wins" << 0;
    QTest::newRow("winner not first") << QStringList{"Dies", "Lives", "Dies2"} << "end"
                                      << "Match over after 10 rounds: Lives wins" << 1;
    QTest::newRow("nobody left") << QStringList{"Dies", "Dies2"} << "end" << "Match over after 10 rounds: nobody is left"
                                 << -1;
    QTest::newRow("one player") << QStringList{"Dies"} << "end" << "Match over after 10 rounds: Dies's last PC died" << 0;
    QTest::newRow("stopped") << QStringList{"Lives", "Lives2", "Dies"} << "step"
                             << "Stopped after 1 round: 3 players alive" << -1;
    // Play, Step and Run to Round on a finished match say why they play nothing.
    const QString over = "Match over after 10 rounds: Lives wins. The match is over: Game > New... starts a new one";
    QTest::newRow("play after the end") << QStringList{"Lives", "Dies"} << "end,end" << over << 0;
    QTest::newRow("step after the end") << QStringList{"Lives", "Dies"} << "end,step" << over << 0;
    QTest::newRow("run to after the end") << QStringList{"Lives", "Dies"} << "end,runto" << over << 0;
    QTest::newRow("a new game after that") << QStringList{"Lives", "Dies"} << "end,end,new" << "Ready: 0 rounds played"
                                           << -1;
  }

  void sentence() {
    QFETCH(QStringList, players);
    QFETCH(QString, action);
    QFETCH(QString, expected);
    QFETCH(int, named);
    const QList<kv::TColor> colors = {0x1e90ff, 0xff4000, 0x40ff40};
    for (int i = 0; i < players.size(); ++i) {
      const Cells& cells = players[i].startsWith("Lives") ? kvtest::JumpOnSpot : kvtest::Illegal;
      f->AddPlayer(players[i], f->Image(players[i], cells), colors[i]);
    }
    if (!players.isEmpty()) f->New().btnOk->click();
    for (const QString& a : action.split(',')) {
      if (a == "end") f->Main().btnPlayPause->click();
      if (a == "step") f->Main().mnuStep->trigger();
      if (a == "new") f->New().btnOk->click();
      if (a == "runto") {
        // Nothing to ask on a finished match.
        f->Main().AskRound = [](QWidget*, uint64_t) -> std::optional<uint64_t> {
          QTest::qFail("Run to Round asked on a finished match", __FILE__, __LINE__);
          return std::nullopt;
        };
        f->Main().mnuRunTo->trigger();
      }
    }
    QCOMPARE(Status(), expected);
    // A screen reader reads the same words from the status bar.
    QCOMPARE(QAccessible::queryAccessibleInterface(f->Main().stbMain)->text(QAccessible::Name), expected);
    const QString shown = f->Main().lblStatus->text();
    if (named >= 0) {
      QVERIFY2(shown.contains(QColor::fromRgb(colors[named]).name()), qPrintable(shown));
      QVERIFY2(shown.contains(players[named]), qPrintable(shown));
    } else {
      for (kv::TColor c : colors) QVERIFY2(!shown.contains(QColor::fromRgb(c).name()), qPrintable(shown));
    }
  }

  // While the match runs the line shows the run state and the rounds so
  // far; Stop then says how many players are alive.
  void runningThenStopped() {
    f->NewGame({{"Ann", kvtest::JumpOnSpot}, {"Bob", kvtest::JumpOnSpot}});
    QString during;
    QVERIFY(f->PlayWith([&] {
      QTimer::singleShot(30, [&] {
        during = Status();
        f->Main().btnStop->click();
      });
    }));
    QVERIFY2(during.startsWith("Running: ") && during.endsWith(" rounds played"), qPrintable(during));
    QCOMPARE(Status(), QString("Stopped after %1 rounds: 2 players alive").arg(f->Arena().Rounds));
    // A new setup starts the count again.
    f->New().btnOk->click();
    QCOMPARE(Status(), QString("Ready: 0 rounds played"));
  }

  // New Game's OK pressed while a match runs sets up a new match, which the
  // running loop plays on to its end: the line then says how it ended.
  void setUpDuringARunThenPlayedToTheEnd() {
    f->NewGame({{"Lives", kvtest::JumpOnSpot}, {"Dies", kvtest::Illegal}});
    QVERIFY(f->PlayWith([&] { f->New().btnOk->click(); }));
    QVERIFY(!f->Arena().Running);
    QCOMPARE(Status(), QString("Match over after 10 rounds: Lives wins"));
  }

  // The memory picture is repainted on screen while the match runs, not
  // only when it stops. A lone crawler paints every round for ever. Repaints
  // are spaced by what one costs (much more on a slow or instrumented
  // build), so the match runs until the second one or a long time limit.
  void pictureRepaintedWhileRunning() {
    kv::TfrmMain& m = f->Main();
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    f->New().chkDUB->setChecked(true);
    f->NewGame({{"Crawler", kvtest::Crawler}});
    TPaintCounter paints(m.imgMem, f->Arena());
    QElapsedTimer clock;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      if (paints.WhileRunning >= 2 || clock.hasExpired(8000)) m.btnStop->click();
    });
    QVERIFY(f->PlayWith([&] {
      clock.start();
      poll.start(10);
    }));
    QVERIFY2(paints.WhileRunning >= 2, qPrintable(QString::number(paints.WhileRunning)));
  }

  void speedMenu() {
    kv::TfrmMain& m = f->Main();
    QStringList items;
    for (QAction* a : m.mnuSpeed->actions()) items << a->text() + (a->isChecked() ? " *" : "");
    QCOMPARE(items, QStringList({"&Full *", "10000 rounds per second", "1000 rounds per second",
                                 "100 rounds per second", "10 rounds per second", "1 round per second"}));
    QCOMPARE(m.mnuView->actions().first(), m.mnuSpeed->menuAction());
    m.findChild<QAction*>("mnuSpeed100")->trigger();
    QCOMPARE(m.Speed(), 100);
    QVERIFY(!m.findChild<QAction*>("mnuSpeedFull")->isChecked());
    m.findChild<QAction*>("mnuSpeedFull")->trigger();
    QCOMPARE(m.Speed(), 0);
  }

  // At a speed the display can follow, every round is shown: Refreshed
  // comes with each round count in turn.
  void slowSpeedShowsEveryRound() {
    f->NewGame({{"Ann", kvtest::JumpOnSpot}, {"Bob", kvtest::JumpOnSpot}});
    f->Main().findChild<QAction*>("mnuSpeed10")->trigger();
    QList<uint64_t> seen;
    connect(&f->Main(), &kv::TfrmMain::Refreshed, this, [&] {
      if (seen.isEmpty() || seen.last() != f->Arena().Rounds) seen << f->Arena().Rounds;
    });
    f->Main().AskRound = [](QWidget*, uint64_t) { return std::optional<uint64_t>(3); };
    f->Main().mnuRunTo->trigger();
    QCOMPARE(seen, QList<uint64_t>({0, 1, 2, 3}));
  }

  // At 1 round per second the loop waits in its message step, where Stop
  // is handled at once: only the round that follows every message step
  // runs, not a third one a second later.
  void slowSpeedStaysResponsive() {
    f->NewGame({{"Ann", kvtest::JumpOnSpot}, {"Bob", kvtest::JumpOnSpot}});
    f->Main().findChild<QAction*>("mnuSpeed1")->trigger();
    QVERIFY(f->PlayWith([&] { QTimer::singleShot(50, [&] { f->Main().btnStop->click(); }); }));
    QCOMPARE(f->Arena().Rounds, uint64_t{2});
    QCOMPARE(Status(), QString("Stopped after 2 rounds: 2 players alive"));
  }
};

QTEST_MAIN(TestStatus)
#include "status_test.moc"

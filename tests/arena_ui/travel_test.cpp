// Going back in the arena's window: Debug > Step Back, Back to Round... and
// Reverse Continue put the match, its picture, the status line and the
// views into the state of an earlier round, and Play goes on from there as
// the match went before; the cell window tells who last wrote the selected
// cell and goes to that round; a click on the chart goes to its round.
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>

#include <map>

#include "../support/opcells.h"
#include "dump.h"
#include "palette.h"
#include "travel.h"
#include "uCellWindow.h"
#include "uChart.h"
#include "views.h"
#include "fixture.h"

using kvtest::TFixture;

class TestTravel : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;
  kv::TTravel* t = nullptr;
  kv::TViews* v = nullptr;
  // What the window showed at each round while the match went forward.
  std::map<uint64_t, std::string> dumps;
  std::map<uint64_t, QImage> pictures;

  // A crawler (DUB 0 3, so round r writes start + 3r .. start + 3r + 2)
  // against a program that jumps on the spot.
  // In kravlon-run's colours, so that the pictures compare.
  void CrawlerMatch() {
    f->New().chkDUB->setChecked(true);
    f->AddPlayer("Crawler", f->Image("Crawler", kvtest::Crawler), kv::DefaultColor(0));
    f->AddPlayer("Lives", f->Image("Lives", kvtest::JumpOnSpot), kv::DefaultColor(1));
    f->New().btnOk->click();
  }
  int32_t Start() { return f->Arena().Players[0].PC[1] - 3 * static_cast<int32_t>(f->Arena().Rounds); }

  void Note() {
    dumps[f->Arena().Rounds] = kv::DumpBytes(f->Arena());
    pictures[f->Arena().Rounds] = f->Main().imgMem->Picture().copy();
  }
  // Steps forward with F10's item, noting every round.
  void StepTo(uint64_t rounds) {
    while (f->Arena().Rounds < rounds) {
      f->Main().mnuStep->trigger();
      Note();
    }
  }
  void RunTo(uint64_t rounds) {
    f->Main().AskRound = [rounds](QWidget*, uint64_t) { return std::optional<uint64_t>(rounds); };
    f->Main().mnuRunTo->trigger();
  }
  // The arena and the picture as they were at the given round.
  bool ShowsRound(uint64_t rounds) {
    return f->Arena().Rounds == rounds && kv::DumpBytes(f->Arena()) == dumps.at(rounds) &&
           f->Main().imgMem->Picture() == pictures.at(rounds);
  }
  QString Items() {
    return QString("back:%1 to:%2 reverse:%3")
        .arg(t->mnuStepBack->isEnabled())
        .arg(t->mnuBackTo->isEnabled())
        .arg(t->mnuReverse->isEnabled());
  }

 private slots:
  void init() {
    f = std::make_unique<TFixture>();
    t = f->Main().findChild<kv::TTravel*>();
    v = f->Main().findChild<kv::TViews*>();
    QVERIFY(t && v);
    dumps.clear();
    pictures.clear();
    f->Main().Information = [this](QWidget*, const QString& text) { f->answers.Messages << "information: " + text; };
  }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  // The new items come after the Debug menu's own, with their keys and
  // access letters, and are on only while a match stands still with a
  // round to go back to.
  void itemsAndWhenTheyAreOn() {
    QStringList names;
    for (QAction* a : f->Main().mnuDebug->actions())
      if (!a->isSeparator()) names << a->objectName() + "=" + a->text();
    QCOMPARE(names, QStringList({"mnuStep=&Step", "mnuRunTo=Run to &Round...", "mnuDebugStop=S&top",
                                 "mnuBreakpoints=&Breakpoints...", "mnuStepBack=Step Bac&k",
                                 "mnuBackTo=B&ack to Round...", "mnuReverse=Re&verse Continue"}));
    QCOMPARE(t->mnuStepBack->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F10));
    QCOMPARE(Items(), QString("back:0 to:0 reverse:0"));
    CrawlerMatch();
    QCOMPARE(Items(), QString("back:0 to:1 reverse:0"));
    StepTo(3);
    QCOMPARE(Items(), QString("back:1 to:1 reverse:1"));
    // Without breakpoints Reverse Continue finds no stop and stays.
    t->mnuReverse->trigger();
    QCOMPARE(f->Arena().Rounds, uint64_t{3});
    QCOMPARE(f->answers.Messages,
             QStringList({"information: No breakpoint would have stopped the match before it had played 3 rounds."}));
    f->answers.Messages.clear();
    QString running;
    QVERIFY(f->PlayWith([&] {
      running = Items();
      f->Main().btnStopClick();
    }));
    QCOMPARE(running, QString("back:0 to:0 reverse:0"));
  }

  // Step Back and Back to Round show the earlier round exactly; Play (here
  // Run to Round) goes on from there to the state the match had before.
  void backAndOnAgain() {
    CrawlerMatch();
    Note();
    StepTo(30);
    f->Main().show();
    f->Main().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->Main()));
    QTest::keyClick(&f->Main(), Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(ShowsRound(29));
    t->mnuStepBack->trigger();
    QVERIFY(ShowsRound(28));
    QVERIFY2(f->Main().StatusText().contains("28 rounds"), qPrintable(f->Main().StatusText()));
    t->AskRound = [](QWidget*, uint64_t first, uint64_t last, uint64_t now) {
      return first == 0 && last == 30 && now == 28 ? std::optional<uint64_t>(7) : std::nullopt;
    };
    t->mnuBackTo->trigger();
    QVERIFY(ShowsRound(7));
    // The state and the picture kravlon-run gives after 7 rounds of the same match.
    const QString dump = f->Dir() + "/dump.bin", png = f->Dir() + "/picture.png";
    QProcess run;
    run.start(KRAVLON_RUN, {"--dub", "--at",
                            QString("%1,%2").arg(f->Arena().Players[0].PC[1] - 21).arg(f->Arena().Players[1].PC[1]),
                            "--rounds", "7", "--dump", dump, "--png", png, f->Dir() + "/Crawler.kvp",
                            f->Dir() + "/Lives.kvp"});
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitCode(), 0);
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().toStdString() == kv::DumpBytes(f->Arena()));
    QCOMPARE(f->Main().imgMem->Picture().convertToFormat(QImage::Format_RGB32),
             QImage(png).convertToFormat(QImage::Format_RGB32));
    RunTo(30);
    QVERIFY(ShowsRound(30));
    // Forward through Back to Round as far as the match went, no further.
    t->AskRound = [](QWidget*, uint64_t, uint64_t, uint64_t) { return std::optional<uint64_t>(0); };
    t->mnuBackTo->trigger();
    QVERIFY(ShowsRound(0));
    QVERIFY(t->GoTo(30));
    QVERIFY(ShowsRound(30));
    QVERIFY(!t->GoTo(31));
    QCOMPARE(f->answers.Messages, QStringList({"information: Round 31 is not in the history (rounds 0 to 30)."}));
    QVERIFY(ShowsRound(30));
  }

  // Reverse Continue goes to the stops a run would have made, latest first,
  // and says when there is none; Play from there stops at the next one.
  void reverseContinue() {
    CrawlerMatch();
    const int32_t start = Start();
    kv::AddBreakpoint(f->Arena(), {kv::TBreakKind::Write, start + 30, 0, true, ""});
    kv::AddBreakpoint(f->Arena(), {kv::TBreakKind::Write, start + 60, 0, true, ""});
    RunTo(10);
    RunTo(25);  // stops at the breakpoint of round 20 on the way
    QCOMPARE(f->Arena().Rounds, uint64_t{20});
    RunTo(25);
    QCOMPARE(f->Arena().Rounds, uint64_t{25});
    t->mnuReverse->trigger();
    QCOMPARE(f->Arena().Rounds, uint64_t{20});
    QVERIFY2(f->Main().StatusText().contains("(breakpoint 2 hit)"), qPrintable(f->Main().StatusText()));
    t->mnuReverse->trigger();
    QCOMPARE(f->Arena().Rounds, uint64_t{10});
    QCOMPARE(f->Arena().LastBreak.Index, 0);
    t->mnuReverse->trigger();
    QCOMPARE(f->Arena().Rounds, uint64_t{10});
    QCOMPARE(f->answers.Messages,
             QStringList({"information: No breakpoint would have stopped the match before it had played 10 rounds."}));
    QVERIFY(f->PlayWith({}));
    QCOMPARE(f->Arena().Rounds, uint64_t{20});
    QCOMPARE(f->Arena().LastBreak.Index, 1);
  }

  // The cell window's line says who wrote the selected cell, and its button
  // goes to that round; a cell nobody wrote says so.
  void cellWindowLastWrite() {
    CrawlerMatch();
    const int32_t start = Start();
    Note();
    StepTo(25);
    v->mnuInspector->trigger();
    kv::TfrmInspector* cellWindow = v->frmInspector;
    v->Select(start + 31);
    QCOMPARE(cellWindow->lblLastWrite->text(), QString("Cell %1: written in round 10 by Crawler's PC 1 at %2: DUB 0 3")
                                                  .arg(start + 31)
                                                  .arg(start + 27));
    QCOMPARE(cellWindow->lblLastWrite->accessibleName(), QString("Last write"));
    QVERIFY(cellWindow->btnLastWrite->isEnabled());
    cellWindow->btnLastWrite->click();
    QVERIFY(ShowsRound(10));
    QVERIFY(!cellWindow->btnLastWrite->isEnabled());  // already there
    v->Select(kv::AddrAdd(start, -500));
    QCOMPARE(cellWindow->lblLastWrite->text(),
             QString("Cell %1: nobody wrote it since setup").arg(kv::AddrAdd(start, -500)));
    QVERIFY(!cellWindow->btnLastWrite->isEnabled());
  }

  // A click on the chart goes to the round under it; the chart then ends
  // there and grows again as the match goes on.
  void chartClick() {
    CrawlerMatch();
    Note();
    StepTo(40);
    v->mnuChart->trigger();
    kv::TfrmChart* chart = v->frmChart;
    QVERIFY(QTest::qWaitForWindowExposed(chart));
    QChart* c = chart->chvChart->chart();
    const QRectF plot = c->plotArea();
    const QPoint point = chart->chvChart->mapFromScene(c->mapToScene(QPointF(plot.left() + plot.width() * 0.4, plot.center().y())));
    const std::optional<uint64_t> round = chart->RoundAt(point);
    QVERIFY(round && *round > 0 && *round < 40);
    QTest::mouseClick(chart->chvChart->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QVERIFY(ShowsRound(*round));
    QCOMPARE(v->History().Samples().back().Round, *round);
    RunTo(40);
    QCOMPARE(v->History().Samples().back().Round, uint64_t{40});
  }
};

QTEST_MAIN(TestTravel)
#include "travel_test.moc"

// The Evolve window: a run started, stopped and resumed on a folder that
// the library's own run agrees with (a folder of an older version too),
// the placement offered from its option rows, the chart and the hall of
// fame it fills, a hall program watched in the main window at the
// positions of its match and saved as a source,
// the messages for bad benchmark files and settings, and a window that is
// closed or destroyed while it runs.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include "compiletext.h"
#include "evolve.h"
#include "../../arena/tournament/placement.h"
#include "fixture.h"
#include "toolwindowchecks.h"
#include "uEvolve.h"
#include "uTournament.h"

using kvtest::TFixture;

namespace {

// Programs evaluated of a whole generation, row by row: the numbers two
// runs of the same evolution share, whatever their threads and clocks.
QStringList Rows(const std::vector<kv::THistoryRow>& history) {
  QStringList rows;
  for (const kv::THistoryRow& row : history)
    rows << QStringLiteral("%1 %2 %3 %4 %5").arg(row.Generation).arg(row.Best).arg(row.Median).arg(row.Mean).arg(row.Evaluations);
  return rows;
}

}  // namespace

class EvolveWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TFixture> f;
  kvtest::TAnswers answers;
  QString folder;

  kv::TfrmEvolve& W() { return *f->Main().findChild<kv::TfrmEvolve*>(QStringLiteral("frmEvolve")); }

  // Jump on the spot (lives for ever), an illegal cell (dies at the limit)
  // and a crawler: benchmark programs a random program can beat or tie.
  void AddBenchmarks() {
    W().AddBenchmarkFiles({f->Image("jump", kvtest::JumpOnSpot), f->Image("illegal", kvtest::Illegal),
                            f->Image("crawler", kvtest::Crawler)});
  }

  // A tiny run: a handful of short programs, few matches, a low round cap.
  void Settings(int generations, uint64_t seed = 4242) {
    W().spnPopulation->setValue(12);
    W().spnLength->setValue(8);
    W().spnMatches->setValue(2);
    W().spnGenerations->setValue(generations);
    W().spnMinutes->setValue(0);
    W().edtSeed->setText(QString::number(seed));
    W().chkDUB->setChecked(true);
    W().spnRounds->setValue(300);
    W().cmbPlacement->setCurrentIndex(int(kv::TPlacement::Random));
    W().spnMinGap->setValue(250);
    W().spnThreads->setValue(2);
    W().edtFolder->setText(folder);
  }

  // The same run as the library plays it on its own, on one thread.
  std::unique_ptr<kv::TEvolver> LibraryRun(int generations) {
    kv::TEvolveSettings settings = W().RunSettings();
    settings.Threads = 1;
    auto evolver = std::make_unique<kv::TEvolver>(settings, W().RunBenchmarks());
    for (int g = 0; g <= generations; ++g)
      if (!evolver->Step()) qFatal("the library's run did not step");
    return evolver;
  }

  bool RunToEnd(QPushButton* button) {
    QSignalSpy ended(&W(), &kv::TfrmEvolve::RunEnded);
    button->click();
    if (!W().Busy()) return false;
    return ended.wait(60000);
  }

 private slots:
  void init() {
    f = std::make_unique<TFixture>();
    answers = {};
    answers.Attach(W().Boxes, W().OpenDialog, QString::fromLatin1(kv::ProgramFilesFilter));
    folder = f->Dir() + "/run";
    W().AskFolder = [this](QWidget*, const QString&) { return std::optional<QString>(folder); };
  }
  void cleanup() {
    QCOMPARE(answers.Unexpected, QStringList());
    f.reset();
  }

  // Tools > Evolve... comes right after Tournament... and opens a window of
  // its own beside the main window, which closing hides.
  void menuOpensTheWindow() {
    const QList<QAction*> items = f->Main().mnuTools->actions();
    QAction* tournament = f->Main().findChild<QAction*>(QStringLiteral("mnuTournament"));
    QAction* evolve = f->Main().findChild<QAction*>(QStringLiteral("mnuEvolve"));
    QVERIFY(evolve);
    QCOMPARE(evolve->text(), QStringLiteral("&Evolve..."));
    QCOMPARE(items.indexOf(evolve), items.indexOf(tournament) + 1);
    evolve->trigger();
    QVERIFY(W().isVisible());
    QVERIFY(!W().isModal());
    QCOMPARE(W().windowType(), Qt::Window);
    QVERIFY(W().close());
    QVERIFY(!W().isVisible());
  }

  // A run of three generations fills the chart and the hall of fame with
  // what the library's own run of the same settings gives, on another
  // number of threads, and leaves the folder the tool writes.
  void runFillsTheChartAndTheHall() {
    AddBenchmarks();
    Settings(3);
    QSignalSpy shown(&W(), &kv::TfrmEvolve::GenerationShown);
    QVERIFY(RunToEnd(W().btnStart));
    QVERIFY2(answers.Messages.isEmpty(), qPrintable(answers.Messages.join("\n")));
    QVERIFY(!shown.isEmpty());
    QVERIFY2(W().lblStatus->text().startsWith("Done at generation 3"), qPrintable(W().lblStatus->text()));
    QVERIFY2(W().lblStatus->accessibleName().contains(": the last generation asked for, after 0:00:"),
             qPrintable(W().lblStatus->accessibleName()));

    const std::unique_ptr<kv::TEvolver> expected = LibraryRun(3);
    QCOMPARE(Rows(W().History()), Rows(expected->History()));
    // The status line says the fitness in words, for a screen reader.
    const QString best = QString::number(expected->History().back().Best, 'f', 3);
    QVERIFY2(W().lblStatus->accessibleName().contains("(best " + best + ", median "), qPrintable(W().lblStatus->accessibleName()));
    QCOMPARE(W().BestSeries()->count(), 4);
    QCOMPARE(W().MedianSeries()->count(), 4);
    for (int g = 0; g < 4; ++g) {
      QCOMPARE(W().BestSeries()->at(g), QPointF(g, expected->History()[size_t(g)].Best));
      QCOMPARE(W().MedianSeries()->at(g), QPointF(g, expected->History()[size_t(g)].Median));
    }

    const std::vector<kv::TIndividual>& hall = expected->Hall();
    QVERIFY(!hall.empty());
    QTableWidget* table = W().tblHall;
    QCOMPARE(table->rowCount(), int(hall.size()));
    for (int r = 0; r < table->rowCount(); ++r) {
      const kv::TIndividual& program = hall[size_t(r)];
      QCOMPARE(W().Hall()[size_t(r)].Cells, program.Cells);
      QCOMPARE(table->item(r, kv::TfrmEvolve::colRank)->text(), QString::number(r + 1));
      QCOMPARE(table->item(r, kv::TfrmEvolve::colFitness)->text(), QString::number(program.Fitness.PointsPerMatch, 'f', 3));
      QCOMPARE(table->item(r, kv::TfrmEvolve::colInterval)->text(), QString::number(program.Fitness.Ci95, 'f', 3));
      QCOMPARE(table->item(r, kv::TfrmEvolve::colLength)->text(), QString::number(program.Cells.size()));
      QCOMPARE(table->item(r, kv::TfrmEvolve::colGeneration)->text(), QString::number(program.Lineage.Generation));
      QCOMPARE(table->item(r, kv::TfrmEvolve::colKind)->text(), QString::fromStdString(kv::KindOf(program.Fitness)));
      QVERIFY(!table->item(r, kv::TfrmEvolve::colKind)->text().isEmpty());
    }
    QCOMPARE(table->currentRow(), 0);
    QCOMPARE(W().RunSettings().Placement, kv::TPlacement::Random);
    QCOMPARE(W().RunSettings().MinGap, 250);
    for (const char* name : {"state.json", "best.kvs", "history.csv"})
      QVERIFY2(QFile::exists(folder + "/" + name), name);
  }

  // A run stopped after one generation and resumed to three is the run of
  // three generations never stopped, with the folder's seed; Start refuses
  // a folder with a run, and Resume one of other settings, saying why and
  // touching nothing.
  void resumeContinuesTheSameRun() {
    AddBenchmarks();
    Settings(1);
    QVERIFY(RunToEnd(W().btnStart));
    QCOMPARE(W().History().size(), size_t(2));

    QFile state(folder + "/state.json");
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QByteArray saved = state.readAll();
    state.close();
    W().btnStart->click();
    W().spnPopulation->setValue(13);
    W().btnResume->click();
    QVERIFY(!W().Busy());
    QCOMPARE(answers.Messages.size(), 2);
    QVERIFY2(answers.Messages[0].contains("holds a run already"), qPrintable(answers.Messages[0]));
    QVERIFY2(answers.Messages[1].contains("cannot be resumed"), qPrintable(answers.Messages[1]));
    // The window still shows the run it played, for Watch and Save.
    QCOMPARE(W().RunSettings().Population, uint32_t(12));
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(state.readAll(), saved);
    state.close();
    answers.Messages.clear();

    // Resume takes the folder's seed, whatever the field said.
    Settings(3, 99);
    QVERIFY(RunToEnd(W().btnResume));
    QCOMPARE(W().edtSeed->text(), QStringLiteral("4242"));
    QVERIFY2(answers.Messages.isEmpty(), qPrintable(answers.Messages.join("\n")));
    const std::unique_ptr<kv::TEvolver> expected = LibraryRun(3);
    QCOMPARE(Rows(W().History()), Rows(expected->History()));
    QCOMPARE(W().Hall().size(), expected->Hall().size());
    for (size_t k = 0; k < expected->Hall().size(); ++k) QCOMPARE(W().Hall()[k].Cells, expected->Hall()[k].Cells);
  }

  // A run started in the window, taken on by kravlon-evolve with the same
  // settings and back, is the run never interrupted.
  void runGoesBackAndForthWithTheTool() {
#ifndef KRAVLON_EVOLVE
    QSKIP("kravlon-evolve is not built");
#else
    AddBenchmarks();
    Settings(1);
    QVERIFY(RunToEnd(W().btnStart));
    QProcess tool;
    QStringList arguments = {"--population", "12", "--max-length", "8", "--matches", "2", "--max-rounds", "300",
                             "--min-gap", "250", "--dub", "--generations", "2", "-j", "1", "--quiet", "--out", folder};
    arguments << W().BenchmarkPaths();
    tool.start(QStringLiteral(KRAVLON_EVOLVE), arguments);
    QVERIFY(tool.waitForFinished(60000));
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, tool.readAllStandardError().constData());
    QVERIFY2(tool.readAllStandardOutput().contains("generation 2"), "the tool did not resume to generation 2");

    Settings(3);
    QVERIFY(RunToEnd(W().btnResume));
    QVERIFY2(answers.Messages.isEmpty(), qPrintable(answers.Messages.join("\n")));
    QCOMPARE(Rows(W().History()), Rows(LibraryRun(3)->History()));
#endif
  }

  // The placement and the least gap are offered as the tournament's table
  // rows give them, the gap only where it counts; the maximum length as far
  // as the library takes it.
  void placementComesFromTheOptionTable() {
    QCOMPARE(W().cmbPlacement->count(), int(kv::PlacementOption.Words.size()));
    for (int k = 0; k < W().cmbPlacement->count(); ++k)
      QCOMPARE(W().cmbPlacement->itemText(k).toStdString(), std::string(kv::PlacementOption.Words[size_t(k)]));
    QCOMPARE(W().cmbPlacement->currentIndex(), int(kv::PlacementOption.Default));
    QCOMPARE(W().spnMinGap->minimum(), int(kv::MinGapOption.Min));
    QCOMPARE(W().spnMinGap->maximum(), int(kv::MinGapOption.Max));
    QCOMPARE(W().spnMinGap->value(), int(kv::MinGapOption.Default));
    QCOMPARE(W().spnLength->maximum(), int(kv::MaxEvolveLength));
    QVERIFY(W().spnMinGap->isEnabled());
    W().cmbPlacement->setCurrentIndex(int(kv::TPlacement::Equal));
    QVERIFY(!W().spnMinGap->isEnabled());
    W().cmbPlacement->setCurrentIndex(int(kv::TPlacement::Random));
    QVERIFY(W().spnMinGap->isEnabled());
  }

  // Resume takes a folder's run of an older version (its matches all at
  // equal gaps) with the equal placement, shows it and says so, and goes on
  // as a run of the equal placement never stopped.
  void resumeTakesAnOlderRunWithTheEqualPlacement() {
    QDir().mkpath(folder);
    QVERIFY(QFile::copy(QStringLiteral(KV_EVOLVE_DATA "/state-before-placement.json"), folder + "/state.json"));
    AddBenchmarks();
    Settings(3);
    QSignalSpy ended(&W(), &kv::TfrmEvolve::RunEnded);
    W().btnResume->click();
    QVERIFY(W().Busy());
    QVERIFY2(W().lblStatus->text().contains("was written by an older version, whose matches all started with equal "
                                           "gaps: it goes on with the equal placement"),
             qPrintable(W().lblStatus->text()));
    QVERIFY(ended.wait(60000));
    QVERIFY2(answers.Messages.isEmpty(), qPrintable(answers.Messages.join("\n")));
    QCOMPARE(W().cmbPlacement->currentIndex(), int(kv::TPlacement::Equal));
    QCOMPARE(W().RunSettings().Placement, kv::TPlacement::Equal);
    QCOMPARE(Rows(W().History()), Rows(LibraryRun(3)->History()));
  }

  // Stop ends a run without limits; the arena answers while it runs, and
  // the folder keeps the last whole generation, which Resume takes up.
  void stopEndsTheRunAndResumeTakesItUp() {
    AddBenchmarks();
    Settings(0);
    QSignalSpy shown(&W(), &kv::TfrmEvolve::GenerationShown);
    QSignalSpy ended(&W(), &kv::TfrmEvolve::RunEnded);
    W().btnStart->click();
    QVERIFY(W().Busy());
    QVERIFY(!W().btnStart->isEnabled() && !W().btnResume->isEnabled() && !W().boxSettings->isEnabled());
    QVERIFY(W().btnStop->isEnabled());
    f->Main().mnuNew->trigger();
    QVERIFY(f->New().isVisible());
    QVERIFY(shown.wait(30000));
    W().btnStop->click();
    QVERIFY(ended.wait(10000));
    QVERIFY(!W().Busy());
    QVERIFY(W().btnStart->isEnabled() && !W().btnStop->isEnabled());
    QVERIFY2(W().lblStatus->text().startsWith("Stopped"), qPrintable(W().lblStatus->text()));
    const size_t generations = W().History().size();
    QVERIFY(generations >= 1);

    Settings(int(generations));
    QVERIFY(RunToEnd(W().btnResume));
    QCOMPARE(W().History().size(), generations + 1);
    QCOMPARE(Rows(W().History()), Rows(LibraryRun(int(generations))->History()));
  }

  // Watch sets the selected program up against the chosen benchmark
  // program in the main window, as the first match of its fitness: the
  // same players, every player's first PC where the match placed it, the
  // options, ready for Play.
  void watchSetsTheProgramUpInTheMainWindow_data() {
    QTest::addColumn<int>("opponent");
    QTest::newRow("against jump") << 0;
    QTest::newRow("against illegal") << 1;
    QTest::newRow("against crawler") << 2;
  }
  void watchSetsTheProgramUpInTheMainWindow() {
    QFETCH(int, opponent);
    AddBenchmarks();
    Settings(1);
    W().spnLimit->setValue(7);
    QVERIFY(RunToEnd(W().btnStart));
    QVERIFY(!W().Hall().empty());
    W().tblHall->setCurrentCell(0, 0);
    W().cmbOpponent->setCurrentIndex(opponent);
    QTest::keyClick(W().tblHall, Qt::Key_Return);
    QVERIFY2(answers.Messages.isEmpty(), qPrintable(answers.Messages.join("\n")));
    QVERIFY2(W().lblStatus->accessibleName().startsWith("Set up champion against "),
             qPrintable(W().lblStatus->accessibleName()));

    const kv::TIndividual& champion = W().Hall().front();
    const kv::TTournament t = kv::FitnessTournament(W().RunSettings(), W().RunBenchmarks(), champion, "champion");
    kv::TMatchRecord first;
    for (const kv::TMatchRecord& record : kv::TPlan(t))
      if (std::count(record.Players.begin(), record.Players.end(), int(t.Programs.size()) + opponent)) {
        first = record;
        break;
      }
    kv::TArena& arena = f->Arena();
    QCOMPARE(arena.PlayerCount, 2);
    for (size_t k = 0; k < 2; ++k) QCOMPARE(arena.Players[k].Name, kv::Entrant(t, first.Players[k]).Name);
    QCOMPARE(first.Positions.size(), size_t(2));
    for (size_t k = 0; k < 2; ++k) QCOMPARE(arena.Players[k].PC[1], first.Positions[k]);
    const size_t championAt = kv::IsRanked(t, first.Players[0]) ? 0 : 1;
    const int32_t at = arena.Players[championAt].PC[1];
    for (size_t c = 0; c < champion.Cells.size(); ++c)
      QCOMPARE(arena.Cells[size_t(at + int32_t(c)) % kv::MemSize], champion.Cells[c]);
    QCOMPARE(arena.Options.Dub, true);
    QCOMPARE(int(arena.Options.Limit), 7);
    QVERIFY(!arena.Running);
    QVERIFY(f->Main().btnPlayPause->isEnabled());
    QVERIFY(f->Main().StatusText().contains("Ready"));
  }

  // While a match runs in the main window, Watch leaves it alone and says so.
  void watchWaitsForTheMainWindowsMatch() {
    AddBenchmarks();
    Settings(0);
    W().spnGenerations->setValue(1);
    QVERIFY(RunToEnd(W().btnStart));
    f->NewGame({{"x", kvtest::JumpOnSpot}, {"y", kvtest::JumpOnSpot}});
    QVERIFY(f->PlayWith([this] {
      W().btnWatch->click();
      f->Arena().Running = false;
    }));
    QCOMPARE(answers.Messages.size(), 1);
    QVERIFY2(answers.Messages.front().startsWith("information: A match is running in the main window"),
             qPrintable(answers.Messages.front()));
    QCOMPARE(f->Arena().Players[0].Name, std::string("x"));
  }

  // Save as Source writes the selected program as a source that compiles
  // back to its cells; a file that cannot be written is said.
  void saveAsSourceCompilesBackToTheSameCells() {
    AddBenchmarks();
    Settings(2);
    QVERIFY(RunToEnd(W().btnStart));
    const int rows = std::min(2, W().tblHall->rowCount());
    QVERIFY(rows >= 1);
    for (int r = 0; r < rows; ++r) {
      const QString path = f->Dir() + QStringLiteral("/saved%1.kvs").arg(r);
      W().SaveDialog.Ask = [&](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(path);
      };
      W().tblHall->setCurrentCell(r, 0);
      W().btnSave->click();
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const kv::TCompiledText compiled = kv::CompileText(file.readAll().toStdString());
      QVERIFY(compiled.Ok);
      QCOMPARE(compiled.Cells, W().Hall()[size_t(r)].Cells);
    }
    QVERIFY(answers.Messages.isEmpty());
    W().SaveDialog.Ask = [&](QWidget*, const QString&, const QString&, const QString&) {
      return std::optional<QString>(f->Dir() + "/no such folder/x.kvs");
    };
    W().btnSave->click();
    QCOMPARE(answers.Messages.size(), 1);
    QVERIFY2(answers.Messages.front().startsWith("error: Could not write"), qPrintable(answers.Messages.front()));
  }

  // A file that is no program image is refused with its reason, whether it
  // comes through the file dialog or is dropped.
  void badBenchmarkFilesGetAMessage_data() {
    kvtest::BadImageFileRows();
  }
  void badBenchmarkFilesGetAMessage() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString path = bytes.isNull() ? f->Dir() + "/" + name : f->File(name, bytes);
    answers.Files.push_back(path);
    W().btnAdd->click();
    kvtest::Drop(W().lstBenchmarks->viewport(), {QUrl::fromLocalFile(path)});
    QVERIFY(W().BenchmarkPaths().isEmpty());
    QCOMPARE(answers.Messages.size(), 2);
    for (const QString& said : answers.Messages)
      QVERIFY2(said.startsWith("error: \"" + path + "\" " + message), qPrintable(said));
  }

  void goodBenchmarkFilesAreAddedAndRemoved() {
    const QStringList paths = {f->Image("jump", kvtest::JumpOnSpot), f->Image("crawler", kvtest::Crawler)};
    answers.Files.push_back(paths[0]);
    W().btnAdd->click();
    QVERIFY(kvtest::Drop(W().lstBenchmarks->viewport(), {QUrl::fromLocalFile(paths[1])}));
    QCOMPARE(W().BenchmarkPaths(), paths);
    W().lstBenchmarks->setCurrentRow(0);
    QTest::keyClick(W().lstBenchmarks, Qt::Key_Delete);
    QCOMPARE(W().BenchmarkPaths(), QStringList{paths[1]});
    QVERIFY(answers.Messages.isEmpty());
  }

  // Settings that cannot run are refused before the run, with a message.
  void badSettingsAreRefusedBeforeRunning_data() {
    QTest::addColumn<bool>("benchmarks");
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("folder");  // "-": the test's folder
    QTest::addColumn<QString>("message");
    QTest::newRow("no benchmark") << false << "1" << "-" << "error: Add at least one benchmark";
    QTest::newRow("empty seed") << true << "" << "-" << "error: The seed must be a whole number";
    QTest::newRow("seed too big") << true << "99999999999999999999" << "-" << "error: The seed must be a whole number";
    QTest::newRow("no folder") << true << "1" << "" << "error: Choose a folder for the run first";
  }
  void badSettingsAreRefusedBeforeRunning() {
    QFETCH(bool, benchmarks);
    QFETCH(QString, seed);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    if (benchmarks) AddBenchmarks();
    Settings(1);
    W().edtSeed->setText(seed);
    if (folder != "-") W().edtFolder->setText(folder);
    W().btnStart->click();
    QVERIFY(!W().Busy());
    QCOMPARE(answers.Messages.size(), 1);
    QVERIFY2(answers.Messages.front().startsWith(message), qPrintable(answers.Messages.front()));
    QVERIFY(W().btnStart->isEnabled());
  }

  // A folder that cannot be written (its parent is a file) ends the run
  // with the folder edge's message; the window is ready again.
  void unwritableFolderEndsTheRunWithAMessage() {
    AddBenchmarks();
    Settings(2);
    W().edtFolder->setText(f->File("plain", "not a folder") + "/run");
    QSignalSpy ended(&W(), &kv::TfrmEvolve::RunEnded);
    W().btnStart->click();
    if (W().Busy()) QVERIFY(ended.wait(30000));
    QVERIFY(!W().Busy());
    QCOMPARE(answers.Messages.size(), 1);
    QVERIFY2(answers.Messages.front().startsWith("error: "), qPrintable(answers.Messages.front()));
    QVERIFY(W().btnStart->isEnabled());
  }

  // While a generation is played the status counts the whole population
  // (the elite kept are evaluated already) and gives the recent rate, the
  // time run and the generations since a better champion; patience ends
  // the run, and the status says why.
  void progressCountsThePopulationAndPatienceEndsTheRun() {
    AddBenchmarks();
    Settings(0);
    W().spnPatience->setValue(3);
    QSignalSpy ended(&W(), &kv::TfrmEvolve::RunEnded);
    const QRegularExpression progress(QStringLiteral(
        "^Generation [1-9][0-9]*: [0-9]+ of 12 programs evaluated; best [0-9.]+, median [0-9.]+; [0-9.]+ "
        "evaluations/s over the last [0-9]+ s, run 0:00:[0-9]{2}, [0-9]+ since a better champion$"));
    bool seen = false;
    const auto look = [&] { seen = seen || progress.match(W().lblStatus->accessibleName()).hasMatch(); };
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, look);
    poll.start(1);
    // Right after a generation is shown the status is the next one's.
    connect(&W(), &kv::TfrmEvolve::GenerationShown, &poll, look, Qt::QueuedConnection);
    W().btnStart->click();
    QVERIFY(ended.wait(60000));
    poll.stop();
    QVERIFY2(W().lblStatus->accessibleName().contains(": no better champion for 3 generations, after "),
             qPrintable(W().lblStatus->accessibleName()));
    QCOMPARE(kv::GenerationsSinceBetter(W().History()), 3u);
    QVERIFY(seen);
  }

  // No status text widens the window: after a run in a folder of a long
  // path, named in the status, the window's least width is what it was.
  void aLongFolderPathDoesNotWidenTheWindow() {
    ShowToolWindowForTest();
    const int before = W().minimumSizeHint().width();
    folder = f->Dir() + "/" + QString(60, QLatin1Char('d')) + "/" + QString(60, QLatin1Char('e')) + "/run";
    QVERIFY(QDir().mkpath(folder));
    AddBenchmarks();
    Settings(1);
    QVERIFY(RunToEnd(W().btnStart));
    QVERIFY2(W().lblStatus->accessibleName().contains(folder), qPrintable(W().lblStatus->accessibleName()));
    QCOMPARE(W().minimumSizeHint().width(), before);
    QCOMPARE(W().minimumWidth() <= before, true);
  }

  // The folder question fills the folder field; the Browse button asks it.
  void browseFillsTheFolder() {
    W().btnFolder->click();
    QCOMPARE(W().edtFolder->text(), folder);
  }

  // Closing the window while it runs only hides it; the program ending
  // stops the run and waits for it, leaving a folder that can be resumed.
  void closingWhileRunningIsClean() {
    AddBenchmarks();
    Settings(0);
    ShowToolWindowForTest();
    W().btnStart->click();
    QVERIFY(W().Busy());
    QVERIFY(W().close());
    QVERIFY(W().Busy());
    QTest::qWait(50);
    f.reset();  // must stop and join, not hang or crash
  }

  // Each access letter reaches its own control while the window is active.
  void accessLettersReachTheirControls_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("control");
    QTest::newRow("Alt+B benchmarks") << int(Qt::Key_B) << "lstBenchmarks";
    QTest::newRow("Alt+P population") << int(Qt::Key_P) << "spnPopulation";
    QTest::newRow("Alt+D ticks DUB") << int(Qt::Key_D) << "chkDUB";
    QTest::newRow("Alt+X ticks EXE") << int(Qt::Key_X) << "chkEXE";
    QTest::newRow("Alt+H threads") << int(Qt::Key_H) << "spnThreads";
    QTest::newRow("Alt+F folder") << int(Qt::Key_F) << "edtFolder";
    QTest::newRow("Alt+K benchmark to watch against") << int(Qt::Key_K) << "cmbOpponent";
  }
  void accessLettersReachTheirControls() {
    QFETCH(int, key);
    QFETCH(QString, control);
    kvtest::PressAccessLetter(&f->Main(), f->Main().findChild<QAction*>(QStringLiteral("mnuEvolve")), &W(),
                              W().edtSeed, key, control);
  }

  // Every control the keyboard reaches has a name for a screen reader,
  // labels point at their fields, no access letter is taken twice, and Tab
  // goes through the window in its order.
  void everyControlIsNamedAndReachedByTab() {
    ShowToolWindowForTest();
    const QStringList unnamed = kvtest::UnnamedControls(&W());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    const QString letters = kvtest::AccessLetterProblem(&W(), true);
    QVERIFY2(letters.isEmpty(), qPrintable(letters));
    const QList<QWidget*> expected = {
        W().lstBenchmarks, W().btnAdd,    W().btnRemove,  W().spnPopulation, W().spnLength,  W().spnMatches,
        W().spnGenerations, W().spnMinutes, W().spnTarget, W().spnPatience, W().edtSeed, W().btnNewSeed,
        W().chkDUB,     W().chkEXE,
        W().spnLimit,      W().spnRounds, W().cmbPlacement, W().spnMinGap,  W().spnThreads, W().edtFolder,
        W().btnFolder,     W().btnStart,  W().btnResume,  W().tblHall,      W().cmbOpponent, W().btnWatch,
        W().btnSave};
    const QString order = kvtest::TabOrderProblem(&W(), expected);
    QVERIFY2(order.isEmpty(), qPrintable(order));
  }

 private:
  void ShowToolWindowForTest() { f->Main().findChild<QAction*>(QStringLiteral("mnuEvolve"))->trigger(); }
};

QTEST_MAIN(EvolveWindowTest)
#include "evolve_window_test.moc"

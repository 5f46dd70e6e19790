// The Tournament window: adding programs, a run against the library's own
// result, cancelling, the matrix colours, and a match opened in the main
// window that plays as the tournament played it.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QRegularExpression>
#include <QtTest>

#include "fixture.h"
#include "toolwindowchecks.h"
#include "tournament.h"
#include "uTournament.h"

using kvtest::TFixture;

namespace {

}  // namespace

class TournamentWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TFixture> f;
  // The window's boxes and file dialog.
  kvtest::TAnswers answers;

  kv::TfrmTournament& W() { return *f->Main().findChild<kv::TfrmTournament*>(QStringLiteral("frmTournament")); }

  // Jump on the spot (lives for ever), an illegal cell (dies at the limit)
  // and a crawler (needs DUB): pairings that end early, at the cap, or
  // either way depending on the start.
  void AddThree() {
    W().AddProgramFiles({f->Image("jump", kvtest::JumpOnSpot), f->Image("illegal", kvtest::Illegal),
                         f->Image("crawler", kvtest::Crawler)});
  }

  void Settings(int matches, int rounds, uint64_t seed, int threads) {
    W().spnMatches->setValue(matches);
    W().spnRounds->setValue(rounds);
    W().chkDUB->setChecked(true);
    W().edtSeed->setText(QString::number(seed));
    W().spnThreads->setValue(threads);
  }

  bool RunToEnd() {
    QSignalSpy ended(&W(), &kv::TfrmTournament::RunEnded);
    W().btnRun->click();
    if (!ended.wait(20000)) return false;
    return ended.front().front().toBool();
  }

  void ShowDialogForTest() { f->Main().findChild<QAction*>(QStringLiteral("mnuTournament"))->trigger(); }

 private slots:
  void init() {
    f = std::make_unique<TFixture>();
    answers = {};
    answers.Attach(W().Boxes, W().OpenDialog, QString::fromLatin1(kv::ProgramFilesFilter));
  }
  void cleanup() {
    QCOMPARE(answers.Unexpected, QStringList());
    f.reset();
  }

  // The window's own questions say which window asks: the file dialog is
  // named for what it adds, and its boxes carry the window's title.
  void questionsNameTheWindow() {
    kv::TfrmTournament window(f->Main());
    window.show();
    // The title of the question the click asks; the question is closed.
    const auto titleAsked = [](QPushButton* button) {
      QString title;
      QTimer::singleShot(0, [&title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
          title = modal->windowTitle();
          modal->close();
        }
      });
      button->click();
      return title;
    };
    const QString dialogTitle = titleAsked(window.btnAdd);
    window.edtSeed->setText(QStringLiteral("not a number"));
    const QString boxTitle = titleAsked(window.btnRun);
    QCOMPARE(dialogTitle, QStringLiteral("Add Program"));
    QCOMPARE(boxTitle, QStringLiteral("Tournament"));
  }

  // The standings show every column without scrolling, the seed field the
  // largest seed whole, a new seed is below 2^53 as the tool's are, and the
  // matches table keeps its widths when another match is selected.
  void tablesAndSeedShowTheirContentsWhole() {
    ShowDialogForTest();
    for (int i = 0; i < 20; ++i) {
      W().btnNewSeed->click();
      QVERIFY(W().edtSeed->text().toULongLong() < (uint64_t{1} << 53));
    }
    const QString largest = QStringLiteral("18446744073709551615");
    W().edtSeed->setText(largest);
    QApplication::processEvents();
    // Qt keeps 2 pixels on each side of the text inside the frame.
    const QLineEdit* seed = W().edtSeed;
    QVERIFY2(seed->contentsRect().width() - seed->textMargins().left() - seed->textMargins().right() - 4 >=
                 seed->fontMetrics().horizontalAdvance(largest),
             "the largest seed does not fit: its start would scroll out of sight");

    AddThree();
    Settings(4, 500, 3, 1);
    QVERIFY(RunToEnd());
    QApplication::processEvents();
    QTableWidget* standings = W().tblStandings;
    const int last = standings->columnCount() - 1;
    QVERIFY2(standings->columnViewportPosition(last) + standings->columnWidth(last) <= standings->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(standings->horizontalHeader()->length()).arg(standings->viewport()->width())));

    QTableWidget* matches = W().tblMatches;
    QVERIFY(matches->rowCount() > 1);
    QList<int> widths;
    for (int c = 0; c < matches->columnCount(); ++c) widths << matches->columnWidth(c);
    matches->setCurrentCell(1, 0);
    matches->setCurrentCell(0, 4);
    QApplication::processEvents();
    for (int c = 0; c < matches->columnCount(); ++c) QCOMPARE(matches->columnWidth(c), widths[c]);
  }

  void menuOpensTheWindow() {
    QAction* item = f->Main().findChild<QAction*>(QStringLiteral("mnuTournament"));
    QVERIFY(item);
    QCOMPARE(item->parent(), f->Main().mnuTools);
    item->trigger();
    QVERIFY(W().isVisible());
    QVERIFY(!W().isModal());
    // A window of its own beside the main window, not kept above it.
    QCOMPARE(W().windowType(), Qt::Window);
    QVERIFY(!(W().windowFlags() & Qt::WindowStaysOnTopHint));
    // Closing hides it and never refuses: quitting asks every window to close.
    QVERIFY(W().close());
    QVERIFY(!W().isVisible());
  }

  // Every control the keyboard reaches has a name for a screen reader, and
  // Tab reaches every one of them in the order of the window.
  void everyControlIsNamedAndReachedByTab() {
    AddThree();
    Settings(2, 500, 3, 1);
    QVERIFY(RunToEnd());
    ShowDialogForTest();
    const QStringList unnamed = kvtest::UnnamedControls(&W());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    // No access letter is taken twice.
    const QString letters = kvtest::AccessLetterProblem(&W(), false);
    QVERIFY2(letters.isEmpty(), qPrintable(letters));
    const QList<QWidget*> expected = {W().lstPrograms, W().btnAdd,     W().btnRemove,    W().cmbMode,
                                      W().spnMatches,  W().spnRounds,  W().chkDUB,       W().chkEXE,
                                      W().spnLimit,    W().cmbPlacement, W().spnMinGap,  W().edtSeed,
                                      W().btnNewSeed,  W().spnThreads,
                                      W().btnRun,      W().tblStandings, W().tblMatrix, W().tblMatches};
    const QString order = kvtest::TabOrderProblem(&W(), expected);
    QVERIFY2(order.isEmpty(), qPrintable(order));
  }

  // Each access letter reaches its own control while the window is active,
  // also the letters the main window's menus use (Debug, Game, Tools, Info):
  // those belong to the main window alone.
  void accessLettersReachTheirControls_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("control");
    QTest::newRow("Alt+D ticks DUB") << int(Qt::Key_D) << "chkDUB";
    QTest::newRow("Alt+E ticks EXE") << int(Qt::Key_E) << "chkEXE";
    QTest::newRow("Alt+G matches") << int(Qt::Key_G) << "spnMatches";
    QTest::newRow("Alt+I illegal limit") << int(Qt::Key_I) << "spnLimit";
    QTest::newRow("Alt+T threads") << int(Qt::Key_T) << "spnThreads";
    QTest::newRow("Alt+M mode") << int(Qt::Key_M) << "cmbMode";
    QTest::newRow("Alt+L placement") << int(Qt::Key_L) << "cmbPlacement";
    QTest::newRow("Alt+N minimum gap") << int(Qt::Key_N) << "spnMinGap";
  }
  void accessLettersReachTheirControls() {
    QFETCH(int, key);
    QFETCH(QString, control);
    kvtest::PressAccessLetter(&f->Main(), f->Main().findChild<QAction*>(QStringLiteral("mnuTournament")), &W(),
                              W().lstPrograms, key, control);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
  }

  void addThroughTheFileDialog_data() {
    kvtest::BadImageFileRows();
    QTest::newRow("image") << "jump.kvp" << QByteArray("\x0e\0\0\0\0\0\0\0", 8) << "";  // message empty: added
    kvtest::GoodProgramFileRows();
  }
  void addThroughTheFileDialog() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString path = bytes.isNull() ? f->Dir() + "/" + name : f->File(name, bytes);
    answers.Files.push_back(path);
    W().btnAdd->click();
    if (message.isEmpty()) {
      QCOMPARE(W().ProgramPaths(), QStringList{path});
      QVERIFY(answers.Messages.isEmpty());
    } else {
      QVERIFY(W().ProgramPaths().isEmpty());
      QCOMPARE(answers.Messages.size(), 1);
      QVERIFY2(answers.Messages.front().startsWith("error: \"" + path + "\" " + message), qPrintable(answers.Messages.front()));
    }
  }

  // Every file chosen in the dialog at once is added, in its order; the
  // dialog starts on the last of them the next time.
  void severalFilesAtOnce() {
    const QStringList paths = {f->Image("jump", kvtest::JumpOnSpot), f->Image("crawler", kvtest::Crawler)};
    answers.Files = {paths.join('\n'), std::nullopt};
    W().btnAdd->click();
    QCOMPARE(W().ProgramPaths(), paths);
    W().btnAdd->click();
    QCOMPARE(answers.FileStarts.last(), paths.last());
  }

  void cancelledDialogAddsNothingAndKeepsItsFile() {
    const QString path = f->Image("jump", kvtest::JumpOnSpot);
    answers.Files = {path, std::nullopt};
    W().btnAdd->click();
    W().btnAdd->click();
    QCOMPARE(W().ProgramPaths(), QStringList{path});
    QCOMPARE(answers.FileStarts, (QStringList{QString(), path}));
    W().lstPrograms->setCurrentRow(0);
    W().btnRemove->click();
    QVERIFY(W().ProgramPaths().isEmpty());
  }

  void droppedFilesAreAdded() {
    const QStringList paths = {f->Image("jump", kvtest::JumpOnSpot), f->Image("crawler", kvtest::Crawler)};
    QVERIFY(kvtest::Drop(W().lstPrograms->viewport(), {QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])}));
    QCOMPARE(W().ProgramPaths(), paths);
  }

  void badSettingsAreRefusedBeforeRunning_data() {
    QTest::addColumn<int>("programs");
    QTest::addColumn<QString>("seed");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("one program") << 1 << "1" << 0 << "error: ";
    QTest::newRow("empty seed") << 3 << "" << 0 << "error: The seed must be a whole number";
    QTest::newRow("seed too big") << 3 << "99999999999999999999" << 0 << "error: The seed must be a whole number";
    QTest::newRow("no benchmark ticked") << 3 << "1" << 1 << "error: ";
  }
  void badSettingsAreRefusedBeforeRunning() {
    QFETCH(int, programs);
    QFETCH(QString, seed);
    QFETCH(int, mode);
    QFETCH(QString, message);
    AddThree();
    while (W().lstPrograms->count() > programs) delete W().lstPrograms->takeItem(0);
    W().edtSeed->setText(seed);
    W().cmbMode->setCurrentIndex(mode);
    W().btnRun->click();
    QVERIFY(!W().Busy());
    QCOMPARE(answers.Messages.size(), 1);
    QVERIFY2(answers.Messages.front().startsWith(message), qPrintable(answers.Messages.front()));
    QVERIFY(W().btnRun->isEnabled());
  }

  // The standings shown are the library's for the same tournament played
  // on its own, on another number of threads; sorting by a column orders
  // by its numbers.
  void runShowsTheLibrarysStandings_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("placement");
    QTest::addColumn<int>("listed");  // the matches of the pairing the matrix opens on
    const int random = int(kv::TPlacement::Random), equal = int(kv::TPlacement::Equal);
    QTest::newRow("round robin") << 0 << random << 6;
    QTest::newRow("benchmark") << 1 << random << 6;
    QTest::newRow("free-for-all") << 2 << random << 6;
    QTest::newRow("round robin, equal gaps") << 0 << equal << 2;
    QTest::newRow("free-for-all, equal gaps") << 2 << equal << 3;
  }
  void runShowsTheLibrarysStandings() {
    QFETCH(int, mode);
    QFETCH(int, placement);
    QFETCH(int, listed);
    AddThree();
    W().SetBenchmark(0, true);
    W().cmbMode->setCurrentIndex(mode);
    W().cmbPlacement->setCurrentIndex(placement);
    W().spnMinGap->setValue(2500);
    Settings(6, 3000, 12345, 2);
    QVERIFY(RunToEnd());
    QVERIFY(answers.Messages.isEmpty());
    QCOMPARE(W().prgRun->value(), W().prgRun->maximum());

    kv::TTournament t = W().LastTournament();
    QCOMPARE(t.Seed, uint64_t{12345});
    QCOMPARE(t.MaxRounds, uint64_t{3000});
    QVERIFY(t.Options.Dub);
    QCOMPARE(int(t.Placement), placement);
    QCOMPARE(t.MinGap, 2500);
    QCOMPARE(t.Benchmarks.size(), size_t(mode == 1 ? 1 : 0));
    t.Threads = 1;
    const kv::TPlan plan = kv::PlanTournament(t);
    kv::TResults results;
    QVERIFY(kv::RunTournament(t, plan, results));
    const kv::TStandings expected = kv::ComputeStandings(t, plan, results);

    QTableWidget* table = W().tblStandings;
    QCOMPARE(table->rowCount(), int(expected.Table.size()));
    for (int r = 0; r < table->rowCount(); ++r) {
      const kv::TStanding& s = expected.Table[size_t(r)];
      const auto cell = [&](int column) { return table->item(r, column)->data(Qt::UserRole).toDouble(); };
      QCOMPARE(table->item(r, kv::TfrmTournament::colProgram)->text(), QString::fromStdString(t.Programs[size_t(s.Program)].Name));
      QCOMPARE(cell(kv::TfrmTournament::colMatches), double(s.Matches));
      QCOMPARE(cell(kv::TfrmTournament::colPoints), s.Points);
      QCOMPARE(cell(kv::TfrmTournament::colPerMatch), s.PointsPerMatch);
      QCOMPARE(cell(kv::TfrmTournament::colCi), s.Ci95);
      QCOMPARE(table->item(r, kv::TfrmTournament::colCi)->text() == "exact", expected.Exact);
      QCOMPARE(cell(kv::TfrmTournament::colWins), double(s.Wins));
      QCOMPARE(cell(kv::TfrmTournament::colTies), double(s.Ties));
      QCOMPARE(cell(kv::TfrmTournament::colLosses), double(s.Losses));
    }

    // The matrix as kravlon-tournament prints it: a row per ranked program,
    // a column per opponent (the benchmark programs in the benchmark mode),
    // every pairing filled; it opens on a filled cell with its matches.
    QTableWidget* matrix = W().tblMatrix;
    const std::vector<kv::TTourProgram>& opponents = mode == 1 ? t.Benchmarks : t.Programs;
    QCOMPARE(matrix->rowCount(), int(t.Programs.size()));
    QCOMPARE(matrix->columnCount(), int(opponents.size()));
    for (int c = 0; c < matrix->columnCount(); ++c) {
      QCOMPARE(matrix->horizontalHeaderItem(c)->text(), QString::fromStdString(opponents[size_t(c)].Name));
      for (int r = 0; r < matrix->rowCount(); ++r)
        QCOMPARE(matrix->item(r, c)->text().isEmpty(), mode != 1 && r == c);
    }
    QVERIFY(matrix->currentItem());
    QVERIFY(!matrix->currentItem()->text().isEmpty());
    QCOMPARE(W().ListedMatches().size(), size_t(listed));  // the pairing's (every free-for-all match has both)
    QCOMPARE(W().tblMatches->rowCount(), listed);

    for (int column : {int(kv::TfrmTournament::colLosses), int(kv::TfrmTournament::colPerMatch)}) {
      table->horizontalHeader()->setSortIndicator(column, Qt::DescendingOrder);
      for (int r = 1; r < table->rowCount(); ++r)
        QVERIFY(table->item(r - 1, column)->data(Qt::UserRole).toDouble() >=
                table->item(r, column)->data(Qt::UserRole).toDouble());
    }
  }

  // The placement offers the table's words and the least gap its range and
  // default; the gap and the matches per pairing count only with the random
  // placement, and the window says so by turning them off.
  void placementRowsComeFromTheOptionTable() {
    QComboBox* placement = W().cmbPlacement;
    QCOMPARE(placement->count(), int(kv::PlacementOption.Words.size()));
    for (int i = 0; i < placement->count(); ++i)
      QCOMPARE(placement->itemText(i).toStdString(), std::string(kv::PlacementOption.Words[size_t(i)]));
    QCOMPARE(placement->currentIndex(), int(kv::PlacementOption.Default));
    QCOMPARE(W().spnMinGap->minimum(), int(kv::MinGapOption.Min));
    QCOMPARE(W().spnMinGap->maximum(), int(kv::MinGapOption.Max));
    QCOMPARE(W().spnMinGap->value(), int(kv::MinGapOption.Default));
    QCOMPARE(W().spnLimit->maximum(), int(kv::LimitOption.Max));
    for (const kv::TPlacement chosen : {kv::TPlacement::Equal, kv::TPlacement::Random}) {
      placement->setCurrentIndex(int(chosen));
      QCOMPARE(W().spnMinGap->isEnabled(), chosen == kv::TPlacement::Random);
      QCOMPARE(W().spnMatches->isEnabled(), chosen == kv::TPlacement::Random);
    }
  }

  // A least gap that the programs cannot keep is refused by name before
  // anything runs.
  void aLeastGapThatCannotBeKeptIsRefused() {
    AddThree();
    W().spnMinGap->setValue(40000);
    W().btnRun->click();
    QVERIFY(!W().Busy());
    QCOMPARE(answers.Messages.size(), 1);
    QVERIFY2(answers.Messages.front().contains("do not fit into the memory with at least 40000 free cells between any two"),
             qPrintable(answers.Messages.front()));
  }

  void cancelStopsTheRun() {
    // Two programs that never die: every match runs to a cap it will not
    // reach before the cancel.
    W().AddProgramFiles({f->Image("a", kvtest::JumpOnSpot), f->Image("b", kvtest::JumpOnSpot)});
    Settings(50, 2000000000, 7, 2);
    QSignalSpy ended(&W(), &kv::TfrmTournament::RunEnded);
    W().btnRun->click();
    QVERIFY(W().Busy());
    QVERIFY(!W().btnRun->isEnabled());
    QVERIFY(!W().boxPrograms->isEnabled());
    QVERIFY(W().btnCancel->isEnabled());
    // The main window goes on answering while the tournament runs.
    f->Main().mnuNew->trigger();
    QVERIFY(f->New().isVisible());
    W().btnCancel->click();
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.front().front().toBool(), false);
    QVERIFY(!W().Busy());
    QVERIFY(W().btnRun->isEnabled());
    QVERIFY(!W().btnCancel->isEnabled());
    QVERIFY2(W().lblStatus->text().startsWith("Cancelled after 0 of 50 matches"), qPrintable(W().lblStatus->text()));
    // The bar shows what the text says: none of the 50 played.
    QCOMPARE(W().prgRun->maximum(), 50);
    QCOMPARE(W().prgRun->value(), 0);
  }

  // Cancelled part of the way, the bar stays where the text says the run
  // stopped (it once read 0 % beside "1615 of 3600").
  void cancelLeavesTheBarWhereTheTextIs() {
    W().AddProgramFiles({f->Image("a", kvtest::JumpOnSpot), f->Image("b", kvtest::Illegal)});
    Settings(4000, 20, 7, 1);
    QSignalSpy ended(&W(), &kv::TfrmTournament::RunEnded);
    W().btnRun->click();
    QTRY_VERIFY_WITH_TIMEOUT(W().prgRun->value() > 0 || !W().Busy(), 10000);
    W().btnCancel->click();
    QVERIFY(ended.wait(10000) || !ended.isEmpty());
    const QRegularExpressionMatch m =
        QRegularExpression("^(Cancelled after|Done:) (\\d+)").match(W().lblStatus->text());
    QVERIFY2(m.hasMatch(), qPrintable(W().lblStatus->text()));
    const int played = m.captured(2).toInt();
    QCOMPARE(W().prgRun->maximum(), 4000);
    QCOMPARE(W().prgRun->value(), played);
  }

  // Nine programs, as many as the examples: the standings show every row
  // and column and the matrix every row and column without scrolling, and
  // the window stays on the screen.
  void ninePrograms() {
    ShowDialogForTest();
    const QStringList names = {"bomber", "crawler", "guardian", "nomad", "replicator",
                               "scanner", "spawner", "squares", "tables"};
    QStringList paths;
    for (const QString& name : names) paths << f->Image(name, kvtest::JumpOnSpot);
    W().AddProgramFiles(paths);
    Settings(1, 5, 3, 2);
    QVERIFY(RunToEnd());
    QApplication::processEvents();
    const auto wholeIn = [](QTableWidget* table) {
      const int lastRow = table->rowCount() - 1, lastColumn = table->columnCount() - 1;
      return table->rowViewportPosition(lastRow) >= 0 &&
             table->rowViewportPosition(lastRow) + table->rowHeight(lastRow) <= table->viewport()->height() &&
             table->columnViewportPosition(lastColumn) >= 0 &&
             table->columnViewportPosition(lastColumn) + table->columnWidth(lastColumn) <= table->viewport()->width();
    };
    QCOMPARE(W().tblStandings->rowCount(), 9);
    QCOMPARE(W().tblMatrix->columnCount(), 9);
    QVERIFY(wholeIn(W().tblStandings));
    QVERIFY(wholeIn(W().tblMatrix));
    QVERIFY(W().screen()->availableGeometry().contains(W().frameGeometry()));
    QVERIFY(W().tblMatches->height() > 0);
  }

  void closingTheProgramStopsARun() {
    W().AddProgramFiles({f->Image("a", kvtest::JumpOnSpot), f->Image("b", kvtest::JumpOnSpot)});
    Settings(50, 2000000000, 7, 2);
    W().btnRun->click();
    QVERIFY(W().Busy());
    f.reset();  // must cancel and join, not hang or crash
  }

  void matrixColoursGoFromBadToGood_data() {
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("higher");
    QTest::newRow("loss to tie") << 0.0 << 1.0 / 3;
    QTest::newRow("tie to win") << 1.0 / 3 << 1.0;
    QTest::newRow("small steps") << 0.50 << 0.52;
  }
  void matrixColoursGoFromBadToGood() {
    QFETCH(double, lower);
    QFETCH(double, higher);
    QVERIFY(kv::MatrixColor(lower).hue() < kv::MatrixColor(higher).hue());
    QCOMPARE(kv::MatrixColor(-1), kv::MatrixColor(0));
    QCOMPARE(kv::MatrixColor(7), kv::MatrixColor(1));
  }

  // In a real run, a cell with more points per match is never coloured
  // worse than one with fewer.
  void matrixCellsAreColouredByTheirPoints() {
    AddThree();
    Settings(6, 3000, 99, 2);
    QVERIFY(RunToEnd());
    QList<std::pair<double, int>> cells;
    for (int i = 0; i < W().tblMatrix->rowCount(); ++i)
      for (int j = 0; j < W().tblMatrix->columnCount(); ++j)
        if (const QTableWidgetItem* item = W().tblMatrix->item(i, j); item && !item->text().isEmpty())
          cells << std::pair{item->data(Qt::UserRole).toDouble(), item->background().color().hue()};
    QCOMPARE(cells.size(), 6);
    std::sort(cells.begin(), cells.end());
    QVERIFY(cells.front().first < cells.back().first);
    for (int k = 1; k < cells.size(); ++k) QVERIFY(cells[k - 1].second <= cells[k].second);
  }

  // Every match of every pairing that ended before the cap, opened with
  // Enter in the matches table, stands in the main window as played (the
  // same players in the same order, start and options) and Play plays it
  // to the recorded end.
  void openedMatchReplaysInTheMainWindow() {
    AddThree();
    Settings(4, 3000, 2024, 2);
    W().spnLimit->setValue(7);
    W().chkEXE->setChecked(false);
    QVERIFY(RunToEnd());
    const kv::TTournament& t = W().LastTournament();
    int replayed = 0;
    for (const auto& [row, column] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
      W().tblMatrix->setCurrentCell(row, column);
      QCOMPARE(W().tblMatches->rowCount(), 4);
      for (int r = 0; r < 4; ++r) {
        const kv::TMatchRecord record = W().LastPlan()[W().ListedMatches()[size_t(r)]];
        const kv::TMatchResult result = W().LastResults()[record.Id];
        W().tblMatches->setCurrentCell(r, 0);
        QTest::keyClick(W().tblMatches, Qt::Key_Return);
        kv::TArena& arena = f->Arena();
        QCOMPARE(arena.PlayerCount, int(record.Players.size()));
        for (size_t k = 0; k < record.Players.size(); ++k)
          QCOMPARE(arena.Players[k].Name, kv::Entrant(t, record.Players[k]).Name);
        for (size_t k = 0; k < record.Players.size(); ++k) QCOMPARE(arena.Players[k].PC[1], record.Positions[k]);
        QCOMPARE(W().tblMatches->item(r, kv::TfrmTournament::colPositions)->text(),
                 QStringLiteral("%1, %2").arg(record.Positions[0]).arg(record.Positions[1]));
        QCOMPARE(arena.Options.Dub, true);
        QCOMPARE(arena.Options.Exe, false);
        QCOMPARE(int(arena.Options.Limit), 7);
        QVERIFY(!arena.Running);
        QVERIFY(f->Main().btnPlayPause->isEnabled() && f->Main().mnuPlay->isEnabled());
        QVERIFY(!f->Main().btnStop->isEnabled() && !f->Main().mnuStop->isEnabled());
        if (result.Rounds >= t.MaxRounds) continue;  // the main window has no cap
        QVERIFY(f->PlayWith({}));
        QCOMPARE(arena.Rounds, result.Rounds);
        for (size_t k = 0; k < record.Players.size(); ++k) QCOMPARE(int(arena.Players[k].PCCount), result.LivePCs[k]);
        ++replayed;
      }
    }
    QVERIFY(replayed >= 8);  // the pairings with the illegal program always end early
    QVERIFY(answers.Messages.isEmpty());
  }

  void noMatchIsOpenedWhileOneRuns() {
    AddThree();
    Settings(2, 3000, 5, 1);
    QVERIFY(RunToEnd());
    f->NewGame({{"x", kvtest::JumpOnSpot}, {"y", kvtest::JumpOnSpot}});
    W().tblMatrix->setCurrentCell(0, 1);
    QVERIFY(f->PlayWith([this] {
      W().OpenMatch(0);
      f->Arena().Running = false;
    }));
    QCOMPARE(answers.Messages.size(), 1);
    QVERIFY(answers.Messages.front().startsWith("information: A match is running in the main window"));
    QCOMPARE(f->Arena().Players[0].Name, std::string("x"));
  }
};

QTEST_MAIN(TournamentWindowTest)
#include "tournament_window_test.moc"

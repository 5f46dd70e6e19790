/*
 * Collects tournament settings and program images, plays the matches on a worker thread and shows
 * standings, a matrix of pairings and the matches behind each pairing. A run is built in its own
 * object, played there, and moved into the window's tournament, plan, results and paths when it
 * ends, so the tables never read a run still in progress. The worker reports through shared
 * counters and queued calls, and widgets are touched on the window's thread. Entrant numbers tie
 * it together: programs come first, then benchmarks, and paths, names, colours and matrix columns
 * all go by that number.
 */
#include "uTournament.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <new>

#include "programfiles.h"
#include "showdialog.h"
#include "swatch.h"
#include "toolform.h"
#include "uMain.h"
#include "views.h"
#include "windowplace.h"

namespace kv {

namespace {

// A table cell that sorts by the number it was given, not by its text.
class TNumberItem : public QTableWidgetItem {
 public:
  // The number lives under Qt::UserRole apart from the text, so the text is free to be rounded or
  // to be a word such as "exact" while the sort still has a value.
  TNumberItem(const QString& text, double value) : QTableWidgetItem(text) {
    setData(Qt::UserRole, value);
    setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  }
  // Compared as text, "10" would come before "9"; here 9 < 10 holds. An item without a number
  // under Qt::UserRole counts as 0.
  bool operator<(const QTableWidgetItem& other) const override {
    return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
  }
};

// Leaving out Qt::ItemIsEditable makes the cell read-only. The caller owns the item until setItem
// hands it to a table.
QTableWidgetItem* TextItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}


// The column count follows the headers. The matrix passes none and so starts with no columns;
// ShowMatrix sets them for each finished run, because they depend on the entrants.
QTableWidget* MakeTable(QWidget* parent, const char* name, const QStringList& headers, const QString& accessible) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setHorizontalHeaderLabels(headers);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setTabKeyNavigation(false);  // Tab leaves the table, the arrows move inside it
  table->verticalHeader()->setVisible(false);
  // Rows a line of text high, so that the nine programs of a tournament
  // fit in the room a screen gives the tables.
  table->verticalHeader()->setMinimumSectionSize(table->fontMetrics().height() + 2);
  // With a font 16 pixels high the rows are 22 pixels, and the minimum set just before is 18. The
  // minimum has to lie below this size for such low rows to be possible.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  table->setAccessibleName(accessible);
  return table;
}


}  // namespace

// Maps a share of the best possible score to a background colour: 0.25 gives hue 30, 0.5 gives 60
// and 1 gives 120. Values outside 0 to 1 are pulled to the nearer end, and NaN becomes 0 because
// every comparison with it is false, so lround always gets an ordinary number.
QColor MatrixColor(double fraction) {
  if (!(fraction >= 0)) fraction = 0;  // NaN too
  fraction = std::min(fraction, 1.0);
  // Hue 0 (red) through 60 (yellow) to 120 (green), light enough for black text.
  return QColor::fromHsv(static_cast<int>(std::lround(fraction * 120)), 110, 245);
}

// The order of the calls matters. The Make functions create the controls, so SetTabOrder and
// ConnectControls, which use the pointers, must come after them, and so must the first seed, which
// is written into edtSeed. FitResults comes last because it grows the window from the size set
// just before it.
TfrmTournament::TfrmTournament(TfrmMain& main, QWidget* parent) : QWidget(parent), main_(main) {
  setObjectName(QStringLiteral("frmTournament"));
  // A modeless tool window above the main window, like the other windows
  // the menus open; its close box and Escape put it away.
  SetUpViewWindow(this, QStringLiteral("Tournament"));

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  layout->addLayout(top);
  top->addWidget(MakeProgramsBox(), 1);
  top->addWidget(MakeSettingsBox());
  layout->addLayout(MakeRunRow());
  // MakeRunRow creates this label but leaves it out of its row, so that the text gets a line of
  // its own. It must therefore run before this line.
  layout->addWidget(lblStatus);
  layout->addWidget(MakeResults(), 1);
  SetTabOrder();
  ConnectControls();
  btnNewSeedClick();
  resize(960, 820);
  FitResults();
}

QGroupBox* TfrmTournament::MakeProgramsBox() {
  const TProgramList made = MakeProgramList(
      this,
      {QStringLiteral("Programs"), "boxPrograms", QStringLiteral("&Program images (tick the benchmark programs):"),
       "lblPrograms", "lstPrograms", QStringLiteral("Program images"),
       QStringLiteral("Space ticks a program as a benchmark program, used when the mode plays against them"),
       QStringLiteral("Add program images"), QStringLiteral("&Remove"), QStringLiteral("Remove the selected program")},
      this);
  boxPrograms = made.Box;
  lstPrograms = made.List;
  btnAdd = made.Add;
  btnRemove = made.Remove;
  lstPrograms->setIconSize(QSize(12, 12));
  return boxPrograms;
}

QGroupBox* TfrmTournament::MakeSettingsBox() {
  boxSettings = new QGroupBox(QStringLiteral("Settings"), this);
  boxSettings->setObjectName(QStringLiteral("boxSettings"));
  TSettingsForm form(boxSettings);
  cmbMode = new QComboBox(boxSettings);
  cmbMode->setObjectName(QStringLiteral("cmbMode"));
  // Items are added in the order of TourModes, so the index of the chosen item is also the index
  // into TourModes that btnRunClick uses.
  for (TTourMode mode : TourModes) cmbMode->addItem(QString::fromLatin1(ModeNames(mode).Title));
  form.Row(QStringLiteral("&Mode:"), cmbMode, "lblMode");
  spnMatches = MakeSpinBox(boxSettings, "spnMatches", 1, 1000000, static_cast<int>(DefaultMatchesPerPairing));
  form.Row(QStringLiteral("Matches per pairin&g:"), spnMatches, "lblMatches");
  // The upper limit of 2000000000 still fits the int of a spin box, whose largest value is
  // 2147483647. A higher cap would need another kind of control.
  spnRounds = MakeSpinBox(boxSettings, "spnRounds", 1, 2000000000, static_cast<int>(DefaultMaxRounds));
  form.Row(QStringLiteral("R&ound cap:"), spnRounds, "lblRounds");
  form.MatchOptionRows(chkDUB, chkEXE, spnLimit, TMatchOptions{}, QStringLiteral("Allow &EXE instruction"));
  form.PlacementRows(cmbPlacement, spnMinGap, QStringLiteral("P&lacement:"), QStringLiteral("Mi&nimum gap:"));
  // Each distinct match is played once with equal gaps: the count does not apply.
  connect(cmbPlacement, &QComboBox::currentIndexChanged, spnMatches, [this](int placement) {
    spnMatches->setEnabled(placement == static_cast<int>(TPlacement::Random));
  });
  form.SeedRow(edtSeed, btnNewSeed, QStringLiteral("Ne&w Seed"));
  spnThreads = MakeSpinBox(boxSettings, "spnThreads", 1, 256, std::max(1, QThread::idealThreadCount()));
  form.Row(QStringLiteral("&Threads:"), spnThreads, "lblThreads");
  return boxSettings;
}

QHBoxLayout* TfrmTournament::MakeRunRow() {
  // Running.
  auto* run = new QHBoxLayout;
  btnRun = MakeButton(this, "btnRun", QStringLiteral("R&un"), QStringLiteral("Run the tournament"));
  btnCancel = MakeButton(this, "btnCancel", QStringLiteral("&Cancel"), QStringLiteral("Cancel the tournament"));
  btnCancel->setEnabled(false);
  prgRun = new QProgressBar(this);
  prgRun->setObjectName(QStringLiteral("prgRun"));
  prgRun->setAccessibleName(QStringLiteral("Matches played"));
  // The range is 0 to 1 and not 0 to 0, because Qt shows a bar whose minimum and maximum are both
  // 0 as a moving busy indicator.
  prgRun->setRange(0, 1);
  prgRun->setValue(0);
  lblStatus = MakeStatusLabel(this, QStringLiteral("No tournament played yet."));
  run->addWidget(btnRun);
  run->addWidget(btnCancel);
  run->addWidget(prgRun, 1);
  return run;

}

QWidget* TfrmTournament::MakeResults() {
  // Results.
  tblStandings = MakeTable(this, "tblStandings",
                           {QStringLiteral("Rank"), QStringLiteral("Program"), QStringLiteral("Matches"),
                            QStringLiteral("Points"), QStringLiteral("Points/match"), QStringLiteral("\u00b1 95 %"),
                            QStringLiteral("Wins"), QStringLiteral("Ties"), QStringLiteral("Losses")},
                           QStringLiteral("Standings"));
  // Sorting is on for this table only. The rows of tblMatches must stay in the order of listed_,
  // since OpenMatch finds the match by its row number.
  tblStandings->setSortingEnabled(true);
  tblStandings->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblStandings->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tblMatrix = MakeTable(this, "tblMatrix", {}, QStringLiteral("Matrix: points per match of each row against each column"));
  tblMatrix->setSelectionMode(QAbstractItemView::SingleSelection);
  tblMatrix->verticalHeader()->setVisible(true);
  // The corner between the headers would select all, which a table of one
  // selection cannot do; a screen reader still meets it, so it says what
  // the corner stands for.
  tblMatrix->setCornerButtonEnabled(false);
  if (auto* corner = tblMatrix->findChild<QAbstractButton*>()) {
    corner->setObjectName(QStringLiteral("btnMatrixCorner"));
    corner->setAccessibleName(QStringLiteral("Rows against columns"));
  }
  tblMatrix->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tblMatches = MakeTable(this, "tblMatches",
                         {QStringLiteral("Match"), QStringLiteral("Players in order"), QStringLiteral("Positions"),
                          QStringLiteral("Rounds"), QStringLiteral("Outcome")},
                         QStringLiteral("Matches of the pairing: Enter or double-click opens one in the main window"));
  tblMatches->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblMatches->setSelectionMode(QAbstractItemView::SingleSelection);
  tblMatches->horizontalHeader()->setStretchLastSection(true);
  // Key presses in the table pass through eventFilter this way, which is how Enter opens the
  // current match. A double-click has its own connection in ConnectControls.
  tblMatches->installEventFilter(this);
  // Adding the table to the layout of the box makes the box its parent. FitResults relies on that:
  // it takes parentWidget() of a table as its titled box and measures the border and title from
  // it.
  const auto titled = [this](const QString& title, QWidget* content, const char* name) {
    auto* box = new QGroupBox(title, this);
    box->setObjectName(QString::fromLatin1(name));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(content);
    return box;
  };
  auto* results = new QSplitter(Qt::Vertical, this);
  // FitResults finds both splitters by their object names. If a name changes here and not there,
  // the lookup gives null and the fitting ends before any size is set.
  results->setObjectName(QStringLiteral("splResults"));
  auto* upper = new QSplitter(Qt::Horizontal, results);
  upper->setObjectName(QStringLiteral("splUpper"));
  upper->addWidget(titled(QStringLiteral("Standings"), tblStandings, "boxStandings"));
  upper->addWidget(titled(QStringLiteral("Matrix (points per match, row against column)"), tblMatrix, "boxMatrix"));
  upper->setStretchFactor(0, 1);
  upper->setStretchFactor(1, 1);
  results->addWidget(upper);
  results->addWidget(titled(QStringLiteral("Matches of the pairing"), tblMatches, "boxMatches"));
  results->setStretchFactor(0, 3);
  results->setStretchFactor(1, 2);
  return results;

}

void TfrmTournament::SetTabOrder() {
  ChainTabOrder(this, {lstPrograms, btnAdd, btnRemove, cmbMode, spnMatches, spnRounds, chkDUB, chkEXE, spnLimit,
                       cmbPlacement, spnMinGap, edtSeed, btnNewSeed, spnThreads, btnRun, btnCancel, tblStandings,
                       tblMatrix, tblMatches});
}

void TfrmTournament::ConnectControls() {
  OpenDialog.Filter = QString::fromLatin1(ProgramFilesFilter);
  OpenDialog.Caption = QStringLiteral("Add Program");
  connect(btnAdd, &QPushButton::clicked, this, &TfrmTournament::btnAddClick);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmTournament::btnRemoveClick);
  connect(btnNewSeed, &QPushButton::clicked, this, &TfrmTournament::btnNewSeedClick);
  connect(btnRun, &QPushButton::clicked, this, &TfrmTournament::btnRunClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmTournament::btnCancelClick);
  connect(tblMatrix, &QTableWidget::currentCellChanged, this,
          [this](int row, int column) { ShowPairing(row, column); });
  connect(tblMatches, &QTableWidget::cellDoubleClicked, this, [this](int row) { OpenMatch(row); });
}

TfrmTournament::~TfrmTournament() {
  // The worker points into this window: stop it before anything goes.
  StopWorker(shared_ ? &shared_->Cancel : nullptr, worker_);
}

QStringList TfrmTournament::ProgramPaths() const {
  return ListedPaths(lstPrograms);
}

// A row outside the list has no item, so the call then does nothing. The tick takes effect only
// when a run starts in benchmark mode.
void TfrmTournament::SetBenchmark(int row, bool benchmark) {
  if (QListWidgetItem* item = lstPrograms->item(row)) item->setCheckState(benchmark ? Qt::Checked : Qt::Unchecked);
}

// Both the Add button and files arriving through eventFilter end here, so refused files are
// reported in the same way for both. An empty text means there is nothing to report.
void TfrmTournament::AddProgramFiles(const QStringList& paths) {
  if (const QString refused = AddImageFiles(lstPrograms, paths, true); !refused.isEmpty()) Boxes.Error(this, refused);
}

void TfrmTournament::btnAddClick() {
  // Every file chosen is added. Cancelled, the dialog keeps the name it
  // last accepted for the next time.
  if (const std::optional<QStringList> chosen = OpenDialog.ExecuteMany(this)) AddProgramFiles(*chosen);
}

void TfrmTournament::btnRemoveClick() {
  RemoveCurrent(lstPrograms);
}

void TfrmTournament::btnNewSeedClick() { SetNewSeed(edtSeed); }

void TfrmTournament::EnableSettings(bool enabled) {
  EnableWhileIdle({boxPrograms, boxSettings, btnRun}, btnCancel, enabled);
}

// Everything is gathered in a local run object and checked step by step: seed, images, rules of
// the tournament, memory for the plan. Each failure shows a message and returns before any member
// changes, so the results of the previous run stay on show and can still be opened. Only after the
// last check do shared_ and running_ take over and the worker start.
void TfrmTournament::btnRunClick() {
  if (Busy()) return;
  const std::optional<uint64_t> seed = ReadSeed(edtSeed);
  if (!seed) {
    Boxes.Error(this, QString::fromLatin1(SeedError));
    return;
  }
  auto next = std::make_unique<TRun>();
  TTournament& t = next->Tournament;
  // A combo box without a selection has index -1, which the clamp turns into the first mode
  // instead of an access before the array.
  t.Mode = TourModes[std::clamp(cmbMode->currentIndex(), 0, static_cast<int>(std::size(TourModes)) - 1)];
  t.MatchesPerPairing = static_cast<uint32_t>(spnMatches->value());
  t.MaxRounds = static_cast<uint64_t>(spnRounds->value());
  t.Options = ReadMatchOptions(chkDUB, chkEXE, spnLimit);
  ReadPlacement(cmbPlacement, spnMinGap, t);
  t.Seed = *seed;
  t.Threads = static_cast<unsigned>(spnThreads->value());
  // Every image is read now, once: the matches play these cells, and a
  // match opened later is set up from them, whatever happens to the files.
  std::vector<TListedImage> images;
  if (const std::optional<QString> problem = ReadListedImages(lstPrograms, images)) {
    Boxes.Error(this, *problem);
    return;
  }
  std::vector<QString> benchmarkPaths;
  for (TListedImage& image : images) {
    // Ticks count only in benchmark mode; in the other modes each image becomes a program. With A,
    // B and C listed and B ticked, benchmark mode gives programs A and C and benchmark B.
    const bool benchmark = t.Mode == TTourMode::Benchmark && image.Checked;
    (benchmark ? t.Benchmarks : t.Programs).push_back(std::move(image.Program));
    (benchmark ? benchmarkPaths : next->Paths).push_back(image.Path);
  }
  // Benchmark paths go behind those of the programs, whatever the order in the list, to match the
  // entrant numbers. For A, B, C with B ticked the paths are A, C, B, so entrant 2 is B. Without
  // this, tooltips and opened matches would name the wrong file.
  next->Paths.insert(next->Paths.end(), benchmarkPaths.begin(), benchmarkPaths.end());
  const TTourCheck check = CheckTournament(t);
  if (!check.Ok) {
    Boxes.Error(this, QString::fromStdString(check.Message));
    return;
  }
  // A plan of many millions of matches may not fit into the memory: said,
  // never an abort. The results are sized here too, not on the worker.
  try {
    next->Plan = TPlan(t);
    next->Results.Reset(next->Plan);
  } catch (const std::bad_alloc&) {
    Boxes.Error(this, QStringLiteral("Not enough memory for %1 matches.").arg(PlannedMatches(t)));
    return;
  }

  // Each run gets a new shared block, so no cancel request or count from the previous run carries
  // over. It must exist before ShowProgress below, which reads its total, and before the worker,
  // which copies the pointer.
  shared_ = std::make_shared<TShared>();
  shared_->Total = next->Plan.size();
  running_ = std::move(next);
  EnableSettings(false);
  ShowProgress();
  // The worker owns nothing: running_ and shared_ stay with the window,
  // which joins the worker before either goes.
  worker_ = std::thread([this, work = running_.get(), shared = shared_] {
    TTourControl control;
    control.Cancel = &shared->Cancel;
    control.Progress = [this, shared](uint64_t done, uint64_t) {
      // The count is stored before the call is posted, so the window finds at least this value
      // when it gets to ShowProgress. The worker itself touches no widget.
      shared->Done = done;
      PostOnce(shared->ProgressPosted, this, [this] { ShowProgress(); });
    };
    const bool complete = RunTournament(work->Tournament, work->Plan, work->Results, control);
    // Queued, so that Finish runs on the window's thread. Called directly, it would change widgets
    // from the worker and try to join the thread it is running on.
    QMetaObject::invokeMethod(this, [this, complete] { Finish(complete); }, Qt::QueuedConnection);
  });
}

// This only raises the flag and returns at once; the run is over when RunTournament comes back on
// the worker and Finish arrives. The button is disabled meanwhile, as a second press would add
// nothing.
void TfrmTournament::btnCancelClick() {
  if (shared_) shared_->Cancel = true;
  btnCancel->setEnabled(false);
  SetStatus(lblStatus, QStringLiteral("Cancelling..."));
}

// For a total of 3000000000 the scale is 1000: the range becomes 0 to 3000000, and 1500000500
// matches done show as 1500000. A total of 0 still gives a range of 0 to 1, which avoids the busy
// indicator.
void TfrmTournament::ShowBar(uint64_t done, uint64_t total) {
  // The bar counts in thousandths when the total is beyond its int range.
  const uint64_t scale = total > 1000000000u ? 1000 : 1;
  prgRun->setRange(0, static_cast<int>(std::max<uint64_t>(total / scale, 1)));
  prgRun->setValue(static_cast<int>(std::min(done, total) / scale));
}

void TfrmTournament::ShowProgress() {
  if (!shared_) return;
  // The flag is cleared before the count is read. A count the worker stores after the read then
  // finds the flag down and can be posted again; in the opposite order the newest count could go
  // unshown.
  shared_->ProgressPosted = false;
  const uint64_t done = shared_->Done;
  const uint64_t total = shared_->Total;
  ShowBar(done, total);
  // After a cancel the bar still moves, but the text stays at "Cancelling..." until Finish
  // replaces it.
  if (!shared_->Cancel) {
    SetStatus(lblStatus, QStringLiteral("Playing: %1 of %2 matches").arg(done).arg(total));
  }
}

// Takes over a run that has ended, whether complete, cancelled or stopped by an error. The join
// comes first, because the worker holds a plain pointer into running_, which is emptied and
// released here. Without a run there is nothing to take over and the tables stay as they are.
void TfrmTournament::Finish(bool complete) {
  if (worker_.joinable()) worker_.join();
  if (!running_) return;
  // The four parts move together because they index one another: records hold entrant numbers for
  // tournament_ and paths_, and match ids lead into both plan_ and results_. Mixing parts of two
  // runs would show wrong names or reach past an end.
  tournament_ = std::move(running_->Tournament);
  paths_ = std::move(running_->Paths);
  plan_ = std::move(running_->Plan);
  results_ = std::move(running_->Results);
  running_.reset();
  const uint64_t done = results_.DoneCount();
  // The bar stays where the text says the run stopped.
  ShowBar(complete ? plan_.size() : done, plan_.size());
  if (complete && tournament_.Placement == TPlacement::Equal)
    lblStatus->setText(QStringLiteral("Done: %1 matches, each distinct match once (exact points), seed %2")
                           .arg(done)
                           .arg(tournament_.Seed));
  else if (complete)
    lblStatus->setText(QStringLiteral("Done: %1 matches, seed %2").arg(done).arg(tournament_.Seed));
  else if (!results_.Error().empty())
    lblStatus->setText(QStringLiteral("Stopped after %1 of %2 matches (%3): the tables count those only")
                           .arg(done)
                           .arg(plan_.size())
                           .arg(QString::fromStdString(results_.Error())));
  else
    lblStatus->setText(QStringLiteral("Cancelled after %1 of %2 matches: the tables count those only")
                           .arg(done)
                           .arg(plan_.size()));
  lblStatus->setAccessibleName(lblStatus->text());
  EnableSettings(true);
  // The tables are filled before the signal goes out, so whoever is connected directly to RunEnded
  // already finds the new results in them.
  ShowResults();
  emit RunEnded(complete);
}

// Looks in the tournament of the last finished run, not in the list of programs, so names in the
// tables stay right after the list is edited.
QString TfrmTournament::EntrantName(int entrant) const {
  return QString::fromStdString(Entrant(tournament_, entrant).Name);
}

// FitResults must come after both tables are filled, since it measures their rows and columns.
void TfrmTournament::ShowResults() {
  const TStandings standings = ComputeStandings(tournament_, plan_, results_);
  ShowStandings(standings);
  ShowMatrix(standings);
  FitResults();
}

void TfrmTournament::ShowStandings(const TStandings& standings) {
  // With sorting on, setItem could move the row as soon as its sort cell is filled, and the
  // remaining cells of that entrant would land in another row. Sorting is turned on again once all
  // rows are complete.
  tblStandings->setSortingEnabled(false);
  tblStandings->setRowCount(static_cast<int>(standings.Table.size()));
  for (int r = 0; r < static_cast<int>(standings.Table.size()); ++r) {
    const TStanding& s = standings.Table[static_cast<size_t>(r)];
    auto* name = TextItem(EntrantName(s.Program));
    name->setIcon(SwatchIcon(DefaultPlayerColor(s.Program)));
    // The row number is only the rank; s.Program is the entrant number, and the name, colour and
    // path all have to be looked up by it.
    name->setToolTip(paths_[static_cast<size_t>(s.Program)]);
    tblStandings->setItem(r, colRank, new TNumberItem(QString::number(r + 1), r + 1));
    tblStandings->setItem(r, colProgram, name);
    tblStandings->setItem(r, colMatches, new TNumberItem(QString::number(s.Matches), static_cast<double>(s.Matches)));
    tblStandings->setItem(r, colPoints, new TNumberItem(Fixed(s.Points, 1), s.Points));
    tblStandings->setItem(r, colPerMatch, new TNumberItem(Fixed(s.PointsPerMatch, 3), s.PointsPerMatch));
    // Exact points have no interval.
    tblStandings->setItem(r, colCi, new TNumberItem(standings.Exact ? QStringLiteral("exact") : Fixed(s.Ci95, 3), s.Ci95));
    tblStandings->setItem(r, colWins, new TNumberItem(QString::number(s.Wins), static_cast<double>(s.Wins)));
    tblStandings->setItem(r, colTies, new TNumberItem(QString::number(s.Ties), static_cast<double>(s.Ties)));
    tblStandings->setItem(r, colLosses, new TNumberItem(QString::number(s.Losses), static_cast<double>(s.Losses)));
  }
  tblStandings->setSortingEnabled(true);
  // Each finished run is shown by rank again, even if the user had sorted the previous one by
  // another column.
  tblStandings->sortByColumn(colRank, Qt::AscendingOrder);
}

namespace {

// The room a table needs to show all its rows and columns without
// scrolling, a vertical scroll bar's width included (a later run may bring
// more rows).
QSize ContentSize(const QTableWidget* table) {
  // The length of a header is the sum of its section sizes, so the columns must have their final
  // widths before this is called. FitResults resizes them to their contents first.
  const QHeaderView* top = table->horizontalHeader();
  const QHeaderView* side = table->verticalHeader();
  const int sideWidth = side->isVisible() ? side->sizeHint().width() : 0;
  return QSize(sideWidth + top->length() + 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width(),
               top->sizeHint().height() + side->length() + 2 * table->frameWidth());
}

}  // namespace

void TfrmTournament::FitResults() {
  // The standings and the matrix show every program whole: the window grows
  // by what they lack, as far as the screen allows, and the splitters give
  // them their room first, the matches of the pairing what is left.
  tblStandings->resizeColumnsToContents();
  tblMatrix->resizeColumnsToContents();
  auto* results = findChild<QSplitter*>(QStringLiteral("splResults"));
  auto* upper = findChild<QSplitter*>(QStringLiteral("splUpper"));
  QWidget* standingsBox = tblStandings->parentWidget();
  QWidget* matrixBox = tblMatrix->parentWidget();
  if (!results || !upper || !standingsBox || !matrixBox) return;
  // The difference between the two size hints is what the box adds around its table: title, border
  // and margins. Added to the content size, it gives the room the whole box needs.
  const QSize standings = ContentSize(tblStandings) + (standingsBox->sizeHint() - tblStandings->sizeHint());
  const QSize matrix = ContentSize(tblMatrix) + (matrixBox->sizeHint() - tblMatrix->sizeHint());
  const QSize wanted(standings.width() + upper->handleWidth() + matrix.width(),
                     std::max(standings.height(), matrix.height()));
  // Only a shortage counts. If 900 by 300 is wanted and 700 by 350 is there, the difference is 200
  // by -50, which becomes 200 by 0: the window grows wider and does not lose height.
  const QSize lacking = (wanted - upper->size()).expandedTo(QSize(0, 0));
  if (!lacking.isNull()) {
    QSize grown = size() + lacking;
    if (const QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      // The available area holds the whole window with its frame, while resize sets the size
      // without it, so the frame's share is taken off first. The expandedTo in the next line keeps
      // a window already larger than this limit from shrinking.
      grown = grown.boundedTo(area.size() - (frameGeometry().size() - size()));
      resize(grown.expandedTo(size()));
      if (isVisible()) move(OntoScreen(frameGeometry(), area).topLeft());
    } else {
      resize(grown);
    }
  }
  // The standings get their full width and the matrix what remains, so on a narrow screen it is
  // the matrix that has to scroll. The max keeps its size from going negative.
  upper->setSizes({standings.width(), std::max(0, upper->width() - standings.width() - upper->handleWidth())});
  // Where the screen is too narrow for the whole matrix, it scrolls across,
  // and its scroll bar takes a row's room that the rows still get.
  int height = wanted.height();
  if (upper->width() < wanted.width())
    height = std::max(height, matrix.height() + tblMatrix->horizontalScrollBar()->sizeHint().height());
  // If the upper part needs more than the whole height, nothing is left over and the size given to
  // the list of matches is 0, not a negative number.
  const int rest = std::max(0, results->height() - height - results->handleWidth());
  results->setSizes({height, rest});
}

void TfrmTournament::ShowMatrix(const TStandings& standings) {
  // The best score of a match is the measure for the colours: where it is 3, an average of 1.5
  // points gives 0.5 and so yellow.
  const double best = BestMatchPoints(tournament_);
  const int rows = static_cast<int>(tournament_.Programs.size());
  // Rows are entrant numbers as they stand, but a column is only a position in columns_, which
  // holds the entrant number. ShowPairing needs the same list to translate a selected column back.
  columns_ = MatrixColumns(tournament_);
  const int columns = static_cast<int>(columns_.size());
  // The matrix is rebuilt without listing a pairing at each step; the one
  // it opens on is listed once, below.
  const QSignalBlocker quiet(tblMatrix);
  tblMatrix->clear();
  tblMatrix->setRowCount(rows);
  tblMatrix->setColumnCount(columns);
  QStringList rowNames;
  QStringList columnNames;
  for (int i = 0; i < rows; ++i) rowNames << EntrantName(i);
  for (int entrant : columns_) columnNames << EntrantName(entrant);
  // Labels are set after the row and column counts, because Qt applies them only to sections that
  // exist, and clear() above has removed the old ones.
  tblMatrix->setVerticalHeaderLabels(rowNames);
  tblMatrix->setHorizontalHeaderLabels(columnNames);
  int firstRow = -1;
  int firstColumn = -1;
  for (int i = 0; i < rows; ++i) {
    for (int c = 0; c < columns; ++c) {
      const auto j = static_cast<size_t>(columns_[static_cast<size_t>(c)]);
      const uint64_t matches = standings.MatrixMatches[static_cast<size_t>(i)][j];
      auto* item = TextItem({});
      // A pairing without a finished match and a program against itself both keep an empty cell.
      // The test on matches also guards the division below, which matters after a cancelled run,
      // where some pairings may not have played.
      if (matches > 0 && static_cast<size_t>(i) != j) {
        const double perMatch = standings.Matrix[static_cast<size_t>(i)][j] / matches;
        item->setText(Fixed(perMatch, 2));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item->setBackground(MatrixColor(perMatch / best));
        item->setForeground(QColor(Qt::black));
        item->setData(Qt::UserRole, perMatch);
        item->setToolTip(QStringLiteral("%1 against %2: %3 points per match in %4 matches")
                             .arg(EntrantName(i), EntrantName(static_cast<int>(j)), Fixed(perMatch, 3))
                             .arg(matches));
        if (firstRow < 0) {
          firstRow = i;
          firstColumn = c;
        }
      }
      tblMatrix->setItem(i, c, item);
    }
  }
  // The signals of the matrix are blocked here, so the old list would not clear itself. It must go
  // even if no pairing has played, since its ids belong to the previous run.
  tblMatches->setRowCount(0);
  listed_.clear();
  // Opens on the first pairing that played, so that its matches are at hand.
  if (firstRow >= 0) {
    tblMatrix->setCurrentCell(firstRow, firstColumn);
    // Called by hand, because the blocked matrix does not report the cell selected in the line
    // above.
    ShowPairing(firstRow, firstColumn);
  }
}

// Lists the finished matches in which both entrants of a matrix cell took part. The column is
// first translated into an entrant number, and only then can it be compared with the row. A cell
// of an entrant against itself lists nothing, except in free-for-all mode, where it lists each
// finished match of that program. A row or column of -1, meaning no current cell, leaves the list
// empty.
void TfrmTournament::ShowPairing(int row, int column) {
  tblMatches->setRowCount(0);
  listed_.clear();
  if (row < 0 || column < 0 || column >= static_cast<int>(columns_.size())) return;
  column = columns_[static_cast<size_t>(column)];
  const bool freeForAll = tournament_.Mode == TTourMode::FreeForAll;
  if (row == column && !freeForAll) return;
  for (const TMatchRecord& record : plan_) {
    const auto has = [&](int entrant) {
      return std::find(record.Players.begin(), record.Players.end(), entrant) != record.Players.end();
    };
    // Planned matches that were not played have no result to show, so after a run stopped at 10 of
    // 100 only those 10 can appear. The size is checked first, so that Done is never asked about
    // an id beyond the results.
    if (record.Id < results_.size() && results_.Done(record.Id) && has(row) && has(column)) listed_.push_back(record.Id);
  }
  tblMatches->setRowCount(static_cast<int>(listed_.size()));
  for (int r = 0; r < static_cast<int>(listed_.size()); ++r) {
    // The id of a match is also its index in the plan and in the results. For people it is shown
    // as id + 1, so the match with id 0 is listed as 1.
    const TMatchRecord record = plan_[listed_[static_cast<size_t>(r)]];
    const TMatchResult result = results_[record.Id];
    QStringList players;
    std::vector<std::string> names;
    for (int entrant : record.Players) {
      players << EntrantName(entrant);
      names.push_back(Entrant(tournament_, entrant).Name);
    }
    const QString outcome = QString::fromStdString(OutcomeWords(names, result));
    tblMatches->setItem(r, colMatch, new TNumberItem(QString::number(record.Id + 1), record.Id + 1));
    tblMatches->setItem(r, colPlayers, TextItem(players.join(QStringLiteral(", "))));
    QStringList positions;
    for (int32_t position : record.Positions) positions << QString::number(position);
    tblMatches->setItem(r, colPositions, new TNumberItem(positions.join(QStringLiteral(", ")), record.Start));
    tblMatches->setItem(r, colRounds,
                        new TNumberItem(QString::number(result.Rounds), static_cast<double>(result.Rounds)));
    tblMatches->setItem(r, colOutcome, TextItem(outcome));
  }
  // The widths are set once, here: a selection later must not reflow them.
  QHeaderView* header = tblMatches->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  tblMatches->resizeColumnsToContents();
  for (int c = 0; c < tblMatches->columnCount(); ++c) tblMatches->setColumnWidth(c, header->sectionSize(c));
  header->setStretchLastSection(true);
}

// Reached by double-click and by Enter, where the row can be -1 because nothing is current. Row
// and id are looked up in the last finished run, whose plan and stored images supply the match, so
// later edits to the program list do not alter it.
void TfrmTournament::OpenMatch(int row) {
  if (row < 0 || row >= static_cast<int>(listed_.size())) return;
  TArena& arena = main_.Arena();
  // Checked before anything is set up, so a match being played in the main window is not replaced
  // under way.
  if (arena.Running) {
    Boxes.Information(this, QStringLiteral("A match is running in the main window: stop it first, then open the "
                                           "tournament match again."));
    return;
  }
  const TMatchRecord record = plan_[listed_[static_cast<size_t>(row)]];
  // Records name players by entrant number, and paths_ is in that order, benchmarks last.
  // encodeName turns the path into the byte form that the local file system uses.
  const auto pathOf = [this](int entrant) -> std::optional<std::string> {
    return QFile::encodeName(paths_[static_cast<size_t>(entrant)]).toStdString();
  };
  // When the match is not set up, the status text stays as it was, so it does not tell the user to
  // press Play for a match that is not there.
  if (!SetUpInMainWindow(main_, tournament_, record, pathOf, Boxes, this)) return;
  SetStatus(lblStatus, QStringLiteral("Match %1 is set up in the main window: press Play there.").arg(record.Id + 1));
}

// The program list is asked first, with a flag that tells it whether the window is idle, then
// Enter on the matches. Returning true ends the event there, so the table does not also act on the
// key; everything else goes on to QWidget.
bool TfrmTournament::eventFilter(QObject* watched, QEvent* event) {
  if (ProgramListEvent(
          lstPrograms, watched, event, !Busy(), true, [this](const QStringList& files) { AddProgramFiles(files); },
          [this] { btnRemoveClick(); }))
    return true;
  if (IsEnterOn(tblMatches, watched, event)) {
    OpenMatch(tblMatches->currentRow());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

TfrmTournament* InstallTournamentWindow(TfrmMain& main) {
  // The main window is the parent and so deletes this window; the pointer returned is for use only
  // and must not be deleted by the caller.
  auto* window = new TfrmTournament(main, &main);
  AddToolWindowItem(main.mnuTools, &main, window, QStringLiteral("&Tournament..."), "mnuTournament");
  return window;
}

}  // namespace kv

/*
 * Breeds arena programs against chosen benchmark images on a worker thread and shows the fitness
 * chart, the hall of fame and the progress meanwhile. StartRun reads the fields, lets PrepareRun
 * take the folder and build or load the evolver, and then starts RunWorker. After each whole
 * generation the worker saves the folder, puts copies of the history and hall into TShared under
 * its lock, and queues ShowPosted on the window's thread. When the run ends it queues Finish,
 * which joins the thread before it reads the evolver. The window's own copies of the settings,
 * benchmarks and hall outlast the run, so that a program can still be watched or saved afterwards.
 */
#include "uEvolve.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "evolvedir.h"
// The tournament's placement rows, by their path: the arena's own
// placement.h (where tool windows open) comes first on the include path.
#include "../tournament/placement.h"
#include "programfiles.h"
#include "showdialog.h"
#include "swatch.h"
#include "uMain.h"
#include "toolform.h"

namespace kv {

namespace {

// The flags leave out editing, and right alignment keeps the digits of a column under each other.
QTableWidgetItem* NumberItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}


// The name a hall program plays and is saved under: its rank in the hall,
// as the folder's hall/NN.kvs names it.
std::string HallName(int rank) {
  // Ranks start at 1, so callers add one to the table row. Rank 1 gives "champion", rank 2 gives
  // "hall02" and rank 12 gives "hall12": the number is padded with zeros to two digits.
  return rank == 1 ? std::string("champion") : QStringLiteral("hall%1").arg(rank, 2, 10, QLatin1Char('0')).toStdString();
}

}  // namespace

// What the worker shares with the window; it outlives the window if need be.
struct TfrmEvolve::TShared {
  // Set by Stop and by the minutes' timer, and handed to StopWorker when the window goes. The
  // evolver's step gets its address through TRunControl, so this block must live as long as the
  // worker runs.
  std::atomic<bool> Cancel{false};
  // The minutes ran out: the cancelled step ends the run as finished.
  std::atomic<bool> TimeUp{false};
  // A call to ShowPosted waits in the event queue.
  std::atomic<bool> Posted{false};
  // Programs evaluated of the generation in progress.
  std::atomic<uint32_t> Done{0};
  // The size of the batch that Done counts towards, which can be smaller than the population. The
  // two are stored one after the other without the lock, so a reader may pair a new count with an
  // old total; they serve the status text alone.
  std::atomic<uint32_t> Total{0};
  // Held just while the worker moves its copies in or the window copies them out. Saving the
  // folder happens before it is taken, so that a slow disk does not hold up the window.
  std::mutex Lock;
  // Under Lock: copies of the evolver's history and hall after the last
  // whole generation, and whether they changed since the window took them.
  std::vector<THistoryRow> History;
  std::vector<TIndividual> Hall;
  // Lets ShowPosted tell a whole generation from a mere progress report, and so leave the chart
  // and table alone for the latter.
  bool Fresh = false;
};

// A run in progress: the evolver the worker alone steps, where it saves,
// when it stops and how it ended.
struct TfrmEvolve::TWork {
  // Finished also covers a run whose minutes ran out, although the evolver itself reports that as
  // stopped. Failed covers both TRunEnd::Failed and TRunEnd::Lost.
  enum class TEnd { Finished, Stopped, Failed };

  // Made and loaded on the window's thread before the worker starts, then left to the worker until
  // Finish has joined it. Nothing in between guards it with a lock, so the window must not read it
  // during a run.
  std::unique_ptr<TEvolver> Evolver;
  // Encoded for the file system by QFile::encodeName; Finish turns it back with decodeName to show
  // it.
  std::string Dir;
  // The worker's own copy, written into each snapshot, so that it need not touch the window's
  // benchmarkPaths_.
  std::vector<std::string> BenchmarkPaths;
  uint32_t Generations = 0;  // the generation to stop at; 0: none
  double SecondsBefore = 0;  // the run's seconds before this session (a resumed run)
  // What the resumed history had counted already. ShowPosted subtracts it, so that the rate
  // measures this session's work and not the earlier ones'.
  uint64_t EvaluationsBefore = 0;
  // The run's hold on its folder, as kravlon-evolve's: one run at a time.
  TEvolveDirLock Lock;
  // End, Reason and Message are written by the worker without a lock, and read by Finish after the
  // join, which is what makes the values visible there.
  TEnd End = TEnd::Stopped;
  TRunReason Reason = TRunReason::None;  // why a finished run finished
  std::string Message;       // why it failed
  QString Note;              // said when the run starts (a resumed run of an older version)
};

// The controls must exist before SetTabOrder and ConnectControls, which use their pointers. The
// seed field is filled last, once MakeSettingsBox has made it.
TfrmEvolve::TfrmEvolve(TfrmMain& main, QWidget* parent) : QWidget(parent), main_(main) {
  setObjectName(QStringLiteral("frmEvolve"));
  SetUpViewWindow(this, QStringLiteral("Evolve"));

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  layout->addLayout(top);
  top->addWidget(MakeBenchmarksBox(), 1);
  top->addWidget(MakeSettingsBox());
  layout->addLayout(MakeRunRows());
  layout->addWidget(MakeResults(), 1);
  SetTabOrder();
  ConnectControls();
  btnNewSeedClick();
  resize(980, 860);
}

// Between runs shared_ is null and there is no flag to set. A Finish still queued for this window
// is dropped by Qt together with the window, so it cannot run on a destroyed one.
TfrmEvolve::~TfrmEvolve() {
  // The worker points into this window: stop it before anything goes.
  StopWorker(shared_ ? &shared_->Cancel : nullptr, worker_);
}

// The list made here is where the benchmark files are chosen. A run does not look at it again
// after ReadSettings: StartRun keeps the programs and paths it read in benchmarks_ and
// benchmarkPaths_.
QGroupBox* TfrmEvolve::MakeBenchmarksBox() {
  const TProgramList made = MakeProgramList(
      this,
      {QStringLiteral("Benchmark"), "boxBenchmarks", QStringLiteral("&Benchmark program images:"), "lblBenchmarks",
       "lstBenchmarks", QStringLiteral("Benchmark program images"),
       QStringLiteral("The programs every bred program plays against; Delete removes the selected one"),
       QStringLiteral("Add benchmark images"), QStringLiteral("Remo&ve"), QStringLiteral("Remove the selected benchmark")},
      this);
  boxBenchmarks = made.Box;
  lstBenchmarks = made.List;
  btnAdd = made.Add;
  btnRemove = made.Remove;
  return boxBenchmarks;
}

// Ranges and defaults come from a default TEvolveSettings where it has them. In the generations,
// minutes, target and patience fields 0 means that the rule is off, and the code that reads them
// must keep treating it so.
QGroupBox* TfrmEvolve::MakeSettingsBox() {
  boxSettings = new QGroupBox(QStringLiteral("Settings"), this);
  boxSettings->setObjectName(QStringLiteral("boxSettings"));
  TSettingsForm form(boxSettings);
  const TEvolveSettings defaults;
  // The window keeps the evolver's elite, which must leave room for children.
  spnPopulation = MakeSpinBox(boxSettings, "spnPopulation", static_cast<int>(defaults.Elite) + 1,
                              static_cast<int>(MaxEvolvePopulation), static_cast<int>(defaults.Population));
  form.Row(QStringLiteral("&Population:"), spnPopulation, "lblPopulation");
  spnLength = MakeSpinBox(boxSettings, "spnLength", 1, static_cast<int>(MaxEvolveLength),
                          static_cast<int>(defaults.MaxLength));
  form.Row(QStringLiteral("Max &length (cells):"), spnLength, "lblLength");
  spnMatches = MakeSpinBox(boxSettings, "spnMatches", 1, 100000, static_cast<int>(defaults.Matches));
  form.Row(QStringLiteral("&Matches per benchmark:"), spnMatches, "lblMatches");
  // Two thousand million still fits the int a spin box holds, whose largest value is
  // 2,147,483,647.
  spnGenerations = MakeSpinBox(boxSettings, "spnGenerations", 0, 2000000000, 0);
  spnGenerations->setSpecialValueText(QStringLiteral("no limit"));
  form.Row(QStringLiteral("&Generations:"), spnGenerations, "lblGenerations");
  // At most 30000 minutes: the timer that ends the run counts milliseconds in an int.
  spnMinutes = MakeSpinBox(boxSettings, "spnMinutes", 0, 30000, 0);
  spnMinutes->setSpecialValueText(QStringLiteral("no limit"));
  form.Row(QStringLiteral("Min&utes:"), spnMinutes, "lblMinutes");
  // The stopping rules of kravlon-evolve's --target and --patience.
  spnTarget = new QDoubleSpinBox(boxSettings);
  spnTarget->setObjectName(QStringLiteral("spnTarget"));
  spnTarget->setRange(0, 3);
  spnTarget->setDecimals(3);
  spnTarget->setSingleStep(0.1);
  form.Row(QStringLiteral("Target fitness (0: none):"), spnTarget, "lblTarget");
  spnPatience = MakeSpinBox(boxSettings, "spnPatience", 0, 100000000, 0);
  form.Row(QStringLiteral("Patience (generations, 0: none):"), spnPatience, "lblPatience");
  form.SeedRow(edtSeed, btnNewSeed, QStringLiteral("&New Seed"));
  form.MatchOptionRows(chkDUB, chkEXE, spnLimit, defaults.Options, QStringLiteral("Allow E&XE instruction"));
  spnRounds = MakeSpinBox(boxSettings, "spnRounds", 1, 2000000000, static_cast<int>(defaults.MaxRounds));
  form.Row(QStringLiteral("Round &cap:"), spnRounds, "lblRounds");
  // The placement's words, range and defaults are its table rows'.
  cmbPlacement = new QComboBox(boxSettings);
  cmbPlacement->setObjectName(QStringLiteral("cmbPlacement"));
  for (std::string_view word : PlacementOption.Words)
    cmbPlacement->addItem(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())));
  // The items stand in the order of PlacementOption.Words, and ReadSettings casts the chosen index
  // straight to TPlacement. The words and the enumeration must therefore keep the same order.
  cmbPlacement->setCurrentIndex(static_cast<int>(PlacementOption.Default));
  form.Row(QStringLiteral("Placement:"), cmbPlacement, "lblPlacement");
  spnMinGap = MakeSpinBox(boxSettings, "spnMinGap", static_cast<int>(MinGapOption.Min),
                          static_cast<int>(MinGapOption.Max), static_cast<int>(MinGapOption.Default));
  form.Row(QStringLiteral("Min gap (cells):"), spnMinGap, "lblMinGap");
  // The system's suggested thread count is the default, raised to 1 should it report less.
  spnThreads = MakeSpinBox(boxSettings, "spnThreads", 1, 256, std::max(1, QThread::idealThreadCount()));
  form.Row(QStringLiteral("T&hreads:"), spnThreads, "lblThreads");
  return boxSettings;
}

// The returned layout has no parent yet; the constructor adds it to the window's layout, which
// then owns it. Stop starts disabled, and EnableSettings switches it against the other controls
// from then on.
QLayout* TfrmEvolve::MakeRunRows() {
  auto* rows = new QVBoxLayout;
  auto* folderRow = new QHBoxLayout;
  auto* lblFolder = new QLabel(QStringLiteral("&Folder:"), this);
  lblFolder->setObjectName(QStringLiteral("lblFolder"));
  edtFolder = new QLineEdit(this);
  edtFolder->setObjectName(QStringLiteral("edtFolder"));
  edtFolder->setAccessibleName(QStringLiteral("Folder"));
  edtFolder->setAccessibleDescription(
      QStringLiteral("Where the run keeps its state, best.kvs, the hall of fame and history.csv, as kravlon-evolve "
                     "--out does"));
  lblFolder->setBuddy(edtFolder);
  btnFolder = MakeButton(this, "btnFolder", QStringLiteral("Browse..."), QStringLiteral("Choose the folder"));
  folderRow->addWidget(lblFolder);
  folderRow->addWidget(edtFolder, 1);
  folderRow->addWidget(btnFolder);
  rows->addLayout(folderRow);

  auto* runRow = new QHBoxLayout;
  btnStart = MakeButton(this, "btnStart", QStringLiteral("S&tart"), QStringLiteral("Start a new run in the folder"));
  btnStop = MakeButton(this, "btnStop", QStringLiteral("St&op"), QStringLiteral("Stop the run"));
  btnStop->setEnabled(false);
  btnResume = MakeButton(this, "btnResume", QStringLiteral("&Resume"), QStringLiteral("Resume the folder's run"));
  lblStatus = MakeStatusLabel(this, QStringLiteral("No run yet."));
  lblStatus->setWordWrap(true);
  // Ignoring the width hint keeps a long status, such as one with a path, from widening the
  // window: the text wraps into the width the buttons leave and grows downwards.
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::MinimumExpanding);
  lblStatus->setMinimumWidth(0);
  runRow->addWidget(btnStart);
  runRow->addWidget(btnStop);
  runRow->addWidget(btnResume);
  runRow->addWidget(lblStatus, 1);
  rows->addLayout(runRow);
  return rows;
}

// Builds the chart and the table empty; ShowHistory and ShowHall fill them from history_ and
// hall_.
QWidget* TfrmEvolve::MakeResults() {
  chart_ = new QChart;
  chart_->setObjectName(QStringLiteral("chart"));
  chart_->setTheme(QChart::ChartThemeDark);
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  axisGenerations_ = new QValueAxis;
  axisGenerations_->setTitleText(QStringLiteral("Generation"));
  axisGenerations_->setLabelFormat(QStringLiteral("%.0f"));
  axisFitness_ = new QValueAxis;
  axisFitness_->setTitleText(QStringLiteral("Points per match"));
  chart_->addAxis(axisGenerations_, Qt::AlignBottom);
  chart_->addAxis(axisFitness_, Qt::AlignLeft);
  best_ = new QLineSeries;
  best_->setName(QStringLiteral("Best"));
  median_ = new QLineSeries;
  median_->setName(QStringLiteral("Median"));
  for (QLineSeries* series : {best_, median_}) {
    // Both the axes and the series have to be in the chart before a series can be attached to an
    // axis, hence this order. The chart owns them from then on.
    chart_->addSeries(series);
    series->attachAxis(axisGenerations_);
    series->attachAxis(axisFitness_);
  }
  chvFitness = new QChartView(chart_, this);
  chvFitness->setObjectName(QStringLiteral("chvFitness"));
  chvFitness->setAccessibleName(QStringLiteral("Chart of the best and median fitness"));
  chvFitness->setAccessibleDescription(
      QStringLiteral("Best and median points per match of each generation; the folder's history.csv holds the "
                     "same numbers as text."));
  // Low enough that the window, with its fourteen settings, fits a
  // 1024x768 screen whole.
  chvFitness->setMinimumHeight(170);

  tblHall = new QTableWidget(0, 6, this);
  tblHall->setObjectName(QStringLiteral("tblHall"));
  // The col constants used here and in ShowHall index these six labels, so a column added or moved
  // must change both.
  tblHall->setHorizontalHeaderLabels({QStringLiteral("Rank"), QStringLiteral("Fitness"),
                                      QStringLiteral("\u00b1 95 %"), QStringLiteral("Length"),
                                      QStringLiteral("Generation"), QStringLiteral("Kind")});
  tblHall->setAccessibleName(QStringLiteral("Hall of fame: Enter watches the selected program"));
  tblHall->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Otherwise Tab would step from cell to cell and the keyboard could not leave the table for the
  // controls after it.
  tblHall->setTabKeyNavigation(false);
  tblHall->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblHall->setSelectionMode(QAbstractItemView::SingleSelection);
  tblHall->verticalHeader()->setVisible(false);
  // The five numbers always show whole; the kind, in words, takes what they
  // leave (cut with "..." where the window is narrow; its tool tip holds it).
  tblHall->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tblHall->horizontalHeader()->setSectionResizeMode(colKind, QHeaderView::Stretch);
  tblHall->installEventFilter(this);

  auto* hallBox = new QGroupBox(QStringLiteral("Hall of fame"), this);
  hallBox->setObjectName(QStringLiteral("boxHall"));
  auto* hallLayout = new QVBoxLayout(hallBox);
  hallLayout->addWidget(tblHall, 1);
  auto* watchRow = new QHBoxLayout;
  auto* lblOpponent = new QLabel(QStringLiteral("Against benchmar&k:"), hallBox);
  lblOpponent->setObjectName(QStringLiteral("lblOpponent"));
  cmbOpponent = new QComboBox(hallBox);
  cmbOpponent->setObjectName(QStringLiteral("cmbOpponent"));
  cmbOpponent->setAccessibleName(QStringLiteral("Benchmark program to watch against"));
  lblOpponent->setBuddy(cmbOpponent);
  btnWatch = MakeButton(hallBox, "btnWatch", QStringLiteral("&Watch"),
                    QStringLiteral("Watch the selected program in the main window"));
  btnSave = MakeButton(hallBox, "btnSave", QStringLiteral("Sav&e as Source..."),
                   QStringLiteral("Save the selected program as a source"));
  watchRow->addWidget(lblOpponent);
  watchRow->addWidget(cmbOpponent, 1);
  watchRow->addWidget(btnWatch);
  watchRow->addWidget(btnSave);
  hallLayout->addLayout(watchRow);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName(QStringLiteral("splResults"));
  split->addWidget(chvFitness);
  split->addWidget(hallBox);
  // Extra width is shared 3 to 2 when the window grows. The starting sizes add up to the 980 the
  // constructor gives the window: 580 for the chart and 400 for the hall.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  // The chart takes what the hall's five narrow columns leave.
  split->setSizes({580, 400});
  return split;
}

// Follows the window from the benchmarks through the settings and the run's buttons to the hall. A
// new control has to be put into this list by hand to get its place.
void TfrmEvolve::SetTabOrder() {
  const QList<QWidget*> order = {lstBenchmarks, btnAdd,     btnRemove, spnPopulation, spnLength, spnMatches,
                                 spnGenerations, spnMinutes, spnTarget, spnPatience, edtSeed,   btnNewSeed,    chkDUB,    chkEXE,
                                 spnLimit,       spnRounds,  cmbPlacement, spnMinGap,  spnThreads, edtFolder,
                                 btnFolder,      btnStart,   btnStop,   btnResume,     tblHall,   cmbOpponent,
                                 btnWatch,       btnSave};
  ChainTabOrder(this, order);
  chvFitness->setFocusPolicy(Qt::NoFocus);
}

void TfrmEvolve::ConnectControls() {
  OpenDialog.Filter = QString::fromLatin1(ProgramFilesFilter);
  OpenDialog.Caption = QStringLiteral("Add Benchmark Program");
  // A cancelled folder question returns an empty string, which becomes no value here, so that
  // btnFolderClick leaves the folder field as it was.
  AskFolder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
    const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Folder of the Run"), start);
    ReturnFocus(parent);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  };
  connect(btnAdd, &QPushButton::clicked, this, &TfrmEvolve::btnAddClick);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmEvolve::btnRemoveClick);
  connect(btnNewSeed, &QPushButton::clicked, this, &TfrmEvolve::btnNewSeedClick);
  connect(btnFolder, &QPushButton::clicked, this, &TfrmEvolve::btnFolderClick);
  connect(btnStart, &QPushButton::clicked, this, &TfrmEvolve::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfrmEvolve::btnStopClick);
  connect(btnResume, &QPushButton::clicked, this, &TfrmEvolve::btnResumeClick);
  connect(btnWatch, &QPushButton::clicked, this, &TfrmEvolve::btnWatchClick);
  connect(btnSave, &QPushButton::clicked, this, &TfrmEvolve::btnSaveClick);
  // The lambda drops the signal's row and column, since btnWatchClick goes by the table's current
  // row.
  connect(tblHall, &QTableWidget::cellDoubleClicked, this, [this] { btnWatchClick(); });
  // The least gap counts only where the programs are placed at random.
  connect(cmbPlacement, &QComboBox::currentIndexChanged, this, [this](int index) {
    spnMinGap->setEnabled(static_cast<TPlacement>(index) == TPlacement::Random);
  });
}

QStringList TfrmEvolve::BenchmarkPaths() const {
  return ListedPaths(lstBenchmarks);
}

// Both the Add button and files reported by the list's event handling come through here. A message
// that is not empty names a refusal and is shown once for the whole call.
void TfrmEvolve::AddBenchmarkFiles(const QStringList& paths) {
  if (const QString refused = AddImageFiles(lstBenchmarks, paths, false); !refused.isEmpty())
    Boxes.Error(this, refused);
}

void TfrmEvolve::btnAddClick() {
  if (OpenDialog.Execute(this)) AddBenchmarkFiles({OpenDialog.FileName});
}

void TfrmEvolve::btnRemoveClick() {
  RemoveCurrent(lstBenchmarks);
}

void TfrmEvolve::btnNewSeedClick() { SetNewSeed(edtSeed); }

void TfrmEvolve::btnFolderClick() {
  if (const std::optional<QString> folder = AskFolder(this, edtFolder->text())) edtFolder->setText(*folder);
}

// The kv:: is needed because this method hides the free function of the same name. The free
// function gets the plain text; after it the label is given the text with break places, so the two
// steps cannot be swapped. The tool tip keeps the plain text.
void TfrmEvolve::SetStatus(const QString& text) {
  kv::SetStatus(lblStatus, text);
  // A path has no spaces to wrap at: a zero-width space after each slash
  // gives it places to, in the text shown only.
  QString shown = text;
  shown.replace(QLatin1Char('/'), QStringLiteral("/\u200b"));
  lblStatus->setText(shown);
  lblStatus->setToolTip(text);
}

// True means idle. StartRun passes false and Finish true. The hall, the opponent and the Watch and
// Save buttons are not in the list, so they stay usable while a run goes on.
void TfrmEvolve::EnableSettings(bool enabled) {
  EnableWhileIdle({boxBenchmarks, boxSettings, edtFolder, btnFolder, btnStart, btnResume}, btnStop, enabled);
}

// Stops at the first problem, says it in a message and returns false. The inputs are written at
// the very end, so a refusal leaves them untouched. The checks of the fields come first, before
// the images are read from disk.
bool TfrmEvolve::ReadSettings(TRunInputs& inputs) {
  const std::optional<uint64_t> seed = ReadSeed(edtSeed);
  if (!seed) {
    Boxes.Error(this, QString::fromLatin1(SeedError));
    return false;
  }
  if (edtFolder->text().trimmed().isEmpty()) {
    Boxes.Error(this, QStringLiteral("Choose a folder for the run first: it keeps the state, best.kvs, the hall "
                                     "of fame and history.csv."));
    return false;
  }
  if (lstBenchmarks->count() == 0) {
    Boxes.Error(this, QStringLiteral("Add at least one benchmark program image to play against."));
    return false;
  }
  TEvolveSettings settings;
  settings.Population = static_cast<uint32_t>(spnPopulation->value());
  settings.MaxLength = static_cast<uint32_t>(spnLength->value());
  settings.Matches = static_cast<uint32_t>(spnMatches->value());
  settings.Options = ReadMatchOptions(chkDUB, chkEXE, spnLimit);
  settings.MaxRounds = static_cast<uint64_t>(spnRounds->value());
  settings.Placement = static_cast<TPlacement>(cmbPlacement->currentIndex());
  settings.MinGap = static_cast<int32_t>(spnMinGap->value());
  settings.Seed = *seed;
  settings.Threads = static_cast<unsigned>(spnThreads->value());
  // A target or patience of 0 is left unset rather than passed on as a number, since a target of 0
  // would be a different rule from no target.
  if (spnTarget->value() > 0) settings.Target = spnTarget->value();
  if (spnPatience->value() > 0) settings.Patience = static_cast<uint32_t>(spnPatience->value());
  if (const TResult<> check = CheckSettings(settings); !check.Ok) {
    Boxes.Error(this, QString::fromStdString(check.Message));
    return false;
  }
  // Every image is read now, once: the run plays these cells, and a program
  // watched later plays against them, whatever happens to the files.
  std::vector<TListedImage> images;
  if (const std::optional<QString> problem = ReadListedImages(lstBenchmarks, images)) {
    Boxes.Error(this, *problem);
    return false;
  }
  std::vector<TTourProgram> benchmarks;
  std::vector<std::string> paths;
  // Programs and paths are filled in the same loop and must stay parallel: the opponent's index in
  // the list later finds both its cells and its file name.
  for (TListedImage& image : images) {
    benchmarks.push_back(std::move(image.Program));
    paths.push_back(QFile::encodeName(image.Path).toStdString());
  }
  inputs.Settings = settings;
  inputs.Benchmarks = std::move(benchmarks);
  inputs.BenchmarkPaths = std::move(paths);
  return true;
}

void TfrmEvolve::btnStartClick() { StartRun(false); }
void TfrmEvolve::btnResumeClick() { StartRun(true); }

// Returns the run ready to start, or null after a message. The run on show is not touched here, so
// a refusal leaves its chart and hall standing, though resuming may already have changed the seed
// and placement fields.
std::unique_ptr<TfrmEvolve::TWork> TfrmEvolve::PrepareRun(bool resume, TRunInputs& inputs) {
  const QString folder = edtFolder->text().trimmed();
  auto work = std::make_unique<TWork>();
  work->Dir = QFile::encodeName(folder).toStdString();
  work->BenchmarkPaths = inputs.BenchmarkPaths;
  work->Generations = static_cast<uint32_t>(spnGenerations->value());
  work->Evolver = std::make_unique<TEvolver>(inputs.Settings, inputs.Benchmarks);
  if (const TResult<> check = work->Evolver->Check(); !check.Ok) {
    Boxes.Error(this, QString::fromStdString(check.Message));
    return nullptr;
  }
  // The folder is held before it is read, so that another run that respects the hold cannot change
  // the state between this reading and the first save. With false a folder that does not exist yet
  // is not made; the worker takes the hold later.
  TResult<> held = work->Lock.Take(work->Dir, false);
  if (held.Ok) held = CheckEvolveDirWritable(work->Dir);
  if (!held.Ok) {
    Boxes.Error(this, QString::fromStdString(held.Message));
    return nullptr;
  }
  const TEvolveDirRead read = ReadEvolveDir(work->Dir);
  if (!read.Result.Ok) {
    Boxes.Error(this, QString::fromStdString(read.Result.Message));
    return nullptr;
  }
  // Starting afresh over a saved run would replace its state at the first generation, so it is
  // refused.
  if (!resume && read.Found) {
    Boxes.Error(this, QStringLiteral("\"%1\" holds a run already: Resume continues it, or choose another folder "
                                     "to start afresh.").arg(folder));
    return nullptr;
  }
  if (resume) {
    if (!read.Found) {
      Boxes.Error(this, QStringLiteral("\"%1\" holds no run to resume: Start begins one there.").arg(folder));
      return nullptr;
    }
    // The folder's run goes on with its own seed, as kravlon-evolve resumes
    // without --seed, and a run of an older version with the equal
    // placement its matches were played with; the fields show them.
    const std::optional<uint64_t> seed = StateSeed(read.State);
    const bool older = OlderState(read.State);
    // With 7 in the seed field and 42 in the folder's state, the settings and the field both
    // become 42. An older state also sets the placement back to equal. When neither differs, the
    // evolver built above can be used as it is.
    if ((seed && *seed != inputs.Settings.Seed) || (older && inputs.Settings.Placement != TPlacement::Equal)) {
      inputs.Settings.Seed = seed.value_or(inputs.Settings.Seed);
      edtSeed->setText(QString::number(inputs.Settings.Seed));
      if (older) {
        inputs.Settings.Placement = TPlacement::Equal;
        cmbPlacement->setCurrentIndex(static_cast<int>(TPlacement::Equal));
        work->Note = QStringLiteral("The run in \"%1\" was %2. ").arg(folder, QString::fromLatin1(OlderStateNote));
      }
      // The first evolver was built with the fields' settings; the state must be loaded into one
      // that has the folder's.
      work->Evolver = std::make_unique<TEvolver>(inputs.Settings, inputs.Benchmarks);
    }
    std::vector<std::string> states;
    // One state is asked for because this window steps a single evolver. The list is read only
    // when the split succeeded, so front() does not meet an empty one.
    TResult<> loaded = SplitIslandStates(read.State, 1, states);
    if (loaded.Ok) loaded = work->Evolver->LoadState(states.front());
    if (!loaded.Ok) {
      Boxes.Error(this, QStringLiteral("The run in \"%1\" cannot be resumed with these settings and benchmark "
                                       "programs: %2").arg(folder, QString::fromStdString(loaded.Message)));
      return nullptr;
    }
    if (!work->Evolver->History().empty()) {
      // The last row holds the run's totals so far. The worker adds the first to its own clock,
      // and ShowPosted takes the second off the evaluations.
      work->SecondsBefore = work->Evolver->History().back().Seconds;
      work->EvaluationsBefore = work->Evolver->History().back().Evaluations;
    }
    // The fields show the stopping rules the folder's run goes on with.
    const TEvolveSettings& resumed = work->Evolver->Settings();
    spnTarget->setValue(resumed.Target.value_or(0));
    spnPatience->setValue(static_cast<int>(resumed.Patience.value_or(0)));
  }
  return work;
}

// Does everything that can be refused first, then switches the window over to the new run, and
// starts the thread as the last step, when all that the worker and its posted calls read is in
// place.
void TfrmEvolve::StartRun(bool resume) {
  TRunInputs inputs;
  if (Busy() || !ReadSettings(inputs)) return;
  std::unique_ptr<TWork> work = PrepareRun(resume, inputs);
  if (!work) return;
  // From here on the window shows this run.
  settings_ = inputs.Settings;
  // Moved only now, after PrepareRun has used them. The opponent list is filled in the same order,
  // so its index is also an index into benchmarks_ and benchmarkPaths_.
  benchmarks_ = std::move(inputs.Benchmarks);
  benchmarkPaths_ = std::move(inputs.BenchmarkPaths);
  cmbOpponent->clear();
  for (const TTourProgram& program : benchmarks_) cmbOpponent->addItem(QString::fromStdString(program.Name));
  // A resumed run shows its earlier generations and hall at once; for a new one both are empty and
  // the display is cleared.
  history_ = work->Evolver->History();
  hall_ = work->Evolver->Hall();
  ShowHistory();
  ShowHall();

  // Each run gets its own block. Timers and calls left over from an earlier run hold the old one,
  // so they cannot cancel or report into this run.
  shared_ = std::make_shared<TShared>();
  work_ = std::move(work);
  begun_ = std::chrono::steady_clock::now();
  rate_ = TRecentRate{};
  EnableSettings(false);
  // The minutes end the step in progress, as kravlon-evolve's --minutes do:
  // the folder keeps the last whole generation.
  if (const int minutes = spnMinutes->value(); minutes > 0) {
    // The longest setting gives 30000 * 60000 = 1,800,000,000 ms, which still fits an int. The
    // timer is not stopped when a run ends early; it holds its run's block and compares it when it
    // fires.
    QTimer::singleShot(minutes * 60000, this, [this, shared = shared_] {
      if (shared != shared_) return;  // a later run's
      // Set before Cancel, because the worker looks at TimeUp once the cancelled step has ended.
      // In the other order it could find it still false and report a stop by hand.
      shared->TimeUp = true;
      shared->Cancel = true;
    });
  }
  SetStatus(resume ? work_->Note + QStringLiteral("Resuming at generation %1...").arg(work_->Evolver->Generation())
                   : QStringLiteral("Evaluating the first population..."));
  // The worker owns nothing: work_ and shared_ stay with the window, which
  // joins the worker before either goes.
  worker_ = std::thread([this, work = work_.get(), shared = shared_] { RunWorker(*work, shared); });
}

// Runs on the worker thread. It uses the window just as the target of queued calls and touches no
// widget or display member itself; everything else comes through work and shared.
void TfrmEvolve::RunWorker(TWork& work, const std::shared_ptr<TShared>& shared) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begun = Clock::now();
  const auto seconds = [begun] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
  const auto post = [this, shared] {
    // Progress may be reported far more often than the window can draw. The Posted flag lets one
    // waiting ShowPosted stand for all reports made before it runs.
    PostOnce(shared->Posted, this, [this] { ShowPosted(); });
  };
  TRunControl control;
  control.Step.Cancel = &shared->Cancel;
  control.Step.Progress = [shared, post](uint32_t done, uint32_t total) {
    shared->Done = done;
    shared->Total = total;
    post();
  };
  // Run time goes on across sessions: resumed after 3600 seconds, a step ten seconds into this
  // session is told 3610.
  control.Step.Elapsed = [&work, seconds] { return work.SecondsBefore + seconds(); };
  if (work.Generations > 0) control.LastGeneration = work.Generations;
  control.OnGeneration = [&work, shared, post](const TEvolver& evolver) -> std::optional<TRunOutcome> {
    // Taken once per generation and used twice: the folder is saved from it first, then its
    // history and hall are moved into the shared block. Saving after the moves would write them
    // empty or in an unspecified state.
    TEvolveSnapshot snapshot = SnapshotOf(evolver, work.BenchmarkPaths);
    // A folder that was not there at the start is held once made.
    TResult<> saved = work.Lock.Held() ? TResult<>{} : work.Lock.Take(work.Dir, true);
    if (saved.Ok) saved = SaveEvolveDir(work.Dir, snapshot);
    {
      const std::lock_guard<std::mutex> lock(shared->Lock);
      shared->History = std::move(snapshot.History);
      shared->Hall = std::move(snapshot.Hall);
      shared->Fresh = true;
    }
    post();
    // A failed save ends the run, after its generation has still been handed to the window. No
    // value lets the run go on.
    if (!saved.Ok) return TRunOutcome{TRunEnd::Failed, saved.Message};
    return std::nullopt;
  };
  const TRunOutcome outcome = RunGenerations(*work.Evolver, control);
  work.Reason = outcome.Reason;
  switch (outcome.End) {
    case TRunEnd::Finished: work.End = TWork::TEnd::Finished; break;
    // The minutes stop the run as its end.
    case TRunEnd::Stopped: work.End = shared->TimeUp ? TWork::TEnd::Finished : TWork::TEnd::Stopped; break;
    case TRunEnd::Failed:
    case TRunEnd::Lost:
      work.End = TWork::TEnd::Failed;
      work.Message = outcome.Message;
      break;
  }
  // Queued, so that Finish runs on the window's thread. It joins this thread, which the thread
  // could not do to itself.
  QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
}

// Only asks for the end and returns, so the window stays alive while the step winds down; Finish
// follows from the queue. "Stopping..." stays on show because ShowPosted leaves the status alone
// once Cancel is set.
void TfrmEvolve::btnStopClick() {
  if (shared_) shared_->Cancel = true;
  btnStop->setEnabled(false);
  SetStatus(QStringLiteral("Stopping..."));
}

void TfrmEvolve::ShowPosted() {
  // Finish may have cleared the run while this call still waited in the queue.
  if (!shared_) return;
  // Cleared before anything is read: a report that comes in during the reading then queues another
  // call. Cleared afterwards, the newest report could go unshown.
  shared_->Posted = false;
  bool fresh = false;
  {
    const std::lock_guard<std::mutex> lock(shared_->Lock);
    if (shared_->Fresh) {
      // Copied under the lock; the slower drawing of the chart and table waits until it is
      // released.
      history_ = shared_->History;
      hall_ = shared_->Hall;
      shared_->Fresh = false;
      fresh = true;
    }
  }
  if (fresh) {
    ShowHistory();
    ShowHall();
    if (!history_.empty()) emit GenerationShown(history_.back().Generation);
  }
  // A run being cancelled keeps its "Stopping..." text, and Finish writes the final one.
  if (shared_->Cancel || !work_) return;
  // The generation in progress: 0 before any is whole, 13 when the last row is 12.
  const uint32_t next = history_.empty() ? 0 : history_.back().Generation + 1;
  const uint32_t done = shared_->Done.load();
  const uint32_t total = shared_->Total.load();
  const uint32_t population = settings_.Population;
  // A generation's batch is its children; the elite it keeps were
  // evaluated before, and count as evaluated programs of the population.
  QString text;
  // In the other case the programs not in the batch count as done. With a population of 100, a
  // batch of 90 and 30 evaluated, the text says 10 + 30 = 40 of 100.
  if (settings_.Selection == TSelection::SteadyState && !history_.empty())
    text = QStringLiteral("Step %1: %2 of %3 children evaluated").arg(next).arg(done).arg(total);
  else
    text = QStringLiteral("Generation %1: %2 of %3 programs evaluated")
               .arg(next)
               .arg(done + (total < population ? population - total : 0))
               .arg(population);
  if (!history_.empty())
    text += QStringLiteral("; best %1, median %2").arg(Fixed(history_.back().Best, 3), Fixed(history_.back().Median, 3));
  // The progress figures of kravlon-evolve's progress line.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
  // Evaluations of this session: with 5000 before it, 5900 in the last row and 30 done since, 5900
  // - 5000 + 30 = 930. The minimum keeps the unsigned subtraction from wrapping round below zero,
  // as it would with an empty history.
  const uint64_t evaluated =
      (history_.empty() ? 0 : history_.back().Evaluations) - std::min<uint64_t>(
          work_->EvaluationsBefore, history_.empty() ? 0 : history_.back().Evaluations) + done;
  rate_.Add(seconds, evaluated);
  // Adding 0.5 rounds to the nearest second. 3600 seconds before and 65.6 now give 3666, shown as
  // 1:01:06.
  const auto run = static_cast<long long>(work_->SecondsBefore + seconds + 0.5);
  text += QStringLiteral("; %1, run %2:%3:%4, %5 since a better champion")
              .arg(QString::fromStdString(rate_.Text()))
              .arg(run / 3600)
              .arg(run / 60 % 60, 2, 10, QLatin1Char('0'))
              .arg(run % 60, 2, 10, QLatin1Char('0'))
              .arg(GenerationsSinceBetter(history_));
  SetStatus(text);
}

// Brings the window back to idle after any kind of end. The join comes first, since the evolver
// and the outcome in work_ are unguarded and belong to the worker until then.
void TfrmEvolve::Finish() {
  if (worker_.joinable()) worker_.join();
  if (!work_) return;
  // Takes over a generation still waiting in the shared block, so that GenerationShown is emitted
  // for it too. Any progress text it sets is replaced below.
  ShowPosted();
  const TEvolver& evolver = *work_->Evolver;
  // The worker has ended: the evolver is the window's to read now.
  history_ = evolver.History();
  hall_ = evolver.Hall();
  ShowHistory();
  ShowHall();
  const QString folder = QFile::decodeName(work_->Dir.c_str());
  // The fitness in words too, for those who cannot see the chart.
  QString generation = QStringLiteral("none");
  // Without a whole generation the history has no last row, so back() must not be called; the same
  // test guards the time and the closing texts below.
  if (evolver.Started())
    generation = QStringLiteral("%1 (best %2, median %3)")
                     .arg(evolver.Generation())
                     .arg(Fixed(evolver.History().back().Best, 3), Fixed(evolver.History().back().Median, 3));
  // Why a finished run finished, in the words of kravlon-evolve's summary.
  QString why = QStringLiteral("the minutes ran out");
  // The text for the minutes is the starting value because that end comes with no reason of its
  // own.
  switch (work_->Reason) {
    case TRunReason::LastGeneration: why = QStringLiteral("the last generation asked for"); break;
    case TRunReason::Target:
      why = QStringLiteral("the champion reached the target of %1 points per match")
                .arg(evolver.Settings().Target.value_or(0));
      break;
    case TRunReason::Patience:
      why = QStringLiteral("no better champion for %1 generations").arg(evolver.Settings().Patience.value_or(0));
      break;
    case TRunReason::None: break;
  }
  // Taken from the last whole generation's row, so it includes earlier sessions and leaves out the
  // time of a step cut short.
  const auto took = static_cast<long long>((evolver.Started() ? evolver.History().back().Seconds : 0) + 0.5);
  const QString after = QStringLiteral("%1:%2:%3")
                            .arg(took / 3600)
                            .arg(took / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(took % 60, 2, 10, QLatin1Char('0'));
  switch (work_->End) {
    case TWork::TEnd::Finished:
      SetStatus(evolver.Started()
                    ? QStringLiteral("Done at generation %1: %2, after %3; the run is in \"%4\".")
                          .arg(generation, why, after, folder)
                    : QStringLiteral("The minutes ran out before the first generation was whole; nothing was saved."));
      break;
    case TWork::TEnd::Stopped:
      SetStatus(evolver.Started()
                    ? QStringLiteral("Stopped; \"%2\" holds generation %1, which Resume continues.").arg(generation, folder)
                    : QStringLiteral("Stopped before the first generation was whole; nothing was saved."));
      break;
    case TWork::TEnd::Failed:
      SetStatus(QStringLiteral("The run stopped: %1").arg(QString::fromStdString(work_->Message)));
      Boxes.Error(this, QString::fromStdString(work_->Message));
      break;
  }
  // The evolver reference above dangles from here on. Clearing shared_ also makes a minutes timer
  // that is still pending do nothing, and the signal goes out last, when the fields are enabled
  // again.
  work_.reset();
  shared_.reset();
  EnableSettings(true);
  emit RunEnded();
}

// Draws both lines anew from history_, so it serves a new run, a resumed one and each generation
// alike.
void TfrmEvolve::ShowHistory() {
  QList<QPointF> best;
  QList<QPointF> median;
  double top = 0;
  for (const THistoryRow& row : history_) {
    best.append(QPointF(row.Generation, row.Best));
    median.append(QPointF(row.Generation, row.Median));
    top = std::max(top, row.Best);
  }
  best_->replace(best);
  median_->replace(median);
  // At least 1, so that the axis has a length with no generation or just generation 0. A last
  // generation of 3 asks for four ticks, one for each whole number from 0; from 5 on it asks for
  // six.
  const double last = history_.empty() ? 1 : std::max<double>(1, history_.back().Generation);
  axisGenerations_->setRange(0, last);
  // Round numbers of generations on the axis, a few of them.
  axisGenerations_->setTickCount(std::min(6, static_cast<int>(last) + 1));
  axisGenerations_->applyNiceNumbers();
  // A tenth of room above the best value, or 0 to 1 when there is nothing above zero to scale by.
  axisFitness_->setRange(0, top > 0 ? top * 1.1 : 1);
  axisFitness_->applyNiceNumbers();
}

void TfrmEvolve::ShowHall() {
  // Read before the row count changes, since removing rows can move the current one. It is -1
  // while nothing is selected, which the clamp below turns into row 0; row 7 of a hall shrunk to
  // five rows becomes row 4.
  const int selected = tblHall->currentRow();
  tblHall->setRowCount(static_cast<int>(hall_.size()));
  for (int r = 0; r < static_cast<int>(hall_.size()); ++r) {
    const TIndividual& program = hall_[static_cast<size_t>(r)];
    tblHall->setItem(r, colRank, NumberItem(QString::number(r + 1)));
    tblHall->setItem(r, colFitness, NumberItem(Fixed(program.Fitness.PointsPerMatch, 3)));
    tblHall->setItem(r, colInterval, NumberItem(Fixed(program.Fitness.Ci95, 3)));
    tblHall->setItem(r, colLength, NumberItem(QString::number(program.Cells.size())));
    tblHall->setItem(r, colGeneration, NumberItem(QString::number(program.Lineage.Generation)));
    auto* kind = new QTableWidgetItem(QString::fromStdString(KindOf(program.Fitness)));
    kind->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    kind->setToolTip(kind->text());
    tblHall->setItem(r, colKind, kind);
  }
  // The champion is selected at first; a selection made stays on its rank.
  if (!hall_.empty()) tblHall->setCurrentCell(std::clamp(selected, 0, static_cast<int>(hall_.size()) - 1), 0);
}

// Points into hall_, so it holds just until ShowPosted or Finish assigns a new hall. Do not keep
// it across anything that lets events run.
const TIndividual* TfrmEvolve::Selected() const {
  const int row = tblHall->currentRow();
  if (row < 0 || row >= static_cast<int>(hall_.size())) return nullptr;
  return &hall_[static_cast<size_t>(row)];
}

void TfrmEvolve::btnWatchClick() {
  const TIndividual* program = Selected();
  const int opponent = cmbOpponent->currentIndex();
  if (!program || opponent < 0 || opponent >= static_cast<int>(benchmarks_.size())) {
    Boxes.Information(this, QStringLiteral("Select a program of the hall of fame and a benchmark program first."));
    return;
  }
  TArena& arena = main_.Arena();
  // Setting up a match would replace the one being played, so the user is asked to stop that
  // first.
  if (arena.Running) {
    Boxes.Information(this, QStringLiteral("A match is running in the main window: stop it first, then watch the "
                                           "program again."));
    return;
  }
  // The first match of the program's fitness against that benchmark, as
  // its evaluation played it.
  const std::string name = HallName(tblHall->currentRow() + 1);
  // Rebuilt from the settings and benchmarks the run on show started with and not from the fields,
  // which may have been changed since.
  const TTournament tournament = FitnessTournament(settings_, benchmarks_, *program, name);
  const TPlan plan(tournament);
  // Entrants are numbered with the tournament's own programs first and the benchmarks after them:
  // with one program, the opponent at index 2 is entrant 3.
  const int benchmark = static_cast<int>(tournament.Programs.size()) + opponent;  // its entrant number
  for (const TMatchRecord& record : plan) {
    // Matches without the chosen benchmark are passed over; the first with it is set up, and both
    // ways out below end the loop.
    if (std::find(record.Players.begin(), record.Players.end(), benchmark) == record.Players.end()) continue;
    // The bred program has no file: only the benchmark programs are named by one.
    const auto pathOf = [this, &tournament](int entrant) -> std::optional<std::string> {
      if (IsRanked(tournament, entrant)) return std::nullopt;
      // The reverse of the entrant number above: entrant 3 less one program is benchmark 2 again.
      return benchmarkPaths_[static_cast<size_t>(entrant) - tournament.Programs.size()];
    };
    if (!SetUpInMainWindow(main_, tournament, record, pathOf, Boxes, this)) return;
    SetStatus(QStringLiteral("Set up %1 against %2 in the main window: press Play there.")
                  .arg(QString::fromStdString(name), cmbOpponent->currentText()));
    return;
  }
}

// The name and the program are both taken before the dialog opens, so that a generation arriving
// meanwhile cannot pair one rank's name with another's cells.
void TfrmEvolve::btnSaveClick() {
  const TIndividual* program = Selected();
  if (!program) {
    Boxes.Information(this, QStringLiteral("Select a program of the hall of fame first."));
    return;
  }
  const std::string name = HallName(tblHall->currentRow() + 1);
  // A copy: the hall may change while the question is open.
  const TIndividual chosen = *program;
  const std::optional<QString> path = SaveDialog.Execute(this);
  if (!path) return;
  const std::string source = ProgramSource(settings_, benchmarkPaths_, chosen, name);
  const QString failed = WriteWhole(*path, QByteArray::fromStdString(source));
  if (!failed.isEmpty()) {
    Boxes.Error(this, failed);
    return;
  }
  SetStatus(QStringLiteral("Saved %1 as \"%2\".").arg(QString::fromStdString(name), *path));
}

// Returning true keeps a handled event from its control. The two !Busy() arguments hold the
// benchmark list unchanged during a run, whereas Enter on the hall works at any time.
bool TfrmEvolve::eventFilter(QObject* watched, QEvent* event) {
  if (ProgramListEvent(
          lstBenchmarks, watched, event, !Busy(), !Busy(),
          [this](const QStringList& files) { AddBenchmarkFiles(files); }, [this] { btnRemoveClick(); }))
    return true;
  if (IsEnterOn(tblHall, watched, event)) {
    btnWatchClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The main window is the parent and deletes this one, so the returned pointer is for use and not
// for deletion. It also keeps the main_ reference valid for as long as the window is in use.
TfrmEvolve* InstallEvolveWindow(TfrmMain& main) {
  auto* window = new TfrmEvolve(main, &main);
  AddToolWindowItem(main.mnuTools, &main, window, QStringLiteral("&Evolve..."), "mnuEvolve");
  return window;
}

}  // namespace kv

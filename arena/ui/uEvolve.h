// The Evolve window (Tools > Evolve...): programs bred against benchmark
// program images, run generation by generation on worker threads, with a
// chart of the best and median fitness, the hall of fame, and any of its
// programs open to be watched in the main window or saved as a source.
//
// The window only gathers the settings and shows what the evolver reports:
// variation, selection, fitness and the hall of fame are the evolver
// library's, the run's folder (state, best.kvs, hall of fame, history.csv)
// is its folder edge's, so a run started here resumes with kravlon-evolve
// and back. Start reads every benchmark image once and hands the evolver
// to one std::thread, which runs the library's generations with the chosen
// number of threads, writes the folder after each generation and
// posts a copy of what the window shows (the history and the hall of fame)
// to the UI thread through a queued call; at most one such call waits at a
// time, so a fast run cannot flood the event queue. Until the worker ends
// it alone touches the evolver; the window reads only the copies.
//
// Stop sets the cancel flag the evolver checks between matches; the
// generation in progress is dropped and the folder keeps the last whole
// one, which Resume continues. Closing the window (its close box, Escape)
// only hides it, and the run goes on; destroying it (the program ending)
// stops the worker and waits for it.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "evolve.h"
#include "modal.h"
#include "views.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace kv {

class TfrmMain;

class TfrmEvolve : public QWidget {
  Q_OBJECT

 public:
  TfrmEvolve(TfrmMain& main, QWidget* parent = nullptr);
  ~TfrmEvolve() override;

  // Benchmark programs.
  QGroupBox* boxBenchmarks;
  QListWidget* lstBenchmarks;
  QPushButton* btnAdd;
  QPushButton* btnRemove;
  // Settings.
  QGroupBox* boxSettings;
  QSpinBox* spnPopulation;
  QSpinBox* spnLength;
  QSpinBox* spnMatches;
  QSpinBox* spnGenerations;  // 0: no limit
  QSpinBox* spnMinutes;      // 0: no limit
  QDoubleSpinBox* spnTarget; // 0: none
  QSpinBox* spnPatience;     // 0: none
  QLineEdit* edtSeed;
  QPushButton* btnNewSeed;
  QCheckBox* chkDUB;
  QCheckBox* chkEXE;
  QSpinBox* spnLimit;
  QSpinBox* spnRounds;
  QComboBox* cmbPlacement;  // the words of the tournament's placement option
  QSpinBox* spnMinGap;
  QSpinBox* spnThreads;
  // The run's folder and the run.
  QLineEdit* edtFolder;
  QPushButton* btnFolder;
  QPushButton* btnStart;
  QPushButton* btnStop;
  QPushButton* btnResume;
  // Its text never widens the window: it wraps (a path too, after its
  // slashes) in the width the window gives it.
  QLabel* lblStatus;
  // What the run shows.
  QChartView* chvFitness;
  QTableWidget* tblHall;
  QComboBox* cmbOpponent;
  QPushButton* btnWatch;
  QPushButton* btnSave;

  TOpenDialog OpenDialog;
  TSaveDialog SaveDialog{QStringLiteral("Save as Source"), QStringLiteral("Kravlon Source (*.kvs)"),
                         QStringLiteral("kvs"), QString()};
  TModalBoxes Boxes = TModalBoxes::Titled();
  // The folder question: the folder chosen, or nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& start)> AskFolder;

  enum THallColumn { colRank, colFitness, colInterval, colLength, colGeneration, colKind };

  void btnAddClick();
  void btnRemoveClick();
  void btnNewSeedClick();
  void btnFolderClick();
  void btnStartClick();
  void btnStopClick();
  void btnResumeClick();
  void btnWatchClick();
  void btnSaveClick();

  // Adds each file that reads as a program image; the others are named in
  // one message and left out.
  void AddBenchmarkFiles(const QStringList& paths);
  QStringList BenchmarkPaths() const;

  bool Busy() const { return worker_.joinable(); }
  // What the window shows: the history and the hall of fame, best first,
  // as the worker last posted them.
  const std::vector<THistoryRow>& History() const { return history_; }
  const std::vector<TIndividual>& Hall() const { return hall_; }
  // The settings and benchmark programs of the run shown (the last started).
  const TEvolveSettings& RunSettings() const { return settings_; }
  const std::vector<TTourProgram>& RunBenchmarks() const { return benchmarks_; }
  QLineSeries* BestSeries() const { return best_; }
  QLineSeries* MedianSeries() const { return median_; }

 signals:
  // A generation ended and is shown.
  void GenerationShown(quint64 generation);
  // The run ended: finished, stopped or failed (the status line says which).
  void RunEnded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TShared;
  struct TWork;
  // What a run is started from: the settings and the benchmark programs as
  // read from their files, with their paths.
  struct TRunInputs {
    TEvolveSettings Settings;
    std::vector<TTourProgram> Benchmarks;
    std::vector<std::string> BenchmarkPaths;
  };

  QGroupBox* MakeBenchmarksBox();
  QGroupBox* MakeSettingsBox();
  QLayout* MakeRunRows();
  QWidget* MakeResults();
  void SetTabOrder();
  void ConnectControls();
  void EnableSettings(bool enabled);
  void SetStatus(const QString& text);
  // Starts a fresh run (resume false) or continues the folder's (true).
  void StartRun(bool resume);
  // The run to start from inputs in the folder: a fresh one where none is,
  // else the folder's state loaded (with its seed). Nothing, and said, when
  // the run cannot start or the state cannot be taken.
  std::unique_ptr<TWork> PrepareRun(bool resume, TRunInputs& inputs);
  // Reads the settings and every benchmark image; false (and said) when one
  // cannot be used.
  bool ReadSettings(TRunInputs& inputs);
  // The worker: the library's generations, the folder written and the
  // window told after each, until a limit, Stop or a failure; then Finish
  // is called on the UI thread.
  void RunWorker(TWork& work, const std::shared_ptr<TShared>& shared);
  // Takes what the worker posted and shows it (UI thread).
  void ShowPosted();
  // Joins the worker and shows how the run ended (UI thread).
  void Finish();
  void ShowHistory();
  void ShowHall();
  // The program selected in the hall of fame, or nothing.
  const TIndividual* Selected() const;

  TfrmMain& main_;
  std::thread worker_;
  std::shared_ptr<TShared> shared_;
  std::unique_ptr<TWork> work_;
  std::vector<THistoryRow> history_;
  std::vector<TIndividual> hall_;
  // The run shown: its settings and its benchmark programs as they were
  // read at its start, with their paths, so that a program watched or saved
  // later is the one that was played, whatever happened to the files.
  TEvolveSettings settings_;
  std::vector<TTourProgram> benchmarks_;
  std::vector<std::string> benchmarkPaths_;
  // The progress figures of the run in progress: when it began, and its
  // rate of evaluations.
  std::chrono::steady_clock::time_point begun_;
  TRecentRate rate_;
  QChart* chart_;
  QLineSeries* best_;
  QLineSeries* median_;
  QValueAxis* axisGenerations_;
  QValueAxis* axisFitness_;
};

// Makes the window and puts Evolve... into the main window's Tools menu.
TfrmEvolve* InstallEvolveWindow(TfrmMain& main);

}  // namespace kv

// The Tournament window (Tools > Tournament...): many matches between program
// images, played on worker threads, ranked in a sortable table and a
// colour-coded matrix, with every match open to be replayed in the main
// window.
//
// The window only gathers the settings and shows the results: planning,
// playing and counting are the tournament library's. A run reads every
// image once, plans the matches and hands the tournament to one std::thread
// that calls RunTournament with the chosen number of threads, each with its
// own arena; the match in the main window is never touched. The worker
// reports to the UI thread through queued calls only: progress (at most one
// call waiting at a time, so a fast run cannot flood the event queue) and
// the end of the run. Until that end the worker alone writes the results;
// the window reads them only afterwards.
//
// The results belong to the last run: its tournament (cells included, as
// they were read), its plan and its results, so that a match opened later is
// exactly the match that was played, even when a file has changed since.
//
// Closing the window (its close box, Escape) only hides it: a run goes on
// and its results are there when the window is shown again. It never
// refuses to close, so that quitting the program is never held up by it.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "modal.h"
#include "toolform.h"
#include "tournament.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kv {

class TfrmMain;

// The colour of a matrix cell: fraction 0 (the fewest points a match can
// give) is red, 1 (the most) green, through yellow; outside 0..1 clamped.
QColor MatrixColor(double fraction);

class TfrmTournament : public QWidget {
  Q_OBJECT

 public:
  TfrmTournament(TfrmMain& main, QWidget* parent = nullptr);
  ~TfrmTournament() override;

  // Programs: one entry per image; a ticked entry is a benchmark program
  // (used in the benchmark mode only; ignored otherwise).
  QGroupBox* boxPrograms;
  QListWidget* lstPrograms;
  QPushButton* btnAdd;
  QPushButton* btnRemove;
  // Settings.
  QGroupBox* boxSettings;
  QComboBox* cmbMode;
  QSpinBox* spnMatches;
  QSpinBox* spnRounds;
  QCheckBox* chkDUB;
  QCheckBox* chkEXE;
  QSpinBox* spnLimit;
  QComboBox* cmbPlacement;
  QSpinBox* spnMinGap;
  QLineEdit* edtSeed;
  QPushButton* btnNewSeed;
  QSpinBox* spnThreads;
  // Running.
  QPushButton* btnRun;
  QPushButton* btnCancel;
  QProgressBar* prgRun;
  QLabel* lblStatus;
  // Results.
  QTableWidget* tblStandings;
  QTableWidget* tblMatrix;
  QTableWidget* tblMatches;

  TOpenDialog OpenDialog;
  TModalBoxes Boxes = TModalBoxes::Titled();

  // Standings columns.
  enum TStandingsColumn { colRank, colProgram, colMatches, colPoints, colPerMatch, colCi, colWins, colTies, colLosses };
  // Matches columns.
  enum TMatchesColumn { colMatch, colPlayers, colPositions, colRounds, colOutcome };

  void btnAddClick();
  void btnRemoveClick();
  void btnNewSeedClick();
  void btnRunClick();
  void btnCancelClick();
  // Shows the matches of the pairing of the matrix cell (row, column): the
  // ranked program of the row against the opponent of the column (a
  // benchmark program in the benchmark mode, else a ranked program).
  void ShowPairing(int row, int column);
  // Sets the match of the matches table's row up in the main window.
  void OpenMatch(int row);

  // Adds each file that reads as a program image; the others are named in
  // one message and left out.
  void AddProgramFiles(const QStringList& paths);
  // Paths of the listed programs, in order.
  QStringList ProgramPaths() const;
  // Marks entry row as a benchmark program or not.
  void SetBenchmark(int row, bool benchmark);

  bool Busy() const { return worker_.joinable(); }
  // The last finished (or cancelled) run: its tournament, plan and results.
  const TTournament& LastTournament() const { return tournament_; }
  const TPlan& LastPlan() const { return plan_; }
  const TResults& LastResults() const { return results_; }
  // The plan ids of the matches the matches table lists, row by row.
  const std::vector<uint32_t>& ListedMatches() const { return listed_; }

 signals:
  // A run ended, finished or cancelled, and its results are shown.
  void RunEnded(bool complete);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the worker shares with the window; it outlives the window if need be.
  struct TShared {
    std::atomic<bool> Cancel{false};
    std::atomic<uint64_t> Done{0};
    std::atomic<uint64_t> Total{0};
    std::atomic<bool> ProgressPosted{false};
  };

  // A run in progress: what the worker plays, moved into the window's
  // results when it ends.
  struct TRun {
    TTournament Tournament;
    std::vector<QString> Paths;  // per entrant
    TPlan Plan;
    TResults Results;
  };

  // The parts of the window, made once by the constructor.
  QGroupBox* MakeProgramsBox();
  QGroupBox* MakeSettingsBox();
  QHBoxLayout* MakeRunRow();
  QWidget* MakeResults();
  void SetTabOrder();
  void ConnectControls();
  void EnableSettings(bool enabled);
  void ShowProgress();
  // The bar at done of total matches.
  void ShowBar(uint64_t done, uint64_t total);
  void Finish(bool complete);
  void ShowResults();
  void ShowStandings(const TStandings& standings);
  // Grows the window (on the screen) until the standings and the matrix
  // show every row and column, and gives them their room in the splitters.
  void FitResults();
  void ShowMatrix(const TStandings& standings);
  QString EntrantName(int entrant) const;

  TfrmMain& main_;
  std::thread worker_;
  std::shared_ptr<TShared> shared_;
  std::unique_ptr<TRun> running_;
  TTournament tournament_;
  std::vector<QString> paths_;  // per entrant of tournament_
  TPlan plan_;
  TResults results_;
  std::vector<uint32_t> listed_;
  std::vector<int> columns_;  // the entrant of each matrix column
};

// Makes the window and puts Tournament... into the main window's Tools menu.
TfrmTournament* InstallTournamentWindow(TfrmMain& main);

}  // namespace kv

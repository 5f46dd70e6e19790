// The evolver: a population of programs bred to beat a benchmark.
//
// A program's fitness is its points per match against the benchmark
// programs over Matches matches each, played by the tournament library in
// its benchmark mode with the program as the only ranked entrant, the
// run's placement and the program's own evaluation seed; so
// `kravlon-tournament --against B... --seed S --matches M --placement P
// --min-gap G PROGRAM` with the same match options replays it exactly
// (FitnessTournament gives that tournament). Under the random placement
// every match sets the programs at distances of its own; under the equal
// one each player order has one match, played once. With early exit, a
// program whose best possible score can no longer reach the median of the
// population before its batch stops being played: its fitness is then the
// points it had divided by all planned matches, a lower bound.
//
// The caller drives the run one generation at a time with Step, or hands
// it to RunGenerations, which steps it until a limit or a stop. Variation
// runs on the calling thread from one random generator whose state is part
// of the saved state; the evaluations of a batch run on worker threads and
// each depends only on its own program, seed and the median fixed before
// the batch. So a run is decided by its settings and seed alone, whatever
// the number of threads, and a run resumed from a state saved between two
// steps goes on exactly as the uninterrupted run.
//
// Islands: K evolvers with islands = K and their own index run side by
// side (threads of one process, or MPI ranks); every MigrateEvery
// generations each gives its best (Emigrants) to the next one in a ring
// (Immigrate), which keeps the run decided by the seed, settings and K.
//
// Nothing here opens a file or reads a clock: the state is a JSON string
// the caller stores, and seconds come from the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opcodes.h"
#include "result.h"
#include "tournament.h"

namespace kv {

enum class TSelection {
  Generations,  // each step a new population: the elite kept, the rest children
  SteadyState,  // each step a batch of children, each replacing the worst when better
};

// The chance of each variation in making one child. A child is a
// crossover of two parents with chance Crossover (else a copy of one);
// then each mutation applies with its own chance, and when none did, one
// is picked in proportion to the rates, so that no child is a plain copy.
struct TVariationRates {
  double Opcode = 0.25;     // another opcode for an instruction
  double Operand = 0.5;     // an operand: a small step, a random value, or one from elsewhere in the program
  double Insert = 0.15;     // a random instruction inserted
  double Delete = 0.15;     // an instruction removed
  double Duplicate = 0.1;   // an instruction copied to another place
  double Swap = 0.1;        // two instructions exchanged
  double Crossover = 0.2;   // the start of one parent, the end of another, cut at instruction boundaries

  bool operator==(const TVariationRates&) const = default;
};

// The rates by name ("opcode", "operand", "insert", "delete", "duplicate",
// "swap", "crossover"), for options such as --rate insert=0.1.
std::span<const std::string_view> RateNames();
// Sets the rate called name (0..1): false for an unknown name or a value
// out of range.
bool SetRate(TVariationRates& rates, std::string_view name, double value);
double GetRate(const TVariationRates& rates, std::string_view name);

inline constexpr uint32_t DefaultEvolvePopulation = 50;
inline constexpr uint32_t MaxEvolvePopulation = 100000;
inline constexpr uint32_t DefaultMaxLength = 100;
inline constexpr uint32_t MaxEvolveLength = 10000;
inline constexpr uint32_t DefaultEvolveMatches = 20;

struct TEvolveSettings {
  uint32_t Population = DefaultEvolvePopulation;  // 2..MaxEvolvePopulation
  uint32_t MaxLength = DefaultMaxLength;          // cells of a program at most, 1..MaxEvolveLength
  uint32_t Matches = DefaultEvolveMatches;        // per benchmark program (the equal placement plays each order once)
  TSelection Selection = TSelection::Generations;
  uint32_t Elite = 5;        // Generations: the best kept as they are (< Population)
  uint32_t Batch = 0;        // SteadyState: children per step; 0: a quarter of the population
  uint32_t TournamentSize = 3;  // parents are the best of this many drawn at random
  TVariationRates Rates;
  TMatchOptions Options;
  uint64_t MaxRounds = DefaultMaxRounds;  // round cap of each match, as in a tournament
  // Where the programs of a fitness match start, as in a tournament.
  TPlacement Placement = TTournament{}.Placement;
  int32_t MinGap = TTournament{}.MinGap;
  uint64_t Seed = 0;
  bool EarlyExit = true;
  uint32_t MigrateEvery = 10;  // islands: generations between migrations
  uint32_t Migrants = 2;       // islands: programs sent each time
  uint32_t HallSize = 10;      // the best distinct programs kept
  unsigned Threads = 0;        // evaluation threads (0: one per core); does not change the run
  // When the run stops by itself (RunGenerations): a champion of at least
  // Target points per match, or Patience generations without a better
  // champion. Kept in the state but not part of the run's fingerprint, so
  // that a resumed run may be given others.
  std::optional<double> Target;
  std::optional<uint32_t> Patience;
};

// Why settings cannot run: a word for the user ("population must be at
// least 2"), or Ok.
TResult<> CheckSettings(const TEvolveSettings& settings);

struct TFitness {
  double PointsPerMatch = 0;  // over Planned matches (a lower bound when !Complete)
  double Ci95 = 0;            // half-width of the 95 % interval, as the standings give it
  uint32_t Played = 0;        // matches played
  uint32_t Planned = 0;       // matches per benchmark program times benchmark programs
  bool Complete = false;      // every planned match was played (no early exit)
  uint64_t Seed = 0;          // the tournament seed that replays this fitness
  // How the program plays, measured in the same matches (its kind, below):
  // its live PCs at the end of a match, and the farthest cell it wrote from
  // its first PC, each the mean over the matches played. Measured is false
  // for a program of a state written before they were.
  double Pcs = 0;
  double Reach = 0;
  bool Measured = false;
};

// The kind of a program, from how it plays: a few classes of its PCs and of
// its reach ("1 PC, reach under 100 cells"); "" when not measured. The hall
// of fame keeps the best program of each kind.
std::string KindOf(const TFitness& fitness);

struct TLineage {
  uint64_t Id = 0;               // unique in the run: island * 2^40 + its count
  uint32_t Generation = 0;       // when it was made
  std::vector<uint64_t> Parents; // ids, none for a random or seeded program
  std::string Variation;         // "random", "seeded", "immigrant", or the variations joined by '+'
};

struct TIndividual {
  std::vector<int32_t> Cells;  // 1..MaxLength cells
  uint64_t Hash = 0;           // CellsHash(Cells)
  TLineage Lineage;
  TFitness Fitness;
  bool Evaluated = false;
};

// The hash that tells duplicates apart (FNV-1a over the cells and their count).
uint64_t CellsHash(std::span<const int32_t> cells);

// One line of the history, after each step.
struct THistoryRow {
  uint32_t Generation = 0;
  double Best = 0;
  double Median = 0;
  double Mean = 0;
  double Diversity = 0;      // distinct opcode sequences / population (0..1)
  uint64_t Evaluations = 0;  // programs evaluated so far
  uint64_t Matches = 0;      // matches played so far
  double Seconds = 0;        // as the caller's clock said (TStepControl::Elapsed)
};

// Generations since the best fitness last rose (0 in the generation it
// rose, and for an empty history).
uint32_t GenerationsSinceBetter(const std::vector<THistoryRow>& history);

// Evaluations per second over the last minute of a session (since its
// start, in its first minute), from the counts the caller adds as it goes.
class TRecentRate {
 public:
  // Adds the count reached at seconds (since the session began); the rate.
  double Add(double seconds, uint64_t evaluations);
  // The rate of the last Add: "2.5 evaluations/s over the last minute" (or
  // "over the last 12 s" in the first minute), true to the time measured.
  std::string Text() const;

 private:
  std::vector<std::pair<double, uint64_t>> samples_{{0.0, 0}};
  double rate_ = 0;
  double span_ = 0;
};

struct TStepControl {
  // Set from anywhere to stop: the step ends soon and changes nothing.
  const std::atomic<bool>* Cancel = nullptr;
  // Programs evaluated of the batch, after each; from the worker threads,
  // one call at a time.
  std::function<void(uint32_t done, uint32_t total)> Progress;
  // Seconds of the run so far, asked for once at the end of a step (the
  // core reads no clock); none: 0.
  std::function<double()> Elapsed;
};

class TEvolver {
 public:
  // benchmarks: the programs to beat (their cells and names); seeds:
  // programs the first population starts from (cut to MaxLength), the rest
  // is random. island/islands: this evolver's place in a run of islands.
  TEvolver(TEvolveSettings settings, std::vector<TTourProgram> benchmarks, std::vector<TTourProgram> seeds = {},
           int island = 0, int islands = 1);

  // Whether this run can be played: the settings, and room in the memory
  // for every benchmark program beside every seed program and beside a
  // program of MaxLength cells, with the least gap between them under the
  // random placement. The message names the programs, and --max-length
  // where the length is what does not fit.
  TResult<> Check() const;

  // One generation: the first step evaluates the first population
  // (generation 0), every later one makes and evaluates the next. False
  // when cancelled (nothing changed) or when it cannot run (Check).
  bool Step(const TStepControl& control = {});

  uint32_t Generation() const { return Gen; }  // of the current population
  bool Started() const { return !History_.empty(); }
  const std::vector<TIndividual>& Population() const { return Pop; }
  // Best first, distinct cells, complete fitnesses only, at most one
  // program of each kind (KindOf), so that it shows different ways to play.
  const std::vector<TIndividual>& Hall() const { return Hall_; }
  // The best program: the hall's first, else the population's best.
  const TIndividual& Champion() const;
  const std::vector<THistoryRow>& History() const { return History_; }
  const TEvolveSettings& Settings() const { return Settings_; }
  const std::vector<TTourProgram>& Benchmarks() const { return Benchmarks_; }
  int Island() const { return Island_; }
  int Islands() const { return Islands_; }
  void SetThreads(unsigned threads) { Settings_.Threads = threads; }

  // Islands: whether the step just taken ends a migration period, the
  // programs to send, and taking those of the previous island (they
  // replace the worst; duplicates are refused). Call Immigrate on every
  // island after all have given their emigrants.
  bool MigrationDue() const;
  std::vector<TIndividual> Emigrants() const;
  void Immigrate(const std::vector<TIndividual>& immigrants);

  // The state between two steps as JSON: settings, benchmark hashes,
  // population, hall, history, the generator. LoadState takes one back
  // into an evolver made with the same settings (threads aside),
  // benchmarks and island; a torn text or one of another run is refused
  // with the reason, and the evolver stays as it was. A state written
  // before the placement was a setting (OlderState) is a run of the equal
  // placement, and loads only into one.
  std::string SaveState() const;
  TResult<> LoadState(std::string_view json);
  // The benchmark program (its index) whose cells differ from those of the
  // run that saved json, an island's state; none when all are the same or
  // the state does not say (older states, another number of them).
  std::optional<size_t> ChangedBenchmark(std::string_view json) const;

 private:
  struct TRandom {
    uint64_t S[4] = {};
    uint64_t Next();
    uint64_t Below(uint64_t n);  // 0..n-1, n > 0
    double Unit();               // [0, 1)
  };

  void Evaluate(std::vector<TIndividual>& batch, double median, const TStepControl& control, bool& cancelled);
  std::vector<TIndividual> FirstPopulation();
  std::vector<TIndividual> Children(uint32_t generation);
  void Select(std::vector<TIndividual>& batch);
  TIndividual Child(const std::vector<TIndividual>& from);
  const TIndividual& Pick(const std::vector<TIndividual>& from);
  // Variation (variation.cpp): whole units made, changed, moved.
  std::vector<int32_t> RandomProgram();
  void Mutate(std::vector<int32_t>& cells, std::string& variation);
  std::string_view DrawMutation();
  bool ApplyMutation(std::string_view name, std::vector<int32_t>& cells);
  bool MutateOpcode(std::vector<int32_t>& cells);
  bool MutateOperand(std::vector<int32_t>& cells);
  bool InsertUnit(std::vector<int32_t>& cells);
  bool DeleteUnit(std::vector<int32_t>& cells);
  bool DuplicateUnit(std::vector<int32_t>& cells);
  bool SwapUnits(std::vector<int32_t>& cells);
  int UnitBoundary(const std::vector<int32_t>& cells);
  void RandomInstruction(std::vector<int32_t>& out, int room);
  int32_t RandomOperand(Operand kind);
  void Trim(std::vector<int32_t>& cells);
  void Record(const TStepControl& control, uint64_t evaluated, uint64_t matches);
  void UpdateHall(const std::vector<TIndividual>& candidates);
  uint64_t NewId() { return (static_cast<uint64_t>(Island_) << 40) + NextId++; }
  uint64_t RunKey() const;

  TEvolveSettings Settings_;
  std::vector<TTourProgram> Benchmarks_;
  std::vector<TTourProgram> Seeds;
  int Island_ = 0;
  int Islands_ = 1;
  TRandom Rng;
  uint32_t Gen = 0;
  uint64_t NextId = 0;
  int Span = 0;  // the length of the program being made or varied, for its operands
  std::vector<TIndividual> Pop;  // best first once evaluated
  std::vector<TIndividual> Hall_;
  std::vector<THistoryRow> History_;
};

// The tournament whose standings give individual's fitness: the program
// (named name) against the benchmarks in the benchmark mode, with the
// run's matches, round cap, options and the individual's seed.
TTournament FitnessTournament(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                              const TIndividual& individual, const std::string& name = "champion");

// Plays the fitness of one program alone: what Step gives it without early
// exit (cancel: not Complete).
TFitness EvaluateProgram(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                         std::span<const int32_t> cells, uint64_t seed, const std::atomic<bool>* cancel = nullptr);

// Islands in one process: every island's emigrants to the next in the ring.
void Migrate(std::span<TEvolver*> islands);

// Several islands seen as one run: their histories (the best of the bests,
// the means of the rest, the sums of the counts) and their halls of fame
// (the best distinct programs, one of each kind, at most hallSize; an
// island whose hall is still empty gives its champion).
std::vector<THistoryRow> MergedHistory(std::span<const TEvolver* const> islands);
std::vector<TIndividual> MergedHall(std::span<const TEvolver* const> islands, size_t hallSize);

// Several islands' states in one text, and back: a torn or foreign text,
// or one with another number of islands, is refused.
std::string JoinIslandStates(const std::vector<std::string>& states);
TResult<> SplitIslandStates(std::string_view json, size_t islands, std::vector<std::string>& states);

// The seed of the run a joined state text was saved by (so that a resumed
// run without --seed goes on with it); none for a text that is not one.
std::optional<uint64_t> StateSeed(std::string_view json);

// The hall of fame of every island of a joined state text, best first and
// distinct (the programs a new run is seeded from); none for a text that is
// not one, with the reason.
TResult<std::vector<std::vector<int32_t>>> StateHallPrograms(std::string_view json);

// Whether a joined state text was written before the placement was a
// setting: its matches all started with equal gaps, and it resumes with
// the equal placement (a front end says so: "... was " + OlderStateNote).
bool OlderState(std::string_view json);
extern const char* const OlderStateNote;

// How a run of generations ended.
enum class TRunEnd {
  Finished,  // the last generation asked for is whole, or a stopping rule held (Reason)
  Stopped,   // the cancel flag was set: before a step, or during one, which was dropped
  Failed,    // a step could not run, or OnGeneration said why not (Message)
  Lost,      // an island did not answer, or its migrants came damaged (Message)
};
// Why a finished run finished.
enum class TRunReason {
  None,            // not finished (stopped, failed, lost)
  LastGeneration,  // the last generation asked for
  Target,          // the champion reached the settings' Target
  Patience,        // Patience generations without a better champion
};
struct TRunOutcome {
  TRunEnd End = TRunEnd::Finished;
  std::string Message;
  TRunReason Reason = TRunReason::None;
};

// How the islands of a run meet between generations; unset, the evolver
// runs alone.
struct TIslandLinks {
  // Whether any island answers yes, given this one's answer; none when an
  // island was lost.
  std::function<std::optional<bool>(bool mine)> AnyOf;
  // This island's text to the next island in the ring, the previous one's
  // back; none when an island was lost.
  std::function<std::optional<std::string>(const std::string& mine)> Ring;
};

struct TRunControl {
  TStepControl Step;                     // its Cancel stops the run too
  std::optional<uint32_t> LastGeneration;  // the generation to end at; none: until stopped
  TIslandLinks Islands;
  // After every whole generation (migrants taken in): the folder written,
  // the window told. An outcome ends the run with it; none goes on.
  std::function<std::optional<TRunOutcome>(const TEvolver&)> OnGeneration;
};

// Steps evolver a generation at a time until the last generation, a
// stopping rule of its settings (Target, Patience), the cancel flag or a
// failure. With islands, the target holds when it holds on any island (the
// run's champion is the best of theirs), the patience when it ran out on
// all of them. With islands, every island takes each decision
// with the others (to stop, to take back a step cut short on any of them,
// to migrate), so that all stay at the same generation.
TRunOutcome RunGenerations(TEvolver& evolver, const TRunControl& control);

}  // namespace kv

// Tournaments: many matches between programs, planned, played on several
// threads and counted into standings.
//
// A tournament is a list of ranked programs (their cells and names), in the
// benchmark mode a list of benchmark programs they all play against, a mode,
// the matches per pairing, a round cap, the match options and a seed. The
// plan lists every match once, as a record that holds everything needed to
// play it alone: the players in order, player 0's first PC, the pairing and
// the match's index in that pairing. The start is drawn from (seed, pairing,
// index) only, so a match is the same match whichever thread, process or
// machine plays it, and the result of a tournament does not depend on how
// its matches were spread.
//
// Every match is played by the engine's one runner (kv::PlayMatch), so it can
// be replayed on its own with kravlon-run --start A --rounds R.
//
// Nothing here touches files, clocks or a screen: callers read or compile
// the programs and show the results.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "match.h"

namespace kv {

enum class TTourMode {
  RoundRobin,  // every pair of the programs
  Benchmark,   // every program against each benchmark program
  FreeForAll,  // all programs in every match, the player order rotated
};

struct TTourProgram {
  std::string Name;
  std::vector<int32_t> Cells;
};

inline constexpr uint32_t DefaultMatchesPerPairing = 100;
inline constexpr uint64_t DefaultMaxRounds = 80000;

struct TTournament {
  std::vector<TTourProgram> Programs;    // ranked
  std::vector<TTourProgram> Benchmarks;  // the benchmark mode's opponents; not ranked
  TTourMode Mode = TTourMode::RoundRobin;
  uint32_t MatchesPerPairing = DefaultMatchesPerPairing;
  uint64_t MaxRounds = DefaultMaxRounds;  // at the cap the players still alive tie
  TMatchOptions Options;
  uint64_t Seed = 0;
  unsigned Threads = 0;  // 0: one per core (see WorkerThreads)
};

// The worker threads a request of threads gives: 0 means one per core.
unsigned WorkerThreads(unsigned threads);

// Entrants are numbered programs first, then benchmarks: entrant e is
// Programs[e] for e < Programs.size(), else Benchmarks[e - Programs.size()].
int EntrantCount(const TTournament& tournament);
const TTourProgram& Entrant(const TTournament& tournament, int entrant);
bool IsRanked(const TTournament& tournament, int entrant);

// One planned match.
struct TMatchRecord {
  uint32_t Id = 0;            // its place in the plan (0-based)
  uint32_t Pairing = 0;       // which pairing it belongs to (0-based)
  uint32_t Index = 0;         // its index within the pairing (0-based)
  std::vector<int> Players;   // entrants in player order
  int32_t Start = 0;          // player 0's first PC
};

// What a played match ended with.
struct TMatchResult {
  bool Done = false;          // false: not played (yet)
  uint64_t Rounds = 0;        // rounds run
  std::vector<int> LivePCs;   // per player, in player order
  std::vector<double> Points; // per player, in player order
  uint64_t Instructions = 0;  // executed in the match (illegal ones included); not kept by the journal
  std::string Error;          // why the match could not be set up (not Done); never after CheckTournament
};

// The plan numbers its matches with 32 bits: a tournament of more is refused.
inline constexpr uint64_t MaxTournamentMatches = UINT32_MAX;

// The matches a tournament plans (pairings times matches per pairing),
// counted without planning them; may be beyond MaxTournamentMatches.
uint64_t PlannedMatches(const TTournament& tournament);

// Why a tournament cannot be played: too few programs, more than 15 in a
// free-for-all, no matches, more than MaxTournamentMatches matches (checked
// before anything of that size is made), or a match whose programs do not
// fit into the memory together (Entrants then lists them, largest first,
// and the message names them).
struct TTourCheck {
  bool Ok = true;
  std::string Message;
  std::vector<int> Entrants;
};
TTourCheck CheckTournament(const TTournament& tournament);

// Every match, in a fixed order: pairing by pairing, each pairing's matches
// by index. Round robin pairs (i, j), i < j, in the order (0,1), (0,2), ...,
// (1,2), ...; benchmark pairs program i with benchmark b as pairing
// i * benchmarks + b; free-for-all is one pairing of all programs. In a
// two-player pairing (a, b) the even matches have a as player 0 and the odd
// ones b; a free-for-all match m rotates the programs by m places.
std::vector<TMatchRecord> PlanTournament(const TTournament& tournament);

// The start address of match index of pairing under seed.
int32_t MatchStart(uint64_t seed, uint32_t pairing, uint32_t index);

// The match of a record, ready for kv::PlayMatch (the cells are borrowed
// from the tournament).
TMatch MatchOf(const TTournament& tournament, const TMatchRecord& record);

// Points of each player from the live PC counts at the end of a match: two
// players score 3 for a win, 1 each for a tie (both alive), 0 for a loss;
// W > 2 players score (W*W - 1) / S each for the S still alive. A match
// nobody survives scores nothing.
std::vector<double> MatchPoints(std::span<const int> livePCs);

// Plays one match to its end in arena (a caller's arena per thread). The
// cancel flag is looked at every few thousand rounds; a cancelled match
// comes back not Done, one that cannot be set up not Done with its Error.
TMatchResult PlayTourMatch(TArena& arena, const TTournament& tournament, const TMatchRecord& record,
                           const std::atomic<bool>* cancel = nullptr);

struct TTourControl {
  // Set from anywhere to stop: every thread ends its current match early
  // (that match stays not Done) and takes no new one.
  const std::atomic<bool>* Cancel = nullptr;
  // Called after each finished match, from the worker thread that played it,
  // one call at a time (under a lock): the journal writes here.
  std::function<void(const TMatchRecord& record, const TMatchResult& result)> Finished;
  // Called after each finished match with the matches done (those Done
  // before the call included) and the total; one call at a time, from the
  // worker threads.
  std::function<void(uint64_t done, uint64_t total)> Progress;
};

// Plays the matches of plan whose results are not Done, on
// tournament.Threads threads (0: one per core), each with its own arena.
// results is resized to the plan and filled in place. Returns true when
// every match is Done, false when cancelled first or when a match could not
// be set up (its result then holds the Error, and the threads take no new
// match). The results are the same for any number of threads.
bool RunTournament(const TTournament& tournament, const std::vector<TMatchRecord>& plan,
                   std::vector<TMatchResult>& results, const TTourControl& control = {});

// Plays the listed matches of plan only (for a caller that spreads a plan
// over processes); the same threads and control as RunTournament.
bool RunMatches(const TTournament& tournament, const std::vector<TMatchRecord>& plan, std::span<const uint32_t> ids,
                std::vector<TMatchResult>& results, const TTourControl& control = {});

// Where worker threads take their next match id from: the id, or nothing
// when no work is left. Called from several worker threads at once; it may
// block until work comes in (a caller that receives work from elsewhere).
using TNextMatch = std::function<std::optional<uint32_t>()>;

// Plays the matches next hands out on WorkerThreads(threads) threads,
// each with its own arena; results must already hold the plan's size. Only
// results[id] of a handed-out id is written, by the thread that played it,
// before Finished is called, or with its Error when it could not be set up.
// Returns false when cancelled first or a match could not be set up.
bool RunMatchesFrom(const TTournament& tournament, const std::vector<TMatchRecord>& plan, const TNextMatch& next,
                    unsigned threads, std::vector<TMatchResult>& results, const TTourControl& control = {});

struct TStanding {
  int Program = 0;        // index in Programs
  uint64_t Matches = 0;
  double Points = 0;
  double PointsPerMatch = 0;
  uint64_t Wins = 0;      // the only one alive at the end
  uint64_t Ties = 0;      // alive at the end beside others
  uint64_t Losses = 0;    // not alive at the end
  double Ci95 = 0;        // half-width of the 95 % confidence interval of the points per match
};

struct TStandings {
  // Sorted by points per match, best first; equal ones by points, then by
  // program index.
  std::vector<TStanding> Table;
  // Matrix[i][j]: points program i scored in its matches with entrant j
  // (j over all entrants; a free-for-all counts every match in which both
  // played). MatrixMatches[i][j]: those matches.
  std::vector<std::vector<double>> Matrix;
  std::vector<std::vector<uint64_t>> MatrixMatches;
};

// Counts the Done results of plan into standings.
TStandings ComputeStandings(const TTournament& tournament, const std::vector<TMatchRecord>& plan,
                            const std::vector<TMatchResult>& results);

}  // namespace kv

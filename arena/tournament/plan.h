// What a tournament is and which matches it plays.
//
// A tournament is a list of ranked programs (their cells and names), in the
// benchmark mode a list of benchmark programs they all play against, a mode,
// the matches per pairing, a round cap, the match options and a seed. Its
// plan numbers every match once; the record of a match holds everything
// needed to play it alone: the players in order, every player's first PC,
// the pairing and the match's index in that pairing. A record is computed
// from its id when asked for, so a plan costs the same few bytes for a
// hundred matches as for a hundred million. The positions are drawn from
// (seed, pairing, index) only, so a match is the same match whichever
// thread, process or machine plays it.
//
// Since the memory is circular and every address relative, turning the
// whole memory gives the same match: only the distances between the
// programs tell two matches of one player order apart. The random placement
// draws them anew for every match; the equal placement (New Game's own)
// has one match for each player order, and a tournament with it
// plays each of those once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arena.h"
#include "madeseed.h"  // MadeSeed: the seeds the tools, the windows and the evolver make up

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

// Where the programs of a match start.
enum class TPlacement {
  // Player 0 anywhere, the programs in player order round the memory with
  // at least MinGap free cells between any two and the rest of the free
  // cells shared among the gaps uniformly at random.
  Random,
  // New Game's equal gaps from a drawn start.
  Equal,
};
inline constexpr int32_t DefaultMinGap = 100;

struct TTournament {
  std::vector<TTourProgram> Programs;    // ranked
  std::vector<TTourProgram> Benchmarks;  // the benchmark mode's opponents; not ranked
  TTourMode Mode = TTourMode::RoundRobin;
  uint32_t MatchesPerPairing = DefaultMatchesPerPairing;
  uint64_t MaxRounds = DefaultMaxRounds;  // at the cap the players still alive tie
  TMatchOptions Options;
  TPlacement Placement = TPlacement::Random;
  int32_t MinGap = DefaultMinGap;  // the random placement's least gap
  uint64_t Seed = 0;
  unsigned Threads = 0;  // 0: one per core (see WorkerThreads)
};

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
  int32_t Start = 0;          // player 0's first PC (Positions[0])
  std::vector<int32_t> Positions;  // every player's first PC, in player order

  bool operator==(const TMatchRecord&) const = default;
};

// The plan numbers its matches with 32 bits: a tournament of more is refused.
inline constexpr uint64_t MaxTournamentMatches = UINT32_MAX;

// The matches a pairing plays: MatchesPerPairing, or with the equal
// placement each player order once (2, or the programs of a free-for-all).
uint32_t PlayedPerPairing(const TTournament& tournament);

// The matches a tournament plans (pairings times matches a pairing),
// counted without planning them; may be beyond MaxTournamentMatches.
uint64_t PlannedMatches(const TTournament& tournament);

// Why a tournament cannot be played: too few programs, more than 15 in a
// free-for-all, no matches, more than MaxTournamentMatches matches, or a
// match whose programs do not fit into the memory together, with the random
// placement with MinGap free cells between any two. For programs that do
// not fit, Entrants lists them, largest first, Message names them and
// Reason is what Message says after the names ("do not fit into the memory
// together (80001 cells of 80000)"), for a front end that names them its
// own way.
struct TTourCheck {
  bool Ok = true;
  std::string Message;
  std::vector<int> Entrants;
  std::string Reason;
};
TTourCheck CheckTournament(const TTournament& tournament);

// Walks a container that makes its elements by index (owner[id]), from
// begin to end.
template <typename TOwner, typename TValue>
class TIndexIterator {
 public:
  using value_type = TValue;
  using difference_type = std::ptrdiff_t;
  TIndexIterator(const TOwner* owner, size_t id) : Owner(owner), Id(id) {}
  TValue operator*() const { return (*Owner)[Id]; }
  TIndexIterator& operator++() {
    ++Id;
    return *this;
  }
  bool operator==(const TIndexIterator& other) const { return Id == other.Id; }

 private:
  const TOwner* Owner;
  size_t Id;
};

// Every match of a tournament, in a fixed order: pairing by pairing, each
// pairing's matches by index. Round robin pairs (i, j), i < j, in the order
// (0,1), (0,2), ..., (1,2), ...; benchmark pairs program i with benchmark b
// as pairing i * benchmarks + b; free-for-all is one pairing of all
// programs. In a two-player pairing (a, b) the even matches have a as
// player 0 and the odd ones b; a free-for-all match m rotates the programs
// by m places. Holds only the counts, the sizes, the placement and the
// seed: no cells, no names.
class TPlan {
 public:
  TPlan() = default;
  explicit TPlan(const TTournament& tournament);

  size_t size() const { return Matches; }
  bool empty() const { return Matches == 0; }
  uint32_t Pairings() const { return PairingCount; }
  // Players in every match: 2, or all programs in a free-for-all.
  size_t Players() const;
  // The entrants of pairing, in the pairing's own order.
  std::vector<int> PairingEntrants(uint32_t pairing) const;
  // The record of match id (< size()).
  TMatchRecord operator[](size_t id) const;

  // Records in plan order, made one at a time.
  using TIterator = TIndexIterator<TPlan, TMatchRecord>;
  TIterator begin() const { return {this, 0}; }
  TIterator end() const { return {this, Matches}; }

 private:
  TTourMode Mode = TTourMode::RoundRobin;
  int Programs = 0;
  int Benchmarks = 0;
  uint32_t PerPairing = 1;
  uint32_t PairingCount = 0;
  uint64_t Seed = 0;
  size_t Matches = 0;
  std::vector<int64_t> Sizes;  // per entrant
  TPlacement Placement = TPlacement::Random;
  int32_t MinGap = DefaultMinGap;
};

// The plan of a tournament that passed CheckTournament.
inline TPlan PlanTournament(const TTournament& tournament) { return TPlan(tournament); }

// The start address of match index of pairing under seed.
int32_t MatchStart(uint64_t seed, uint32_t pairing, uint32_t index);

// The first PCs of programs of the given sizes in player order, the random
// placement's draw for match index of pairing under seed: player 0 at
// MatchStart, each further player after the one before it and a gap of
// minGap free cells and its share of the rest. The sizes and minGap fit
// (CheckTournament).
std::vector<int32_t> RandomPositions(std::span<const int64_t> sizes, int32_t minGap, uint64_t seed,
                                     uint32_t pairing, uint32_t index);

// The match of a record, ready for kv::PlayMatch (the cells are borrowed
// from the tournament).
TMatch MatchOf(const TTournament& tournament, const TMatchRecord& record);

}  // namespace kv

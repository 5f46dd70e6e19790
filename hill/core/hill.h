// The hill's rules: which matches a submission plays, the standings of the
// programs on the hill and who is pushed off.
//
// A hill keeps at most Size programs. A new submission plays Matches
// matches against every program on the hill: the tournament library's
// benchmark mode with the submission as the one ranked program and the
// hill as the benchmarks, so the order alternates (the submission is player
// 0 in the even matches) and each start is drawn from the evaluation's seed,
// the pairing and the index. The evaluation seed follows from the hill's
// seed and the submission's id only, so an evaluation run again after a
// crash plays the very same matches.
//
// The standings are those of a round robin among the programs on the hill,
// counted by the tournament library from the stored matches of every pair.
// Nothing here reads a file, a clock or a database: the store hands in the
// programs and the matches, the server keeps what comes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tournament.h"

namespace kv::hill {

inline constexpr uint32_t DefaultSize = 20;

// The settings a hill is created with; they never change afterwards.
struct THillSettings {
  uint32_t Size = DefaultSize;
  uint32_t Matches = DefaultMatchesPerPairing;  // per pairing
  uint64_t MaxRounds = DefaultMaxRounds;
  TMatchOptions Options;
  uint64_t Seed = 0;

  bool operator==(const THillSettings& o) const {
    return Size == o.Size && Matches == o.Matches && MaxRounds == o.MaxRounds && Options.Dub == o.Options.Dub &&
           Options.Exe == o.Options.Exe && Options.Limit == o.Options.Limit && Seed == o.Seed;
  }
};

// The settings as stored and shown: "size", "matches", "max_rounds", "dub",
// "exe", "limit", "seed"; and back (false for anything else).
nlohmann::json SettingsJson(const THillSettings& settings);
bool SettingsFromJson(const nlohmann::json& json, THillSettings& settings);

// Whether settings can make a hill: a size of at least 2, at least one match
// per pairing, a round cap of at least one round; "" when they can.
std::string SettingsProblem(const THillSettings& settings);

// A program the hill knows: its id in the store and its cells.
struct THillProgram {
  int64_t Id = 0;
  std::string Name;
  std::vector<int32_t> Cells;
};

// The seed of the evaluation of submission id on a hill seeded with seed.
uint64_t EvaluationSeed(uint64_t hillSeed, int64_t id);

// The tournament that evaluates submission against the programs on the hill
// (benchmark mode: pairing b is the submission against opponents[b]), with
// threads worker threads (0: one per core).
TTournament EvaluationTournament(const THillSettings& settings, const THillProgram& submission,
                                 const std::vector<THillProgram>& opponents, uint64_t seed, unsigned threads);

// One played match between two programs of the hill, as stored: the
// players' ids in player order, the match's index in its pairing, player
// 0's first PC, the rounds and each player's live PCs.
struct THillMatch {
  int64_t Id = 0;  // the store's id; 0 before it is stored
  int64_t Player0 = 0;
  int64_t Player1 = 0;
  uint32_t Index = 0;
  int32_t Start = 0;
  uint64_t Rounds = 0;
  int LivePCs0 = 0;
  int LivePCs1 = 0;
};

// The matches of a finished evaluation, in plan order, from the tournament
// EvaluationTournament made (submission first, opponents as benchmarks).
std::vector<THillMatch> EvaluationMatches(const TTournament& tournament, const TPlan& plan, const TResults& results,
                                          int64_t submission, const std::vector<THillProgram>& opponents);

// A program's place on the hill.
struct THillStanding {
  int64_t Id = 0;
  int Rank = 0;  // 1-based
  double PointsPerMatch = 0;
  double Ci95 = 0;
  uint64_t Matches = 0;
  uint64_t Wins = 0;
  uint64_t Ties = 0;
  uint64_t Losses = 0;
};

// One cell of the matrix: what Id scored against Opponent.
struct THillPairing {
  int64_t Id = 0;
  int64_t Opponent = 0;
  double Points = 0;
  uint64_t Matches = 0;
};

struct THillRanking {
  std::vector<THillStanding> Standings;  // best first
  std::vector<THillPairing> Matrix;      // every ordered pair of programs kept
  std::vector<int64_t> PushedOff;        // in the order they went
};

// The standings of members (ids, any order) from the matches among them
// (matches with other players are left out; a pair's matches beyond the
// hill's matches per pairing too). While more than Size are left the
// lowest is pushed off and the rest counted again, so the standings are
// always those of the programs still on the hill. Equal programs are
// ranked by the tournament library's rule, the older (lower id) first.
THillRanking RankHill(const THillSettings& settings, std::vector<int64_t> members,
                      const std::vector<THillMatch>& matches);

}  // namespace kv::hill

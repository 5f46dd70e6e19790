// The hill's rules: which matches a submission plays, the standings of the
// programs on the hill and who is pushed off.
//
// A hill keeps at most Size programs. A new submission plays Matches
// matches against every program on the hill: the tournament library's
// benchmark mode with the submission as the one ranked program and the
// hill as the benchmarks, so the order alternates (the submission is player
// 0 in the even matches) and where the programs start is drawn from the
// evaluation's seed, the pairing and the index, with the hill's placement:
// at random with at least MinGap free cells between the two, or with the
// equal gaps of New Game's setup (then each player order is one match,
// played once). The evaluation seed follows from the hill's seed and the
// submission's id only, so an evaluation run again after a crash plays the
// very same matches.
//
// The standings are those of a round robin among the programs on the hill,
// counted by the tournament library from the stored matches of every pair.
// Nothing here reads a file, a clock or a database: the store hands in the
// programs and the matches, the server keeps what comes out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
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
  TPlacement Placement = TTournament{}.Placement;
  int32_t MinGap = TTournament{}.MinGap;  // the random placement's least gap
  uint64_t Seed = 0;
  // Made by a version before the placement was a setting: all its matches
  // started with equal gaps, so it keeps the equal placement, and every
  // stored match still replays.
  bool OlderVersion = false;

  bool operator==(const THillSettings& o) const {
    return Size == o.Size && Matches == o.Matches && MaxRounds == o.MaxRounds && Options.Dub == o.Options.Dub &&
           Options.Exe == o.Options.Exe && Options.Limit == o.Options.Limit && Placement == o.Placement &&
           MinGap == o.MinGap && Seed == o.Seed && OlderVersion == o.OlderVersion;
  }
};

// The settings as stored and shown: "size", "matches", "max_rounds", "dub",
// "exe", "limit", "placement" (its word), "min_gap", "seed" and
// "older_version"; and back (false for anything else). Settings without a
// placement are an older version's: the equal placement, OlderVersion set.
nlohmann::json SettingsJson(const THillSettings& settings);
bool SettingsFromJson(const nlohmann::json& json, THillSettings& settings);

// What the settings of a hill made by an older version say of it.
inline constexpr const char* OlderVersionNote =
    "made by an older version, whose matches all started with equal gaps: it keeps them, so that every stored "
    "match still replays";

// Whether settings can make a hill: a size of at least 2, at least one match
// per pairing, a round cap of at least one round, and a least gap that two
// programs of MaxProgramCells keep; "" when they can.
std::string SettingsProblem(const THillSettings& settings);

// The first setting that given changes of stored, as a refusal names it:
// "--size (5)"; "" when none does. isGiven says whether an option ("--size")
// was given: one not given changes nothing.
std::string ChangedSetting(const THillSettings& stored, const THillSettings& given,
                           const std::function<bool(std::string_view option)>& isGiven);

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
// players' ids in player order, the match's index in its pairing, each
// player's first PC, the rounds and each player's live PCs.
struct THillMatch {
  int64_t Id = 0;  // the store's id; 0 before it is stored
  int64_t Player0 = 0;
  int64_t Player1 = 0;
  uint32_t Index = 0;
  std::array<int32_t, 2> Positions{};  // in player order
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

// What becomes of a submission once its evaluation has stopped.
enum class TFate {
  Ranked,      // every match played: it joins the hill, which is counted again
  Unplayable,  // a match cannot be set up: it leaves the hill without matches
  Again,       // stopped before the end: it stays queued, to be played from its start
};

struct TEvaluation {
  TFate Fate = TFate::Again;
  std::vector<THillMatch> Matches;  // Ranked: every match, in plan order
  std::string Problem;              // Unplayable: why
};

// Plays tournament (made by EvaluationTournament for submission against
// opponents) under control. A match that cannot be set up would fail again
// at every try, so the submission is Unplayable rather than blocking the
// queue; that never happens to programs CheckSubmission took on a hill
// whose settings SettingsProblem took.
TEvaluation PlayEvaluation(const TTournament& tournament, int64_t submission,
                           const std::vector<THillProgram>& opponents, const TTourControl& control = {});

// The hill after an evaluation that was not Again: members are the programs
// on the hill now (one may have been withdrawn while it played), stored the
// stored matches among them. A Ranked submission is counted with its
// matches; an Unplayable one is named among the pushed off.
THillRanking RankAfter(const THillSettings& settings, const TEvaluation& evaluation, int64_t submission,
                       std::vector<int64_t> members, std::vector<THillMatch> stored);

}  // namespace kv::hill

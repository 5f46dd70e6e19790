// The tournament library: the plan, the points, the checks, the standings,
// and that threads, slices and cancelling never change a match.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <cmath>
#include <ostream>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arena.h"
#include "compiletext.h"
#include "filebytes.h"
#include "match.h"
#include "opcells.h"
#include "tournament.h"

namespace {

using kv::Op;
using kv::TTourMode;

using kvtest::C;

// Small programs whose fate is known: a sitter never dies and never writes,
// a stall dies of illegal instructions after the limit, a crawler copies
// itself forward with DUB.
const std::vector<int32_t> Sitter{C(Op::JMP), 0};
// Braces pick the initializer-list constructor, so this is one cell holding 0. Parentheses would
// ask for a size of 0 and give an empty program.
const std::vector<int32_t> Stall{0};
const std::vector<int32_t> Crawler{C(Op::DUB), 0, 3};

// Programs are named p0, p1 and so on, benchmarks b0, b1 and so on. The Sitter body is only a
// filler where a test needs just the number of entrants; mode, matches and seed keep their
// defaults until the caller sets them.
kv::TTournament Named(int programs, int benchmarks = 0) {
  kv::TTournament t;
  for (int i = 0; i < programs; ++i) t.Programs.push_back({"p" + std::to_string(i), Sitter});
  for (int b = 0; b < benchmarks; ++b) t.Benchmarks.push_back({"b" + std::to_string(b), Sitter});
  return t;
}

struct TPlanCase {
  const char* Name;
  TTourMode Mode;
  int Programs;
  int Benchmarks;
  uint32_t Matches;
  std::vector<std::vector<int>> Players;  // every match, in plan order
  std::vector<uint32_t> Pairings;         // every match's pairing
  kv::TPlacement Placement = kv::TPlacement::Random;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the same namespace as
// the case type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const TPlanCase& c, std::ostream* os) { *os << c.Name; }

kv::TTournament TournamentOf(const TPlanCase& c, uint64_t seed) {
  kv::TTournament t = Named(c.Programs, c.Benchmarks);
  t.Mode = c.Mode;
  t.MatchesPerPairing = c.Matches;
  t.Placement = c.Placement;
  t.Seed = seed;
  return t;
}

class Plan : public testing::TestWithParam<TPlanCase> {};

TEST_P(Plan, ListsEveryMatchWithItsOrderPairingAndStart) {
  const TPlanCase& c = GetParam();
  const kv::TTournament t = TournamentOf(c, 99);
  const kv::TPlan plan = kv::PlanTournament(t);
  ASSERT_EQ(plan.size(), c.Players.size());
  EXPECT_EQ(kv::PlannedMatches(t), c.Players.size());  // counted without planning
  std::vector<uint32_t> indexInPairing(64, 0);
  for (size_t id = 0; id < plan.size(); ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(plan[id].Id, id);
    EXPECT_EQ(plan[id].Players, c.Players[id]);
    EXPECT_EQ(plan[id].Pairing, c.Pairings[id]);
    EXPECT_EQ(plan[id].Index, indexInPairing[plan[id].Pairing]++);
    EXPECT_EQ(plan[id].Start, kv::MatchStart(99, plan[id].Pairing, plan[id].Index));
  }
}

// Three programs make 3 pairings, times 2 matches gives 6; two programs against two benchmarks
// make 4 pairings and 8 matches. A free-for-all is a single pairing whose match i begins with
// player i modulo the number of players, so match 3 of three players is back at {0, 1, 2}. Each
// Name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, Plan,
    testing::Values(
        TPlanCase{"RoundRobinOrderAlternates", TTourMode::RoundRobin, 3, 0, 2,
                  {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}, {0, 0, 1, 1, 2, 2}},
        TPlanCase{"OddMatchCountGivesTheFirstOneMore", TTourMode::RoundRobin, 2, 0, 3,
                  {{0, 1}, {1, 0}, {0, 1}}, {0, 0, 0}},
        TPlanCase{"BenchmarkPairsEveryProgramWithEachBenchmark", TTourMode::Benchmark, 2, 2, 2,
                  {{0, 2}, {2, 0}, {0, 3}, {3, 0}, {1, 2}, {2, 1}, {1, 3}, {3, 1}}, {0, 0, 1, 1, 2, 2, 3, 3}},
        TPlanCase{"FreeForAllRotates", TTourMode::FreeForAll, 3, 0, 4,
                  {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 1, 2}}, {0, 0, 0, 0}},
        TPlanCase{"FreeForAllOfTwoAlternates", TTourMode::FreeForAll, 2, 0, 2, {{0, 1}, {1, 0}}, {0, 0}}),
    [](const testing::TestParamInfo<TPlanCase>& info) { return info.param.Name; });

// The plan as a list, made the way the plan is documented: pairing by
// pairing, each pairing's entrants rotated by the match index, the
// positions drawn for each match from its seed, pairing and index (with the
// equal placement, each player order once at equal gaps).
std::vector<kv::TMatchRecord> EagerPlan(const kv::TTournament& t) {
  const int n = static_cast<int>(t.Programs.size());
  const int b = static_cast<int>(t.Benchmarks.size());
  std::vector<std::vector<int>> pairings;
  if (t.Mode == TTourMode::RoundRobin) {
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) pairings.push_back({i, j});
  } else if (t.Mode == TTourMode::Benchmark) {
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < b; ++k) pairings.push_back({i, n + k});
  } else {
    pairings.emplace_back();
    for (int i = 0; i < n; ++i) pairings.back().push_back(i);
  }
  const bool equal = t.Placement == kv::TPlacement::Equal;
  std::vector<kv::TMatchRecord> plan;
  for (uint32_t p = 0; p < pairings.size(); ++p) {
    const auto matches = equal ? static_cast<uint32_t>(pairings[p].size()) : t.MatchesPerPairing;
    for (uint32_t m = 0; m < matches; ++m) {
      kv::TMatchRecord r{static_cast<uint32_t>(plan.size()), p, m, {}, kv::MatchStart(t.Seed, p, m)};
      std::vector<int64_t> sizes;
      for (size_t k = 0; k < pairings[p].size(); ++k) {
        r.Players.push_back(pairings[p][(k + m) % pairings[p].size()]);
        sizes.push_back(static_cast<int64_t>(kv::Entrant(t, r.Players.back()).Cells.size()));
      }
      r.Positions = equal ? kv::EqualPositions(sizes, r.Start) : kv::RandomPositions(sizes, t.MinGap, t.Seed, p, m);
      plan.push_back(r);
    }
  }
  return plan;
}

// Cases of TPlanCase whose expected lists are left empty: the listed plan is
// the expectation.
class LazyPlan : public testing::TestWithParam<TPlanCase> {};

// The record of an id, computed on demand, is the record of a plan listed
// in full. The programs differ in size, so that each player's position
// depends on who plays before it.
TEST_P(LazyPlan, GivesTheRecordOfEachIdAsAListedPlan) {
  kv::TTournament t = TournamentOf(GetParam(), 4242);
  for (int e = 0; e < kv::EntrantCount(t); ++e)
    (e < static_cast<int>(t.Programs.size()) ? t.Programs[static_cast<size_t>(e)]
                                             : t.Benchmarks[static_cast<size_t>(e) - t.Programs.size()])
        .Cells.resize(static_cast<size_t>(2 + 37 * e));
  const std::vector<kv::TMatchRecord> eager = EagerPlan(t);
  const kv::TPlan plan(t);
  ASSERT_EQ(plan.size(), eager.size());
  for (size_t id = 0; id < eager.size(); ++id) ASSERT_EQ(plan[id], eager[id]) << "id " << id;
}

constexpr auto Equal = kv::TPlacement::Equal;

INSTANTIATE_TEST_SUITE_P(
    Modes, LazyPlan,
    testing::Values(TPlanCase{"RoundRobinOfTwo", TTourMode::RoundRobin, 2, 0, 5, {}, {}},
                    TPlanCase{"RoundRobinOfNine", TTourMode::RoundRobin, 9, 0, 3, {}, {}},
                    TPlanCase{"RoundRobinOfFifty", TTourMode::RoundRobin, 50, 0, 1, {}, {}},
                    TPlanCase{"BenchmarkThreeByFour", TTourMode::Benchmark, 3, 4, 3, {}, {}},
                    TPlanCase{"FreeForAllOfFive", TTourMode::FreeForAll, 5, 0, 7, {}, {}},
                    TPlanCase{"FreeForAllOfFifteen", TTourMode::FreeForAll, 15, 0, 16, {}, {}},
                    TPlanCase{"EqualRoundRobinOfNine", TTourMode::RoundRobin, 9, 0, 100, {}, {}, Equal},
                    TPlanCase{"EqualBenchmarkThreeByFour", TTourMode::Benchmark, 3, 4, 1, {}, {}, Equal},
                    TPlanCase{"EqualFreeForAllOfFive", TTourMode::FreeForAll, 5, 0, 3, {}, {}, Equal}),
    [](const testing::TestParamInfo<TPlanCase>& info) { return info.param.Name; });

// The plan holds counts, not matches: the largest tournament allowed is
// planned at once and its last match is there.
TEST(LazyPlan, TheLargestPlanCostsNoMoreThanTheSmallest) {
  kv::TTournament t = Named(2);
  t.MatchesPerPairing = UINT32_MAX;
  ASSERT_TRUE(kv::CheckTournament(t).Ok);
  const kv::TPlan plan(t);
  EXPECT_EQ(plan.size(), UINT32_MAX);
  const kv::TMatchRecord last = plan[plan.size() - 1];
  EXPECT_EQ(last.Index, UINT32_MAX - 1);
  EXPECT_EQ(last.Players, (std::vector<int>{0, 1}));
  EXPECT_EQ(last.Start, kv::MatchStart(0, 0, UINT32_MAX - 1));
  // Counts, the placement and one size an entrant, whatever the matches.
  static_assert(sizeof(kv::TPlan) <= 112, "a plan keeps counts only");
}

// Two tournaments that differ only in the matches per pairing must agree on the matches they
// share. Otherwise raising that number would change the matches already in the shorter plan.
TEST(PlanStarts, DependOnSeedPairingAndIndexOnly) {
  kv::TTournament few = Named(4), more = Named(4);
  few.MatchesPerPairing = 3;
  more.MatchesPerPairing = 50;
  few.Seed = more.Seed = 7;
  const auto a = kv::PlanTournament(few);
  const auto b = kv::PlanTournament(more);
  for (const kv::TMatchRecord& r : a) {
    // The matches of a pairing lie together in the plan, 50 to a pairing in the longer one.
    // Pairing 2, index 1 is therefore found at 2 * 50 + 1 = 101.
    const kv::TMatchRecord& same = b[r.Pairing * 50 + r.Index];
    EXPECT_EQ(r.Start, same.Start) << "pairing " << r.Pairing << " index " << r.Index;
  }
  // The starts are drawn, not derived from one another: neither a seed, a
  // pairing nor an index leaves them unchanged, and they spread over memory.
  std::set<int32_t> starts;
  for (const kv::TMatchRecord& r : b) starts.insert(r.Start);
  // The set drops repeated starts. Four programs make 6 pairings and 300 matches, so more than 270
  // starts must be distinct; a few chance collisions are allowed.
  EXPECT_GT(starts.size(), b.size() * 9 / 10);
  EXPECT_NE(kv::MatchStart(7, 0, 0), kv::MatchStart(8, 0, 0));
  // Pairing and index swapped: a draw that merely added the two together would give the same start
  // for both.
  EXPECT_NE(kv::MatchStart(7, 0, 1), kv::MatchStart(7, 1, 0));
  for (int32_t s : starts) ASSERT_TRUE(s >= 0 && s < kv::MemSize);
}

struct TStartCase {
  uint64_t Seed;
  uint32_t Pairing;
  uint32_t Index;
  int32_t Start;
};

// This suite has no name generator, so its tests are only numbered. The printed text, such as
// 7/2/1 for seed, pairing and index, tells which case failed.
void PrintTo(const TStartCase& c, std::ostream* os) { *os << c.Seed << "/" << c.Pairing << "/" << c.Index; }

class PinnedStart : public testing::TestWithParam<TStartCase> {};

// Journals and replays written by earlier builds name their matches by
// these starts: a change of the draw would make every old journal lie.
TEST_P(PinnedStart, StaysTheSameFromBuildToBuild) {
  const TStartCase& c = GetParam();
  EXPECT_EQ(kv::MatchStart(c.Seed, c.Pairing, c.Index), c.Start);
}

INSTANTIATE_TEST_SUITE_P(Table, PinnedStart,
                         testing::Values(TStartCase{0, 0, 0, 67016}, TStartCase{7, 0, 0, 16845},
                                         TStartCase{7, 2, 1, 57690},
                                         TStartCase{18446744073709551615ull, 1, 2, 41437},
                                         TStartCase{20261216, 35, 99, 50493}, TStartCase{1, 4000000, 123456, 3665},
                                         TStartCase{31, 70000, 4294967294u, 29985}));

// Programs of the given sizes, each pairing of them placed at random 60
// times (a free-for-all when there are more than two).
struct TRandomCase {
  const char* Name;
  std::vector<size_t> Sizes;
  int32_t MinGap;
  size_t Distinct;  // at least this many matches differ in their gaps or player order
};
void PrintTo(const TRandomCase& c, std::ostream* os) { *os << c.Name; }

class RandomPlacement : public testing::TestWithParam<TRandomCase> {};

// Every match keeps the programs in player order round the memory with at
// least the least gap between any two, and the matches of one player order
// differ in their gaps as far as the spare cells allow.
TEST_P(RandomPlacement, KeepsTheLeastGapAndDiffersFromMatchToMatch) {
  const TRandomCase& c = GetParam();
  kv::TTournament t;
  for (size_t i = 0; i < c.Sizes.size(); ++i)
    t.Programs.push_back({"p" + std::to_string(i), std::vector<int32_t>(c.Sizes[i], C(Op::NOP))});
  t.Mode = c.Sizes.size() > 2 ? TTourMode::FreeForAll : TTourMode::RoundRobin;
  t.MatchesPerPairing = 60;
  t.MinGap = c.MinGap;
  t.Seed = 5;
  ASSERT_TRUE(kv::CheckTournament(t).Ok) << kv::CheckTournament(t).Message;
  int64_t spare = kv::MemSize;
  for (size_t size : c.Sizes) spare -= static_cast<int64_t>(size) + c.MinGap;
  std::set<std::vector<int64_t>> seen;
  for (const kv::TMatchRecord& r : kv::TPlan(t)) {
    SCOPED_TRACE(r.Id);
    ASSERT_EQ(r.Positions.size(), r.Players.size());
    EXPECT_EQ(r.Positions[0], r.Start);
    // The free cells after each program up to the next one's first PC.
    std::vector<int64_t> gaps;
    int64_t free = 0;
    for (size_t k = 0; k < r.Players.size(); ++k) {
      ASSERT_TRUE(r.Positions[k] >= 0 && r.Positions[k] < kv::MemSize);
      const int64_t end = r.Positions[k] + static_cast<int64_t>(c.Sizes[static_cast<size_t>(r.Players[k])]);
      const int64_t gap = ((r.Positions[(k + 1) % r.Players.size()] - end) % kv::MemSize + kv::MemSize) % kv::MemSize;
      EXPECT_GE(gap, c.MinGap);
      gaps.push_back(gap);
      free += gap;
    }
    EXPECT_EQ(free, spare + c.MinGap * static_cast<int64_t>(c.Sizes.size()));  // once round the memory
    gaps.push_back(r.Players[0]);  // told apart by player order too
    seen.insert(gaps);
  }
  EXPECT_GE(seen.size(), c.Distinct);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RandomPlacement,
    testing::Values(TRandomCase{"TwoSmall", {2, 3}, 100, 58}, TRandomCase{"TwoWithoutAGap", {27, 35}, 0, 58},
                    TRandomCase{"TwoLarge", {39000, 40000}, 100, 58},
                    // One spare cell: two ways to share it, in each player order.
                    TRandomCase{"TwoWithOneSpareCell", {39950, 39949}, 50, 4},
                    TRandomCase{"ExactlyFull", {39900, 39900}, 100, 2},
                    TRandomCase{"FreeForAllOfFive", {10, 200, 3, 3000, 47}, 1000, 58},
                    TRandomCase{"FreeForAllOfFifteen", std::vector<size_t>(15, 64), 5000, 58}),
    [](const testing::TestParamInfo<TRandomCase>& info) { return info.param.Name; });

struct TPointsCase {
  const char* Name;
  std::vector<int> LivePCs;
  std::vector<double> Points;
};

void PrintTo(const TPointsCase& c, std::ostream* os) { *os << c.Name; }

class Points : public testing::TestWithParam<TPointsCase> {};

// Only being alive counts, not the number of live PCs: {0, 100} scores {0, 3}, just as a single
// live PC would.
TEST_P(Points, AsTheFieldCountsThem) {
  const TPointsCase& c = GetParam();
  const std::vector<double> points = kv::MatchPoints(c.LivePCs);
  ASSERT_EQ(points.size(), c.Points.size());
  // The comparison allows a few units in the last place, because shares such as 8.0 / 3 have no
  // exact binary value.
  for (size_t k = 0; k < points.size(); ++k) EXPECT_DOUBLE_EQ(points[k], c.Points[k]) << "player " << k;
}

// Two players have their own scale: 3 for a win, 1 each for a tie. From three players on, the
// survivors share N * N - 1 points: 8 for three players, 15 for four (7.5 each with two alive),
// 224 for fifteen. If nobody is alive, nobody scores.
INSTANTIATE_TEST_SUITE_P(
    Table, Points,
    testing::Values(TPointsCase{"TwoWinFirst", {3, 0}, {3, 0}},
                    TPointsCase{"TwoWinSecond", {0, 100}, {0, 3}},
                    TPointsCase{"TwoTie", {1, 7}, {1, 1}},
                    TPointsCase{"TwoNobodyAlive", {0, 0}, {0, 0}},
                    TPointsCase{"ThreeOneAlive", {0, 5, 0}, {0, 8, 0}},
                    TPointsCase{"ThreeTwoAlive", {1, 1, 0}, {4, 4, 0}},
                    TPointsCase{"ThreeAllAlive", {1, 1, 1}, {8.0 / 3, 8.0 / 3, 8.0 / 3}},
                    TPointsCase{"FourTwoAlive", {1, 0, 2, 0}, {7.5, 0, 7.5, 0}},
                    TPointsCase{"FourNobodyAlive", {0, 0, 0, 0}, {0, 0, 0, 0}},
                    TPointsCase{"FifteenAllAlive", std::vector<int>(15, 1), std::vector<double>(15, 224.0 / 15)}),
    [](const testing::TestParamInfo<TPointsCase>& info) { return info.param.Name; });

struct TCheckCase {
  const char* Name;
  TTourMode Mode;
  std::vector<size_t> ProgramSizes;
  std::vector<size_t> BenchmarkSizes;
  uint32_t Matches;
  std::string Message;          // a part of the expected message ("" for fine)
  std::vector<int> Entrants;    // the programs that do not fit
  kv::TPlacement Placement = kv::TPlacement::Random;
  int32_t MinGap = kv::DefaultMinGap;
};

void PrintTo(const TCheckCase& c, std::ostream* os) { *os << c.Name; }

class Check : public testing::TestWithParam<TCheckCase> {};

TEST_P(Check, RefusesWhatCannotBePlayed) {
  const TCheckCase& c = GetParam();
  kv::TTournament t;
  t.Mode = c.Mode;
  t.MatchesPerPairing = c.Matches;
  t.Placement = c.Placement;
  t.MinGap = c.MinGap;
  for (size_t i = 0; i < c.ProgramSizes.size(); ++i)
    t.Programs.push_back({"p" + std::to_string(i), std::vector<int32_t>(c.ProgramSizes[i], C(Op::NOP))});
  for (size_t i = 0; i < c.BenchmarkSizes.size(); ++i)
    t.Benchmarks.push_back({"b" + std::to_string(i), std::vector<int32_t>(c.BenchmarkSizes[i], C(Op::NOP))});
  const kv::TTourCheck check = kv::CheckTournament(t);
  EXPECT_EQ(check.Ok, c.Message.empty());
  if (!c.Message.empty()) {
    EXPECT_NE(check.Message.find(c.Message), std::string::npos) << check.Message;
  }
  EXPECT_EQ(check.Entrants, c.Entrants);
  // What follows the names, for a front end that names the programs its own way.
  if (!c.Entrants.empty()) {
    EXPECT_TRUE(check.Message.ends_with(" " + check.Reason)) << check.Message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Check,
    testing::Values(
        TCheckCase{"RoundRobinOfTwo", TTourMode::RoundRobin, {2, 2}, {}, 1, "", {}},
        TCheckCase{"RoundRobinOfOne", TTourMode::RoundRobin, {2}, {}, 1, "at least 2 programs", {}},
        TCheckCase{"NoMatches", TTourMode::RoundRobin, {2, 2}, {}, 0, "at least one match", {}},
        TCheckCase{"BenchmarkWithout", TTourMode::Benchmark, {2, 2}, {}, 1, "no benchmark program", {}},
        TCheckCase{"BenchmarkOfOne", TTourMode::Benchmark, {2}, {2}, 1, "", {}},
        TCheckCase{"FreeForAllOfSixteen", TTourMode::FreeForAll, std::vector<size_t>(16, 1), {}, 1, "at most 15", {}},
        TCheckCase{"FreeForAllOfFifteen", TTourMode::FreeForAll, std::vector<size_t>(15, 1), {}, 1, "", {}},
        TCheckCase{"ExactlyTheMemory", TTourMode::RoundRobin, {40000, 40000, 10}, {}, 1, "", {}, Equal},
        TCheckCase{"ExactlyTheMemoryWithoutGaps", TTourMode::RoundRobin, {40000, 40000, 10}, {}, 1, "", {},
                   kv::TPlacement::Random, 0},
        TCheckCase{"ExactlyTheMemoryWithTheLeastGaps", TTourMode::RoundRobin, {39900, 39900}, {}, 1, "", {}},
        TCheckCase{"OneCellBeyondTheLeastGaps", TTourMode::RoundRobin, {39900, 39901}, {}, 1,
                   "p1 and p0 do not fit into the memory with at least 100 free cells between any two (79801 cells "
                   "and 200 free make 80001 of 80000); a smaller minimum gap lets them play",
                   {1, 0}},
        TCheckCase{"FreeForAllBeyondTheLeastGaps", TTourMode::FreeForAll, {10, 20, 30}, {}, 1,
                   "p2, p1 and p0 do not fit into the memory with at least 26660", {2, 1, 0}, kv::TPlacement::Random,
                   26660},
        TCheckCase{"BenchmarkWithinTheLeastGaps", TTourMode::Benchmark, {10, 50000}, {20}, 1, "", {},
                   kv::TPlacement::Random, 14985},
        TCheckCase{"PairTooBig", TTourMode::RoundRobin, {10, 40000, 40001}, {}, 1, "p2 and p1 do not fit", {2, 1}},
        TCheckCase{"BenchmarkTooBig", TTourMode::Benchmark, {30000, 50001}, {30000}, 1, "p1 and b0 do not fit",
                   {1, 2}},
        TCheckCase{"MostMatchesThePlanHolds", TTourMode::RoundRobin, {1, 1}, {}, UINT32_MAX, "", {}},
        TCheckCase{"MoreMatchesThanThePlanHolds", TTourMode::RoundRobin, {1, 1, 1}, {}, 1u << 31,
                   "too many matches: 6442450944", {}},
        TCheckCase{"BenchmarkMatchesBeyondThePlan", TTourMode::Benchmark, {1, 1, 1}, {1, 1}, 1u << 30,
                   "too many matches", {}},
        TCheckCase{"FreeForAllTooBig", TTourMode::FreeForAll, {30000, 30000, 20001}, {}, 1,
                   "p0, p1 and p2 do not fit", {0, 1, 2}}),
    [](const testing::TestParamInfo<TCheckCase>& info) { return info.param.Name; });

// Hand-made results of a round robin of three, two matches per pairing:
// p0 beats p1 twice, p0 and p2 tie once and both die once, p2 beats p1 once
// and loses once.
TEST(Standings, CountPointsOutcomesIntervalAndMatrix) {
  kv::TTournament t = Named(3);
  t.MatchesPerPairing = 2;
  const auto plan = kv::PlanTournament(t);  // (0,1) (1,0) (0,2) (2,0) (1,2) (2,1)
  const std::vector<std::vector<int>> live{{1, 0}, {0, 1}, {1, 1}, {0, 0}, {0, 2}, {2, 0}};
  kv::TResults results(plan);
  for (size_t i = 0; i < plan.size(); ++i) results.Set(i, 0, live[i]);
  const kv::TStandings s = kv::ComputeStandings(t, plan, results);
  ASSERT_EQ(s.Table.size(), 3u);
  // p0 scores 3 3 1 0 and p2 1 0 3 3, 7 points in 4 matches each; p1 none.
  // Equal points per match and points: the lower index first.
  EXPECT_EQ(s.Table[0].Program, 0);
  EXPECT_EQ(s.Table[1].Program, 2);
  EXPECT_EQ(s.Table[2].Program, 1);
  const kv::TStanding& p0 = s.Table[0];
  EXPECT_EQ(p0.Matches, 4u);
  EXPECT_DOUBLE_EQ(p0.Points, 7);
  EXPECT_DOUBLE_EQ(p0.PointsPerMatch, 1.75);
  EXPECT_EQ(p0.Wins, 2u);
  EXPECT_EQ(p0.Ties, 1u);
  EXPECT_EQ(p0.Losses, 1u);
  // Points 3 3 1 0: sample variance (1.25^2 * 2 + 0.75^2 + 1.75^2) / 3 = 2.25.
  EXPECT_NEAR(p0.Ci95, 1.96 * std::sqrt(2.25 / 4), 1e-12);
  const kv::TStanding& p1 = s.Table[2];
  EXPECT_EQ(p1.Losses, 4u);
  EXPECT_DOUBLE_EQ(p1.Ci95, 0);

  const std::vector<std::vector<double>> matrix{{0, 6, 1}, {0, 0, 0}, {1, 6, 0}};
  EXPECT_EQ(s.Matrix, matrix);
  const std::vector<std::vector<uint64_t>> matches{{0, 2, 2}, {2, 0, 2}, {2, 2, 0}};
  EXPECT_EQ(s.MatrixMatches, matches);
}

TEST(Standings, BenchmarksAreOpponentsOnlyAndUnplayedMatchesDoNotCount) {
  kv::TTournament t = Named(2, 1);
  t.Mode = TTourMode::Benchmark;
  t.MatchesPerPairing = 2;
  const auto plan = kv::PlanTournament(t);  // (0,2) (2,0) (1,2) (2,1)
  kv::TResults results(plan);
  results.Set(1, 10, std::vector<int>{3, 0});  // the benchmark beats p0
  results.Set(2, 10, std::vector<int>{1, 1});
  const kv::TStandings s = kv::ComputeStandings(t, plan, results);
  ASSERT_EQ(s.Table.size(), 2u);
  EXPECT_EQ(s.Table[0].Program, 1);
  EXPECT_EQ(s.Table[0].Matches, 1u);
  EXPECT_EQ(s.Table[1].Losses, 1u);
  EXPECT_EQ(s.Matrix[0], (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(s.Matrix[1], (std::vector<double>{0, 0, 1}));
}

std::vector<int32_t> Example(const std::string& name) {
  const std::string text = kvtest::ReadFile(std::string(KV_SOURCE_DIR) + "/examples/" + name + ".kvs");
  kv::TCompiledText compiled = kv::CompileText(text, kv::TDiagnose::No);
  EXPECT_TRUE(compiled.Ok && !compiled.Cells.empty()) << name;
  return compiled.Cells;
}

// Four examples that fight in different ways, short matches.
kv::TTournament Examples() {
  // Four programs make 6 pairings, and with 4 matches each the plan has 24 matches. The fixed seed
  // keeps the starts the same from run to run.
  kv::TTournament t;
  for (const char* name : {"bomber", "crawler", "spawner", "scanner"}) t.Programs.push_back({name, Example(name)});
  t.MatchesPerPairing = 4;
  t.MaxRounds = 1500;
  t.Options.Dub = true;
  t.Seed = 2026;
  return t;
}

bool SameResults(const kv::TResults& a, const kv::TResults& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Done != b[i].Done || a[i].Rounds != b[i].Rounds || a[i].LivePCs != b[i].LivePCs ||
        a[i].Points != b[i].Points)
      return false;
  return true;
}

TEST(Run, SameResultsOnAnyNumberOfThreads) {
  kv::TTournament t = Examples();
  const auto plan = kv::PlanTournament(t);
  std::vector<kv::TResults> runs;
  for (unsigned threads : {1u, 2u, 3u}) {
    t.Threads = threads;
    kv::TResults results;
    ASSERT_TRUE(kv::RunTournament(t, plan, results));
    runs.push_back(results);
  }
  EXPECT_TRUE(SameResults(runs[0], runs[1]));
  EXPECT_TRUE(SameResults(runs[0], runs[2]));
  // The matches differ from one another (the starts matter), or the test
  // above would prove little.
  std::set<uint64_t> rounds;
  for (const kv::TMatchResult& r : runs[0]) rounds.insert(r.Rounds);
  EXPECT_GT(rounds.size(), 3u);
}

TEST(Run, EachMatchIsTheEnginesMatchOfItsRecord) {
  const kv::TTournament t = Examples();
  const auto plan = kv::PlanTournament(t);
  auto arena = std::make_unique<kv::TArena>();
  // The engine's match and the tournament's match use separate arenas, and both arenas are reused
  // from match to match, so anything left behind by an earlier match would show up as a
  // difference.
  auto other = std::make_unique<kv::TArena>();
  const std::atomic<bool> never{false};
  // Steps of 5 against 4 matches per pairing visit ids 0, 5, 10, 15 and 20, which covers five
  // pairings and every index from 0 to 3.
  for (size_t id = 0; id < plan.size(); id += 5) {
    SCOPED_TRACE(id);
    const kv::TMatchOutcome engine = kv::PlayMatch(*arena, kv::MatchOf(t, plan[id]));
    // Played in slices (a cancel flag given) and in one go: the same match.
    for (const std::atomic<bool>* cancel : {static_cast<const std::atomic<bool>*>(nullptr), &never}) {
      const kv::TMatchResult result = kv::PlayTourMatch(*other, t, plan[id], cancel);
      ASSERT_TRUE(result.Done);
      EXPECT_EQ(result.Rounds, engine.Rounds);
      EXPECT_EQ(result.LivePCs, engine.LivePCs);
    }
  }
}

TEST(Run, RoundCapEndsAMatchInATie) {
  kv::TTournament t;
  t.Programs = {{"sit", Sitter}, {"also", Sitter}, {"stall", Stall}};
  t.MaxRounds = 5000;  // beyond one slice of rounds between looks at the cancel flag
  t.MatchesPerPairing = 2;
  t.Threads = 2;
  const auto plan = kv::PlanTournament(t);
  kv::TResults results;
  const std::atomic<bool> never{false};
  ASSERT_TRUE(kv::RunTournament(t, plan, results, {&never, {}, {}}));
  for (size_t id = 0; id < 2; ++id) {  // sit against also: both alive at the cap
    EXPECT_EQ(results[id].Rounds, 5000u);
    EXPECT_EQ(results[id].Points, (std::vector<double>{1, 1}));
  }
  for (size_t id = 2; id < plan.size(); ++id) {  // the stall dies after the limit of 10 rounds
    EXPECT_EQ(results[id].Rounds, 10u);
    const bool stallFirst = plan[id].Players[0] == 2;
    EXPECT_EQ(results[id].Points, stallFirst ? (std::vector<double>{0, 3}) : (std::vector<double>{3, 0}));
  }
}

TEST(Run, CancelStopsAndKeepsWhatFinished) {
  kv::TTournament t = Examples();
  t.Threads = 2;
  const auto plan = kv::PlanTournament(t);
  std::atomic<bool> cancel{false};
  std::vector<uint32_t> finished;
  kv::TTourControl control;
  control.Cancel = &cancel;
  control.Finished = [&](const kv::TMatchRecord& record, const kv::TMatchResult&) {
    finished.push_back(record.Id);
    if (finished.size() == 3) cancel = true;
  };
  kv::TResults results;
  EXPECT_FALSE(kv::RunTournament(t, plan, results, control));
  size_t done = 0;
  for (const kv::TMatchResult& r : results) done += r.Done;
  EXPECT_EQ(done, finished.size());
  EXPECT_GE(done, 3u);
  EXPECT_LT(done, plan.size());
  for (uint32_t id : finished) EXPECT_TRUE(results[id].Done);

  // Going on plays only the rest, and ends where an uninterrupted run ends.
  cancel = false;
  finished.clear();
  control.Finished = [&](const kv::TMatchRecord& record, const kv::TMatchResult&) { finished.push_back(record.Id); };
  ASSERT_TRUE(kv::RunTournament(t, plan, results, control));
  EXPECT_EQ(finished.size(), plan.size() - done);
  kv::TResults whole;
  ASSERT_TRUE(kv::RunTournament(t, plan, whole));
  EXPECT_TRUE(SameResults(results, whole));
}

// The nine examples, each ordered pairing placed at random four times: the
// distances between the programs change how a match goes, so most ordered
// pairings end in more than one way (with equal gaps each has one match).
TEST(Run, MostOrderedPairingsOfTheExamplesEndInMoreThanOneWay) {
  kv::TTournament t;
  for (const char* name :
       {"bomber", "crawler", "guardian", "nomad", "replicator", "scanner", "spawner", "squares", "tables"})
    t.Programs.push_back({name, Example(name)});
  t.MatchesPerPairing = 8;
  t.MaxRounds = 3000;
  t.Options.Dub = true;
  t.Seed = 31337;
  const kv::TPlan plan(t);
  kv::TResults results;
  ASSERT_TRUE(kv::RunTournament(t, plan, results));
  std::map<std::vector<int>, std::set<std::pair<uint64_t, std::vector<int>>>> ends;
  for (size_t id = 0; id < plan.size(); ++id) ends[plan[id].Players].insert({results[id].Rounds, results[id].LivePCs});
  ASSERT_EQ(ends.size(), 72u);
  const auto varied = std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.second.size() > 1; });
  EXPECT_GT(varied, 36) << varied << " of 72";
}

struct TEqualCase {
  const char* Name;
  TTourMode Mode;
  uint32_t Copies;  // of each distinct match, New Game's placement from many starts
};
void PrintTo(const TEqualCase& c, std::ostream* os) { *os << c.Name; }

class EqualPlacement : public testing::TestWithParam<TEqualCase> {};

// The equal placement plays each distinct match once, and its standings
// are those of many matches per pairing with equal gaps from a drawn start,
// as tournaments played before the random placement: turning the memory
// changes nothing, so those matches are copies of the few distinct ones.
TEST_P(EqualPlacement, PlaysEachDistinctMatchOnceWithThePointsOfManyCopies) {
  const TEqualCase& c = GetParam();
  kv::TTournament t = Examples();
  t.Mode = c.Mode;
  if (c.Mode == TTourMode::Benchmark) t.Benchmarks = {t.Programs[0], t.Programs[3]};
  t.Placement = kv::TPlacement::Equal;
  const kv::TPlan plan(t);
  const size_t orders = c.Mode == TTourMode::FreeForAll ? t.Programs.size() : 2;
  ASSERT_EQ(plan.size(), plan.Pairings() * orders);
  std::set<std::pair<uint32_t, std::vector<int>>> distinct;
  for (const kv::TMatchRecord& r : plan) distinct.insert({r.Pairing, r.Players});
  EXPECT_EQ(distinct.size(), plan.size());
  kv::TResults results;
  ASSERT_TRUE(kv::RunTournament(t, plan, results));
  const kv::TStandings exact = kv::ComputeStandings(t, plan, results);
  EXPECT_TRUE(exact.Exact);

  kv::TTournament copies = t;
  copies.Placement = kv::TPlacement::Random;
  copies.MatchesPerPairing = c.Copies * static_cast<uint32_t>(orders);
  const kv::TPlan many(copies);
  kv::TResults played(many);
  auto arena = std::make_unique<kv::TArena>();
  for (const kv::TMatchRecord& r : many) {
    kv::TMatch match = kv::MatchOf(copies, r);
    match.Positions.clear();  // equal gaps from the record's start
    const kv::TMatchOutcome outcome = kv::PlayMatch(*arena, match);
    played.Set(r.Id, outcome.Rounds, outcome.LivePCs);
  }
  const kv::TStandings sampled = kv::ComputeStandings(copies, many, played);
  EXPECT_FALSE(sampled.Exact);
  ASSERT_EQ(sampled.Table.size(), exact.Table.size());
  for (size_t r = 0; r < exact.Table.size(); ++r) {
    SCOPED_TRACE(r);
    const kv::TStanding &a = exact.Table[r], &b = sampled.Table[r];
    EXPECT_EQ(a.Program, b.Program);
    EXPECT_NEAR(a.PointsPerMatch, b.PointsPerMatch, 1e-12);
    EXPECT_EQ(a.Matches * c.Copies, b.Matches);
    EXPECT_EQ(a.Wins * c.Copies, b.Wins);
    EXPECT_EQ(a.Losses * c.Copies, b.Losses);
    EXPECT_EQ(a.Ci95, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EqualPlacement,
                         testing::Values(TEqualCase{"RoundRobin", TTourMode::RoundRobin, 6},
                                         TEqualCase{"Benchmark", TTourMode::Benchmark, 3},
                                         TEqualCase{"FreeForAll", TTourMode::FreeForAll, 3}),
                         [](const testing::TestParamInfo<TEqualCase>& info) { return info.param.Name; });

// Programs that cannot share the memory, played without CheckTournament:
// the run fails with the setup's reason, and is not taken for a cancel.
TEST(Run, AMatchThatCannotBeSetUpFailsWithItsReason) {
  kv::TTournament t;
  t.Programs = {{"big", std::vector<int32_t>(kv::MemSize / 2 + 1, C(Op::NOP))},
                {"also", std::vector<int32_t>(kv::MemSize / 2, C(Op::NOP))}};
  t.MatchesPerPairing = 4;
  t.Threads = 2;
  ASSERT_FALSE(kv::CheckTournament(t).Ok);
  const auto plan = kv::PlanTournament(t);
  kv::TResults results;
  const std::atomic<bool> never{false};
  EXPECT_FALSE(kv::RunTournament(t, plan, results, {&never, {}, {}}));
  size_t named = 0;
  for (const kv::TMatchResult& r : results) {
    EXPECT_FALSE(r.Done);
    if (r.Error.empty()) continue;
    ++named;
    EXPECT_NE(r.Error.find("cannot be set up: "), std::string::npos) << r.Error;
    EXPECT_GT(r.Error.size(), std::string("match 0 cannot be set up: ").size()) << r.Error;
  }
  EXPECT_EQ(named, 1u);
}

// Memory running out in a worker (here while the journal would record the
// third match) fails the run with the match named, never an abort.
TEST(Run, RunningOutOfMemoryFailsTheRunWithTheMatchNamed) {
  kv::TTournament t = Examples();
  t.Threads = 2;
  const auto plan = kv::PlanTournament(t);
  std::atomic<int> finished{0};
  kv::TTourControl control;
  control.Finished = [&](const kv::TMatchRecord&, const kv::TMatchResult&) {
    if (++finished == 3) throw std::bad_alloc();
  };
  kv::TResults results;
  EXPECT_FALSE(kv::RunTournament(t, plan, results, control));
  std::vector<std::string> errors;
  for (const kv::TMatchResult& r : results)
    if (!r.Error.empty()) errors.push_back(r.Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("ran out of memory"), std::string::npos) << errors[0];
  EXPECT_LT(finished.load(), static_cast<int>(plan.size()));
}

TEST(Run, ProgressCountsUpToTheTotal) {
  kv::TTournament t;
  t.Programs = {{"sit", Sitter}, {"stall", Stall}, {"crawl", Crawler}};
  t.MatchesPerPairing = 3;
  t.Threads = 3;
  const auto plan = kv::PlanTournament(t);
  std::vector<uint64_t> seen;
  kv::TTourControl control;
  control.Progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, plan.size());
    seen.push_back(done);
  };
  kv::TResults results;
  ASSERT_TRUE(kv::RunTournament(t, plan, results, control));
  ASSERT_EQ(seen.size(), plan.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
}

// No more threads than matches, and no more than a few per core: a run
// asked for thousands starts what the cores can use.
TEST(Threads, AreBoundedByTheMatchesAndTheCores) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(kv::WorkerThreads(0), cores);
  EXPECT_EQ(kv::WorkerThreads(1, 100), 1u);
  EXPECT_EQ(kv::WorkerThreads(8, 3), 3u);
  EXPECT_EQ(kv::WorkerThreads(0, 0), 1u);
  EXPECT_EQ(kv::WorkerThreads(4096, 6000), cores * kv::MaxThreadsPerCore);
  EXPECT_EQ(kv::WorkerThreads(2, 6000), std::min(2u, cores * kv::MaxThreadsPerCore));
}

TEST(Words, NamesJoinedAndOutcomes) {
  EXPECT_EQ(kv::JoinNames({}), "");
  EXPECT_EQ(kv::JoinNames({"A"}), "A");
  EXPECT_EQ(kv::JoinNames({"A", "B"}), "A and B");
  EXPECT_EQ(kv::JoinNames({"A", "B", "C"}), "A, B and C");
  const auto outcome = [](std::vector<std::string> names, std::vector<int> pcs) {
    kv::TMatchResult r;
    r.Done = true;
    r.LivePCs = pcs;
    r.Points = kv::MatchPoints(pcs);
    return kv::OutcomeWords(names, r);
  };
  EXPECT_EQ(outcome({"a", "b"}, {0, 2}), "b wins (points 0 : 3)");
  EXPECT_EQ(outcome({"a", "b"}, {1, 2}), "tie (points 1 : 1)");
  EXPECT_EQ(outcome({"a", "b"}, {0, 0}), "nobody alive (points 0 : 0)");
  EXPECT_EQ(outcome({"a", "b", "c"}, {1, 0, 4}), "alive: a, c (points 4 : 0 : 4)");
  EXPECT_EQ(outcome({"a", "b", "c"}, {0, 0, 4}), "c wins (points 0 : 0 : 8)");
  EXPECT_EQ(outcome({"a", "b", "c", "d"}, {1, 1, 1, 0}), "alive: a, b, c (points 5 : 5 : 5 : 0)");
  const std::vector<std::string> three{"a", "b", "c"};
  EXPECT_EQ(kv::LivePCWords(three, std::vector<int>{1, 0, 12}), "a: 1 live PC, b: 0 live PCs, c: 12 live PCs");
}

// The command that replays a match: its positions, rounds, the options
// that are not the defaults and the images as the shell reads them.
TEST(Words, RunCommandQuotesWhatTheShellWouldSplit) {
  const std::vector<int32_t> positions{5, 40005, 79999};
  EXPECT_EQ(kv::RunCommand(positions, 12, kv::TMatchOptions{}, std::vector<std::string>{"a.kvp", "b/c.kvp", "d"}),
            "kravlon-run --at 5,40005,79999 --rounds 12 a.kvp b/c.kvp d");
  EXPECT_EQ(kv::RunCommand(std::vector<int32_t>{0, 1}, 0, kv::TMatchOptions{true, false, 255},
                           std::vector<std::string>{"my prog.kvp", "it's.kvp"}),
            "kravlon-run --at 0,1 --rounds 0 --dub --no-exe --limit 255 'my prog.kvp' 'it'\\''s.kvp'");
  EXPECT_EQ(kv::ShellArgument(""), "''");
  EXPECT_EQ(kv::ShellArgument("$HOME;rm"), "'$HOME;rm'");
}

TEST(Words, SameNamesAreToldApartByPathThenNumber) {
  std::vector<std::string> taken;
  EXPECT_EQ(kv::UniqueName("x", "a/x.kvp", taken), "x");
  EXPECT_EQ(kv::UniqueName("x", "b/x.kvp", taken), "b/x.kvp");
  EXPECT_EQ(kv::UniqueName("x", "b/x.kvp", taken), "b/x.kvp (2)");
  EXPECT_EQ(kv::UniqueName("x", "b/x.kvp", taken), "b/x.kvp (3)");
  // Shown alike once escaped: a tab and its escaped form are one name on screen.
  EXPECT_EQ(kv::UniqueName("t\\tx", "c/t\\tx.kvp", taken), "t\\tx");
  EXPECT_EQ(kv::UniqueName("t\tx", "d/t\tx.kvp", taken), "d/t\tx.kvp");
}

// The mode's key words are in every journal written: they never change.
TEST(Words, ModeKeysArePinned) {
  EXPECT_STREQ(kv::ModeNames(TTourMode::RoundRobin).Key, "round robin");
  EXPECT_STREQ(kv::ModeNames(TTourMode::Benchmark).Key, "benchmark");
  EXPECT_STREQ(kv::ModeNames(TTourMode::FreeForAll).Key, "free-for-all");
}

TEST(Standings, BestMatchPointsAndMatrixColumns) {
  kv::TTournament t = Named(4, 2);
  EXPECT_EQ(kv::BestMatchPoints(t), 3);
  EXPECT_EQ(kv::MatrixColumns(t), (std::vector<int>{0, 1, 2, 3}));
  t.Mode = TTourMode::Benchmark;
  EXPECT_EQ(kv::BestMatchPoints(t), 3);
  EXPECT_EQ(kv::MatrixColumns(t), (std::vector<int>{4, 5}));
  t.Mode = TTourMode::FreeForAll;
  EXPECT_EQ(kv::BestMatchPoints(t), 15);
  EXPECT_EQ(kv::MatrixColumns(t), (std::vector<int>{0, 1, 2, 3}));
}

struct TLineCase {
  const char* Name;
  const char* Field;
  nlohmann::json Value;
};
void PrintTo(const TLineCase& c, std::ostream* os) { *os << c.Name; }

class MatchLine : public testing::TestWithParam<TLineCase> {};

// A match read back must be the match of its id in this plan, in every field.
TEST_P(MatchLine, IsRefusedWhenAFieldDisagreesWithThePlan) {
  kv::TTournament t = Named(3);
  t.MatchesPerPairing = 4;
  t.MaxRounds = 100;
  t.Seed = 9;
  const kv::TPlan plan(t);
  kv::TMatchResult result;
  result.Rounds = 50;
  result.LivePCs = {1, 0};
  nlohmann::json line = kv::MatchJson(plan[5], result);
  uint32_t id = 0;
  kv::TMatchResult read;
  ASSERT_TRUE(kv::MatchFromJson(line, plan, t.MaxRounds, id, read));
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(read.LivePCs, result.LivePCs);
  EXPECT_EQ(read.Points, (std::vector<double>{3, 0}));
  line[GetParam().Field] = GetParam().Value;
  EXPECT_FALSE(kv::MatchFromJson(line, plan, t.MaxRounds, id, read));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MatchLine,
    testing::Values(TLineCase{"IdBeyondThePlan", "id", 12}, TLineCase{"OtherPairing", "pairing", 0},
                    TLineCase{"OtherIndex", "index", 2}, TLineCase{"OtherStart", "start", 12345},
                    TLineCase{"OtherPositions", "positions", {1, 2}}, TLineCase{"OnePosition", "positions", {1}},
                    TLineCase{"NoPositions", "positions", nullptr},
                    TLineCase{"RoundsBeyondTheCap", "rounds", 101}, TLineCase{"ThreePlayers", "pcs", {1, 0, 0}},
                    TLineCase{"TooManyPCs", "pcs", {101, 0}}, TLineCase{"NegativePCs", "pcs", {-1, 0}},
                    TLineCase{"TextForANumber", "rounds", "50"}),
    [](const testing::TestParamInfo<TLineCase>& info) { return info.param.Name; });

TEST(Record, ATournamentCrossesToAnotherProcessWhole) {
  kv::TTournament t = Named(2, 1);
  t.Programs[1].Cells = Crawler;
  t.Mode = TTourMode::Benchmark;
  t.MatchesPerPairing = 7;
  t.MaxRounds = 1234;
  t.Options = {true, false, 3};
  t.Seed = 18446744073709551615ull;
  const kv::TTournament back = kv::TournamentFromBytes(kv::TournamentBytes(t));
  EXPECT_EQ(kv::TournamentKey(back), kv::TournamentKey(t));
  EXPECT_EQ(back.Programs[1].Cells, Crawler);
  EXPECT_EQ(back.Mode, TTourMode::Benchmark);
}

// A journal's text as a run left it, from three whole lines: the header
// and two finished matches of a small plan.
struct TJournalCase {
  const char* Name;
  std::function<std::string(std::vector<std::string>& lines)> Text;
  const char* Error;  // a part of the refusal; "" when the journal is taken
  size_t KeptLines;   // whole lines kept; any bytes after them are cut off
  bool NeedsHeader;
  uint64_t Resumed;
};
void PrintTo(const TJournalCase& c, std::ostream* os) { *os << c.Name; }

class JournalText : public testing::TestWithParam<TJournalCase> {
 protected:
  static kv::TTournament Small() {
    kv::TTournament t = Named(3);
    t.MatchesPerPairing = 2;
    t.MaxRounds = 100;
    t.Seed = 4242;
    return t;
  }
};

// Replaces the value of field (a number) in a JSON line by value.
std::string WithField(const std::string& line, const std::string& field, const nlohmann::json& value) {
  nlohmann::json j = nlohmann::json::parse(line);
  j[field] = value;
  return j.dump() + "\n";
}

TEST_P(JournalText, IsReadAsARunLeftIt) {
  const kv::TTournament t = Small();
  const kv::TPlan plan(t);
  kv::TMatchResult first, second;
  first.Rounds = 100;
  first.LivePCs = {1, 1};
  second.Rounds = 7;
  second.LivePCs = {0, 2};
  std::vector<std::string> lines{kv::JournalHeaderLine(t), kv::JournalMatchLine(plan[1], first),
                                 kv::JournalMatchLine(plan[4], second)};
  const std::string text = GetParam().Text(lines);
  kv::TResults results(plan);
  const kv::TJournalRead read = kv::ReadJournal(text, "j.log", t, plan, results);
  if (*GetParam().Error) {
    EXPECT_NE(read.Error.find(GetParam().Error), std::string::npos) << read.Error;
    return;
  }
  ASSERT_EQ(read.Error, "");
  size_t keep = 0;
  for (size_t k = 0; k < GetParam().KeptLines; ++k) keep += lines[k].size();
  EXPECT_EQ(read.Keep, keep);
  EXPECT_EQ(read.NeedsHeader, GetParam().NeedsHeader);
  EXPECT_EQ(read.Resumed, GetParam().Resumed);
  EXPECT_EQ(results.DoneCount(), GetParam().Resumed);
  if (GetParam().Resumed == 2) {
    EXPECT_EQ(results[1].LivePCs, first.LivePCs);
    EXPECT_EQ(results[4].Rounds, 7u);
    EXPECT_EQ(results[4].Points, (std::vector<double>{0, 3}));
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalText,
    testing::Values(
        TJournalCase{"Empty", [](auto&) { return std::string(); }, "", 0, true, 0},
        TJournalCase{"Whole", [](auto& l) { return Joined(l); }, "", 3, false, 2},
        TJournalCase{"TornLastLine", [](auto& l) { return l[0] + l[1] + l[2].substr(0, 10); }, "", 2, false, 1},
        TJournalCase{"TornLastNewlineOnly", [](auto& l) { return l[0] + l[1] + l[2].substr(0, l[2].size() - 1); },
                     "", 2, false, 1},
        TJournalCase{"TornHeader", [](auto& l) { return l[0].substr(0, 30); }, "", 0, true, 0},
        // The digits of a torn seed cannot be checked: a run without --seed
        // has not read them.
        TJournalCase{"TornHeaderWithinOtherSeedDigits",
                     [](auto& l) {
                       const size_t seed = l[0].find("4242");
                       return l[0].substr(0, seed) + "42";
                     },
                     "", 0, true, 0},
        TJournalCase{"TornHeaderPastOtherSeed",
                     [](auto& l) {
                       std::string h = l[0];
                       h.replace(h.find("4242"), 4, "77");
                       return h.substr(0, h.size() - 3);
                     },
                     "", 0, true, 0},
        TJournalCase{"ForeignTextWithoutNewline", [](auto&) { return std::string("hello"); },
                     "\"j.log\" is not a kravlon-tournament journal", 0, false, 0},
        TJournalCase{"ForeignFirstLine", [](auto& l) { return "{\"seed\":1}\n" + l[1]; },
                     "\"j.log\" is not a kravlon-tournament journal", 0, false, 0},
        TJournalCase{"OtherVersion", [](auto& l) { return WithField(l[0], "version", 3); },
                     "is a journal of another version", 0, false, 0},
        // Before the random placement: no placement in the key, no
        // positions in the lines.
        TJournalCase{"OlderVersion",
                     [](auto& l) {
                       nlohmann::json header = nlohmann::json::parse(l[0]);
                       header.erase("placement");
                       header.erase("min_gap");
                       header["version"] = 1;
                       nlohmann::json line = nlohmann::json::parse(l[1]);
                       line.erase("positions");
                       return header.dump() + "\n" + line.dump() + "\n";
                     },
                     "the journal \"j.log\" was written by an older kravlon-tournament, before matches placed their "
                     "programs at random",
                     0, false, 0},
        TJournalCase{"OtherPlacement", [](auto& l) { return WithField(l[0], "placement", "equal"); },
                     "(--placement differs)", 0, false, 0},
        TJournalCase{"OtherMinGap", [](auto& l) { return WithField(l[0], "min_gap", 7); }, "(--min-gap differs)", 0,
                     false, 0},
        TJournalCase{"LineWithOtherPositions",
                     [](auto& l) { return l[0] + l[1] + WithField(l[2], "positions", {1, 2}); },
                     "\"j.log\" is damaged at line 3, refused", 0, false, 0},
        TJournalCase{"OtherSeed", [](auto& l) { return WithField(l[0], "seed", 1) + l[1]; },
                     "was written for another tournament (the seed differs), refused", 0, false, 0},
        TJournalCase{"OtherRoundCap", [](auto& l) { return WithField(l[0], "max_rounds", 5); },
                     "(the round cap differs)", 0, false, 0},
        TJournalCase{"LineWithOtherStart", [](auto& l) { return l[0] + l[1] + WithField(l[2], "start", 1); },
                     "\"j.log\" is damaged at line 3, refused", 0, false, 0},
        TJournalCase{"LineWithOtherPairing", [](auto& l) { return l[0] + WithField(l[1], "pairing", 2) + l[2]; },
                     "is damaged at line 2", 0, false, 0},
        TJournalCase{"LineWithOtherIndex", [](auto& l) { return l[0] + WithField(l[1], "index", 0) + l[2]; },
                     "is damaged at line 2", 0, false, 0},
        TJournalCase{"LineNotJson", [](auto& l) { return l[0] + l[1] + "{\"id\":\n" + l[2]; },
                     "is damaged at line 3", 0, false, 0}),
    [](const testing::TestParamInfo<TJournalCase>& info) { return info.param.Name; });

// A run may resume with the same match twice in its journal (appended once
// more after a crash): it counts once.
TEST(Journal, AMatchTwiceCountsOnceAndTheSeedIsReadFromTheHeader) {
  kv::TTournament t = Named(2);
  t.Seed = 18446744073709551615ull;
  const kv::TPlan plan(t);
  kv::TMatchResult r;
  r.Rounds = 3;
  r.LivePCs = {0, 1};
  const std::string header = kv::JournalHeaderLine(t);
  const std::string text = header + kv::JournalMatchLine(plan[0], r) + kv::JournalMatchLine(plan[0], r);
  kv::TResults results(plan);
  EXPECT_EQ(kv::ReadJournal(text, "j", t, plan, results).Resumed, 1u);

  EXPECT_EQ(kv::JournalSeed(text, "j").Seed, t.Seed);
  EXPECT_EQ(kv::JournalSeed(header.substr(0, 40), "j").Seed, std::nullopt);
  EXPECT_EQ(kv::JournalSeed(header.substr(0, 40), "j").Error, "");
  EXPECT_EQ(kv::JournalSeed("[1]\n", "j").Error, "\"j\" is not a kravlon-tournament journal");
}

// The form a finished match travels in between processes is read back with
// every check of the journal's lines.
TEST(Record, AMatchCrossesToAnotherProcessAndGarbleIsRefused) {
  kv::TTournament t = Named(3);
  t.MaxRounds = 100;
  const kv::TPlan plan(t);
  kv::TMatchResult result;
  result.Rounds = 99;
  result.LivePCs = {2, 0};
  const std::vector<uint8_t> bytes = kv::MatchBytes(plan[7], result);
  uint32_t id = 0;
  kv::TMatchResult back;
  ASSERT_TRUE(kv::MatchFromBytes(bytes, plan, t.MaxRounds, id, back));
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(back.Rounds, 99u);
  EXPECT_EQ(back.LivePCs, result.LivePCs);
  EXPECT_FALSE(kv::MatchFromBytes({bytes.begin(), bytes.end() - 1}, plan, t.MaxRounds, id, back));
  EXPECT_FALSE(kv::MatchFromBytes({}, plan, t.MaxRounds, id, back));
  EXPECT_FALSE(kv::MatchFromBytes(bytes, plan, 98, id, back));
  kv::TTournament reseeded = t;
  reseeded.Seed = t.Seed + 1;
  EXPECT_FALSE(kv::MatchFromBytes(kv::MatchBytes(kv::TPlan(reseeded)[7], result), plan, t.MaxRounds, id, back));
  // The same start with other gaps is another match.
  kv::TTournament wider = t;
  wider.MinGap = t.MinGap + 1;
  const kv::TMatchRecord other = kv::TPlan(wider)[7];
  ASSERT_EQ(other.Start, plan[7].Start);
  ASSERT_NE(other.Positions, plan[7].Positions);
  EXPECT_FALSE(kv::MatchFromBytes(kv::MatchBytes(other, result), plan, t.MaxRounds, id, back));
}

TEST(Share, ChunksHandOutEveryUndoneMatchOnceAndShrinkTowardsTheEnd) {
  kv::TTournament t = Named(2);
  t.MatchesPerPairing = 40;
  const kv::TPlan plan(t);
  kv::TResults results(plan);
  results.Set(1, 0, std::vector<int>{1, 1});
  results.Set(2, 0, std::vector<int>{1, 1});
  kv::TMatchPool pool(results);
  std::vector<uint32_t> first = pool.Chunk(100, 2);
  EXPECT_EQ(first, (std::vector<uint32_t>{0, 3, 4, 5, 6, 7, 8, 9, 10, 11}));  // a quarter of what is left
  std::vector<uint32_t> all = first;
  for (const auto& [wanted, size] : {std::pair{3, 3u}, std::pair{0, 1u}}) {  // no more than asked, at least one
    const std::vector<uint32_t> chunk = pool.Chunk(wanted, 2);
    EXPECT_EQ(chunk.size(), size);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  size_t last = first.size();
  for (std::vector<uint32_t> chunk = pool.Chunk(100, 2); !chunk.empty(); chunk = pool.Chunk(100, 2)) {
    EXPECT_LE(chunk.size(), last);
    last = chunk.size();
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(last, 1u);
  const std::set<uint32_t> once(all.begin(), all.end());
  EXPECT_EQ(once.size(), all.size());
  EXPECT_EQ(all.size() + 2, plan.size());
  EXPECT_FALSE(once.count(1) || once.count(2));
  EXPECT_EQ(pool.Take(), std::nullopt);

  kv::TTournament big = Named(2);
  big.MatchesPerPairing = 100000;
  const kv::TPlan bigPlan(big);
  kv::TResults bigResults(bigPlan);
  EXPECT_EQ(kv::TMatchPool(bigResults).Chunk(1000000, 2).size(), kv::MaxChunk);
}

// Another process's part in the lost-process rules: a message at a time
// (ms after the start; -1 as the process: the run stops then; AskAll: a
// roll call then).
constexpr int AskAll = -2;
struct TWatchEvent {
  int Ms;
  int Process;
  kv::TProcessWatch::TSays Says = kv::TProcessWatch::TSays::Other;
};
struct TWatchCase {
  const char* Name;
  std::vector<TWatchEvent> Events;
  int JudgeMs;
  bool LocalDone, AllDone;
  bool Over;
  const char* Failure;
};
void PrintTo(const TWatchCase& c, std::ostream* os) { *os << c.Name; }

class ProcessWatch : public testing::TestWithParam<TWatchCase> {};

TEST_P(ProcessWatch, TellsTheLostFromTheLiving) {
  using TClock = kv::TProcessWatch::TClock;
  const TClock::time_point start = TClock::now();
  const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
  kv::TProcessWatch watch(3, start);
  for (const TWatchEvent& e : GetParam().Events) {
    if (e.Process == AskAll)
      watch.Ask(at(e.Ms));
    else if (e.Process < 0)
      watch.Stop(at(e.Ms));
    else
      watch.Heard(e.Process, e.Says, at(e.Ms));
  }
  const kv::TProcessWatch::TVerdict verdict = watch.Judge(at(GetParam().JudgeMs), GetParam().LocalDone, GetParam().AllDone);
  EXPECT_EQ(verdict.Over, GetParam().Over);
  EXPECT_EQ(verdict.Failure, GetParam().Failure);
}

constexpr auto Alive = kv::TProcessWatch::TSays::Alive;
constexpr auto Bye = kv::TProcessWatch::TSays::Bye;
constexpr auto Other = kv::TProcessWatch::TSays::Other;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessWatch,
    testing::Values(
        TWatchCase{"HeardRecently", {{29000, 1}, {29000, 2}}, 31000, false, false, false, ""},
        TWatchCase{"SilentTooLong", {{0, 1}, {29000, 2}}, 31000, false, false, true,
                   "process 1 was lost before its matches were done"},
        TWatchCase{"AllLeftWhenDone", {{5, 1, Bye}, {6, 2, Bye}}, 10, true, true, true, ""},
        TWatchCase{"AllLeftBeforeDone", {{5, 1, Bye}, {6, 2, Bye}}, 10, true, false, true,
                   "a process left before its matches were done"},
        TWatchCase{"StopAnsweredByAll", {{0, -1}, {1, 1, Alive}, {2, 2, Bye}}, 100, true, false, false, ""},
        TWatchCase{"StopUnansweredInTime", {{0, -1}, {1, 1, Alive}}, 5, false, false, true,
                   "process 2 was lost before its matches were done"},
        TWatchCase{"AResultDoesNotAnswerAStop", {{0, -1}, {1, 1, Other}, {1, 2, Other}}, 5, false, false, true,
                   "processes 1 and 2 were lost before their matches were done"},
        TWatchCase{"NoByeInTime", {{0, -1}, {1, 1, Alive}, {1, 2, Alive}, {3, 1, Bye}}, 600, true, false, true,
                   "process 2 was lost before its matches were done"},
        TWatchCase{"StoppedWithEverythingDone", {{0, -1}, {1, 1, Alive}}, 600, true, true, true, ""},
        TWatchCase{"RollCallAnsweredByAll", {{0, AskAll}, {3, 1, Alive}, {200, 2, Other}}, 1000, false, false, false, ""},
        TWatchCase{"RollCallNotYetDue", {{0, AskAll}, {3, 1, Alive}}, 300, false, false, false, ""},
        TWatchCase{"RollCallUnanswered", {{0, 2, Other}, {5, AskAll}, {6, 1, Alive}}, 400, false, false, true,
                   "process 2 was lost before its matches were done"},
        TWatchCase{"RollCallAfterABye", {{1, 2, Bye}, {5, AskAll}, {6, 1, Alive}}, 400, false, false, false, ""}),
    [](const testing::TestParamInfo<TWatchCase>& info) { return info.param.Name; });

}  // namespace

// The evolver library: variation over whole instructions, duplicates,
// early exit, fitness that replays as a tournament of the run's placement,
// determinism across threads, the state and resuming from it (a state of
// an older version too), the run of generations, islands, room in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "evolve.h"
#include "evolvejson.h"
#include "opcells.h"
#include "opcodes.h"
#include "tournament.h"

namespace {

using kv::Op;
using kvtest::C;

// Seed programs of these cells, named seed1, seed2, ...
std::vector<kv::TTourProgram> Seeds(const std::vector<std::vector<int32_t>>& cells) {
  std::vector<kv::TTourProgram> seeds;
  for (const std::vector<int32_t>& c : cells) seeds.push_back({"seed" + std::to_string(seeds.size() + 1), c});
  return seeds;
}

// Benchmarks of fixed fate: a sitter lives for ever, a stall dies of
// illegal instructions, a crawler copies itself forward with DUB.
std::vector<kv::TTourProgram> Benchmarks() {
  return {{"sit", {C(Op::JMP), 0}}, {"stall", {0}}, {"crawl", {C(Op::DUB), 0, 3}}};
}

kv::TEvolveSettings Small(uint64_t seed = 7) {
  kv::TEvolveSettings s;
  s.Population = 12;
  s.MaxLength = 20;
  s.Matches = 2;
  s.Elite = 2;
  s.MaxRounds = 300;
  s.Options.Dub = true;
  s.Seed = seed;
  s.Threads = 1;
  return s;
}

// Whether cells are whole instructions only, each an opcode followed by
// its operands, the last one ending at the last cell.
bool WholeInstructions(const std::vector<int32_t>& cells) {
  size_t i = 0;
  while (i < cells.size()) {
    const int length = kv::OpLength(cells[i]);
    if (length == 0) return false;
    i += static_cast<size_t>(length);
  }
  return i == cells.size();
}

void Steps(kv::TEvolver& e, int steps) {
  for (int k = 0; k < steps; ++k) ASSERT_TRUE(e.Step());
}

struct TVariationCase {
  const char* Name;
  const char* Only;  // the one rate above 0 ("" keeps the defaults)
  uint32_t MaxLength;
};
void PrintTo(const TVariationCase& c, std::ostream* os) { *os << c.Name; }

class Variation : public testing::TestWithParam<TVariationCase> {};

// Every variation, alone and together, keeps programs whole instructions
// of 1..MaxLength cells, and the population free of exact copies.
TEST_P(Variation, KeepsWholeInstructionsLengthsAndNoCopies) {
  kv::TEvolveSettings s = Small(11);
  s.MaxLength = GetParam().MaxLength;
  if (*GetParam().Only) {
    for (std::string_view name : kv::RateNames()) ASSERT_TRUE(kv::SetRate(s.Rates, name, 0));
    ASSERT_TRUE(kv::SetRate(s.Rates, GetParam().Only, 1));
    if (std::string_view(GetParam().Only) == "crossover") kv::SetRate(s.Rates, "operand", 0.3);
  }
  kv::TEvolver e(s, Benchmarks());
  ASSERT_TRUE(e.Check().Ok) << e.Check().Message;
  std::set<std::string> variations;
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(e.Step());
    std::set<uint64_t> hashes;
    for (const kv::TIndividual& i : e.Population()) {
      EXPECT_GE(i.Cells.size(), 1u);
      EXPECT_LE(i.Cells.size(), s.MaxLength);
      EXPECT_TRUE(WholeInstructions(i.Cells));
      EXPECT_EQ(i.Hash, kv::CellsHash(i.Cells));
      // One cell leaves too few distinct programs (NOP alone) to refuse copies.
      if (s.MaxLength > 1) EXPECT_TRUE(hashes.insert(i.Hash).second) << "a copy in the population";
      variations.insert(i.Lineage.Variation);
    }
  }
  if (*GetParam().Only && GetParam().MaxLength > 3) {
    bool seen = false;
    for (const std::string& v : variations) seen = seen || v.find(GetParam().Only) != std::string::npos;
    EXPECT_TRUE(seen) << "no child was made by " << GetParam().Only;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Variation,
                         testing::Values(TVariationCase{"AllDefaults", "", 20}, TVariationCase{"OneCell", "", 1},
                                         TVariationCase{"ThreeCells", "", 3}, TVariationCase{"Opcode", "opcode", 12},
                                         TVariationCase{"Operand", "operand", 12},
                                         TVariationCase{"Insert", "insert", 12}, TVariationCase{"Delete", "delete", 12},
                                         TVariationCase{"Duplicate", "duplicate", 12},
                                         TVariationCase{"Swap", "swap", 12},
                                         TVariationCase{"Crossover", "crossover", 12}),
                         [](const testing::TestParamInfo<TVariationCase>& info) { return info.param.Name; });

TEST(Evolve, SeedProgramsStartThePopulationOnceEachAndAreCutToTheMaximumLength) {
  kv::TEvolveSettings s = Small();
  s.MaxLength = 4;
  const std::vector<int32_t> sit{C(Op::JMP), 0};
  const std::vector<int32_t> longer{C(Op::JMP), 0, C(Op::DUB), 0, 3};  // cut to JMP 0
  kv::TEvolver e(s, Benchmarks(), Seeds({sit, sit, longer}));
  ASSERT_TRUE(e.Step());
  int seeded = 0;
  for (const kv::TIndividual& i : e.Population())
    if (i.Lineage.Variation == "seeded") {
      ++seeded;
      EXPECT_EQ(i.Cells, sit);
    }
  EXPECT_EQ(seeded, 1);
  EXPECT_EQ(e.Population().size(), s.Population);
}

// A complete fitness is what kravlon-tournament --against gives the program
// with the recorded seed and the run's placement (the Room cases below
// show the least gap reaching the fitness tournament too).
TEST(Evolve, ACompleteFitnessReplaysAsATournamentOfTheRunsPlacement) {
  struct TCase {
    kv::TPlacement Placement;
    int32_t MinGap;
    uint32_t PerBenchmark;  // matches played against each benchmark program
  };
  for (const TCase& c : {TCase{kv::TPlacement::Random, 100, 3}, TCase{kv::TPlacement::Random, 30000, 3},
                         TCase{kv::TPlacement::Equal, 100, 2}}) {
    kv::TEvolveSettings s = Small(3);
    s.Matches = 3;
    s.Placement = c.Placement;
    s.MinGap = c.MinGap;
    kv::TEvolver e(s, Benchmarks(), Seeds({{C(Op::JMP), 0}, {C(Op::DUB), 0, 3}}));
    Steps(e, 3);
    ASSERT_FALSE(e.Hall().empty());
    for (const kv::TIndividual& i : e.Hall()) {
      ASSERT_TRUE(i.Fitness.Complete);
      kv::TTournament t;
      t.Programs = {{"champion", i.Cells}};
      t.Benchmarks = Benchmarks();
      t.Mode = kv::TTourMode::Benchmark;
      t.MatchesPerPairing = s.Matches;
      t.MaxRounds = s.MaxRounds;
      t.Options = s.Options;
      t.Placement = c.Placement;
      t.MinGap = c.MinGap;
      t.Seed = i.Fitness.Seed;
      const kv::TPlan plan(t);
      kv::TResults results(plan);
      ASSERT_TRUE(kv::RunTournament(t, plan, results));
      const kv::TStandings standings = kv::ComputeStandings(t, plan, results);
      EXPECT_EQ(i.Fitness.PointsPerMatch, standings.Table[0].PointsPerMatch);
      EXPECT_EQ(i.Fitness.Ci95, standings.Table[0].Ci95);
      EXPECT_EQ(i.Fitness.Planned, c.PerBenchmark * Benchmarks().size());
    }
  }
}

// Programs that cannot reach the median stop early: their fitness is a
// lower bound of the full one; the others are played in full.
TEST(Evolve, EarlyExitGivesALowerBoundAndOnlyBelowTheMedian) {
  kv::TEvolveSettings s = Small(5);
  s.Matches = 6;
  s.Population = 16;
  kv::TEvolver e(s, Benchmarks(), Seeds({{C(Op::JMP), 0}, {C(Op::DUB), 0, 3}, {C(Op::NOP), C(Op::JMP), -1}}));
  ASSERT_TRUE(e.Step());
  int early = 0;
  for (int k = 0; k < 6; ++k) {
    std::vector<double> values;
    for (const kv::TIndividual& i : e.Population()) values.push_back(i.Fitness.PointsPerMatch);
    std::sort(values.begin(), values.end());
    const double median = (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    const uint32_t before = e.Generation();
    ASSERT_TRUE(e.Step());
    for (const kv::TIndividual& i : e.Population()) {
      if (i.Lineage.Generation != before + 1) continue;
      const kv::TFitness full = kv::EvaluateProgram(s, Benchmarks(), i.Cells, i.Fitness.Seed);
      ASSERT_TRUE(full.Complete);
      if (i.Fitness.Complete) {
        EXPECT_EQ(i.Fitness.PointsPerMatch, full.PointsPerMatch);
        continue;
      }
      ++early;
      EXPECT_LT(i.Fitness.Played, i.Fitness.Planned);
      EXPECT_LE(i.Fitness.PointsPerMatch, full.PointsPerMatch);
      EXPECT_LT(full.PointsPerMatch, median) << "stopped although it would have reached the median";
    }
  }
  EXPECT_GT(early, 0) << "no program was stopped early";

  s.EarlyExit = false;
  kv::TEvolver all(s, Benchmarks(), Seeds({{C(Op::JMP), 0}}));
  Steps(all, 3);
  for (const kv::TIndividual& i : all.Population()) EXPECT_TRUE(i.Fitness.Complete);
}

}  // namespace

// GoogleTest finds a row's printer beside its type: a row of Threads prints
// the selection's name, not its bytes.
namespace kv {
void PrintTo(TSelection selection, std::ostream* os) {
  *os << (selection == TSelection::Generations ? "Generations" : "SteadyState");
}
}  // namespace kv

namespace {

class Threads : public testing::TestWithParam<kv::TSelection> {};

// The run is the same on 1, 2 or 5 threads: every state after every step.
TEST_P(Threads, DoNotChangeTheRun) {
  std::vector<std::string> runs;
  for (unsigned threads : {1u, 2u, 5u}) {
    kv::TEvolveSettings s = Small(21);
    s.Selection = GetParam();
    s.Threads = threads;
    kv::TEvolver e(s, Benchmarks(), Seeds({{C(Op::JMP), 0}}));
    std::string states;
    for (int k = 0; k < 5; ++k) {
      ASSERT_TRUE(e.Step());
      states += e.SaveState();
    }
    runs.push_back(states);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

INSTANTIATE_TEST_SUITE_P(Table, Threads, testing::Values(kv::TSelection::Generations, kv::TSelection::SteadyState),
                         [](const testing::TestParamInfo<kv::TSelection>& info) {
                           return info.param == kv::TSelection::Generations ? "Generations" : "SteadyState";
                         });

TEST(Evolve, SteadyStateKeepsThePopulationAndNeverLosesItsBest) {
  kv::TEvolveSettings s = Small(8);
  s.Selection = kv::TSelection::SteadyState;
  s.Batch = 3;
  kv::TEvolver e(s, Benchmarks(), Seeds({{C(Op::JMP), 0}}));
  double best = -1;
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(e.Step());
    EXPECT_EQ(e.Population().size(), s.Population);
    EXPECT_GE(e.Population().front().Fitness.PointsPerMatch, best);
    best = e.Population().front().Fitness.PointsPerMatch;
  }
  EXPECT_EQ(e.History().back().Evaluations, s.Population + 5u * s.Batch);
}

TEST(Evolve, ResumingFromASavedStateGoesOnAsTheUninterruptedRun) {
  const kv::TEvolveSettings s = Small(13);
  kv::TEvolver whole(s, Benchmarks());
  Steps(whole, 6);

  kv::TEvolver first(s, Benchmarks());
  Steps(first, 3);
  const std::string saved = first.SaveState();
  kv::TEvolveSettings other = s;
  other.Threads = 4;  // threads do not belong to the run
  kv::TEvolver resumed(other, Benchmarks());
  ASSERT_TRUE(resumed.LoadState(saved).Ok) << resumed.LoadState(saved).Message;
  EXPECT_EQ(resumed.SaveState(), saved);
  Steps(resumed, 3);
  EXPECT_EQ(resumed.SaveState(), whole.SaveState());
  EXPECT_EQ(resumed.Champion().Cells, whole.Champion().Cells);
}

TEST(Evolve, ACancelledStepChangesNothing) {
  const kv::TEvolveSettings s = Small(17);
  kv::TEvolver e(s, Benchmarks());
  Steps(e, 2);
  const std::string before = e.SaveState();
  std::atomic<bool> cancel{true};
  kv::TStepControl control;
  control.Cancel = &cancel;
  EXPECT_FALSE(e.Step(control));
  EXPECT_EQ(e.SaveState(), before);
  // And the run goes on as one never cancelled.
  kv::TEvolver straight(s, Benchmarks());
  Steps(straight, 3);
  ASSERT_TRUE(e.Step());
  EXPECT_EQ(e.SaveState(), straight.SaveState());
}

struct TRefusalCase {
  const char* Name;
  std::string (*Make)(const std::string& good);
  const char* Message;
};
void PrintTo(const TRefusalCase& c, std::ostream* os) { *os << c.Name; }

class Refusal : public testing::TestWithParam<TRefusalCase> {};

std::string SavedOf(const kv::TEvolveSettings& s, std::vector<kv::TTourProgram> benchmarks, int island = 0,
                    int islands = 1) {
  kv::TEvolver e(s, std::move(benchmarks), {}, island, islands);
  e.Step();
  return e.SaveState();
}

// A torn state, or one of another run, is refused and the evolver stays as
// it was.
TEST_P(Refusal, LeavesTheEvolverAsItWas) {
  const kv::TEvolveSettings s = Small(19);
  kv::TEvolver e(s, Benchmarks());
  Steps(e, 2);
  const std::string before = e.SaveState();
  const kv::TResult<> r = e.LoadState(GetParam().Make(before));
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Message.find(GetParam().Message), std::string::npos) << r.Message;
  EXPECT_EQ(e.SaveState(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    testing::Values(
        TRefusalCase{"Empty", [](const std::string&) { return std::string(); }, "torn"},
        TRefusalCase{"CutInHalf", [](const std::string& g) { return g.substr(0, g.size() / 2); }, "torn"},
        TRefusalCase{"Garbage", [](const std::string&) { return std::string("\x01\x02 not json"); }, "torn"},
        TRefusalCase{"OtherFormat", [](const std::string&) { return std::string(R"({"format":"x","version":1})"); },
                     "not a state of kravlon-evolve"},
        TRefusalCase{"EditedBody",
                     [](const std::string& g) {
                       std::string t = g;
                       const size_t at = t.find("\"generation\":");
                       t.insert(at + 13, "9");
                       return t;
                     },
                     "damaged"},
        TRefusalCase{"OtherSeed", [](const std::string&) { return SavedOf(Small(20), Benchmarks()); }, "another run"},
        TRefusalCase{"OtherBenchmarks",
                     [](const std::string&) {
                       std::vector<kv::TTourProgram> b = Benchmarks();
                       b.pop_back();
                       return SavedOf(Small(19), b);
                     },
                     "another run"},
        TRefusalCase{"OtherMatches",
                     [](const std::string&) {
                       kv::TEvolveSettings s = Small(19);
                       s.Matches = 3;
                       return SavedOf(s, Benchmarks());
                     },
                     "another run"},
        TRefusalCase{"AnotherIsland", [](const std::string&) { return SavedOf(Small(19), Benchmarks(), 1, 2); },
                     "another run"}),
    [](const testing::TestParamInfo<TRefusalCase>& info) { return info.param.Name; });

TEST(Evolve, IslandStatesJoinAndSplitAndRefuseAnotherCount) {
  const std::vector<std::string> states{SavedOf(Small(1), Benchmarks(), 0, 2), SavedOf(Small(1), Benchmarks(), 1, 2)};
  const std::string joined = kv::JoinIslandStates(states);
  std::vector<std::string> back;
  ASSERT_TRUE(kv::SplitIslandStates(joined, 2, back).Ok);
  ASSERT_EQ(back.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    kv::TEvolver e(Small(1), Benchmarks(), {}, k, 2);
    ASSERT_TRUE(e.LoadState(back[static_cast<size_t>(k)]).Ok);
    EXPECT_EQ(e.SaveState(), states[static_cast<size_t>(k)]);
  }
  EXPECT_EQ(kv::StateSeed(joined), 1u);
  const kv::TResult<> other = kv::SplitIslandStates(joined, 3, back);
  EXPECT_FALSE(other.Ok);
  EXPECT_NE(other.Message.find("2 islands, not 3"), std::string::npos) << other.Message;
  EXPECT_FALSE(kv::SplitIslandStates(joined.substr(0, 40), 2, back).Ok);
  EXPECT_FALSE(kv::StateSeed("{}").has_value());
}

// Islands in one process: the run is decided by the seed, the settings and
// the number of islands; migrants arrive with their lineage.
TEST(Evolve, IslandsMigrateTheSameWayEveryTime) {
  const auto run = [] {
    kv::TEvolveSettings s = Small(29);
    s.MigrateEvery = 2;
    std::vector<kv::TEvolver> islands;
    for (int k = 0; k < 3; ++k) islands.emplace_back(s, Benchmarks(), std::vector<kv::TTourProgram>{}, k, 3);
    std::vector<kv::TEvolver*> all;
    for (kv::TEvolver& e : islands) all.push_back(&e);
    std::string states;
    for (int g = 0; g < 5; ++g) {
      for (kv::TEvolver* e : all) EXPECT_TRUE(e->Step());
      if (all[0]->MigrationDue()) kv::Migrate(all);
      for (kv::TEvolver* e : all) states += e->SaveState();
    }
    bool foreign = false;
    for (const kv::TIndividual& i : islands[1].Population()) foreign = foreign || (i.Lineage.Id >> 40) == 0;
    EXPECT_TRUE(foreign) << "no program of island 0 reached island 1";
    return states;
  };
  EXPECT_EQ(run(), run());
  kv::TEvolver alone(Small(29), Benchmarks());
  EXPECT_FALSE((alone.Step(), alone.MigrationDue()));
}

TEST(Evolve, RatesAreSetByNameWithinZeroToOne) {
  kv::TVariationRates r;
  EXPECT_TRUE(kv::SetRate(r, "insert", 0.4));
  EXPECT_EQ(kv::GetRate(r, "insert"), 0.4);
  EXPECT_EQ(r.Insert, 0.4);
  EXPECT_FALSE(kv::SetRate(r, "inserts", 0.1));
  EXPECT_FALSE(kv::SetRate(r, "swap", 1.5));
  EXPECT_FALSE(kv::SetRate(r, "swap", -0.1));
  EXPECT_EQ(kv::RateNames().size(), 7u);
  for (std::string_view name : kv::RateNames()) EXPECT_TRUE(kv::SetRate(r, name, 0.5)) << name;
}

struct TSettingsCase {
  const char* Name;
  void (*Change)(kv::TEvolveSettings&);
  const char* Message;
};
void PrintTo(const TSettingsCase& c, std::ostream* os) { *os << c.Name; }
class BadSettings : public testing::TestWithParam<TSettingsCase> {};

TEST_P(BadSettings, AreRefusedAndNoStepRuns) {
  kv::TEvolveSettings s = Small();
  GetParam().Change(s);
  const kv::TResult<> r = kv::CheckSettings(s);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Message.find(GetParam().Message), std::string::npos) << r.Message;
  kv::TEvolver e(s, Benchmarks());
  EXPECT_FALSE(e.Step());
  EXPECT_FALSE(e.Started());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSettings,
    testing::Values(TSettingsCase{"PopulationOfOne", [](kv::TEvolveSettings& s) { s.Population = 1; }, "population"},
                    TSettingsCase{"NoLength", [](kv::TEvolveSettings& s) { s.MaxLength = 0; }, "length"},
                    TSettingsCase{"NoMatches", [](kv::TEvolveSettings& s) { s.Matches = 0; }, "match"},
                    TSettingsCase{"EliteIsEveryone", [](kv::TEvolveSettings& s) { s.Elite = s.Population; }, "elite"},
                    TSettingsCase{"NoMutation",
                                  [](kv::TEvolveSettings& s) {
                                    for (std::string_view n : kv::RateNames()) kv::SetRate(s.Rates, n, 0);
                                  },
                                  "mutation"}),
    [](const testing::TestParamInfo<TSettingsCase>& info) { return info.param.Name; });

struct TRoomCase {
  const char* Name;
  kv::TPlacement Placement;
  int32_t MinGap;
  uint32_t MaxLength;
  std::vector<kv::TTourProgram> Benchmarks;
  std::vector<kv::TTourProgram> Seeds;
  std::vector<std::string> Named;  // what the message names
};
void PrintTo(const TRoomCase& c, std::ostream* os) { *os << c.Name; }
class Room : public testing::TestWithParam<TRoomCase> {};

// A run whose programs cannot all be placed is refused before a match is
// played, the message naming the program or the maximum length that does
// not fit, never the probe the check plays with.
TEST_P(Room, IsRefusedNamingWhatDoesNotFit) {
  kv::TEvolveSettings s = Small();
  s.Placement = GetParam().Placement;
  s.MinGap = GetParam().MinGap;
  s.MaxLength = GetParam().MaxLength;
  kv::TEvolver e(s, GetParam().Benchmarks, GetParam().Seeds);
  const kv::TResult<> r = e.Check();
  EXPECT_FALSE(r.Ok);
  for (const std::string& name : GetParam().Named) EXPECT_NE(r.Message.find(name), std::string::npos) << r.Message;
  EXPECT_EQ(r.Message.find("champion"), std::string::npos) << r.Message;
  EXPECT_FALSE(e.Step());
  EXPECT_FALSE(e.Started());
}

std::vector<kv::TTourProgram> Long(const char* name, size_t cells) {
  return {{name, std::vector<int32_t>(cells, C(Op::NOP))}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, Room,
    testing::Values(
        TRoomCase{"NoBenchmark", kv::TPlacement::Random, 100, 100, {}, {}, {"no benchmark program"}},
        TRoomCase{"BenchmarkFillsTheMemory", kv::TPlacement::Equal, 100, 100, Long("huge", kv::MemSize), {},
                  {"huge", "do not fit"}},
        TRoomCase{"BenchmarkCannotKeepTheGap", kv::TPlacement::Random, 600, 100, Long("wide", 79000), {},
                  {"wide", "600 free cells", "minimum gap"}},
        TRoomCase{"SeedProgramCannotKeepTheGap", kv::TPlacement::Random, 100, 10000, Long("big", 70000),
                  Long("mine", 9900), {"the seed program mine", "big", "minimum gap"}},
        TRoomCase{"MaximumLengthCannotKeepTheGap", kv::TPlacement::Random, 100, 10000, Long("big", 70000),
                  Long("short", 50), {"--max-length 10000", "big"}},
        TRoomCase{"MaximumLengthDoesNotFit", kv::TPlacement::Equal, 100, 10000, Long("big", 75000), {},
                  {"--max-length 10000", "big"}}),
    [](const testing::TestParamInfo<TRoomCase>& info) { return info.param.Name; });

// The settings of the run that wrote data/state-before-placement.json:
// kravlon-evolve before the placement was a setting, with --population 12
// --max-length 8 --matches 2 --max-rounds 300 --dub --seed 4242
// --generations 1 against JMP 0, an illegal cell and DUB 0 3 (Benchmarks()),
// its matches all at equal gaps.
kv::TEvolveSettings OlderRun(kv::TPlacement placement) {
  kv::TEvolveSettings s;
  s.Population = 12;
  s.MaxLength = 8;
  s.Matches = 2;
  s.MaxRounds = 300;
  s.Options.Dub = true;
  s.Seed = 4242;
  s.Threads = 2;
  s.Placement = placement;
  return s;
}

std::string OlderState() {
  std::ifstream in(KV_EVOLVE_DATA "/state-before-placement.json", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What two runs share whatever their clocks: the history without seconds,
// the population and the hall.
// hall false: the history and the population alone, without how the
// programs played (a state of a version before that was measured).
std::string RunOf(const kv::TEvolver& e, bool hall = true) {
  std::string text;
  for (const kv::THistoryRow& r : e.History()) {
    kv::THistoryRow row = r;
    row.Seconds = 0;
    text += kv::HistoryJson(row).dump() + "\n";
  }
  for (const kv::TIndividual& i : e.Population()) {
    nlohmann::json j = kv::IndividualJson(i);
    if (!hall)
      for (const char* key : {"pcs", "reach", "kind"}) j.erase(key);
    text += j.dump() + "\n";
  }
  if (hall)
    for (const kv::TIndividual& i : e.Hall()) text += kv::IndividualJson(i).dump() + "\n";
  return text;
}

// A state of an older version is a run of the equal placement: it resumes
// with it exactly as that run goes on, and is refused with any other.
TEST(Evolve, AStateOfAnOlderVersionResumesWithTheEqualPlacementOnly) {
  const std::string older = OlderState();
  ASSERT_FALSE(older.empty());
  EXPECT_TRUE(kv::OlderState(older));
  std::vector<std::string> states;
  ASSERT_TRUE(kv::SplitIslandStates(older, 1, states).Ok);

  kv::TEvolver random(OlderRun(kv::TPlacement::Random), Benchmarks());
  const kv::TResult<> refused = random.LoadState(states[0]);
  EXPECT_FALSE(refused.Ok);
  EXPECT_NE(refused.Message.find("older version, whose matches all started with equal gaps"), std::string::npos)
      << refused.Message;
  EXPECT_FALSE(random.Started());

  kv::TEvolver resumed(OlderRun(kv::TPlacement::Equal), Benchmarks());
  ASSERT_TRUE(resumed.LoadState(states[0]).Ok) << resumed.LoadState(states[0]).Message;
  EXPECT_EQ(resumed.Generation(), 1u);
  Steps(resumed, 2);
  kv::TEvolver whole(OlderRun(kv::TPlacement::Equal), Benchmarks());
  Steps(whole, 4);
  // Its programs' kinds were never measured, so its hall keeps them as
  // kinds of their own: the history and the population are the run's.
  EXPECT_EQ(RunOf(resumed, false), RunOf(whole, false));
  EXPECT_FALSE(kv::OlderState(kv::JoinIslandStates({whole.SaveState()})));
}

// RunGenerations steps to the last generation, telling the caller after
// each; the caller's failure, a stop or a step that cannot run end it.
TEST(Evolve, RunGenerationsStepsToTheLastGenerationAndEndsWhenTold) {
  const kv::TEvolveSettings s = Small(23);
  kv::TEvolver stepped(s, Benchmarks());
  Steps(stepped, 4);

  kv::TEvolver run(s, Benchmarks());
  std::vector<uint32_t> told;
  kv::TRunControl control;
  control.LastGeneration = 3;
  control.OnGeneration = [&](const kv::TEvolver& e) -> std::optional<kv::TRunOutcome> {
    told.push_back(e.Generation());
    return std::nullopt;
  };
  EXPECT_EQ(kv::RunGenerations(run, control).End, kv::TRunEnd::Finished);
  EXPECT_EQ(told, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(run.SaveState(), stepped.SaveState());

  kv::TEvolver failing(s, Benchmarks());
  control.LastGeneration.reset();
  control.OnGeneration = [](const kv::TEvolver& e) -> std::optional<kv::TRunOutcome> {
    if (e.Generation() < 1) return std::nullopt;
    return kv::TRunOutcome{kv::TRunEnd::Failed, "disk full"};
  };
  const kv::TRunOutcome failed = kv::RunGenerations(failing, control);
  EXPECT_EQ(failed.End, kv::TRunEnd::Failed);
  EXPECT_EQ(failed.Message, "disk full");
  EXPECT_EQ(failing.Generation(), 1u);

  std::atomic<bool> cancel{true};
  control.Step.Cancel = &cancel;
  const std::string before = failing.SaveState();
  EXPECT_EQ(kv::RunGenerations(failing, control).End, kv::TRunEnd::Stopped);
  EXPECT_EQ(failing.SaveState(), before);

  kv::TEvolveSettings bad = s;
  bad.Population = 1;
  kv::TEvolver cannot(bad, Benchmarks());
  control.Step.Cancel = nullptr;
  const kv::TRunOutcome refused = kv::RunGenerations(cannot, control);
  EXPECT_EQ(refused.End, kv::TRunEnd::Failed);
  EXPECT_NE(refused.Message.find("population"), std::string::npos) << refused.Message;
}

// Two islands on two threads meeting as kravlon-evolve's ranks meet: every
// decision taken together, the migrants passed as text. They run as the
// same islands stepped and migrated in one thread.
TEST(Evolve, IslandsOnThreadsRunAsIslandsInOneThread) {
  kv::TEvolveSettings s = Small(31);
  s.MigrateEvery = 2;
  std::vector<kv::TEvolver> alone;
  for (int k = 0; k < 2; ++k) alone.emplace_back(s, Benchmarks(), std::vector<kv::TTourProgram>{}, k, 2);
  std::vector<kv::TEvolver*> pointers{&alone[0], &alone[1]};
  for (int g = 0; g <= 5; ++g) {
    for (kv::TEvolver* e : pointers) ASSERT_TRUE(e->Step());
    if (alone[0].MigrationDue()) kv::Migrate(pointers);
  }

  std::barrier<> meet(2);
  bool votes[2] = {};
  std::string texts[2];
  std::vector<kv::TEvolver> islands;
  for (int k = 0; k < 2; ++k) islands.emplace_back(s, Benchmarks(), std::vector<kv::TTourProgram>{}, k, 2);
  kv::TRunOutcome outcomes[2];
  const auto island = [&](int k) {
    kv::TRunControl control;
    control.LastGeneration = 5;
    control.Islands.AnyOf = [&, k](bool mine) -> std::optional<bool> {
      votes[k] = mine;
      meet.arrive_and_wait();
      const bool any = votes[0] || votes[1];
      meet.arrive_and_wait();
      return any;
    };
    control.Islands.Ring = [&, k](const std::string& mine) -> std::optional<std::string> {
      texts[k] = mine;
      meet.arrive_and_wait();
      std::string previous = texts[1 - k];
      meet.arrive_and_wait();
      return previous;
    };
    outcomes[k] = kv::RunGenerations(islands[static_cast<size_t>(k)], control);
  };
  std::thread other(island, 1);
  island(0);
  other.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(outcomes[k].End, kv::TRunEnd::Finished);
    EXPECT_EQ(islands[size_t(k)].SaveState(), alone[size_t(k)].SaveState()) << "island " << k;
  }
}

struct TIndividualCase {
  const char* Name;
  void (*Spoil)(nlohmann::json& j);
};
void PrintTo(const TIndividualCase& c, std::ostream* os) { *os << c.Name; }
class DamagedIndividual : public testing::TestWithParam<TIndividualCase> {};

// A program is read back only whole: its cells as long as the run allows
// and its hash theirs. The migrants' text is refused when any is not.
TEST_P(DamagedIndividual, IsRefusedInTheStateAndBetweenIslands) {
  kv::TEvolver e(Small(37), Benchmarks());
  ASSERT_TRUE(e.Step());
  const kv::TIndividual& good = *std::max_element(
      e.Population().begin(), e.Population().end(),
      [](const kv::TIndividual& a, const kv::TIndividual& b) { return a.Cells.size() < b.Cells.size(); });
  ASSERT_GT(good.Cells.size(), 1u);
  nlohmann::json j = kv::IndividualJson(good);
  EXPECT_EQ(kv::IndividualJson(kv::IndividualFromJson(j, 20)), j);
  GetParam().Spoil(j);
  EXPECT_ANY_THROW(kv::IndividualFromJson(j, 20));
  std::vector<kv::TIndividual> migrants;
  ASSERT_TRUE(kv::MigrantsFromText(kv::MigrantsText({good}), 20, migrants).Ok);
  ASSERT_EQ(migrants.size(), 1u);
  EXPECT_EQ(migrants[0].Cells, good.Cells);
  const std::string text = kv::MigrantsText({good});
  EXPECT_FALSE(kv::MigrantsFromText(text.substr(0, text.size() / 2), 20, migrants).Ok);
  EXPECT_TRUE(migrants.empty());
  EXPECT_FALSE(kv::MigrantsFromText(text, static_cast<uint32_t>(good.Cells.size() - 1), migrants).Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedIndividual,
    testing::Values(TIndividualCase{"WrongHash", [](nlohmann::json& j) { j["hash"] = j["hash"].get<uint64_t>() + 1; }},
                    TIndividualCase{"TooLong", [](nlohmann::json& j) {
                                      j["cells"] = std::vector<int32_t>(21, 0);
                                      j["hash"] = kv::CellsHash(std::vector<int32_t>(21, 0));
                                    }},
                    TIndividualCase{"NoCells", [](nlohmann::json& j) {
                                      j["cells"] = std::vector<int32_t>{};
                                      j["hash"] = kv::CellsHash({});
                                    }},
                    TIndividualCase{"NoSeed", [](nlohmann::json& j) { j.erase("seed"); }},
                    TIndividualCase{"CellsNotNumbers", [](nlohmann::json& j) { j["cells"] = "JMP 0"; }}),
    [](const testing::TestParamInfo<TIndividualCase>& info) { return info.param.Name; });

// The rate is of the last minute, and says over how long it was measured.
TEST(Evolve, RecentRateIsOfTheLastMinuteAndSaysSo) {
  kv::TRecentRate rate;
  EXPECT_DOUBLE_EQ(rate.Add(10, 50), 5.0);
  EXPECT_EQ(rate.Text(), "5.0 evaluations/s over the last 10 s");
  rate.Add(40, 200);
  // At 100 s the samples at 0 and 10 s are over a minute old; the one at
  // 40 s begins the minute: (800 - 200) / 60.
  EXPECT_DOUBLE_EQ(rate.Add(100, 800), 10.0);
  EXPECT_EQ(rate.Text(), "10.0 evaluations/s over the last minute");
}

TEST(Evolve, GenerationsSinceBetterCountFromTheLastRiseOfTheBest) {
  const auto history = [](std::vector<double> bests) {
    std::vector<kv::THistoryRow> rows;
    for (size_t k = 0; k < bests.size(); ++k) rows.push_back({.Generation = static_cast<uint32_t>(k), .Best = bests[k]});
    return rows;
  };
  EXPECT_EQ(kv::GenerationsSinceBetter({}), 0u);
  EXPECT_EQ(kv::GenerationsSinceBetter(history({0.5})), 0u);
  EXPECT_EQ(kv::GenerationsSinceBetter(history({0.5, 0.5, 0.5})), 2u);
  EXPECT_EQ(kv::GenerationsSinceBetter(history({0.1, 0.7, 0.7, 0.7})), 2u);
  // An equal best is no better; a fall and a climb back to it neither.
  EXPECT_EQ(kv::GenerationsSinceBetter(history({0.1, 0.7, 0.6, 0.7})), 2u);
  EXPECT_EQ(kv::GenerationsSinceBetter(history({0.1, 0.7, 0.6, 0.8})), 0u);
}

struct TKindCase {
  const char* Name;
  std::vector<int32_t> Cells;
  std::string Kind;
};
void PrintTo(const TKindCase& c, std::ostream* os) { *os << c.Name; }
class Kind : public testing::TestWithParam<TKindCase> {};

// How a program plays is measured in its fitness matches: a program that
// stays where it is, one that copies itself forward every round (one PC,
// 3 cells further each round, of the 300 here), and one that splits its PC
// in a loop (many PCs near its start).
TEST_P(Kind, IsMeasuredInTheFitnessMatches) {
  const kv::TFitness f = kv::EvaluateProgram(Small(), Benchmarks(), GetParam().Cells, 99);
  EXPECT_TRUE(f.Measured);
  EXPECT_EQ(kv::KindOf(f), GetParam().Kind) << f.Pcs << " PCs, reach " << f.Reach;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Kind,
    testing::Values(TKindCase{"StaysPut", {C(Op::JMP), 0}, "1 PC, reach under 100 cells"},
                    TKindCase{"CrawlsForward", {C(Op::DUB), 0, 3}, "1 PC, reach 100-2000 cells"},
                    TKindCase{"SplitsInPlace", {C(Op::EXE), 0, C(Op::JMP), -2}, "5+ PCs, reach under 100 cells"}),
    [](const testing::TestParamInfo<TKindCase>& info) { return info.param.Name; });

// The hall keeps the best program of each kind, best first: no two of one
// kind, and the champion the best of all.
TEST(Evolve, TheHallKeepsTheBestOfEachKind) {
  kv::TEvolver e(Small(), Benchmarks());
  for (int g = 0; g < 6; ++g) ASSERT_TRUE(e.Step());
  std::vector<std::string> kinds;
  for (const kv::TIndividual& i : e.Hall()) {
    const std::string kind = kv::KindOf(i.Fitness);
    EXPECT_FALSE(kind.empty());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kind), 0) << kind;
    kinds.push_back(kind);
  }
  EXPECT_GE(kinds.size(), 2u);
  for (const kv::TIndividual& i : e.Population())
    if (i.Evaluated && i.Fitness.Complete) EXPECT_LE(i.Fitness.PointsPerMatch, e.Hall().front().Fitness.PointsPerMatch);
}

}  // namespace

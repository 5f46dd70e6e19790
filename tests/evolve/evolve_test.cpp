// The evolver library: variation over whole instructions, duplicates,
// early exit, fitness that replays as a tournament, determinism across
// threads, the state and resuming from it, islands.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "evolve.h"
#include "opcodes.h"
#include "tournament.h"

namespace {

using kv::Op;

constexpr int32_t C(Op op) { return static_cast<int32_t>(op); }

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
  kv::TEvolver e(s, Benchmarks(), {sit, sit, longer});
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
// with the recorded seed.
TEST(Evolve, ACompleteFitnessReplaysAsATournament) {
  kv::TEvolveSettings s = Small(3);
  s.Matches = 3;
  kv::TEvolver e(s, Benchmarks(), {{C(Op::JMP), 0}, {C(Op::DUB), 0, 3}});
  Steps(e, 3);
  ASSERT_FALSE(e.Hall().empty());
  for (const kv::TIndividual& i : e.Hall()) {
    ASSERT_TRUE(i.Fitness.Complete);
    const kv::TTournament t = kv::FitnessTournament(s, Benchmarks(), i);
    const kv::TPlan plan(t);
    kv::TResults results(plan);
    ASSERT_TRUE(kv::RunTournament(t, plan, results));
    const kv::TStandings standings = kv::ComputeStandings(t, plan, results);
    EXPECT_EQ(i.Fitness.PointsPerMatch, standings.Table[0].PointsPerMatch);
    EXPECT_EQ(i.Fitness.Ci95, standings.Table[0].Ci95);
    EXPECT_EQ(i.Fitness.Planned, plan.size());
  }
}

// Programs that cannot reach the median stop early: their fitness is a
// lower bound of the full one; the others are played in full.
TEST(Evolve, EarlyExitGivesALowerBoundAndOnlyBelowTheMedian) {
  kv::TEvolveSettings s = Small(5);
  s.Matches = 6;
  s.Population = 16;
  kv::TEvolver e(s, Benchmarks(), {{C(Op::JMP), 0}, {C(Op::DUB), 0, 3}, {C(Op::NOP), C(Op::JMP), -1}});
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
  kv::TEvolver all(s, Benchmarks(), {{C(Op::JMP), 0}});
  Steps(all, 3);
  for (const kv::TIndividual& i : all.Population()) EXPECT_TRUE(i.Fitness.Complete);
}

class Threads : public testing::TestWithParam<kv::TSelection> {};

// The run is the same on 1, 2 or 5 threads: every state after every step.
TEST_P(Threads, DoNotChangeTheRun) {
  std::vector<std::string> runs;
  for (unsigned threads : {1u, 2u, 5u}) {
    kv::TEvolveSettings s = Small(21);
    s.Selection = GetParam();
    s.Threads = threads;
    kv::TEvolver e(s, Benchmarks(), {{C(Op::JMP), 0}});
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
  kv::TEvolver e(s, Benchmarks(), {{C(Op::JMP), 0}});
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
    for (int k = 0; k < 3; ++k) islands.emplace_back(s, Benchmarks(), std::vector<std::vector<int32_t>>{}, k, 3);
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

TEST(Evolve, BenchmarksThatLeaveNoRoomAreRefused) {
  kv::TEvolveSettings s = Small();
  s.MaxLength = 100;
  kv::TEvolver none(s, {});
  EXPECT_FALSE(none.Check().Ok);
  kv::TEvolver huge(s, {{"huge", std::vector<int32_t>(kv::MemSize, 0)}});
  EXPECT_FALSE(huge.Check().Ok);
  EXPECT_FALSE(huge.Step());
}

}  // namespace

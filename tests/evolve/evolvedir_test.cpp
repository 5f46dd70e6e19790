// The evolver's folder: the files a generation leaves, sources that compile
// back to the programs, the replay command (whose tournament gives the
// fitness), resuming and refusing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "compiletext.h"
#include "evolve.h"
#include "evolvedir.h"
#include "filebytes.h"
#include "opcells.h"
#include "opcodes.h"
#include "placement.h"
#include "tempdir.h"
#include "tournament.h"

namespace kv {
// The placement rows' names in ctest: its word.
void PrintTo(TPlacement placement, std::ostream* os) { *os << PlacementWord(placement); }
}  // namespace kv

namespace {

namespace fs = std::filesystem;
using kv::Op;
using kvtest::C;
using kvtest::ReadFile;

// The fixture all tests here build on. Evolvers made from the same Settings and Benchmarks() are
// expected to run identically, which is what lets a test compare two of them outright; a test that
// wants different settings must change them before it constructs its evolver.
class EvolveDir : public testing::Test {
 protected:
  // Small numbers keep a generation cheap. MinGap and Placement are left at their defaults, and
  // the replay command checked below spells those defaults out, so changing them in
  // TEvolveSettings breaks that expectation too.
  void SetUp() override {
    Settings.Population = 10;
    Settings.MaxLength = 30;
    Settings.Matches = 2;
    Settings.MaxRounds = 500;
    Settings.Options.Dub = true;
    Settings.Seed = 77;
    Settings.Threads = 2;
  }
  std::vector<kv::TTourProgram> Benchmarks() const {
    return {{"sit", {C(Op::JMP), 0}}, {"crawl", {C(Op::DUB), 0, 3}}};
  }
  kvtest::TTempDir Temp{"kv-evolvedir"};
  // A reference into Temp, so Temp has to stay declared above it: members are initialized in
  // declaration order.
  const fs::path& Dir = Temp.Path();
  kv::TEvolveSettings Settings;
  // Runs parallel to Benchmarks(): the path at index k stands for the program at index k. These
  // are only names that go into the saved text, no file is made for them; the second holds a space
  // so that shell quoting gets exercised.
  const std::vector<std::string> Paths{"bench/sit.kvp", "my benchmarks/crawl.kvs"};
};

TEST_F(EvolveDir, AGenerationLeavesEveryFileAndTheSourcesCompileBackToThePrograms) {
  kv::TEvolver e(Settings, Benchmarks(), {{"seed", {C(Op::JMP), 0}}});
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(e.Step());
  const std::string out = (Dir / "run").string();
  ASSERT_TRUE(kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths)).Ok);
  for (const char* file : {"state.json", "best.kvs", "history.csv", "hall/index.csv", "hall/01.kvs"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(out) / file)) << file;

  const std::string best = ReadFile(fs::path(out) / "best.kvs");
  // Only the cells are compared, so the remarks written into the source may change freely as long
  // as it still compiles to the same program.
  EXPECT_EQ(kv::CompileText(best).Cells, e.Champion().Cells);
  EXPECT_NE(best.find("seed " + std::to_string(e.Champion().Fitness.Seed)), std::string::npos) << best;
  EXPECT_NE(best.find("made in generation " + std::to_string(e.Champion().Lineage.Generation)), std::string::npos);
  // The replay command names the benchmarks as given (quoted for the shell
  // where needed), the run's placement and match options.
  EXPECT_NE(best.find("kravlon-tournament --against bench/sit.kvp --against 'my benchmarks/crawl.kvs' --seed " +
                      std::to_string(e.Champion().Fitness.Seed) +
                      " --matches 2 --placement random --min-gap 100 --max-rounds 500 --dub PROGRAM.kvs"),
            std::string::npos)
      << best;
  for (size_t k = 0; k < e.Hall().size(); ++k) {
    char name[16];
    // Hall files count from one with two digits: the program at k = 0 is in 01.kvs.
    std::snprintf(name, sizeof name, "%02zu.kvs", k + 1);
    EXPECT_EQ(kv::CompileText(ReadFile(fs::path(out) / "hall" / name)).Cells, e.Hall()[k].Cells) << name;
  }
  const std::string history = ReadFile(fs::path(out) / "history.csv");
  EXPECT_EQ(history.substr(0, history.find('\n')), "generation,best,median,mean,diversity,evaluations,seconds");
  // Four line ends: the header and one row for each of the three generations, the last row being
  // terminated too.
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 4);
}

TEST_F(EvolveDir, ResumingFromTheFolderGoesOnAsTheUninterruptedRun) {
  // The yardstick: five generations in one go, against two, a save, and three more in another
  // evolver.
  kv::TEvolver whole(Settings, Benchmarks());
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(whole.Step());

  const std::string out = (Dir / "run").string();
  kv::TEvolver fresh(Settings, Benchmarks());
  // The folder does not exist yet. That counts as success with nothing resumed, so a first run and
  // a continued one can make the same call.
  const kv::TEvolveResume none = kv::ResumeFromDir(out, fresh);
  EXPECT_TRUE(none.Result.Ok);
  EXPECT_FALSE(none.Resumed);
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(fresh.Step());
  ASSERT_TRUE(kv::SaveEvolveDir(out, kv::SnapshotOf(fresh, Paths)).Ok);

  kv::TEvolver resumed(Settings, Benchmarks());
  const kv::TEvolveResume r = kv::ResumeFromDir(out, resumed);
  ASSERT_TRUE(r.Result.Ok) << r.Result.Message;
  EXPECT_TRUE(r.Resumed);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(resumed.Step());
  // The complete saved states are compared, so anything the folder failed to carry over and that
  // the state records would show here.
  EXPECT_EQ(resumed.SaveState(), whole.SaveState());
}

TEST_F(EvolveDir, AStateOfAnotherRunIsRefusedNamingTheFile) {
  const std::string out = (Dir / "run").string();
  kv::TEvolver e(Settings, Benchmarks());
  ASSERT_TRUE(e.Step());
  ASSERT_TRUE(kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths)).Ok);
  kv::TEvolveSettings other = Settings;
  // The seed is the only difference, 78 against 77, and it alone must be enough to refuse the
  // state.
  other.Seed = 78;
  kv::TEvolver f(other, Benchmarks());
  const kv::TEvolveResume r = kv::ResumeFromDir(out, f);
  EXPECT_FALSE(r.Result.Ok);
  EXPECT_FALSE(r.Resumed);
  EXPECT_NE(r.Result.Message.find("state.json\": the state is of another run"), std::string::npos) << r.Result.Message;
  // A refused state must leave the evolver untouched, not half loaded.
  EXPECT_FALSE(f.Started());
}

TEST_F(EvolveDir, AFolderInTheWayOfAFileFailsNamingItAndKeepsTheState) {
  const std::string out = (Dir / "run").string();
  kv::TEvolver e(Settings, Benchmarks());
  ASSERT_TRUE(e.Step());
  ASSERT_TRUE(kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths)).Ok);
  const std::string good = ReadFile(fs::path(out) / "state.json");
  fs::remove(fs::path(out) / "best.kvs");
  // A directory under the file's name makes the write of best.kvs fail without relying on
  // permissions.
  fs::create_directory(fs::path(out) / "best.kvs");
  // Another generation makes the state to be saved differ from the one on disk; without it the
  // final comparison could pass even if state.json had been overwritten.
  ASSERT_TRUE(e.Step());
  const kv::TResult<> r = kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths));
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Message.find("best.kvs"), std::string::npos) << r.Message;
  EXPECT_NE(r.Message.find("the last good state stays"), std::string::npos) << r.Message;
  EXPECT_EQ(ReadFile(fs::path(out) / "state.json"), good);
}

// The words of a replay command as kravlon-tournament reads them, into the
// tournament they describe; the benchmark paths are this test's Paths.
kv::TTournament TournamentOfCommand(const std::string& command, const std::vector<kv::TTourProgram>& benchmarks,
                                    const std::vector<std::string>& paths, const std::vector<int32_t>& program) {
  std::vector<std::string> words;
  for (size_t at = 0; at < command.size();) {
    std::string word;
    // A quoted word runs to the next single quote and loses both quotes, so 'my
    // benchmarks/crawl.kvs' becomes one word with its space. Quotes inside a word are not handled,
    // which suffices for Paths.
    if (command[at] == '\'') {
      const size_t end = command.find('\'', at + 1);
      word = command.substr(at + 1, end - at - 1);
      at = end + 1;
    } else {
      // The last word has no space after it; find then gives npos, and min cuts that back to the
      // end of the command.
      const size_t end = std::min(command.find(' ', at), command.size());
      word = command.substr(at, end - at);
      at = end;
    }
    words.push_back(word);
    while (at < command.size() && command[at] == ' ') ++at;
  }
  kv::TTournament t;
  t.Mode = kv::TTourMode::Benchmark;
  t.Programs = {{"program", program}};
  t.Placement = kv::TPlacement::Equal;  // unless the command says otherwise
  // Starts after the command's name and stops before the last word, the program file, so words[k +
  // 1] always exists. The step is one word, not two: values are looked at as options as well, but
  // match none.
  for (size_t k = 1; k + 1 < words.size(); ++k) {
    const std::string& w = words[k];
    const std::string& value = words[k + 1];
    if (w == "--against") {
      // An unknown path gives paths.size(), which the bound check then drops; the caller notices
      // by counting the benchmarks.
      const size_t b = static_cast<size_t>(std::find(paths.begin(), paths.end(), value) - paths.begin());
      if (b < benchmarks.size()) t.Benchmarks.push_back(benchmarks[b]);
    } else if (w == "--seed") {
      t.Seed = std::stoull(value);
    } else if (w == "--matches") {
      t.MatchesPerPairing = static_cast<uint32_t>(std::stoul(value));
    } else if (w == "--max-rounds") {
      t.MaxRounds = std::stoull(value);
    } else if (w == "--placement") {
      t.Placement = kv::PlacementFromWord(value).value_or(kv::TPlacement::Equal);
    } else if (w == "--min-gap") {
      t.MinGap = std::stoi(value);
    } else if (w == "--limit") {
      t.Options.Limit = static_cast<uint8_t>(std::stoi(value));
    }
    // These options take no value, so the word after them is ignored here and read as an option of
    // its own on the next pass.
    if (w == "--dub") t.Options.Dub = true;
    if (w == "--no-exe") t.Options.Exe = false;
  }
  return t;
}

// EvolveDir already brings testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Replay : public EvolveDir, public testing::WithParamInterface<kv::TPlacement> {};

// The tournament a hall program's replay command describes gives its
// fitness exactly: the placement and the least gap are in the command.
TEST_P(Replay, TheCommandsTournamentGivesTheFitness) {
  Settings.Placement = GetParam();
  Settings.Matches = 3;  // the equal placement plays 2 a benchmark program
  // Differs from the 100 in the command checked further up, so a gap left out of the command
  // cannot pass by matching that value.
  Settings.MinGap = 300;
  Settings.Options.Limit = 7;
  kv::TEvolver e(Settings, Benchmarks());
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(e.Step());
  // An empty hall would let the loop below pass without checking anything.
  ASSERT_FALSE(e.Hall().empty());
  for (const kv::TIndividual& i : e.Hall()) {
    const std::string command = kv::ReplayCommand(Settings, Paths, i, "PROGRAM.kvs");
    // The cells are handed over directly; PROGRAM.kvs is just the command's last word and is never
    // opened.
    const kv::TTournament t = TournamentOfCommand(command, Benchmarks(), Paths, i.Cells);
    ASSERT_EQ(t.Benchmarks.size(), Benchmarks().size()) << command;
    EXPECT_EQ(t.Placement, Settings.Placement) << command;
    // The gap is checked for random placement only.
    if (t.Placement == kv::TPlacement::Random) EXPECT_EQ(t.MinGap, 300) << command;
    const kv::TPlan plan(t);
    kv::TResults results(plan);
    ASSERT_TRUE(kv::RunTournament(t, plan, results));
    const kv::TStandings standings = kv::ComputeStandings(t, plan, results);
    // Exact equality, with no tolerance: the replay must repeat the same matches, not merely come
    // close. Table[0] is the program itself, the only entry in t.Programs.
    EXPECT_EQ(standings.Table[0].PointsPerMatch, i.Fitness.PointsPerMatch) << command;
    EXPECT_EQ(standings.Table[0].Ci95, i.Fitness.Ci95) << command;
    EXPECT_EQ(plan.size(), i.Fitness.Planned) << command;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Replay, testing::Values(kv::TPlacement::Random, kv::TPlacement::Equal),
                         [](const testing::TestParamInfo<kv::TPlacement>& info) {
                           // gtest accepts only letters, digits and underscores here and wants the
                           // names unique. Every word but "random" becomes Equal, so a further
                           // placement in the list needs its own name.
                           return std::string(kv::PlacementWord(info.param) == "random" ? "Random" : "Equal");
                         });

// One hold per folder at a time, whoever asks (the lock is the open
// folder's, so a second hold in the same process is refused as another
// run's is); a folder still to be made is held once made.
TEST_F(EvolveDir, AFolderIsHeldByOneRunAtATime) {
  const std::string out = (Dir / "run").string();
  // Optional, so that the hold can be ended by reset() while the second lock is still alive.
  std::optional<kv::TEvolveDirLock> first(std::in_place);
  // With false a missing folder is not made: the call succeeds but holds nothing. With true, as
  // next, it is made and held.
  EXPECT_TRUE(first->Take(out, false).Ok);
  EXPECT_FALSE(first->Held());
  ASSERT_TRUE(first->Take(out, true).Ok);
  EXPECT_TRUE(first->Held());
  kv::TEvolveDirLock second;
  const kv::TResult<> refused = second.Take(out, false);
  EXPECT_FALSE(refused.Ok);
  EXPECT_NE(refused.Message.find("is in use by another run"), std::string::npos) << refused.Message;
  // What a killed run's safe writes left goes when the folder is next held;
  // other files stay.
  kvtest::WriteFile(Dir / "run" / ".kvab12cd", "left");
  // Shares the .kv prefix with the leftover above, so clearing by prefix alone would wrongly
  // delete it.
  kvtest::WriteFile(Dir / "run" / ".kvnotmine.txt", "kept");
  // Destroying the lock releases the folder, and only then can the second take it; that Take also
  // does the clearing checked below.
  first.reset();
  ASSERT_TRUE(second.Take(out, false).Ok);
  EXPECT_FALSE(fs::exists(Dir / "run" / ".kvab12cd"));
  EXPECT_TRUE(fs::exists(Dir / "run" / ".kvnotmine.txt"));
}

}  // namespace

// The evolver's folder: the files a generation leaves, sources that compile
// back to the programs, the replay command, resuming and refusing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "compiletext.h"
#include "evolve.h"
#include "evolvedir.h"
#include "opcodes.h"

namespace {

namespace fs = std::filesystem;
using kv::Op;

constexpr int32_t C(Op op) { return static_cast<int32_t>(op); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EvolveDir : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv-evolvedir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Settings.Population = 10;
    Settings.MaxLength = 30;
    Settings.Matches = 2;
    Settings.MaxRounds = 500;
    Settings.Options.Dub = true;
    Settings.Seed = 77;
    Settings.Threads = 2;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  std::vector<kv::TTourProgram> Benchmarks() const {
    return {{"sit", {C(Op::JMP), 0}}, {"crawl", {C(Op::DUB), 0, 3}}};
  }
  fs::path Dir;
  kv::TEvolveSettings Settings;
  const std::vector<std::string> Paths{"bench/sit.kvp", "my benchmarks/crawl.kvs"};
};

TEST_F(EvolveDir, AGenerationLeavesEveryFileAndTheSourcesCompileBackToThePrograms) {
  kv::TEvolver e(Settings, Benchmarks(), {{C(Op::JMP), 0}});
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(e.Step());
  const std::string out = (Dir / "run").string();
  ASSERT_TRUE(kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths)).Ok);
  for (const char* file : {"state.json", "best.kvs", "history.csv", "hall/index.csv", "hall/01.kvs"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(out) / file)) << file;

  const std::string best = ReadFile(fs::path(out) / "best.kvs");
  EXPECT_EQ(kv::CompileText(best).Cells, e.Champion().Cells);
  EXPECT_NE(best.find("seed " + std::to_string(e.Champion().Fitness.Seed)), std::string::npos) << best;
  EXPECT_NE(best.find("made in generation " + std::to_string(e.Champion().Lineage.Generation)), std::string::npos);
  // The replay command names the benchmarks as given (quoted for the shell
  // where needed) and the run's match options.
  EXPECT_NE(best.find("kravlon-tournament --against bench/sit.kvp --against 'my benchmarks/crawl.kvs' --seed " +
                      std::to_string(e.Champion().Fitness.Seed) + " --matches 2 --max-rounds 500 --dub PROGRAM.kvs"),
            std::string::npos)
      << best;
  for (size_t k = 0; k < e.Hall().size(); ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%02zu.kvs", k + 1);
    EXPECT_EQ(kv::CompileText(ReadFile(fs::path(out) / "hall" / name)).Cells, e.Hall()[k].Cells) << name;
  }
  const std::string history = ReadFile(fs::path(out) / "history.csv");
  EXPECT_EQ(history.substr(0, history.find('\n')), "generation,best,median,mean,diversity,evaluations,seconds");
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 4);
}

TEST_F(EvolveDir, ResumingFromTheFolderGoesOnAsTheUninterruptedRun) {
  kv::TEvolver whole(Settings, Benchmarks());
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(whole.Step());

  const std::string out = (Dir / "run").string();
  kv::TEvolver fresh(Settings, Benchmarks());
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
  EXPECT_EQ(resumed.SaveState(), whole.SaveState());
}

TEST_F(EvolveDir, AStateOfAnotherRunIsRefusedNamingTheFile) {
  const std::string out = (Dir / "run").string();
  kv::TEvolver e(Settings, Benchmarks());
  ASSERT_TRUE(e.Step());
  ASSERT_TRUE(kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths)).Ok);
  kv::TEvolveSettings other = Settings;
  other.Seed = 78;
  kv::TEvolver f(other, Benchmarks());
  const kv::TEvolveResume r = kv::ResumeFromDir(out, f);
  EXPECT_FALSE(r.Result.Ok);
  EXPECT_FALSE(r.Resumed);
  EXPECT_NE(r.Result.Message.find("state.json\": the state is of another run"), std::string::npos) << r.Result.Message;
  EXPECT_FALSE(f.Started());
}

TEST_F(EvolveDir, AFolderInTheWayOfAFileFailsNamingItAndKeepsTheState) {
  const std::string out = (Dir / "run").string();
  kv::TEvolver e(Settings, Benchmarks());
  ASSERT_TRUE(e.Step());
  ASSERT_TRUE(kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths)).Ok);
  const std::string good = ReadFile(fs::path(out) / "state.json");
  fs::remove(fs::path(out) / "best.kvs");
  fs::create_directory(fs::path(out) / "best.kvs");
  ASSERT_TRUE(e.Step());
  const kv::TResult<> r = kv::SaveEvolveDir(out, kv::SnapshotOf(e, Paths));
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Message.find("best.kvs"), std::string::npos) << r.Message;
  EXPECT_NE(r.Message.find("the last good state stays"), std::string::npos) << r.Message;
  EXPECT_EQ(ReadFile(fs::path(out) / "state.json"), good);
}

}  // namespace

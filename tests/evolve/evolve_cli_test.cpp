// kravlon-evolve as a program: usage, bad programs and folders, programs
// that cannot be placed, the same run on any number of threads, resuming
// after a signal or a full disk or from an older version's state,
// replaying the champion's fitness, islands under mpirun.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "filebytes.h"
#include "image.h"
#include "opcells.h"
#include "opcodes.h"
#include "runprogram.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kv::Op;
using kvtest::C;
using kvtest::ReadFile;
using kvtest::WriteFile;

const std::string Tool = KRAVLON_EVOLVE;

// history.csv without its seconds, which only the clock decides.
std::string HistoryWithoutSeconds(const fs::path& path) {
  std::istringstream in(ReadFile(path));
  std::string out;
  for (std::string line; std::getline(in, line);) out += line.substr(0, line.rfind(',')) + "\n";
  return out;
}

class EvolveCli : public testing::Test {
 protected:
  void SetUp() override {
    Image("sit", {C(Op::JMP), 0});
    Image("stall", {0});
    Image("crawl", {C(Op::DUB), 0, 3});
    fs::copy_file(fs::path(KV_SOURCE_DIR) / "examples" / "bomber.kvs", Dir / "bomber.kvs");
  }
  void Image(const std::string& name, const std::vector<int32_t>& cells) {
    WriteFile(Dir / (name + ".kvp"), kv::BytesFromCells(cells));
  }
  std::string Path(const std::string& name) const { return (Dir / name).string(); }

  kvtest::TRunResult Run(const std::vector<std::string>& args, long fileSizeLimit = 0) {
    return kvtest::RunProgram(Tool, args, Dir.string(), fileSizeLimit);
  }

  // A small run: a few programs, few matches, short matches.
  std::vector<std::string> Small(const std::string& generations, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--quiet", "--seed", "41", "--population", "8", "--matches", "2", "--max-rounds",
                                  "400", "--max-length", "12", "--dub", "--generations", generations};
    args.insert(args.end(), more.begin(), more.end());
    for (const char* name : {"sit.kvp", "stall.kvp", "crawl.kvp", "bomber.kvs"}) args.push_back(Path(name));
    return args;
  }

  // The arguments of the run that wrote data/state-before-placement.json
  // (kravlon-evolve before the placement was a setting, with
  // --generations 1 against sit, stall and crawl), to generation 3.
  std::vector<std::string> OlderRun(std::vector<std::string> more) const {
    std::vector<std::string> args{"--population", "12", "--max-length", "8", "--matches", "2", "--max-rounds", "300",
                                  "--dub", "--generations", "3"};
    args.insert(args.end(), more.begin(), more.end());
    for (const char* name : {"sit.kvp", "stall.kvp", "crawl.kvp"}) args.push_back(Path(name));
    return args;
  }

  kvtest::TTempDir Temp{"kv-evolve"};
  const fs::path& Dir = Temp.Path();
};

struct TUsageCase {
  const char* Name;
  std::vector<std::string> Args;  // "@x": the path of x in the scratch folder
  std::string Message;
};
void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.Name; }

class Usage : public EvolveCli, public testing::WithParamInterface<TUsageCase> {};

TEST_P(Usage, IsRefusedWithStatus2AndNothingRuns) {
  std::vector<std::string> args;
  for (const std::string& a : GetParam().Args) args.push_back(a.starts_with("@") ? Path(a.substr(1)) : a);
  const kvtest::TRunResult r = Run(args);
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(fs::exists(Dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Usage,
    testing::Values(TUsageCase{"NoBenchmark", {"--dub"}, "no benchmark program given"},
                    TUsageCase{"UnknownOption", {"--fast", "@sit.kvp"}, "kravlon-evolve: unknown option --fast\n"},
                    TUsageCase{"PopulationOfOne", {"--population", "1", "@sit.kvp"}, "--population"},
                    TUsageCase{"NoLength", {"--max-length", "0", "@sit.kvp"}, "--max-length"},
                    TUsageCase{"ZeroMinutes", {"--minutes", "0", "@sit.kvp"}, "--minutes"},
                    TUsageCase{"MinutesNotANumber", {"--minutes", "1e3", "@sit.kvp"}, "--minutes"},
                    TUsageCase{"GenerationsNotANumber", {"--generations", "x", "@sit.kvp"}, "--generations"},
                    TUsageCase{"RateWithoutValue", {"--rate", "insert", "@sit.kvp"}, "bad value for --rate"},
                    TUsageCase{"UnknownRate", {"--rate", "mutate=0.1", "@sit.kvp"}, "NAME one of opcode"},
                    TUsageCase{"RateAboveOne", {"--rate", "swap=1.5", "@sit.kvp"}, "--rate"},
                    TUsageCase{"EliteIsEveryone", {"--population", "4", "--elite", "4", "@sit.kvp"}, "elite"},
                    TUsageCase{"NoThreads", {"-j", "0", "@sit.kvp"}, "--threads"},
                    TUsageCase{"OutWithoutName", {"--out", "", "@sit.kvp"}, "--out needs a folder name"},
                    TUsageCase{"UnknownPlacement",
                               {"--placement", "sideways", "@sit.kvp"},
                               "kravlon-evolve: bad value for --placement: 'sideways' (random or equal)\n"},
                    TUsageCase{"MinGapBeyondTheMemory",
                               {"--min-gap", "80001", "@sit.kvp"},
                               "kravlon-evolve: bad value for --min-gap: '80001' (0..80000)\n"},
                    TUsageCase{"LimitBeyond255",
                               {"--limit", "300", "@sit.kvp"},
                               "kravlon-evolve: bad value for --limit: '300' (0..255)\n"},
                    TUsageCase{"MaxLengthBeyondTheLibrarys", {"--max-length", "10001", "@sit.kvp"}, "(1..10000)"},
                    TUsageCase{"TargetAboveAWin", {"--target", "3.5", "@sit.kvp"}, "bad value for --target"},
                    TUsageCase{"NoPatience", {"--patience", "0", "@sit.kvp"}, "bad value for --patience"},
                    TUsageCase{"HillWithoutOut", {"--hill", "http://127.0.0.1:1"}, "--hill needs --out DIR"},
                    TUsageCase{"PlotWithoutAFolder", {"--plot", "@x.png"}, "--plot FILE.png takes one folder"},
                    TUsageCase{"SeedFromTheOutFolder",
                               {"--seed-from", "@out", "--out", "@out", "@sit.kvp"},
                               "--seed-from and --out name the same folder"}),
    [](const testing::TestParamInfo<TUsageCase>& info) { return info.param.Name; });

TEST_F(EvolveCli, HelpAndVersionEndWith0) {
  const kvtest::TRunResult help = Run({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("--rate"), std::string::npos);
  EXPECT_NE(help.Out.find("lower bound"), std::string::npos);
  const kvtest::TRunResult version = Run({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out.rfind("kravlon-evolve ", 0), 0u);
}

struct TBadFileCase {
  const char* Name;
  void (*Make)(const fs::path& dir);
  std::string Message;
};
void PrintTo(const TBadFileCase& c, std::ostream* os) { *os << c.Name; }
class BadBenchmark : public EvolveCli, public testing::WithParamInterface<TBadFileCase> {};

TEST_P(BadBenchmark, EndsWith1NamingTheFileAndWritesNothing) {
  GetParam().Make(Dir);
  const kvtest::TRunResult r = Run({"--quiet", "--generations", "1", "--out", Path("out"), Path("sit.kvp"), Path("bad")});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("bad"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(fs::exists(Dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadBenchmark,
    testing::Values(TBadFileCase{"Missing", [](const fs::path&) {}, "No such file"},
                    TBadFileCase{"Folder", [](const fs::path& d) { fs::create_directory(d / "bad"); }, "directory"},
                    TBadFileCase{"TooBigToPlace",
                                 [](const fs::path& d) {
                                   WriteFile(d / "bad", kv::BytesFromCells(std::vector<int32_t>(79990, C(Op::NOP))));
                                 },
                                 "fit"}),
    [](const testing::TestParamInfo<TBadFileCase>& info) { return info.param.Name; });

struct TRoomCase {
  const char* Name;
  std::vector<std::string> Args;   // "@x": the path of x in the scratch folder
  std::vector<std::string> Named;  // what the message names
};
void PrintTo(const TRoomCase& c, std::ostream* os) { *os << c.Name; }
class Room : public EvolveCli, public testing::WithParamInterface<TRoomCase> {};

// Programs that cannot all be placed with the least gap end the run
// before it starts, the message naming the benchmark, the seed program or
// --max-length, whichever does not fit.
TEST_P(Room, EndsWith1NamingWhatDoesNotFit) {
  Image("big", std::vector<int32_t>(70000, C(Op::NOP)));
  Image("wide", std::vector<int32_t>(79000, C(Op::NOP)));
  Image("long", std::vector<int32_t>(9900, C(Op::NOP)));
  std::vector<std::string> args{"--quiet", "--generations", "1", "--out", Path("out")};
  for (const std::string& a : GetParam().Args) args.push_back(a.starts_with("@") ? Path(a.substr(1)) : a);
  const kvtest::TRunResult r = Run(args);
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  for (const std::string& name : GetParam().Named) EXPECT_NE(r.Err.find(name), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("champion"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(fs::exists(Dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Room,
    testing::Values(TRoomCase{"ABenchmarkCannotKeepTheGap",
                              {"--min-gap", "600", "@sit.kvp", "@wide.kvp"},
                              {"wide", "600 free cells", "minimum gap"}},
                    TRoomCase{"ASeedProgramCannotBePlaced",
                              {"--max-length", "10000", "--seed-program", "@long.kvp", "@big.kvp"},
                              {"the seed program long", "big"}},
                    TRoomCase{"TheMaximumLengthCannotBePlaced",
                              {"--max-length", "10000", "@big.kvp"},
                              {"--max-length 10000", "big"}},
                    TRoomCase{"TheMaximumLengthDoesNotFitAtEqualGaps",
                              {"--max-length", "10000", "--placement", "equal", "@sit.kvp", "@wide.kvp"},
                              {"--max-length 10000", "wide", "do not fit into the memory together"}}),
    [](const testing::TestParamInfo<TRoomCase>& info) { return info.param.Name; });

TEST_F(EvolveCli, AMissingSeedProgramEndsWith1) {
  const kvtest::TRunResult r = Run({"--quiet", "--seed-program", Path("gone.kvs"), Path("sit.kvp")});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find("gone.kvs"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
}

// The champion's replay carries the run's placement and least gap (250
// here): kravlon-tournament plays its fitness again with them.
TEST_F(EvolveCli, TheRunIsTheSameOnAnyNumberOfThreadsAndItsChampionReplays) {
  const kvtest::TRunResult one = Run(Small("4", {"-j", "1", "--min-gap", "250", "--out", Path("one")}));
  ASSERT_EQ(one.ExitCode, 0) << one.Err;
  const kvtest::TRunResult three = Run(Small("4", {"-j", "3", "--min-gap", "250", "--out", Path("three")}));
  ASSERT_EQ(three.ExitCode, 0) << three.Err;
  EXPECT_EQ(one.Out.substr(0, one.Out.find("replay")), three.Out.substr(0, three.Out.find("replay")));
  EXPECT_NE(one.Out.find("seed 41, generation 4"), std::string::npos) << one.Out;
  for (const char* file : {"best.kvs", "hall/index.csv", "hall/01.kvs"})
    EXPECT_EQ(ReadFile(Dir / "one" / file), ReadFile(Dir / "three" / file)) << file;
  EXPECT_EQ(HistoryWithoutSeconds(Dir / "one" / "history.csv"), HistoryWithoutSeconds(Dir / "three" / "history.csv"));
  const std::string history = ReadFile(Dir / "one" / "history.csv");
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), std::ptrdiff_t{6}) << history;

  // The champion as a source plays the fitness its header says, with the
  // command written in it.
  const kvtest::TRunResult js = Run(Small("4", {"--json", "--min-gap", "250"}));
  ASSERT_EQ(js.ExitCode, 0) << js.Err;
  const json report = json::parse(js.Out);
  const std::string replay = report["champion"]["replay"];
  std::vector<std::string> words;
  std::istringstream in(replay);
  for (std::string w; in >> w;) words.push_back(w);
  ASSERT_EQ(words.front(), "kravlon-tournament");
  EXPECT_NE(replay.find(" --placement random --min-gap 250 "), std::string::npos) << replay;
  words.erase(words.begin());
  words.back() = Path("one/best.kvs");
  words.insert(words.begin(), {"--json", "--quiet"});
  const kvtest::TRunResult t = kvtest::RunProgram(KRAVLON_TOURNAMENT, words, Dir.string());
  ASSERT_EQ(t.ExitCode, 0) << t.Err;
  const json standings = json::parse(t.Out)["standings"][0];
  EXPECT_DOUBLE_EQ(standings["points_per_match"].get<double>(), report["champion"]["points_per_match"].get<double>())
      << t.Out;
  EXPECT_EQ(json::parse(t.Out)["matches"].size(), report["champion"]["planned"].get<size_t>()) << t.Out;
}

// Its matches all started with equal gaps: the run goes on with the equal
// placement, says so, and ends as a run of the equal placement never
// stopped; a --placement random is refused and the folder left as it was.
TEST_F(EvolveCli, AStateOfAnOlderVersionGoesOnWithTheEqualPlacementAndSaysSo) {
  fs::create_directory(Dir / "out");
  const std::string older = ReadFile(fs::path(KV_SOURCE_DIR) / "tests/evolve/data/state-before-placement.json");
  WriteFile(Dir / "out" / "state.json", older);
  const kvtest::TRunResult random = Run(OlderRun({"--placement", "random", "--out", Path("out")}));
  EXPECT_EQ(random.ExitCode, 1) << random.Err;
  EXPECT_NE(random.Err.find("older version, whose matches all started with equal gaps"), std::string::npos)
      << random.Err;
  EXPECT_EQ(ReadFile(Dir / "out" / "state.json"), older);

  const kvtest::TRunResult resumed = Run(OlderRun({"--out", Path("out")}));
  ASSERT_EQ(resumed.ExitCode, 0) << resumed.Err;
  EXPECT_NE(resumed.Err.find("state.json\" was written by an older version, whose matches all started with equal "
                             "gaps: it goes on with the equal placement (--placement equal)"),
            std::string::npos)
      << resumed.Err;
  EXPECT_NE(resumed.Err.find("resumed at generation 1"), std::string::npos) << resumed.Err;
  const kvtest::TRunResult equal =
      Run(OlderRun({"--quiet", "--seed", "4242", "--placement", "equal", "--out", Path("equal")}));
  ASSERT_EQ(equal.ExitCode, 0) << equal.Err;
  EXPECT_EQ(resumed.Out.substr(0, resumed.Out.find("replay")), equal.Out.substr(0, equal.Out.find("replay")));
  EXPECT_NE(resumed.Out.find("--placement equal"), std::string::npos) << resumed.Out;
  EXPECT_EQ(ReadFile(Dir / "out" / "best.kvs"), ReadFile(Dir / "equal" / "best.kvs"));
  EXPECT_EQ(HistoryWithoutSeconds(Dir / "out" / "history.csv"), HistoryWithoutSeconds(Dir / "equal" / "history.csv"));
}

// A child running the tool (or program) with its output in files, for
// signals.
pid_t Start(const std::vector<std::string>& args, const std::string& dir, const std::string& program = Tool) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open((dir + "/.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open((dir + "/.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

class Signal : public EvolveCli, public testing::WithParamInterface<int> {};

// Stopped by a signal after a generation or more, the run keeps its folder;
// started again it ends as the run never stopped.
TEST_P(Signal, StopsKeepingTheFolderAndTheResumedRunEndsAsTheUninterruptedOne) {
  const std::vector<std::string> whole = Small("30", {"--max-rounds", "3000", "--out", Path("whole")});
  const kvtest::TRunResult straight = Run(whole);
  ASSERT_EQ(straight.ExitCode, 0) << straight.Err;

  const std::vector<std::string> cut = Small("30", {"--max-rounds", "3000", "--out", Path("cut")});
  const pid_t child = Start(cut, Dir.string());
  // As soon as the first generation is kept (bounded: the run ends by itself).
  for (int k = 0; k < 2000 && !fs::exists(Dir / "cut" / "state.json"); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = ReadFile(Dir / ".err");
  if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the run ended before the signal came";
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam()) << err;
  EXPECT_NE(err.find(GetParam() == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos) << err;
  EXPECT_NE(err.find("keeps generation"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(Dir / ".out"), "");

  const kvtest::TRunResult resumed = Run(cut);
  ASSERT_EQ(resumed.ExitCode, 0) << resumed.Err;
  EXPECT_EQ(resumed.Out.substr(0, resumed.Out.find("replay")), straight.Out.substr(0, straight.Out.find("replay")));
  EXPECT_EQ(ReadFile(Dir / "cut" / "best.kvs"), ReadFile(Dir / "whole" / "best.kvs"));
  EXPECT_EQ(HistoryWithoutSeconds(Dir / "cut" / "history.csv"), HistoryWithoutSeconds(Dir / "whole" / "history.csv"));
}

INSTANTIATE_TEST_SUITE_P(Table, Signal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Int" : "Term");
                         });

struct TFolderCase {
  const char* Name;
  void (*Spoil)(const fs::path& out);
  std::string Message;
};
void PrintTo(const TFolderCase& c, std::ostream* os) { *os << c.Name; }
class Folder : public EvolveCli, public testing::WithParamInterface<TFolderCase> {};

// A folder whose state is torn or of another run, or a folder of something
// else, is refused with status 1 and left as it was.
TEST_P(Folder, IsRefusedAndLeftAsItWas) {
  ASSERT_EQ(Run(Small("1", {"--out", Path("out")})).ExitCode, 0);
  GetParam().Spoil(Dir / "out");
  std::vector<std::pair<fs::path, std::string>> before;
  for (const auto& entry : fs::recursive_directory_iterator(Dir / "out"))
    if (entry.is_regular_file()) before.push_back({entry.path(), ReadFile(entry.path())});
  const kvtest::TRunResult r = Run(Small("2", {"--out", Path("out")}));
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  for (const auto& [path, bytes] : before) EXPECT_EQ(ReadFile(path), bytes) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Folder,
    testing::Values(
        TFolderCase{"TornState",
                    [](const fs::path& out) {
                      const std::string s = ReadFile(out / "state.json");
                      WriteFile(out / "state.json", s.substr(0, s.size() / 3));
                    },
                    "torn"},
        TFolderCase{"ForeignState",
                    [](const fs::path& out) { WriteFile(out / "state.json", R"({"format":"something else"})"); },
                    "not a state of kravlon-evolve"},
        TFolderCase{"StateOfAnotherRun",
                    [](const fs::path& out) {
                      // The state of a run with another seed.
                      const fs::path dir = out.parent_path();
                      kvtest::RunProgram(Tool, {"--quiet", "--seed", "5", "--population", "8", "--matches", "2",
                                                "--max-rounds", "400", "--max-length", "12", "--dub", "--generations",
                                                "1", "--out", (dir / "other").string(), (dir / "sit.kvp").string(),
                                                (dir / "stall.kvp").string(), (dir / "crawl.kvp").string(),
                                                (dir / "bomber.kvs").string()},
                                         dir.string());
                      fs::copy_file(dir / "other" / "state.json", out / "state.json",
                                    fs::copy_options::overwrite_existing);
                      // Same arguments as the test's run, but the seed decides.
                    },
                    "--seed-from"},
        TFolderCase{"StateIsALinkToNothing",
                    [](const fs::path& out) {
                      fs::rename(out / "state.json", out / "moved.json");
                      fs::create_symlink("gone.json", out / "state.json");
                    },
                    "state.json\" is a link to \"gone.json\", which does not exist"},
        TFolderCase{"ABenchmarkChangedSinceTheRunBegan",
                    [](const fs::path& out) {
                      WriteFile(out.parent_path() / "stall.kvp", kv::BytesFromCells(std::vector<int32_t>{C(Op::NOP), 0}));
                    },
                    "stall.kvp\" is not the one the run began with"},
        TFolderCase{"NotAnEvolverFolder",
                    [](const fs::path& out) {
                      fs::remove(out / "state.json");
                      WriteFile(out / "notes.txt", "mine");
                    },
                    "holds no state of kravlon-evolve"}),
    [](const testing::TestParamInfo<TFolderCase>& info) { return info.param.Name; });

TEST_F(EvolveCli, AFolderThatCannotBeMadeEndsWith1) {
  // Below a regular file no folder can be made, whoever runs the test.
  WriteFile(Dir / "file", "x");
  const kvtest::TRunResult r = Run(Small("1", {"--out", Path("file/out")}));
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find(Path("file/out")), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(ReadFile(Dir / "file"), "x");
}

TEST_F(EvolveCli, AnOutThatIsAFileIsRefused) {
  WriteFile(Dir / "file", "x");
  const kvtest::TRunResult r = Run(Small("1", {"--out", Path("file")}));
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find("is not a folder"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(Dir / "file"), "x");
}

// The disk fills while a later generation is saved: the run ends with 1,
// the last good state stays, and a run resumed from it ends as the
// uninterrupted one.
TEST_F(EvolveCli, AFullDiskLeavesTheLastGoodStateToResumeFrom) {
  const kvtest::TRunResult whole = Run(Small("4", {"--out", Path("whole")}));
  ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
  ASSERT_EQ(Run(Small("1", {"--out", Path("out")})).ExitCode, 0);
  const std::string good = ReadFile(Dir / "out" / "state.json");
  // Room for the small files, not for a state.
  const kvtest::TRunResult full = Run(Small("4", {"--out", Path("out")}), static_cast<long>(good.size() / 2));
  EXPECT_EQ(full.ExitCode, 1) << full.Err;
  EXPECT_NE(full.Err.find("cannot write"), std::string::npos) << full.Err;
  EXPECT_NE(full.Err.find("state.json"), std::string::npos) << full.Err;
  EXPECT_EQ(full.Out, "");
  EXPECT_EQ(ReadFile(Dir / "out" / "state.json"), good);
  for (const auto& entry : fs::directory_iterator(Dir / "out"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  const kvtest::TRunResult resumed = Run(Small("4", {"--out", Path("out")}));
  ASSERT_EQ(resumed.ExitCode, 0) << resumed.Err;
  EXPECT_EQ(resumed.Out.substr(0, resumed.Out.find("replay")), whole.Out.substr(0, whole.Out.find("replay")));
  EXPECT_EQ(ReadFile(Dir / "out" / "best.kvs"), ReadFile(Dir / "whole" / "best.kvs"));
}

struct TCutCase {
  const char* Name;
  // Leaves in out what a first save cut short leaves, by running the tool
  // (run) or by making the files as a killed run leaves them.
  void (*Cut)(EvolveCli& t, const fs::path& out);
};
void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.Name; }
class FirstSave : public EvolveCli, public testing::WithParamInterface<TCutCase> {
 public:
  using EvolveCli::Run;
  using EvolveCli::Small;
};

// A first save cut short (a full disk, SIGKILL) leaves no state: the
// message names no state that is not there, and the same command started
// again begins afresh, removes the temporary files left, and ends as a run
// never cut.
TEST_P(FirstSave, CutShortLeavesAFolderTheSameCommandBeginsAfreshIn) {
  const kvtest::TRunResult whole = Run(Small("2", {"--out", Path("whole")}));
  ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
  GetParam().Cut(*this, Dir / "out");
  ASSERT_FALSE(fs::exists(Dir / "out" / "state.json"));
  const kvtest::TRunResult again = Run(Small("2", {"--out", Path("out")}));
  ASSERT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_EQ(again.Out.substr(0, again.Out.find("replay")), whole.Out.substr(0, whole.Out.find("replay")));
  EXPECT_EQ(ReadFile(Dir / "out" / "best.kvs"), ReadFile(Dir / "whole" / "best.kvs"));
  for (const auto& entry : fs::recursive_directory_iterator(Dir / "out"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kv")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstSave,
    testing::Values(TCutCase{"FullDisk",
                             [](EvolveCli& t, const fs::path& out) {
                               // Room for the small files, not for a state.
                               auto& f = static_cast<FirstSave&>(t);
                               const kvtest::TRunResult full = f.Run(f.Small("2", {"--out", out.string()}), 1500);
                               EXPECT_EQ(full.ExitCode, 1) << full.Err;
                               EXPECT_EQ(full.Err.find("the last good state stays"), std::string::npos) << full.Err;
                               EXPECT_NE(full.Err.find("no generation was kept yet: the same command started again "
                                                       "begins afresh"),
                                         std::string::npos)
                                   << full.Err;
                               EXPECT_TRUE(fs::exists(out / "history.csv"));
                             }},
                    TCutCase{"KilledWhileSaving",
                             [](EvolveCli&, const fs::path& out) {
                               fs::create_directories(out / "hall");
                               for (const char* file : {"history.csv", "best.kvs", ".kvq1w2e3", "hall/01.kvs",
                                                        "hall/index.csv", "hall/.kv9z8y7x"})
                                 WriteFile(out / file, "cut");
                             }}),
    [](const testing::TestParamInfo<TCutCase>& info) { return info.param.Name; });

// A folder another run holds (here the test, as a run would) is refused
// before anything is played or written.
TEST_F(EvolveCli, AFolderAnotherRunHoldsIsRefused) {
  ASSERT_EQ(Run(Small("1", {"--out", Path("out")})).ExitCode, 0);
  const std::string state = ReadFile(Dir / "out" / "state.json");
  const int fd = ::open((Dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const kvtest::TRunResult second = Run(Small("3", {"--out", Path("out")}));
  ::close(fd);
  EXPECT_EQ(second.ExitCode, 1) << second.Err;
  EXPECT_NE(second.Err.find("is in use by another run"), std::string::npos) << second.Err;
  EXPECT_EQ(ReadFile(Dir / "out" / "state.json"), state);
  EXPECT_EQ(second.Out, "");
}

// A folder the run cannot write is refused before a match is played. Root
// writes anywhere: as root the run is made as nobody, for whom the folder
// is read-only.
TEST_F(EvolveCli, AResumeOnAReadOnlyFolderIsRefusedBeforeAnythingIsPlayed) {
  ASSERT_EQ(Run(Small("1", {"--out", Path("out")})).ExitCode, 0);
  const std::string state = ReadFile(Dir / "out" / "state.json");
  const bool root = ::geteuid() == 0;
  if (!root)
    for (const fs::path& folder : {Dir / "out" / "hall", Dir / "out"})
      fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
  else
    fs::permissions(Dir, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  std::vector<std::string> args = Small("50", {"--out", Path("out")});
  args.erase(args.begin());  // --quiet: a generation played would show in its progress line
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    ::dup2(::open((Dir / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(Tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(Tool.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (const fs::path& folder : {Dir / "out", Dir / "out" / "hall"})
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  const std::string err = ReadFile(Dir / ".err");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_NE(err.find("cannot write into the folder \"" + Path("out") + "\""), std::string::npos) << err;
  EXPECT_NE(err.find("nothing was played"), std::string::npos) << err;
  EXPECT_EQ(err.find("generation 2"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(Dir / "out" / "state.json"), state);
}

// A seed program longer than --max-length, and a benchmark whose header asks
// for DUB in a run without it, are said; with --dub the header is met.
TEST_F(EvolveCli, ALongSeedProgramAndABenchmarkThatAsksForDubAreWarnedAbout) {
  Image("long", std::vector<int32_t>(20, C(Op::NOP)));
  WriteFile(Dir / "needs.kvs", "% needs DUB\n% options: --dub\nDUB 0 3\n");
  const std::vector<std::string> common{"--seed", "41",         "--population", "8", "--matches",
                                        "2",      "--max-rounds", "400",        "--max-length", "12",
                                        "--generations", "1", "--seed-program", Path("long.kvp")};
  std::vector<std::string> off = common, on = common;
  off.push_back(Path("needs.kvs"));
  on.insert(on.end(), {"--dub", Path("needs.kvs")});
  const kvtest::TRunResult without = Run(off);
  ASSERT_EQ(without.ExitCode, 0) << without.Err;
  EXPECT_NE(without.Err.find("the benchmark program \"" + Path("needs.kvs") + "\" asks for --dub in its header, but "
                             "DUB is off"),
            std::string::npos)
      << without.Err;
  EXPECT_NE(without.Err.find("has 20 cells, more than --max-length 12"), std::string::npos) << without.Err;
  const kvtest::TRunResult with = Run(on);
  ASSERT_EQ(with.ExitCode, 0) << with.Err;
  EXPECT_EQ(with.Err.find("asks for --dub"), std::string::npos) << with.Err;
}

struct TStopCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Said;  // the summary's reason
  const char* Word;  // the JSON report's
};
void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.Name; }
class Stop : public EvolveCli, public testing::WithParamInterface<TStopCase> {};

// The run stops by its rules and says why, in the text and the JSON report.
TEST_P(Stop, SaysWhyTheRunStopped) {
  const kvtest::TRunResult text = Run(Small("40", GetParam().Args));
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_NE(text.Out.find("\nstopped: " + GetParam().Said), std::string::npos) << text.Out;
  std::vector<std::string> args = GetParam().Args;
  args.push_back("--json");
  const kvtest::TRunResult js = Run(Small("40", args));
  ASSERT_EQ(js.ExitCode, 0) << js.Err;
  const json report = json::parse(js.Out);
  EXPECT_EQ(report["stop"], GetParam().Word);
  const uint32_t generation = report["generation"];
  if (std::string(GetParam().Word) == "patience") {
    // The champion of the last three generations is no better than the one before.
    const json& h = report["history"];
    ASSERT_GE(h.size(), 4u);
    EXPECT_LE(h[h.size() - 1]["best"].get<double>(), h[h.size() - 4]["best"].get<double>());
    EXPECT_LT(generation, 40u);
  }
}

// The run stops at the first generation whose champion reaches --target:
// the target is the first better best of a run without one.
TEST_F(EvolveCli, TheTargetStopsTheRunAtTheFirstGenerationThatReachesIt) {
  std::vector<std::string> args{"--quiet", "--seed", "41", "--population", "8", "--matches", "2", "--max-rounds",
                                "400", "--max-length", "12", "--dub", "--generations", "20", "--json"};
  for (const char* name : {"bomber", "crawler", "nomad"})
    args.push_back((fs::path(KV_SOURCE_DIR) / "examples" / (std::string(name) + ".kvs")).string());
  const kvtest::TRunResult free = Run(args);
  ASSERT_EQ(free.ExitCode, 0) << free.Err;
  const json history = json::parse(free.Out)["history"];
  size_t rose = 1;
  while (rose < history.size() && history[rose]["best"] <= history[0]["best"]) ++rose;
  if (rose == history.size()) GTEST_SKIP() << "the champion of generation 0 stayed the best";
  char target[32];
  std::snprintf(target, sizeof target, "%.4f", history[rose]["best"].get<double>() - 0.00005);
  args.insert(args.end() - 3, {"--target", target});
  const kvtest::TRunResult r = Run(args);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const json report = json::parse(r.Out);
  EXPECT_EQ(report["stop"], "target");
  EXPECT_EQ(report["generation"], history[rose]["generation"]) << r.Out;
  EXPECT_NE(report["stop_reason"].get<std::string>().find("--target"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stop,
    testing::Values(TStopCase{"Generations", {"--generations", "2"}, "the last generation asked for (--generations 2)",
                              "generations"},
                    TStopCase{"Patience", {"--patience", "3"}, "no better champion for 3 generations (--patience)",
                              "patience"}),
    [](const testing::TestParamInfo<TStopCase>& info) { return info.param.Name; });

// The stopping rules are the run's: a resumed run keeps them.
TEST_F(EvolveCli, AResumedRunKeepsItsStoppingRules) {
  const kvtest::TRunResult first = Run(Small("1", {"--patience", "2", "--out", Path("out")}));
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  const kvtest::TRunResult resumed = Run(Small("60", {"--out", Path("out")}));
  ASSERT_EQ(resumed.ExitCode, 0) << resumed.Err;
  EXPECT_NE(resumed.Out.find("\nstopped: no better champion for 2 generations (--patience)"), std::string::npos)
      << resumed.Out;
}

// Without a terminal the progress is a plain line (a nohup run's log): no
// carriage returns, the recent rate, the time run, the generations since a
// better champion.
TEST_F(EvolveCli, WithoutATerminalTheProgressIsPlainLines) {
  std::vector<std::string> args = Small("3");
  args.erase(args.begin());
  const kvtest::TRunResult r = Run(args);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err.find('\r'), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("kravlon-evolve: generation 0: best "), std::string::npos) << r.Err;
  // A run of seconds says the time its rate was measured over.
  EXPECT_TRUE(std::regex_search(r.Err, std::regex(" evaluations/s over the last [0-9]+ s, run 0:00:0"))) << r.Err;
  EXPECT_NE(r.Err.find(", 0 since a better champion"), std::string::npos) << r.Err;
}

// --seed-from starts a new run in another folder from the hall of a run:
// its first population holds that hall's programs.
TEST_F(EvolveCli, SeedFromStartsANewRunFromTheHallOfAnother) {
  ASSERT_EQ(Run(Small("3", {"--out", Path("old")})).ExitCode, 0);
  const json old = json::parse(ReadFile(Dir / "old" / "state.json"));
  const std::vector<int32_t> champion = old["body"][0]["body"]["hall"][0]["cells"];
  const kvtest::TRunResult next =
      Run(Small("1", {"--rate", "insert=0.4", "--seed-from", Path("old"), "--json", "--out", Path("new")}));
  ASSERT_EQ(next.ExitCode, 0) << next.Err;
  const json state = json::parse(ReadFile(Dir / "new" / "state.json"));
  bool found = false;
  for (const char* list : {"population", "hall"})
    for (const json& i : state["body"][0]["body"][list])
      found = found || (i["cells"].get<std::vector<int32_t>>() == champion && i["variation"] == "seeded");
  EXPECT_TRUE(found) << state.dump();
  const kvtest::TRunResult none = Run(Small("1", {"--seed-from", Path("nowhere"), "--out", Path("other")}));
  EXPECT_EQ(none.ExitCode, 1) << none.Err;
  EXPECT_NE(none.Err.find("--seed-from: \"" + Path("nowhere") + "\" holds no run"), std::string::npos) << none.Err;
}

struct TPlotCase {
  const char* Name;
  void (*Spoil)(const fs::path& out);  // none: the folder as the run left it
  std::string Message;                 // "": drawn
};
void PrintTo(const TPlotCase& c, std::ostream* os) { *os << c.Name; }
class Plot : public EvolveCli, public testing::WithParamInterface<TPlotCase> {};

// --plot draws a run's history as a PNG; a folder without a history, or a
// history that is not one, gets a message and no file.
TEST_P(Plot, DrawsTheHistoryOrSaysWhyNot) {
  ASSERT_EQ(Run(Small("3", {"--out", Path("out")})).ExitCode, 0);
  if (GetParam().Spoil) GetParam().Spoil(Dir / "out");
  const kvtest::TRunResult r = Run({"--plot", Path("run.png"), Path("out")});
  if (r.Err.find("built without Qt") != std::string::npos) GTEST_SKIP() << r.Err;
  if (GetParam().Message.empty()) {
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const std::string png = ReadFile(Dir / "run.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto be32 = [&](size_t at) {
      return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
             (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 1000u);  // IHDR's width and height
    EXPECT_EQ(be32(20), 560u);
    return;
  }
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
  EXPECT_FALSE(fs::exists(Dir / "run.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Plot,
    testing::Values(TPlotCase{"ARun", nullptr, ""},
                    TPlotCase{"NoHistory", [](const fs::path& out) { fs::remove(out / "history.csv"); },
                              "history.csv\": No such file"},
                    TPlotCase{"NotAHistory", [](const fs::path& out) { WriteFile(out / "history.csv", "x,y\n1,2\n"); },
                              "is not a history of kravlon-evolve"},
                    TPlotCase{"AGarbledRow",
                              [](const fs::path& out) {
                                WriteFile(out / "history.csv",
                                          "generation,best,median,mean,diversity,evaluations,seconds\n0,1,x\n");
                              },
                              "line 2 is not a row of numbers"}),
    [](const testing::TestParamInfo<TPlotCase>& info) { return info.param.Name; });

// --hill takes the benchmark from a kravlon-hill on 127.0.0.1: its ranked
// programs, written into the folder, played with the hill's own settings
// (which the replay command carries); a hill that is not there is named.
TEST_F(EvolveCli, AHillsProgramsAreTheBenchmark) {
#ifndef KRAVLON_HILL
  GTEST_SKIP() << "kravlon-hill is not built here";
#else
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string db = Path("hill.db");
  const pid_t hill = ::fork();
  if (hill == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::dup2(::open("/dev/null", O_WRONLY), 2);
    std::vector<std::string> args{KRAVLON_HILL, "--db", db, "--listen", "127.0.0.1:0", "--matches", "2",
                                  "--max-rounds", "700", "--dub", "--min-gap", "150", "--add", Path("sit.kvp"),
                                  Path("bomber.kvs")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KRAVLON_HILL, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  for (char c; line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) line += c;
  ::close(out[0]);
  const size_t at = line.find("http://");
  std::string url = at == std::string::npos ? "" : line.substr(at, line.find('\n') - at);
  kvtest::TRunResult r;
  std::vector<std::string> args{"--seed", "41", "--population", "8", "--matches", "2", "--generations", "1",
                                "--out", Path("out"), "--hill", url};
  // The hill ranks its programs within moments of its start.
  for (int k = 0; k < 100 && !url.empty(); ++k) {
    r = Run(args);
    if (r.Err.find("no ranked program yet") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(hill, SIGTERM);
  ::waitpid(hill, nullptr, 0);
  ASSERT_FALSE(url.empty()) << line;
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Err.find("the benchmark is the 2 ranked programs of the hill at " + url), std::string::npos) << r.Err;
  EXPECT_NE(r.Out.find("--placement random --min-gap 150 --max-rounds 700 --dub "), std::string::npos) << r.Out;
  for (const char* name : {"sit", "bomber"}) {
    bool found = false;
    for (const auto& entry : fs::directory_iterator(Dir / "out" / "hill"))
      found = found || entry.path().filename().string().find(name) != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
  EXPECT_NE(r.Out.find("--against " + Path("out/hill/0")), std::string::npos) << r.Out;

  const kvtest::TRunResult gone = Run({"--out", Path("gone"), "--hill", url});
  EXPECT_EQ(gone.ExitCode, 1) << gone.Err;
  EXPECT_NE(gone.Err.find("--hill: cannot reach the hill at \"" + url + "\""), std::string::npos) << gone.Err;
#endif
}

// Under mpirun every rank is an island; rank 0 writes the folder; the run
// is decided by the seed, the settings and the number of islands.
class Mpi : public EvolveCli {
 protected:
  void SetUp() override {
    EvolveCli::SetUp();
#ifndef KV_MPIRUN
    GTEST_SKIP() << "kravlon-evolve was built without MPI";
#else
    if (::access(KV_MPIRUN, X_OK) != 0) GTEST_SKIP() << "mpirun is missing: " KV_MPIRUN;
#endif
  }
  kvtest::TRunResult MpiRun(int ranks, const std::vector<std::string>& args, const std::string& env = "") {
#ifdef KV_MPIRUN
    return kvtest::RunUnderMpirun(KV_MPIRUN, ranks, Tool, args, Dir.string(), env);
#else
    return {};
#endif
  }
};

TEST_F(Mpi, TwoIslandsRunTheSameEveryTimeAndRefuseToResumeAsOne) {
  const std::vector<std::string> more{"-j", "1", "--migrate-every", "2"};
  std::vector<std::string> a = Small("4", more), b = Small("4", more);
  a.insert(a.begin(), {"--out", Path("a")});
  b.insert(b.begin(), {"--out", Path("b")});
  const kvtest::TRunResult first = MpiRun(2, a);
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  const kvtest::TRunResult second = MpiRun(2, b);
  ASSERT_EQ(second.ExitCode, 0) << second.Err;
  EXPECT_EQ(first.Out.substr(0, first.Out.find("replay")), second.Out.substr(0, second.Out.find("replay")));
  EXPECT_EQ(ReadFile(Dir / "a" / "best.kvs"), ReadFile(Dir / "b" / "best.kvs"));
  const json state = json::parse(ReadFile(Dir / "a" / "state.json"));
  EXPECT_EQ(state["body"].size(), 2u);
  // Island 1's programs carry its number in their ids.
  EXPECT_NE(ReadFile(Dir / "a" / "state.json").find("\"island\":1"), std::string::npos);

  const kvtest::TRunResult alone = Run(a);
  EXPECT_EQ(alone.ExitCode, 1) << alone.Err;
  EXPECT_NE(alone.Err.find("2 islands, not 1"), std::string::npos) << alone.Err;
}

// Rank 1 dies once it has played generation 1, before rank 0 hears of it,
// and mpirun ends the run: it fails, no report is printed, and rank 0 names
// the generation the folder keeps (0), not the one it played.
// mpirun gives rank 0 only milliseconds to say so; on a machine too loaded
// to schedule it in time it ends silently, so some of three tries must
// speak, and what it says must be right.
TEST_F(Mpi, ALostRankFailsTheRunAndTheLastGenerationStays) {
#ifdef KV_SANITIZED
  GTEST_SKIP() << "rank 0 is too slow under the sanitizers to speak before mpirun ends it";
#endif
  int spoke = 0;
  for (int attempt = 0; attempt < 3 && spoke == 0; ++attempt) {
    const std::string out = Path("lost" + std::to_string(attempt));
    std::vector<std::string> args = Small("20", {"-j", "1"});
    args.insert(args.begin(), {"--out", out});
    ::setenv("KV_EVOLVE_TEST_LOSE_RANK", "1", 1);
    const kvtest::TRunResult lost = MpiRun(2, args, "KV_EVOLVE_TEST_LOSE_RANK");
    ::unsetenv("KV_EVOLVE_TEST_LOSE_RANK");
    EXPECT_NE(lost.ExitCode, 0);
    EXPECT_EQ(lost.Out, "");
    const json state = json::parse(ReadFile(fs::path(out) / "state.json"), nullptr, false);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_EQ(state["body"].size(), 2u);
    EXPECT_EQ(state["body"][0]["body"]["generation"], 0) << state.dump();
    if (lost.Err.find("kravlon-evolve:") == std::string::npos) continue;
    ++spoke;
    // Rank 0 learns of the loss from mpirun's SIGTERM, which mpirun also
    // sends when it is stopped: it says so.
    const bool said = lost.Err.find("a process of the run was lost; \"" + out + "\" keeps generation 0") !=
                          std::string::npos ||
                      lost.Err.find("stopped by SIGTERM (mpirun sends it when it is stopped, and when a process of "
                                    "the run ended) at generation 0; \"" + out + "\" keeps generation 0") !=
                          std::string::npos;
    EXPECT_TRUE(said) << lost.Err;
  }
  EXPECT_GT(spoke, 0);
}

}  // namespace

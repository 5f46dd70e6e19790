// kravlon-tournament as a program: options, refusals, the reports, replaying
// its matches with kravlon-run, the journal, signals and the progress bar.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "filebytes.h"
#include "image.h"
#include "opcells.h"
#include "report.h"
#include "runprogram.h"
#include "tempdir.h"
#include "tournament.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kv::Op;

using kvtest::C;
using kvtest::ReadFile;
using kvtest::WriteFile;

const std::string Tool = KRAVLON_TOURNAMENT;

// A last line without a newline still counts as a line, and a final newline adds no empty one. A
// line count therefore cannot tell a torn last line from a whole one, which is why the journal
// tests also parse the lines as JSON.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TournamentCli : public testing::Test {
 protected:
  void SetUp() override {
    // Images of fixed fate: a sitter lives for ever doing nothing, a stall
    // dies of illegal instructions after the limit, a crawler copies
    // itself forward with DUB; and three examples as sources.
    Image("sit", {C(Op::JMP), 0});
    Image("stall", {0});
    Image("crawl", {C(Op::DUB), 0, 3});
    for (const char* name : {"bomber", "spawner", "scanner"})
      fs::copy_file(fs::path(KV_SOURCE_DIR) / "examples" / (std::string(name) + ".kvs"), Dir / (std::string(name) + ".kvs"));
  }
  std::string Image(const std::string& name, const std::vector<int32_t>& cells) {
    const fs::path path = Dir / (name + ".kvp");
    WriteFile(path, kv::BytesFromCells(cells));
    return path.string();
  }
  std::string Path(const std::string& name) const { return (Dir / name).string(); }

  // Waits for the tool to end and returns its status and output. A positive fileSizeLimit makes
  // writes beyond that many bytes fail; 0 leaves the limit alone.
  kvtest::TRunResult Run(const std::vector<std::string>& args, long fileSizeLimit = 0) {
    return kvtest::RunProgram(Tool, args, Dir.string(), fileSizeLimit);
  }

  // A short round robin of the three example sources.
  std::vector<std::string> Examples(std::vector<std::string> more = {}, const std::string& matches = "4") {
    // Three programs make three pairings, so the default of 4 matches per pairing gives 12 matches
    // and "300" gives 900. The options in more go before the program paths. Seed and round cap are
    // fixed, so that two runs can be compared byte by byte.
    std::vector<std::string> args{"--seed", "31", "--matches", matches, "--max-rounds", "3000", "--dub"};
    args.insert(args.end(), more.begin(), more.end());
    for (const char* name : {"bomber.kvs", "spawner.kvs", "scanner.kvs"}) args.push_back(Path(name));
    return args;
  }

  kvtest::TTempDir Temp{"kv-tournament"};
  const fs::path Dir = Temp.Path();
};

// One refused command line. Message is a part of the expected error text, not the whole of it.
struct TUsageCase {
  const char* Name;
  std::vector<std::string> Args;  // "@x" stands for the path of file x in the scratch folder
  std::string Message;
};
void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.Name; }

// TournamentCli already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class Usage : public TournamentCli, public testing::WithParamInterface<TUsageCase> {};

// Status 2 marks a wrong command line, as against status 1 for a program or journal that cannot be
// used. The empty standard output shows that no report was printed.
TEST_P(Usage, IsRefusedWithStatus2AndNothingRuns) {
  std::vector<std::string> args;
  // The table is built before SetUp has made a scratch folder, so its rows cannot hold real paths.
  // The "@" is replaced here, once the folder exists: "@sit.kvp" becomes the path of sit.kvp in
  // Dir.
  for (const std::string& a : GetParam().Args) args.push_back(a.starts_with("@") ? Path(a.substr(1)) : a);
  const kvtest::TRunResult r = Run(args);
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Usage,
    testing::Values(TUsageCase{"NoProgram", {"--dub"}, "no program given"},
                    TUsageCase{"UnknownOption", {"--fast", "@sit.kvp", "@crawl.kvp"}, "kravlon-tournament: unknown option --fast\n"},
                    TUsageCase{"ZeroMatches", {"--matches", "0", "@sit.kvp", "@crawl.kvp"}, "--matches"},
                    TUsageCase{"LimitTooBig", {"--limit", "256", "@sit.kvp", "@crawl.kvp"},
                               "kravlon-tournament: bad value for --limit: '256' (0..255)\n"},
                    TUsageCase{"OtherPlacement", {"--placement", "sideways", "@sit.kvp", "@crawl.kvp"},
                               "kravlon-tournament: bad value for --placement: 'sideways' (random or equal)\n"},
                    TUsageCase{"MinGapBeyondTheMemory", {"--min-gap", "80001", "@sit.kvp", "@crawl.kvp"},
                               "kravlon-tournament: bad value for --min-gap: '80001' (0..80000)\n"},
                    TUsageCase{"NegativeMinGap", {"--min-gap=-1", "@sit.kvp", "@crawl.kvp"}, "bad value for --min-gap"},
                    TUsageCase{"SeedNotANumber", {"--seed", "x1", "@sit.kvp", "@crawl.kvp"}, "--seed"},
                    TUsageCase{"NoThreads", {"-j", "0", "@sit.kvp", "@crawl.kvp"}, "--threads"},
                    TUsageCase{"NegativeRoundCap", {"--max-rounds", "-5", "@sit.kvp", "@crawl.kvp"},
                               "bad value for --max-rounds: '-5'"},
                    TUsageCase{"RoundCapBeyond64Bits", {"--max-rounds", "99999999999999999999", "@sit.kvp", "@crawl.kvp"},
                               "bad value for --max-rounds"},
                    TUsageCase{"NegativeSeed", {"--seed", "-1", "@sit.kvp", "@crawl.kvp"}, "bad value for --seed: '-1'"},
                    TUsageCase{"MinusZeroSeed", {"--seed", "-0", "@sit.kvp", "@crawl.kvp"}, "bad value for --seed"},
                    TUsageCase{"PlusSeed", {"--seed=+3", "@sit.kvp", "@crawl.kvp"}, "bad value for --seed"},
                    TUsageCase{"SeedOf2To64", {"--seed", "18446744073709551616", "@sit.kvp", "@crawl.kvp"},
                               "bad value for --seed"},
                    TUsageCase{"MinusZeroMatches", {"--matches", "-0", "@sit.kvp", "@crawl.kvp"}, "--matches"},
                    TUsageCase{"MatchesWithBlank", {"--matches", "3 ", "@sit.kvp", "@crawl.kvp"}, "--matches"},
                    TUsageCase{"NegativeThreads", {"-j", "-2", "@sit.kvp", "@crawl.kvp"}, "--threads"},
                    TUsageCase{"MorePairingsThanThePlanHolds",
                               {"--matches", "100000000", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp",
                                "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp"},
                               "too many matches: 4500000000"},
                    TUsageCase{"MissingValue", {"@sit.kvp", "@crawl.kvp", "--max-rounds"}, "kravlon-tournament: --max-rounds needs a value\n"},
                    TUsageCase{"FlagWithValue", {"--dub=0", "@sit.kvp", "@crawl.kvp"}, "--dub takes no value"},
                    TUsageCase{"FlagWithEmptyValue", {"--quiet=", "@sit.kvp", "@crawl.kvp"}, "--quiet takes no value"},
                    TUsageCase{"FreeForAllAgainst", {"--ffa", "--against", "@sit.kvp", "@crawl.kvp"},
                               "kravlon-tournament: --against and --ffa cannot be used together\n"},
                    TUsageCase{"RoundRobinOfOne", {"@sit.kvp"}, "at least 2 programs"},
                    TUsageCase{"FreeForAllOfSixteen",
                               {"--ffa", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp",
                                "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp", "@sit.kvp",
                                "@sit.kvp", "@sit.kvp", "@sit.kvp"},
                               "at most 15"}),
    [](const testing::TestParamInfo<TUsageCase>& info) { return info.param.Name; });

struct TBadProgramCase {
  const char* Name;
  std::string File;     // written into the scratch folder (see SetUp of the test)
  std::string Message;  // besides the quoted path
};
void PrintTo(const TBadProgramCase& c, std::ostream* os) { *os << c.Name; }

// Has a parameter in the same way as Usage; the rows differ in which file of the scratch folder is
// given as the second program.
class BadProgram : public TournamentCli, public testing::WithParamInterface<TBadProgramCase> {};

// Every bad program is named, nothing runs and no journal is begun.
TEST_P(BadProgram, IsRefusedByNameBeforeAnythingRuns) {
  // The bad file comes after a good one, so the tool must check the whole list before it plays or
  // creates the journal.
  const TBadProgramCase& c = GetParam();
  // One cell more than the whole memory, so the image is too big by itself, whatever it is paired
  // with.
  Image("big", std::vector<int32_t>(kv::MemSize + 1, C(Op::NOP)));
  Image("half", std::vector<int32_t>(kv::MemSize / 2, C(Op::NOP)));
  Image("halfplus", std::vector<int32_t>(kv::MemSize / 2 + 1, C(Op::NOP)));
  // The parenthesis opened on the first line is not closed, which is why the expected message
  // points at open.kvs:1:.
  WriteFile(Dir / "open.kvs", "CPY_VAL(a 1 2\n");
  std::string many;
  // The loop includes i == MemSize and so writes MemSize + 1 numbers: the source form of the image
  // that is one cell too big.
  for (int i = 0; i <= kv::MemSize; ++i) many += "1 ";
  WriteFile(Dir / "many.kvs", many);
  fs::create_directory(Dir / "folder.kvp");

  const kvtest::TRunResult r = Run({"--journal", Path("j"), Path("sit.kvp"), Path(c.File)});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find("\"" + Path(c.File) + "\""), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(fs::exists(Dir / "j"));
}

// The texts for missing files and folders are those the C library gives for ENOENT and EISDIR. The
// other rows expect wording of the tool or the compiler.
INSTANTIATE_TEST_SUITE_P(
    Table, BadProgram,
    testing::Values(TBadProgramCase{"Missing", "none.kvp", "No such file"},
                    TBadProgramCase{"Folder", "folder.kvp", "Is a directory"},
                    TBadProgramCase{"ImageTooBig", "big.kvp", "too big"},
                    TBadProgramCase{"SourceTooBig", "many.kvs", "too big"},
                    TBadProgramCase{"CompileError", "open.kvs", "open.kvs:1:"},
                    TBadProgramCase{"MissingSource", "none.kvs", "No such file"}),
    [](const testing::TestParamInfo<TBadProgramCase>& info) { return info.param.Name; });

// Programs that fill the memory play only without gaps between them; the
// ones that cannot be placed, with or without the least gap, are named by
// their files and nothing runs.
TEST_F(TournamentCli, ProgramsThatDoNotFitTogetherAreNamed) {
  Image("half", std::vector<int32_t>(kv::MemSize / 2, C(Op::NOP)));
  Image("halfplus", std::vector<int32_t>(kv::MemSize / 2 + 1, C(Op::NOP)));
  Image("third", std::vector<int32_t>(26000, C(Op::NOP)));
  for (const char* placement : {"--min-gap=0", "--placement=equal"}) {
    const kvtest::TRunResult fits =
        Run({placement, "--matches", "1", "--max-rounds", "1", Path("half.kvp"), Path("half.kvp")});
    EXPECT_EQ(fits.ExitCode, 0) << fits.Err;
  }
  const kvtest::TRunResult r = Run({Path("sit.kvp"), Path("half.kvp"), Path("halfplus.kvp")});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "kravlon-tournament: \"" + Path("halfplus.kvp") + "\" (40001 cells) and \"" + Path("half.kvp") +
                       "\" (40000 cells) do not fit into the memory together (80001 cells of 80000)\n");
  EXPECT_EQ(r.Out, "");
  const kvtest::TRunResult gap = Run({"--ffa", "--min-gap", "9500", Path("third.kvp"), Path("third.kvp"), Path("sit.kvp")});
  EXPECT_EQ(gap.ExitCode, 1);
  EXPECT_EQ(gap.Err, "kravlon-tournament: \"" + Path("third.kvp") + "\" (26000 cells), \"" + Path("third.kvp") +
                         "\" (26000 cells) and \"" + Path("sit.kvp") +
                         "\" (2 cells) do not fit into the memory with at least 9500 free cells between any two "
                         "(52002 cells and 28500 free make 80502 of 80000); a smaller minimum gap lets them play\n");
  EXPECT_EQ(gap.Out, "");
}

// A plan of a hundred million matches takes gigabytes: with less memory
// than that the run ends with a message, not an abort.
TEST_F(TournamentCli, TooLittleMemoryForThePlanIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  // ulimit -v counts KiB, so the limit is about 1.02 billion bytes, or some ten bytes for each of
  // the 100000000 matches. The shell takes Tool as $0 and the rest as $@. exec then replaces the
  // shell, so the status collected is the tool's own.
  const kvtest::TRunResult r =
      kvtest::RunProgram("/bin/sh",
                         {"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", Tool, "--quiet", "--seed", "1",
                          "--matches", "100000000", "--journal", Path("j"), Path("sit.kvp"), Path("stall.kvp")},
                         Dir.string());
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_EQ(r.Err, "kravlon-tournament: not enough memory for 100000000 matches\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(fs::exists(Dir / "j"));
}

TEST_F(TournamentCli, JsonHoldsStandingsMatrixAndEveryMatch) {
  const kvtest::TRunResult r = Run(Examples({"--json"}));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // no progress bar without a terminal
  const json out = json::parse(r.Out);
  EXPECT_EQ(out["seed"], 31);
  EXPECT_EQ(out["options"]["mode"], "round robin");
  EXPECT_EQ(out["options"]["dub"], true);
  EXPECT_EQ(out["programs"], json({"bomber", "spawner", "scanner"}));
  ASSERT_EQ(out["matches"].size(), 12u);
  ASSERT_EQ(out["standings"].size(), 3u);
  double previous = 1e9;
  double total = 0;
  for (const json& s : out["standings"]) {
    EXPECT_LE(s["points_per_match"].get<double>(), previous);
    previous = s["points_per_match"];
    EXPECT_EQ(s["matches"], 8);
    EXPECT_EQ(s["wins"].get<int>() + s["ties"].get<int>() + s["losses"].get<int>(), 8);
    total += s["points"].get<double>();
  }
  EXPECT_EQ(out["options"]["placement"], "random");
  EXPECT_EQ(out["options"]["min_gap"], 100);
  EXPECT_EQ(out["options"]["distinct_matches_once"], false);
  double matchPoints = 0;
  for (const json& m : out["matches"]) {
    ASSERT_EQ(m["positions"].size(), 2u) << m;
    EXPECT_EQ(m["positions"][0], m["start"]);
    const auto pcs = m["pcs"].get<std::vector<int>>();
    EXPECT_EQ(m["points"].get<std::vector<double>>(), kv::MatchPoints(pcs));
    for (size_t k = 0; k < pcs.size(); ++k) EXPECT_EQ(m["alive"][k], pcs[k] > 0);
    EXPECT_LE(m["rounds"].get<uint64_t>(), 3000u);
    for (double p : m["points"]) matchPoints += p;
  }
  EXPECT_DOUBLE_EQ(total, matchPoints);
  double matrixPoints = 0;
  for (const json& row : out["matrix"]["points"])
    for (double p : row) matrixPoints += p;
  EXPECT_DOUBLE_EQ(matrixPoints, total);
}

// Programs of known fate: the sitters live, the stall dies. A win scores
// 3; in a free-for-all of three the two still alive score (9 - 1) / 2 each.
TEST_F(TournamentCli, JsonPointsAreThoseOfEachOutcome) {
  Image("sat", {C(Op::JMP), 0});
  const kvtest::TRunResult duel = Run({"--json", "--seed", "8", "--matches", "2", Path("sit.kvp"), Path("stall.kvp")});
  ASSERT_EQ(duel.ExitCode, 0) << duel.Err;
  const json d = json::parse(duel.Out);
  EXPECT_EQ(d["matches"][0]["points"], json({3.0, 0.0}));
  EXPECT_EQ(d["matches"][1]["points"], json({0.0, 3.0}));
  EXPECT_EQ(d["standings"][0]["name"], "sit");
  EXPECT_EQ(d["standings"][0]["points"], 6.0);
  EXPECT_EQ(d["matrix"]["points"], json({{0.0, 6.0}, {0.0, 0.0}}));

  const kvtest::TRunResult ffa =
      Run({"--json", "--ffa", "--seed", "8", "--matches", "3", Path("sit.kvp"), Path("stall.kvp"), Path("sat.kvp")});
  ASSERT_EQ(ffa.ExitCode, 0) << ffa.Err;
  const json f = json::parse(ffa.Out);
  EXPECT_EQ(f["matches"][0]["points"], json({4.0, 0.0, 4.0}));
  EXPECT_EQ(f["matches"][1]["points"], json({0.0, 4.0, 4.0}));
  EXPECT_EQ(f["matches"][2]["points"], json({4.0, 4.0, 0.0}));
  EXPECT_EQ(f["standings"][0]["points"], 12.0);
  EXPECT_EQ(f["standings"][2]["points"], 0.0);
}

// Takes the single-threaded text report as the reference. More threads, compiled images and other
// spellings of the extension must reproduce it byte for byte, so neither the order in which
// matches finish nor the kind of program file may show in the output.
TEST_F(TournamentCli, SameOutputOnAnyThreadCountAndFromSourcesOrImagesInAnyCase) {
  const kvtest::TRunResult one = Run(Examples({"-j", "1"}));
  const kvtest::TRunResult three = Run(Examples({"-j", "3"}));
  ASSERT_EQ(one.ExitCode, 0) << one.Err;
  EXPECT_EQ(one.Out, three.Out);
#if !defined(__SANITIZE_ADDRESS__)
  // Threads the address space cannot hold (600 matches ask for 600 stacks)
  // are left out, not an abort.
  const std::vector<std::string> small{"--seed", "5", "--matches", "200", "--max-rounds", "20",
                                       Path("bomber.kvs"), Path("spawner.kvs"), Path("scanner.kvs")};
  // The address space is held to 900000 KiB while 4096 threads are asked for. The same arguments
  // without a limit give the expected output, so running with fewer threads must not change a
  // result.
  std::vector<std::string> many{"-c", "ulimit -v 900000 && exec \"$0\" \"$@\"", Tool, "-j", "4096"};
  many.insert(many.end(), small.begin(), small.end());
  const kvtest::TRunResult limited = kvtest::RunProgram("/bin/sh", many, Dir.string());
  EXPECT_EQ(limited.ExitCode, 0) << limited.Err;
  EXPECT_EQ(limited.Out, Run(small).Out);
#endif
  // Examples passes neither --limit nor an option for EXE, so this line also pins their defaults:
  // limit 10 and EXE on.
  EXPECT_NE(one.Out.find("Seed 31, max rounds 3000, DUB on, EXE on, limit 10"), std::string::npos) << one.Out;

  // The images kravlon-compile writes play exactly as the sources compiled in memory.
  std::vector<std::string> images{"--seed", "31", "--matches", "4", "--max-rounds", "3000", "--dub"};
  // kravlon-compile leaves the .kvp beside its source under the same stem. The names in the report
  // therefore stay the same, and the two outputs can be compared whole.
  for (const char* name : {"bomber", "spawner", "scanner"}) {
    const kvtest::TRunResult compiled = kvtest::RunProgram(KRAVLON_COMPILE, {Path(std::string(name) + ".kvs")}, Dir.string());
    ASSERT_EQ(compiled.ExitCode, 0) << compiled.Err;
    images.push_back(Path(std::string(name) + ".kvp"));
  }
  EXPECT_EQ(Run(images).Out, one.Out);

  // A source is a source whatever the case of its extension.
  fs::rename(Dir / "bomber.kvs", Dir / "bomber.KVS");
  fs::rename(Dir / "spawner.kvs", Dir / "spawner.Kvs");
  const kvtest::TRunResult upper = Run({"--seed", "31", "--matches", "4", "--max-rounds", "3000", "--dub",
                                        Path("bomber.KVS"), Path("spawner.Kvs"), Path("scanner.kvs")});
  EXPECT_EQ(upper.Out, one.Out) << upper.Err;
}

// The columns where each field of a line ends (or, for the left-aligned
// program name, starts), counted in characters, not bytes.
std::vector<size_t> FieldColumns(const std::string& line, const std::vector<std::string>& fields) {
  // fields must be given in the order in which they stand in the line. A field that is not found
  // ends the walk early, so a short result means a missing field; callers check the size for that
  // reason.
  std::vector<size_t> columns;
  size_t at = 0;
  for (size_t k = 0; k < fields.size(); ++k) {
    // The search goes on from the end of the previous field, so equal values, such as two columns
    // that both hold 0, are found at their own places.
    at = line.find(fields[k], at);
    if (at == std::string::npos) return columns;
    // Field 1 is the program name, which is left-aligned and compared by its start; the other
    // fields are compared by their right edge.
    const size_t edge = k == 1 ? at : at + fields[k].size();
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are left out of the count. An e
    // with an acute accent takes two bytes and the euro sign three, yet each adds one column.
    columns.push_back(static_cast<size_t>(
        std::count_if(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(edge),
                      [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; })));
    at += fields[k].size();
  }
  return columns;
}

// Names come from file names: their control characters are escaped in the
// tables and in the messages (a name cannot forge a row or send the terminal
// an escape sequence); the JSON escapes them its own way.
TEST_F(TournamentCli, ControlCharactersInNamesAreEscaped) {
  Image("red\x1b[31m", {C(Op::JMP), 0});
  Image("two\nlines", {0});
  const std::vector<std::string> programs{Path("red\x1b[31m.kvp"), Path("two\nlines.kvp")};
  std::vector<std::string> args{"--seed", "3", "--matches", "2", "--max-rounds", "100"};
  args.insert(args.end(), programs.begin(), programs.end());
  const kvtest::TRunResult text = Run(args);
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_EQ(text.Out.find('\x1b'), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("   1  red\\x1b[31m   "), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("two\\nlines"), std::string::npos) << text.Out;
  EXPECT_EQ(Lines(text.Out).size(), 15u) << text.Out;  // the tables and the replay of the first match

  args.push_back("--json");
  const kvtest::TRunResult js = Run(args);
  ASSERT_EQ(js.ExitCode, 0) << js.Err;
  EXPECT_EQ(json::parse(js.Out)["programs"], json({"red\x1b[31m", "two\nlines"}));

  // Names that only bytes outside UTF-8 (or an escape against the same text
  // written out) tell apart stay apart in both reports.
  Image("x\xff", {C(Op::JMP), 0});
  Image("x\xfe", {C(Op::JMP), 0});
  Image("two\\nlines", {0});
  args = {"--seed", "3", "--matches", "2", "--max-rounds", "100", "--json", Path("x\xff.kvp"), Path("x\xfe.kvp"),
          Path("two\nlines.kvp"), Path("two\\nlines.kvp")};
  const json names = json::parse(Run(args).Out, nullptr, false)["programs"];
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(std::set<json>(names.begin(), names.end()).size(), 4u) << names;
  args.erase(std::find(args.begin(), args.end(), "--json"));
  const std::string shown = Run(args).Out;
  EXPECT_NE(shown.find("two\\nlines.kvp"), std::string::npos) << shown;  // the second one by its path

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{Path("sit.kvp"), Path("gone\x07.kvp")},
        std::vector<std::string>{"--journal", Path("sit.kvp\x07"), Path("sit.kvp"), Path("gone\x07.kvp")}}) {
    const kvtest::TRunResult r = Run(bad);
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("\"" + Path("gone\\x07.kvp") + "\""), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find('\x07'), std::string::npos) << r.Err;
  }
}

// A source with typos plays, but not silently: its warnings go to standard
// error as kravlon-compile prints them, unless --quiet; the results are the
// same either way.
TEST_F(TournamentCli, SourceWarningsAreShownUnlessQuiet) {
  // The misspelt first line brings a warning at 1:1, and the source still compiles, so the match
  // is played and the run ends with status 0.
  WriteFile(Dir / "typo.kvs", "JMPP 0\nJMP 0\n");
  const std::vector<std::string> args{"--seed", "3", "--matches", "2", "--max-rounds", "100", Path("sit.kvp"),
                                      Path("typo.kvs")};
  const kvtest::TRunResult loud = Run(args);
  std::vector<std::string> quietArgs = args;
  quietArgs.insert(quietArgs.begin(), "--quiet");
  const kvtest::TRunResult quiet = Run(quietArgs);
  ASSERT_EQ(loud.ExitCode, 0) << loud.Err;
  ASSERT_EQ(quiet.ExitCode, 0) << quiet.Err;
  EXPECT_EQ(loud.Out, quiet.Out);
  EXPECT_EQ(quiet.Err, "");
  // rfind with start position 0 tests for a prefix: the warning must be the very first thing on
  // standard error.
  EXPECT_EQ(loud.Err.rfind(Path("typo.kvs") + ":1:1: warning: 'JMPP' ", 0), 0u) << loud.Err;
  const kvtest::TRunResult compiler = kvtest::RunProgram(KRAVLON_COMPILE, {Path("typo.kvs")}, Dir.string());
  // Standard error is compared whole, so the tool may add nothing of its own to what the compiler
  // prints, not even progress text.
  EXPECT_EQ(loud.Err, compiler.Err);
}

// Every row, names of several bytes per character among them.
TEST_F(TournamentCli, StandingsRowsLineUpUnderTheirHeadings) {
  // The name is 5 characters but 8 bytes long, so padding by bytes would move the columns of its
  // row three places to the left.
  Image("caf\xc3\xa9\xe2\x82\xac", {C(Op::JMP), 0});
  std::vector<std::string> args = Examples();
  args.push_back(Path("caf\xc3\xa9\xe2\x82\xac.kvp"));
  const kvtest::TRunResult r = Run(args);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::vector<std::string> lines = Lines(r.Out);
  const auto heading = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Rank"); });
  ASSERT_NE(heading, lines.end()) << r.Out;
  const std::vector<size_t> expected = FieldColumns(
      *heading, {"Rank", "Program", "Matches", "Points", "Per match", "95% CI", "Wins", "Ties", "Losses"});
  // FieldColumns returns a short list when a heading is missing. Stopping here keeps the rows from
  // being measured against an incomplete set of columns.
  ASSERT_EQ(expected.size(), 9u) << *heading;
  for (auto row = heading + 1; row != lines.end() && !row->empty(); ++row) {
    // Splitting at white space works because none of the values holds a blank, the program name
    // and the confidence interval included. The check for nine values fails as soon as that
    // changes.
    std::istringstream words(*row);
    std::vector<std::string> values{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    ASSERT_EQ(values.size(), 9u) << *row;
    EXPECT_EQ(FieldColumns(*row, values), expected) << *heading << "\n" << *row;
  }
}

// Cells of a million matches' points are wider than the names: every
// column is as wide as its widest cell, so the rows still line up.
TEST(TextReport, MatrixColumnsAreSizedByTheirCells) {
  kv::TTournament t;
  t.Programs = {{"a", {0}}, {"b", {0}}, {"c", {0}}};
  t.MatchesPerPairing = 400000;
  const kv::TPlan plan(t);
  kv::TResults results(plan);
  for (size_t id = 0; id < plan.size(); ++id) {
    const std::vector<int> firstWins{1, 0};
    results.Set(id, 1, firstWins);
  }
  const std::vector<std::string> lines = Lines(kv::TextReport(t, plan, results));
  const auto matrix = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Points of"); });
  ASSERT_NE(matrix, lines.end());
  ASSERT_GE(lines.end() - matrix, 5);
  const std::string& heading = *(matrix + 1);
  // a wins its 200000 matches as player 0 against b: 600000.00.
  EXPECT_NE((matrix + 2)->find("600000.00"), std::string::npos) << *(matrix + 2);
  for (int row = 2; row <= 4; ++row) {
    const std::string& line = *(matrix + row);
    ASSERT_EQ(line.size(), heading.size()) << heading << "\n" << line;
    // Every cell ends where its column's name ends.
    for (size_t end = 0; end < heading.size(); ++end) {
      const bool headingEnds = heading[end] != ' ' && (end + 1 == heading.size() || heading[end + 1] == ' ');
      if (headingEnds && end > 2) {
        EXPECT_NE(line[end], ' ') << heading << "\n" << line;
      }
    }
  }
}

// A wide character takes two columns on a terminal and a combining accent
// none, whatever locales the machine has: names of twelve columns written
// in either way line up with one of twelve letters, with no padding.
TEST(TextReport, NamesTakeTheColumnsATerminalGivesThem) {
  const std::string e = "e\xCC\x81";  // e and a combining acute accent
  const std::vector<std::string> names{"abcdefghijkl", "\xE5\x90\x8D\xE5\x89\x8D\xE5\x90\x8D\xE5\x89\x8D\xE5\x90\x8D\xE5\x89\x8D",
                                       e + e + e + e + e + e + "abcdef"};
  kv::TTournament t;
  for (const std::string& name : names) t.Programs.push_back({name, {0}});
  t.MatchesPerPairing = 2;
  const kv::TPlan plan(t);
  kv::TResults results(plan);
  for (size_t id = 0; id < plan.size(); ++id) results.Set(id, 1, std::vector<int>{1, 0});
  const std::vector<std::string> lines = Lines(kv::TextReport(t, plan, results));
  const auto heading = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Rank"); });
  ASSERT_NE(heading, lines.end());
  EXPECT_EQ(heading->substr(6, 14), "Program       ");  // the column is twelve wide
  // Each row is its name and the same bytes of blanks and figures after it.
  std::set<size_t> rest;
  for (int row = 1; row <= 3; ++row) {
    const std::string& line = *(heading + row);
    const auto name = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return line.find(n) == 6; });
    ASSERT_NE(name, names.end()) << line;
    rest.insert(line.size() - name->size());
  }
  EXPECT_EQ(rest.size(), 1u) << *(heading + 1) << "\n" << *(heading + 2) << "\n" << *(heading + 3);
}

// Without --seed the run chooses a seed itself and reports it. Passing that number back must give
// the same JSON, which makes a run repeatable from its report.
TEST_F(TournamentCli, ClockSeedIsPrintedAndRepeatsTheRun) {
  const kvtest::TRunResult first = Run({"--json", "--matches", "3", Path("sit.kvp"), Path("stall.kvp"), Path("crawl.kvp")});
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  const auto seed = json::parse(first.Out)["seed"].get<uint64_t>();
  EXPECT_LT(seed, uint64_t{1} << 53);  // a double holds it exactly
  const kvtest::TRunResult again = Run({"--json", "--matches", "3", "--seed", std::to_string(seed), Path("sit.kvp"),
                                        Path("stall.kvp"), Path("crawl.kvp")});
  EXPECT_EQ(again.Out, first.Out);
}

// A sample of the matches of the report, replayed alone by kravlon-run at
// their positions for their rounds, end with the same live PCs, whichever
// the placement and the mode.
TEST_F(TournamentCli, SampledMatchesReplayWithKravlonRun) {
  std::vector<std::string> args{"--json", "--seed", "77", "--matches", "6", "--max-rounds", "4000", "--dub",
                                "--limit", "7"};
  std::vector<std::string> images;
  for (const char* name : {"bomber", "spawner", "scanner"}) {
    ASSERT_EQ(kvtest::RunProgram(KRAVLON_COMPILE, {Path(std::string(name) + ".kvs")}, Dir.string()).ExitCode, 0);
    images.push_back(Path(std::string(name) + ".kvp"));
  }
  images.push_back(Path("crawl.kvp"));
  for (const std::string& image : images) args.push_back(image);
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, {"--ffa"}, {"--placement", "equal"}, {"--ffa", "--min-gap", "5000"}}) {
    std::vector<std::string> run = args;
    run.insert(run.end(), more.begin(), more.end());
    const kvtest::TRunResult r = Run(run);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const json out = json::parse(r.Out);
    const json& matches = out["matches"];
    for (size_t m = 0; m < matches.size(); m += 3) {
      const json& match = matches[m];
      SCOPED_TRACE(match.dump());
      std::string at;
      for (const json& position : match["positions"]) at += (at.empty() ? "" : ",") + std::to_string(position.get<int>());
      std::vector<std::string> replay{"--json", "--dub", "--limit", "7", "--at", at, "--rounds",
                                      std::to_string(match["rounds"].get<uint64_t>())};
      for (const json& player : match["players"]) replay.push_back(Path(player.get<std::string>() + ".kvp"));
      const kvtest::TRunResult played = kvtest::RunProgram(KRAVLON_RUN, replay, Dir.string());
      ASSERT_EQ(played.ExitCode, 0) << played.Err;
      const json result = json::parse(played.Out);
      EXPECT_EQ(result["rounds"], match["rounds"]);
      EXPECT_EQ(result["positions"], match["positions"]);
      for (size_t k = 0; k < match["pcs"].size(); ++k) EXPECT_EQ(result["players"][k]["pcs"], match["pcs"][k]);
    }
  }
}

// The tables end with the command that replays the first match: run as
// the shell reads it, it ends as the match did.
TEST_F(TournamentCli, TheTablesReplayTheirFirstMatch) {
  Image("my crawl", {C(Op::DUB), 0, 3});
  const std::vector<std::string> args{"--seed", "12", "--matches", "2", "--max-rounds", "2500", "--dub",
                                      "--limit", "4", Path("my crawl.kvp"), Path("bomber.kvs")};
  ASSERT_EQ(kvtest::RunProgram(KRAVLON_COMPILE, {Path("bomber.kvs")}, Dir.string()).ExitCode, 0);
  const kvtest::TRunResult text = Run(args);
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  const std::vector<std::string> lines = Lines(text.Out);
  ASSERT_GE(lines.size(), 2u);
  const std::string command = lines.back();
  ASSERT_EQ(command.rfind("  kravlon-run --at ", 0), 0u) << text.Out;
  EXPECT_NE(command.find(" --dub --limit 4 '" + Path("my crawl.kvp") + "' " + Path("bomber.kvp")), std::string::npos)
      << command;
  std::vector<std::string> asJson = args;
  asJson.push_back("--json");
  const json first = json::parse(Run(asJson).Out)["matches"][0];
  // The command with kravlon-run's path and --json for its result.
  const std::string shell = "\"$0\" --json" + command.substr(std::string("  kravlon-run").size());
  const kvtest::TRunResult played = kvtest::RunProgram("/bin/sh", {"-c", shell, KRAVLON_RUN}, Dir.string());
  ASSERT_EQ(played.ExitCode, 0) << played.Err << shell;
  const json result = json::parse(played.Out);
  EXPECT_EQ(result["rounds"], first["rounds"]);
  EXPECT_EQ(result["positions"], first["positions"]);
  for (size_t k = 0; k < 2; ++k) EXPECT_EQ(result["players"][k]["pcs"], first["pcs"][k]);
}

// With equal gaps, each distinct match is played once whatever --matches
// asks, the reports say so, and the points come without an interval.
TEST_F(TournamentCli, EqualPlacementPlaysEachDistinctMatchOnce) {
  const kvtest::TRunResult js = Run(Examples({"--json", "--placement", "equal"}, "50"));
  ASSERT_EQ(js.ExitCode, 0) << js.Err;
  const json out = json::parse(js.Out);
  EXPECT_EQ(out["options"]["placement"], "equal");
  EXPECT_EQ(out["options"]["distinct_matches_once"], true);
  EXPECT_EQ(out["options"]["matches_per_pairing"], 2);
  EXPECT_FALSE(out["options"].contains("min_gap"));
  ASSERT_EQ(out["matches"].size(), 6u);
  for (const json& s : out["standings"]) {
    EXPECT_EQ(s["matches"], 4);
    EXPECT_TRUE(s["ci95"].is_null()) << s;
  }
  const kvtest::TRunResult text = Run(Examples({"--placement", "equal"}, "50"));
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_EQ(text.Out.find("\xC2\xB1"), std::string::npos) << text.Out;
  EXPECT_EQ(text.Out.find("95% CI"), std::string::npos) << text.Out;
  EXPECT_EQ(text.Out.rfind("Tournament: round robin, 3 programs, each distinct match once (2 per pairing), 6 matches\n"
                           "Seed 31, max rounds 3000, DUB on, EXE on, limit 10, placement equal\n"
                           "With equal gaps every match of one player order is the same match: each was played once, "
                           "and the\npoints are exact.\n",
                           0),
            0u)
      << text.Out;
  // The random placement's tables give the interval.
  EXPECT_NE(Run(Examples()).Out.find("95% CI"), std::string::npos);
}

// RunProgram sends standard output to an ordinary file, so this test forks for itself. On Linux a
// write to /dev/full fails with "no space left", and the tool must turn that into status 1 even
// though the matches went well.
TEST_F(TournamentCli, UnwritableOutputFails) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int full = ::open("/dev/full", O_WRONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(full, 1);
    ::dup2(null, 2);
    ::execl(Tool.c_str(), Tool.c_str(), "--seed", "1", Path("sit.kvp").c_str(), Path("stall.kvp").c_str(), nullptr);
    ::_exit(127);
  }
  // A status of 127 would mean that the tool could not be started; the check for 1 keeps that
  // apart from the failure wanted here.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The journal: the header and one line per match; a second run with the
// same arguments plays nothing and prints the same.
TEST_F(TournamentCli, JournalRunsOnceAndResumesToTheSameResult) {
  const std::string journal = Path("run.journal");
  const kvtest::TRunResult whole = Run(Examples({"--json"}));
  const kvtest::TRunResult first = Run(Examples({"--json", "--journal", journal}));
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_EQ(first.Out, whole.Out);
  const std::vector<std::string> lines = Lines(ReadFile(journal));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(json::parse(lines[0])["journal"], "kravlon-tournament journal");

  const kvtest::TRunResult again = Run(Examples({"--json", "--journal", journal}));
  EXPECT_EQ(again.Out, whole.Out);
  EXPECT_NE(again.Err.find("12 of 12 matches already in the journal"), std::string::npos) << again.Err;
  EXPECT_EQ(Lines(ReadFile(journal)).size(), 13u);

  // A run cut short: five matches and a line torn by a kill. The run goes
  // on from there, drops the torn line and ends with the whole result.
  // The lines kept are in reverse order, as threads finishing out of order
  // write them: each result goes to its id, not to its line's place.
  std::string cut = lines[0] + "\n";
  for (size_t i = 5; i >= 1; --i) cut += lines[i] + "\n";
  cut += lines[6].substr(0, lines[6].size() / 2);
  WriteFile(journal, cut);
  const kvtest::TRunResult resumed = Run(Examples({"--json", "--journal", journal}));
  ASSERT_EQ(resumed.ExitCode, 0) << resumed.Err;
  EXPECT_EQ(resumed.Out, whole.Out);
  EXPECT_NE(resumed.Err.find("5 of 12 matches already"), std::string::npos) << resumed.Err;
  const std::vector<std::string> after = Lines(ReadFile(journal));
  ASSERT_EQ(after.size(), 13u);
  for (const std::string& line : after) EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
}

TEST_F(TournamentCli, ResumingWithoutSeedTakesTheJournals) {
  const std::string journal = Path("j");
  const std::vector<std::string> args{"--json", "--journal", journal, Path("sit.kvp"), Path("stall.kvp"), Path("crawl.kvp")};
  const kvtest::TRunResult first = Run(args);
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  const std::string text = ReadFile(journal);
  // Cutting after the newline leaves a complete header and no match. The second run has no --seed,
  // so its output can equal the first only if it takes the seed from that header.
  WriteFile(journal, text.substr(0, text.find('\n') + 1));  // the header only
  EXPECT_EQ(Run(args).Out, first.Out);
}

struct TForeignCase {
  const char* Name;
  std::vector<std::string> Change;  // arguments of the second run instead of the first's
  std::string Journal;              // "": the first run's journal; else this text
  std::string Message;
  std::string Edit = "";                // "field=JSON": that field of the journal's first match changed
  std::vector<std::string> First = {};  // the first run's arguments beside the journal; empty: two programs
};
void PrintTo(const TForeignCase& c, std::ostream* os) { *os << c.Name; }

class ForeignJournal : public TournamentCli, public testing::WithParamInterface<TForeignCase> {};

TEST_P(ForeignJournal, IsRefusedAndLeftAlone) {
  const TForeignCase& c = GetParam();
  const std::string journal = Path("j");
  std::vector<std::string> base{"--seed", "5", "--matches", "2", Path("sit.kvp"), Path("stall.kvp")};
  if (!c.First.empty()) base = c.First;
  for (std::string& a : base) a = a.starts_with("@") ? Path(a.substr(1)) : a;
  base.insert(base.end(), {"--journal", journal});
  ASSERT_EQ(Run(base).ExitCode, 0);
  if (!c.Journal.empty()) WriteFile(journal, c.Journal);
  if (c.Name == std::string("DamagedLine")) {
    std::vector<std::string> lines = Lines(ReadFile(journal));
    lines[1] = "{\"id\":0,\"rounds\":";
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(journal, text);
  }
  if (!c.Edit.empty()) {
    // Threads finish in any order: bring match 0's line to the top, so the
    // edit always changes a field away from its planned value.
    std::vector<std::string> lines = Lines(ReadFile(journal));
    for (size_t i = 2; i < lines.size(); ++i)
      if (json::parse(lines[i])["id"] == 0) std::swap(lines[1], lines[i]);
    json first = json::parse(lines[1]);
    first[c.Edit.substr(0, c.Edit.find('='))] = json::parse(c.Edit.substr(c.Edit.find('=') + 1));
    lines[1] = first.dump();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(journal, text);
  }
  if (c.Name == std::string("OtherProgram")) Image("stall", {0, 0});
  if (c.Name == std::string("SameSizeProgram")) Image("stall", {7});
  const std::string before = ReadFile(journal);
  std::vector<std::string> args = c.Change.empty() ? base : c.Change;
  for (std::string& a : args) a = a.starts_with("@") ? Path(a.substr(1)) : a;
  const kvtest::TRunResult r = Run(args);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(ReadFile(journal), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignJournal,
    testing::Values(
        TForeignCase{"OtherMatchCount", {"--seed", "5", "--matches", "3", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(the matches per pairing differ)"},
        TForeignCase{"OtherSeed", {"--seed", "6", "--matches", "2", "@sit.kvp", "@stall.kvp", "--journal", "@j"}, "",
                     "(the seed differs)"},
        TForeignCase{"OtherOption", {"--seed", "5", "--matches", "2", "--dub", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(--dub differs)"},
        TForeignCase{"OtherProgram", {}, "", "(the programs differ)"},
        TForeignCase{"NotAJournal", {}, "just some notes\nmore\n", "is not a kravlon-tournament journal"},
        TForeignCase{"NotAJournalWithoutNewline", {}, "notes", "is not a kravlon-tournament journal"},
        TForeignCase{"DamagedLine", {}, "", "damaged at line 2"},
        TForeignCase{"SameSizeProgram", {}, "", "(the programs differ)"},
        TForeignCase{"OtherStart", {}, "", "damaged at line 2", "start=12345"},
        TForeignCase{"OtherPairing", {}, "", "damaged at line 2", "pairing=1"},
        TForeignCase{"OtherIndex", {}, "", "damaged at line 2", "index=1"},
        TForeignCase{"OtherPositions", {}, "", "damaged at line 2", "positions=[0,40000]"},
        TForeignCase{"OtherPlacement",
                     {"--seed", "5", "--matches", "2", "--placement", "equal", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(--placement differs)"},
        TForeignCase{"OtherMinGap",
                     {"--seed", "5", "--matches", "2", "--min-gap", "99", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(--min-gap differs)"},
        TForeignCase{"OtherLimit", {"--seed", "5", "--matches", "2", "--limit", "9", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(--limit differs)"},
        TForeignCase{"OtherExe", {"--seed", "5", "--matches", "2", "--no-exe", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(--no-exe differs)"},
        TForeignCase{"OtherRoundCap",
                     {"--seed", "5", "--matches", "2", "--max-rounds", "70", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(the round cap differs)"},
        TForeignCase{"OtherMode", {"--seed", "5", "--matches", "2", "--ffa", "@sit.kvp", "@stall.kvp", "--journal", "@j"},
                     "", "(the mode differs)"},
        TForeignCase{"OtherBenchmarks",
                     {"--seed", "5", "--matches", "2", "@sit.kvp", "--against", "@crawl.kvp", "--journal", "@j"},
                     "",
                     "(the benchmark programs differ)",
                     "",
                     {"--seed", "5", "--matches", "2", "@sit.kvp", "--against", "@stall.kvp"}}),
    [](const testing::TestParamInfo<TForeignCase>& info) { return info.param.Name; });

// A journal written before the matches were placed at random (its key
// without the placement, its lines without positions) is refused, with or
// without --seed, saying why, and left as it is.
TEST_F(TournamentCli, AnOlderJournalIsRefusedSayingWhy) {
  const std::string journal = Path("j");
  const std::vector<std::string> programs{Path("sit.kvp"), Path("stall.kvp")};
  std::vector<std::string> args{"--matches", "2", "--journal", journal, "--seed", "5"};
  args.insert(args.end(), programs.begin(), programs.end());
  ASSERT_EQ(Run(args).ExitCode, 0);
  std::vector<std::string> lines = Lines(ReadFile(journal));
  json header = json::parse(lines[0]);
  header.erase("placement");
  header.erase("min_gap");
  header["version"] = 1;
  std::string old = header.dump() + "\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    json line = json::parse(lines[i]);
    line.erase("positions");
    old += line.dump() + "\n";
  }
  WriteFile(journal, old);
  for (const bool seed : {true, false}) {
    SCOPED_TRACE(seed);
    std::vector<std::string> again = args;
    if (!seed) again.erase(again.begin() + 4, again.begin() + 6);
    const kvtest::TRunResult r = Run(again);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "kravlon-tournament: the journal \"" + journal +
                         "\" was written by an older kravlon-tournament, before matches placed their programs at "
                         "random: none of its matches is one this run plays, so it cannot be resumed; give a new "
                         "journal file\n");
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ReadFile(journal), old);
  }
}

struct TTornHeaderCase {
  const char* Name;
  size_t Keep;     // bytes of the header left (at most all); npos: up to the seed's first digit
  bool GiveSeed;   // the second run has --seed
};
void PrintTo(const TTornHeaderCase& c, std::ostream* os) { *os << c.Name; }

class TornHeader : public TournamentCli, public testing::WithParamInterface<TTornHeaderCase> {};

// A header torn while it was written (no newline yet) holds no match: the
// run starts the journal again, which then resumes as any other.
TEST_P(TornHeader, IsCutOffAndTheJournalStartedAgain) {
  const TTornHeaderCase& c = GetParam();
  const std::string journal = Path("j");
  const std::vector<std::string> programs{Path("sit.kvp"), Path("stall.kvp"), Path("crawl.kvp")};
  std::vector<std::string> seeded{"--json", "--matches", "2", "--seed", "5123", "--journal", journal};
  seeded.insert(seeded.end(), programs.begin(), programs.end());
  const kvtest::TRunResult whole = Run(seeded);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
  const std::string header = Lines(ReadFile(journal))[0];
  // The search text is 8 characters long, so adding 8 keeps the header up to and including the 5.
  // What is left looks like seed 5 although the seed was 5123, and a torn header must not be
  // believed.
  const size_t keep = c.Keep == std::string::npos ? header.find("\"seed\":5") + 8 : std::min(c.Keep, header.size());
  WriteFile(journal, header.substr(0, keep));

  std::vector<std::string> args{"--json", "--matches", "2", "--journal", journal};
  if (c.GiveSeed) args.insert(args.end(), {"--seed", "5123"});
  args.insert(args.end(), programs.begin(), programs.end());
  const kvtest::TRunResult r = Run(args);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Without --seed the new run picks a seed of its own, so there is no earlier result to compare
  // its output with.
  if (c.GiveSeed) {
    EXPECT_EQ(r.Out, whole.Out);
  }
  const std::vector<std::string> lines = Lines(ReadFile(journal));
  // The header and three pairings of 2 matches. A leftover piece of the old header would spoil the
  // first line, which the parse below would show.
  ASSERT_EQ(lines.size(), 7u) << ReadFile(journal);
  for (const std::string& line : lines) EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
  // Run again without --seed: it resumes the journal it wrote, playing nothing.
  args.erase(std::find(args.begin(), args.end(), "--json"));
  const kvtest::TRunResult again = Run(args);
  EXPECT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_NE(again.Err.find("6 of 6 matches already in the journal"), std::string::npos) << again.Err;
}

// The 100000 is cut down to the length of the header, so that row keeps its whole text and lacks
// just the newline. Even then the journal counts as torn and is started again.
INSTANTIATE_TEST_SUITE_P(
    Table, TornHeader,
    testing::Values(TTornHeaderCase{"OneByte", 1, false},
                    TTornHeaderCase{"BeforeTheSeed", 40, true},
                    TTornHeaderCase{"BeforeTheSeedAndNoSeedGiven", 40, false},
                    TTornHeaderCase{"InTheSeedAndNoSeedGiven", std::string::npos, false},
                    TTornHeaderCase{"AllButTheNewline", 100000, true}),
    [](const testing::TestParamInfo<TTornHeaderCase>& info) { return info.param.Name; });

// One command line in which the journal is also a program, named directly or through the symbolic
// link.
struct TJournalOverProgramCase {
  const char* Name;
  std::vector<std::string> Args;  // "@x" as in the usage table; "@link" leads to sit.kvp
  std::string Message;
};
void PrintTo(const TJournalOverProgramCase& c, std::ostream* os) { *os << c.Name; }

class JournalOverProgram : public TournamentCli, public testing::WithParamInterface<TJournalOverProgramCase> {};

// A journal that is one of the run's programs, by any name, would replace
// it: refused as a usage error, the program left as it was.
TEST_P(JournalOverProgram, IsRefusedAndTheProgramKept) {
  // An empty file is accepted as a new journal, as AJournalInUseIsRefused shows, so looking at the
  // contents would not protect an empty source. The tool has to notice that both paths lead to the
  // same file.
  WriteFile(Dir / "empty.kvs", "");
  fs::create_symlink(Dir / "sit.kvp", Dir / "link");
  const std::string sit = ReadFile(Dir / "sit.kvp");
  std::vector<std::string> args{"--seed", "3", "--matches", "1", "--max-rounds", "10"};
  for (const std::string& a : GetParam().Args) args.push_back(a.starts_with("@") ? Path(a.substr(1)) : a);
  const kvtest::TRunResult r = Run(args);
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(ReadFile(Dir / "sit.kvp"), sit);
  EXPECT_EQ(ReadFile(Dir / "empty.kvs"), "");
}

// The link is used in both directions, as the journal and as the program, because comparing the
// path texts would miss either case. Benchmark covers a program that is given through --against
// and not in the plain list.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalOverProgram,
    testing::Values(
        TJournalOverProgramCase{"Image", {"--journal", "@sit.kvp", "@sit.kvp", "@stall.kvp"}, "is the program file"},
        TJournalOverProgramCase{"EmptySource", {"--journal", "@empty.kvs", "@empty.kvs", "@stall.kvp", "@sit.kvp"},
                                "is the program file"},
        TJournalOverProgramCase{"Benchmark", {"--against", "@sit.kvp", "--journal", "@sit.kvp", "@stall.kvp"},
                                "is the program file"},
        TJournalOverProgramCase{"ThroughALink", {"--journal", "@link", "@stall.kvp", "@sit.kvp"},
                                "is the program file"},
        TJournalOverProgramCase{"LinkToTheJournal", {"--journal", "@sit.kvp", "@stall.kvp", "@link"},
                                "is the program file"}),
    [](const testing::TestParamInfo<TJournalOverProgramCase>& info) { return info.param.Name; });

// Standard output redirected into the journal's file keeps both: the
// journal's lines, then the tables after them.
TEST_F(TournamentCli, JournalSharingStandardOutputKeepsBoth) {
  const std::vector<std::string> args{"--quiet", "--seed", "3", "--matches", "2", "--max-rounds", "10",
                                      Path("sit.kvp"), Path("stall.kvp")};
  const kvtest::TRunResult alone = Run(args);
  ASSERT_EQ(alone.ExitCode, 0) << alone.Err;
  // The shell sends standard output to the file "both", and /dev/stdout names that file again. On
  // Linux opening it gives a second file position, so tables written from the old position would
  // land on top of the journal's lines.
  std::vector<std::string> shared{"-c", "exec \"$0\" \"$@\" > \"" + Path("both") + "\"", Tool, "--journal", "/dev/stdout"};
  shared.insert(shared.end(), args.begin(), args.end());
  const kvtest::TRunResult r = kvtest::RunProgram("/bin/sh", shared, Dir.string());
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string both = ReadFile(Dir / "both");
  const std::vector<std::string> lines = Lines(both);
  ASSERT_GE(lines.size(), 3u) << both;
  EXPECT_NE(lines[0].find("kravlon-tournament journal"), std::string::npos) << both;
  EXPECT_EQ(lines[1].rfind("{\"id\":", 0), 0u) << both;
  EXPECT_EQ(lines[2].rfind("{\"id\":", 0), 0u) << both;
  const size_t tables = both.find("Tournament: ");
  ASSERT_NE(tables, std::string::npos) << both;
  EXPECT_EQ(both.substr(tables), alone.Out);
  // Three newlines come before the tables: the header and two matches. The tables thus follow the
  // journal directly, with nothing lost or added between them.
  EXPECT_EQ(std::count(both.begin(), both.begin() + static_cast<long>(tables), '\n'), 3) << both;
}

// A journal another run holds is refused untouched; once it is let go, the
// run goes on with it.
TEST_F(TournamentCli, AJournalInUseIsRefused) {
  const std::vector<std::string> args{"--seed", "3", "--matches", "4", "--journal", Path("j"), Path("sit.kvp"),
                                      Path("stall.kvp")};
  // O_CLOEXEC keeps this descriptor out of the tool. The lock then belongs to the test alone and
  // is released when held is closed below.
  const int held = ::open(Path("j").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const kvtest::TRunResult refused = Run(args);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Err.find("is in use by another run"), std::string::npos) << refused.Err;
  EXPECT_EQ(refused.Out, "");
  // The size is still 0, so the tool did not write a header before it found the lock taken.
  EXPECT_EQ(fs::file_size(Path("j")), 0u);
  ::close(held);
  const kvtest::TRunResult after = Run(args);
  EXPECT_EQ(after.ExitCode, 0) << after.Err;
  EXPECT_EQ(Lines(ReadFile(Path("j"))).size(), 1u + 4u);
}

TEST_F(TournamentCli, JournalWriteFailureStopsTheRun) {
  // Room for the header and a few matches only, as on a full disk.
  const kvtest::TRunResult r =
      Run({"--seed", "3", "--matches", "200", "--journal", Path("j"), Path("sit.kvp"), Path("stall.kvp")}, 1024);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("cannot write the journal"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  // The matches said done are those the journal holds whole (the header
  // and one newline-ended line each), not the one whose line was cut.
  const std::string text = ReadFile(Path("j"));
  const auto whole = std::count(text.begin(), text.end(), '\n') - 1;
  EXPECT_NE(r.Err.find("stopped with " + std::to_string(whole) + " of 200 matches done"), std::string::npos)
      << r.Err << whole;
}

TEST_F(TournamentCli, ARepeatedNumberOptionCountsWithItsLastValue) {
  const kvtest::TRunResult r =
      Run({"--seed", "1", "--matches", "3", "--matches", "4", "-j", "9", "-j", "1", Path("sit.kvp"), Path("stall.kvp")});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("4 matches per pairing, 4 matches"), std::string::npos) << r.Out;
}

// A child that runs the tool with its output in files; the caller signals it.
pid_t Start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  // Unlike RunProgram this returns at once, so the caller can send a signal while the tool runs
  // and must collect the child with WaitExit. When fork fails the result is -1, which the caller
  // has to check before it signals anything.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(Tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(Tool.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

// Waits for child up to limit; -1 when it did not exit by itself (it is then killed).
int WaitExit(pid_t child, std::chrono::seconds limit) {
  // A steady clock is used so that a change of the system time cannot shorten or stretch the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // With WNOHANG waitpid returns 0 while the child is still running, and the loop goes on. A
    // child killed by a signal also gives -1, so a status such as 130 proves that the tool exited
    // by itself.
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  // The child has been killed and collected by now, so a hanging tool leaves no process behind for
  // later tests.
  return -1;
}

// The parameter is the signal number, from which the expected status is worked out.
class StopSignal : public TournamentCli, public testing::WithParamInterface<int> {};

// Six short matches, then matches of two sitters that would run for a very
// long time: the signal comes during those, and the journal holds the six.
TEST_P(StopSignal, StopsPromptlyWithTheJournalComplete) {
  // Stall meets a sitter in two of the three pairings, which gives the six short matches. The last
  // pairing, of two sitters, would run for 4000000000 rounds, so the run cannot finish before the
  // signal arrives.
  const int signal = GetParam();
  const std::string journal = Path("j");
  const pid_t child = Start({"-j", "2", "--seed", "4", "--matches", "3", "--max-rounds", "4000000000", "--journal",
                             journal, Path("stall.kvp"), Path("sit.kvp"), Path("sit.kvp")},
                            Path("out"), Path("err"));
  ASSERT_GT(child, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Seven lines are the header and the six short matches. The time limit keeps the loop from
  // hanging when the tool does not get that far; the later checks then fail.
  while (Lines(ReadFile(journal)).size() < 7 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The last line may have been seen half written, so there is a short pause before the signal. It
  // also gives the long matches time to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(child, signal);
  // By the shell's convention the status is 128 plus the signal number: 130 for SIGINT and 143 for
  // SIGTERM.
  EXPECT_EQ(WaitExit(child, std::chrono::seconds(10)), 128 + signal);
  const std::vector<std::string> lines = Lines(ReadFile(journal));
  // Still seven lines: the matches that were interrupted leave no entry, so a later run would play
  // them from the start.
  EXPECT_EQ(lines.size(), 7u);
  for (const std::string& line : lines) EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
  EXPECT_EQ(ReadFile(Path("out")), "");
  EXPECT_NE(ReadFile(Path("err")).find("with 6 of 9 matches done, kept in the journal"), std::string::npos)
      << ReadFile(Path("err"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == SIGINT ? std::string("Interrupt") : std::string("Terminate");
                         });

// On a terminal the progress bar is drawn on standard error (and wiped),
// unless --quiet; the report itself is the same.
TEST_F(TournamentCli, ProgressBarOnATerminalOnly) {
  for (const bool quiet : {false, true}) {
    int terminal = -1;
    // forkpty makes a new terminal the child's standard input, output and error, so the tool sees
    // a terminal there. Report and progress bar both arrive through the one descriptor and are
    // collected together in seen.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The strings in args must live until execv, because argv holds pointers into them; --quiet
      // is therefore added before the pointers are taken.
      std::vector<std::string> args = Examples();
      if (quiet) args.push_back("--quiet");
      std::vector<char*> argv{const_cast<char*>(Tool.c_str())};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(Tool.c_str(), argv.data());
      ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    // The terminal is read to the end before the child is waited for. The other way round, a child
    // with more output than the terminal buffers would block, and the test with it.
    for (;;) {
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the child has gone
      seen.append(buffer, static_cast<size_t>(n));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(seen.find("Rank"), std::string::npos);
    // Compares two truth values: the final count of the bar must be there without --quiet and
    // absent with it. The report does not contain that text itself, or the quiet run would fail.
    EXPECT_EQ(seen.find("12/12 matches") != std::string::npos, !quiet) << seen;
  }
}

// Under mpirun: two ranks print exactly what one process prints; a rank
// that dies fails the run without a report.
class Mpi : public TournamentCli {
 protected:
  void SetUp() override {
    TournamentCli::SetUp();
#ifndef KV_MPIRUN
    GTEST_SKIP() << "kravlon-tournament was built without MPI";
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

// The single process uses its default number of threads and the ranks one thread each, so the
// output must not depend on how the matches are shared out.
TEST_F(Mpi, TwoRanksPrintWhatOneProcessPrints) {
  const kvtest::TRunResult one = Run(Examples({"--json"}));
  const kvtest::TRunResult two = MpiRun(2, Examples({"--json", "-j", "1"}));
  ASSERT_EQ(two.ExitCode, 0) << two.Err;
  EXPECT_EQ(two.Out, one.Out);
}

// When rank 0 ends before any match (after --help or --version), the other
// ranks end with it, quietly and with the same status.
class MpiEarlyEnd : public Mpi, public testing::WithParamInterface<const char*> {};

// The single process is the reference for status and both streams. A rank that printed the text as
// well, or complained when rank 0 left, would change the output or standard error.
TEST_P(MpiEarlyEnd, EndsEveryRankAsOneProcessEnds) {
  const kvtest::TRunResult one = Run({GetParam()});
  const kvtest::TRunResult two = MpiRun(2, {GetParam()});
  EXPECT_EQ(two.ExitCode, one.ExitCode) << two.Err;
  EXPECT_EQ(two.Out, one.Out);
  EXPECT_EQ(two.Err, one.Err);
}

// Adding 2 to the pointer skips the two dashes, which are not allowed in a test name: "--help"
// becomes "help".
INSTANTIATE_TEST_SUITE_P(Table, MpiEarlyEnd, testing::Values("--version", "--help"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param + 2); });

// Rank 1 dies holding its first chunk, and mpirun ends the run; rank 0
// says so, prints no report, and its journal holds every match it got.
TEST_F(Mpi, ALostRankFailsTheRunWithTheJournalComplete) {
  const std::string journal = Path("j");
  ::setenv("KV_TOURNAMENT_TEST_LOSE_RANK", "1", 1);
  const kvtest::TRunResult lost =
      MpiRun(2, Examples({"-j", "1", "--journal", journal}, "300"), "KV_TOURNAMENT_TEST_LOSE_RANK");
  ::unsetenv("KV_TOURNAMENT_TEST_LOSE_RANK");
  // The status comes from mpirun, so the test asks for failure and not for a particular number.
  EXPECT_NE(lost.ExitCode, 0);
  EXPECT_EQ(lost.Out, "");
  const std::vector<std::string> lines = Lines(ReadFile(journal));
  // Stops here on an empty journal, because size() - 1 below is unsigned and would wrap to a huge
  // number.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
  // One line is the header, so the message must count one match fewer than the journal has lines.
  // The total is 3 pairings of 300 matches, 900.
  EXPECT_NE(lost.Err.find("process 1 was lost before its matches were done; the run failed with " +
                          std::to_string(lines.size() - 1) + " of 900 matches done"),
            std::string::npos)
      << lost.Err;
}

// Rank 2 of three is killed from outside while the run is well under way;
// mpirun then ends the others within milliseconds. Rank 0 names the lost
// process and the matches done, which are those its journal holds.
TEST_F(Mpi, AKilledRankIsNamedBeforeMpirunEndsTheRun) {
#ifdef KV_MPIRUN
  // One run with rank 2 killed: rank 0's standard error, and the journal's lines.
  const auto killedRun = [&](const std::string& journal) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(::open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      ::dup2(::open(Path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      std::vector<std::string> args{KV_MPIRUN, "--allow-run-as-root", "--oversubscribe", "-np", "3", Tool, "--quiet",
                                    "--seed", "31", "--matches", "300", "--dub", "-j", "1", "--journal", journal};
      for (const char* name : {"bomber.kvs", "spawner.kvs", "scanner.kvs"}) args.push_back(Path(name));
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(KV_MPIRUN, argv.data());
      ::_exit(127);
    }
    // Rank 2: the process of this run whose environment says so.
    const auto rankTwo = [&]() -> pid_t {
      for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = ReadFile(entry.path() / "cmdline");
        if (cmdline.starts_with(Tool) && cmdline.find(journal) != std::string::npos &&
            ReadFile(entry.path() / "environ").find(std::string("OMPI_COMM_WORLD_RANK=2") + '\0') != std::string::npos)
          return static_cast<pid_t>(std::stol(name));
      }
      return 0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t victim = 0;
    while (std::chrono::steady_clock::now() < until && (Lines(ReadFile(journal)).size() < 30 || !(victim = rankTwo())))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (victim) ::kill(victim, SIGKILL);
    EXPECT_NE(WaitExit(child, std::chrono::seconds(60)), 0);
    EXPECT_NE(victim, 0) << ReadFile(Path("err"));
    EXPECT_EQ(ReadFile(Path("out")), "");
    return std::pair{ReadFile(Path("err")), Lines(ReadFile(journal))};
  };
  // mpirun gives rank 0 only milliseconds after the kill; a machine too
  // loaded to schedule it in time ends it silently (seen with every core
  // busy with other tests). Some of six tries must speak, and whatever it
  // says must be right.
  int spoke = 0;
  for (int attempt = 0; attempt < 6 && spoke == 0; ++attempt) {
    const auto [err, lines] = killedRun(Path("j" + std::to_string(attempt)));
    if (err.find("kravlon-tournament:") == std::string::npos) continue;
    ++spoke;
    // Rank 1 answers rank 0 within milliseconds; when the machine keeps it
    // from doing so in time, it is named beside rank 2.
    const std::string done = " the run failed with " + std::to_string(lines.size() - 1) + " of 900 matches done";
    EXPECT_TRUE(err.find("process 2 was lost before its matches were done;" + done) != std::string::npos ||
                err.find("processes 1 and 2 were lost before their matches were done;" + done) != std::string::npos)
        << err;
  }
  EXPECT_GT(spoke, 0);
#endif
}

}  // namespace

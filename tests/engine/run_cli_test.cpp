// The contract of kravlon-run: output, exit codes, dump and options.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <png.h>

#include "arena.h"
#include "filebytes.h"
#include "filesetup.h"
#include "imagebytes.h"
#include "opcells.h"
#include "palette.h"
#include "tempdir.h"

#ifndef KRAVLON_RUN
#error "KRAVLON_RUN must name the kravlon-run binary"
#endif

namespace {

namespace fs = std::filesystem;
using kv::Op;
using kvtest::C;
using kvtest::ReadFile;

struct Outcome {
  int Code = -1;
  std::string Out;
  std::string Err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class RunCli : public testing::Test {
 protected:
  std::string Image(const std::string& name, const std::vector<int32_t>& cells) {
    const fs::path path = Dir / name;
    fs::create_directories(path.parent_path());
    kvtest::WriteImage(path.string(), cells);
    return path.string();
  }

  // Runs kravlon-run in the test's folder with the given arguments.
  Outcome Run(const std::vector<std::string>& args) {
    std::string command = "cd ";
    for (const std::string& part : {Quote(Dir.string()), std::string(" && "), Quote(KRAVLON_RUN)}) command += part;
    for (const auto& a : args) (command += ' ') += Quote(a);
    (command += " >") += Quote((Dir / "out.txt").string());
    (command += " 2>") += Quote((Dir / "err.txt").string());
    command += " </dev/null";
    const int status = std::system(command.c_str());
    Outcome o;
    o.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.Out = ReadFile(Dir / "out.txt");
    o.Err = ReadFile(Dir / "err.txt");
    return o;
  }

  // A player that jumps on the spot for ever, and one that dies after
  // `limit` rounds on its zero cell.
  void Players() {
    Image("jumper.kvp", {C(Op::JMP), 0});
    Image("dier.kvp", {0});
  }

  kvtest::TTempDir Temp{"kv-run"};
  const fs::path Dir = Temp.Path();
};

TEST_F(RunCli, TextResultsAfterTheMatchIsOver) {
  Players();
  const Outcome o = Run({"--seed", "5", "jumper.kvp", "dier.kvp"});
  EXPECT_EQ(o.Code, 0) << o.Err;
  EXPECT_EQ(o.Out,
            "jumper owns 2 cells and has 1 active PCs\n"
            "dier owns 1 cells and has 0 active PCs\n"
            "Match over after 10 rounds\n");
  EXPECT_EQ(o.Err, "");
}

TEST_F(RunCli, RoundBudgetAndOptions) {
  Image("crawler.kvp", {C(Op::DUB), 0, 3});
  Image("starter.kvp", {C(Op::EXE), 0});
  // DUB allowed: three more cells a round. EXE on: the starter's first PC
  // starts one PC on the EXE and moves off it; each new one does the same.
  Outcome o = Run({"--dub", "--rounds", "4", "crawler.kvp", "starter.kvp"});
  EXPECT_EQ(o.Code, 0) << o.Err;
  EXPECT_EQ(o.Out,
            "crawler owns 15 cells and has 1 active PCs\n"
            "starter owns 2 cells and has 5 active PCs\n"
            "Stopped after 4 rounds\n");
  o = Run({"--no-exe", "--limit", "0", "--rounds=4", "crawler.kvp", "starter.kvp"});
  EXPECT_EQ(o.Out,
            "crawler owns 3 cells and has 1 active PCs\n"
            "starter owns 2 cells and has 1 active PCs\n"
            "Stopped after 4 rounds\n");
  o = Run({"--rounds", "0", "crawler.kvp"});
  EXPECT_EQ(o.Out, "crawler owns 3 cells and has 1 active PCs\nStopped after 0 rounds\n");
  // The match-over test comes before the round budget.
  o = Run({"--limit", "1", "--rounds", "1", "crawler.kvp"});
  EXPECT_EQ(o.Out, "crawler owns 3 cells and has 1 active PCs\nStopped after 1 rounds\n");
  o = Run({"--limit", "1", "--rounds", "2", "crawler.kvp"});
  EXPECT_EQ(o.Out, "crawler owns 3 cells and has 0 active PCs\nMatch over after 2 rounds\n");
}

TEST_F(RunCli, Json) {
  Players();
  Image("sub/Odd \"name\".v1.kvp", {C(Op::JMP), 0});
  const Outcome o =
      Run({"--json", "--rounds", "3", "--start", "100", "jumper.kvp", "sub/Odd \"name\".v1.kvp", "dier.kvp"});
  EXPECT_EQ(o.Code, 0) << o.Err;
  // Every first PC, here the equal gaps' ((80000 - 5) / 3 = 26665 free cells after each program).
  EXPECT_EQ(o.Out,
            "{\"players\":[{\"name\":\"jumper\",\"cells\":2,\"pcs\":1},"
            "{\"name\":\"Odd \\\"name\\\".v1\",\"cells\":2,\"pcs\":1},"
            "{\"name\":\"dier\",\"cells\":1,\"pcs\":1}],\"positions\":[100,26767,53434],"
            "\"rounds\":3,\"over\":false,\"winner\":null}\n");

  // The winner by name once the match is over; null when nobody is left.
  EXPECT_NE(Run({"--json", "--seed", "5", "jumper.kvp", "dier.kvp"}).Out.find(",\"over\":true,\"winner\":\"jumper\"}"),
            std::string::npos);
  EXPECT_NE(Run({"--json", "dier.kvp", "dier.kvp"}).Out.find(",\"over\":true,\"winner\":null}"), std::string::npos);
}

// Player names come from file names, which may hold any byte but "/" and
// NUL: JSON escapes what it must and turns bytes that are not UTF-8 into
// U+FFFD; text shows control characters escaped, the rest as it is.
struct NameCase {
  const char* name;
  std::string stem;  // the image's file name without ".kvp"
  std::string json;  // the name as a JSON string
  std::string text;  // the name at the start of the result line
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RunCliNames : public RunCli, public testing::WithParamInterface<NameCase> {};

TEST_P(RunCliNames, JsonAndTextShowTheNameSafely) {
  const NameCase& c = GetParam();
  Image(c.stem + ".kvp", {C(Op::JMP), 0});
  Outcome o = Run({"--json", "--rounds", "0", "--start", "7", c.stem + ".kvp"});
  EXPECT_EQ(o.Out, "{\"players\":[{\"name\":" + c.json +
                       ",\"cells\":2,\"pcs\":1}],\"positions\":[7],\"rounds\":0,\"over\":false,\"winner\":null}\n");
  o = Run({"--rounds", "0", c.stem + ".kvp"});
  EXPECT_EQ(o.Out, c.text + " owns 2 cells and has 1 active PCs\nStopped after 0 rounds\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, RunCliNames,
    testing::Values(NameCase{"Backslash", "back\\slash", "\"back\\\\slash\"", "back\\slash"},
                    NameCase{"Quote", "say \"hi\"", "\"say \\\"hi\\\"\"", "say \"hi\""},
                    NameCase{"Newline", "forged\nmole", "\"forged\\nmole\"", "forged\\nmole"},
                    NameCase{"TabAndReturn", "a\tb\r", "\"a\\tb\\r\"", "a\\tb\\r"},
                    NameCase{"Escape", "red\x1b[31m", "\"red\\u001b[31m\"", "red\\x1b[31m"},
                    NameCase{"ControlAndDelete", "x\x01\x7f", "\"x\\u0001\x7f\"", "x\\x01\\x7f"},
                    NameCase{"C1Control", "csi\xc2\x9b", "\"csi\xc2\x9b\"", "csi\\xc2\\x9b"},
                    NameCase{"InvalidUtf8", "bad\xff\xfe", "\"bad\xef\xbf\xbd\xef\xbf\xbd\"", "bad\\xff\\xfe"},
                    NameCase{"LoneCsiByte", "csi\x9b" "31m", "\"csi\xef\xbf\xbd" "31m\"", "csi\\x9b31m"},
                    NameCase{"CutSequence", "cut\xe2\x82", "\"cut\xef\xbf\xbd\"", "cut\\xe2\\x82"},
                    NameCase{"Utf8", "caf\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"caf\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
                             "caf\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(RunCli, VersionAndDashAsImage) {
  Outcome o = Run({"--version"});
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(o.Out, "kravlon-run " KV_VERSION "\n");
  // A lone "-" names a file, as for kravlon-compile.
  Image("-", {C(Op::JMP), 0});
  o = Run({"--rounds", "1", "-"});
  EXPECT_EQ(o.Code, 0) << o.Err;
  EXPECT_EQ(o.Out, "- owns 2 cells and has 1 active PCs\nStopped after 1 rounds\n");
}

// The trace: a header, then a row at round 0, every K rounds and at the
// end (the end only once when it falls on a multiple of K).
struct TraceCase {
  const char* name;
  std::vector<std::string> args;
  std::string csv;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class RunCliTrace : public RunCli, public testing::WithParamInterface<TraceCase> {};

TEST_P(RunCliTrace, WritesTheSamples) {
  Players();
  Image("a,\"b\".kvp", {C(Op::DUB), 0, 3});
  std::vector<std::string> args = {"--seed", "5", "--trace", "t.csv"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome o = Run(args);
  ASSERT_EQ(o.Code, 0) << o.Err;
  EXPECT_EQ(ReadFile(Dir / "t.csv"), GetParam().csv);
}

const std::string TraceHeader = "round,jumper cells,jumper PCs,dier cells,dier PCs\n";

INSTANTIATE_TEST_SUITE_P(
    Samples, RunCliTrace,
    testing::Values(
        TraceCase{"UntilOver", {"--trace-every", "4", "jumper.kvp", "dier.kvp"},
                  TraceHeader + "0,2,1,1,1\n4,2,1,1,1\n8,2,1,1,1\n10,2,1,1,0\n"},
        TraceCase{"EndOnAMultiple", {"--trace-every", "5", "jumper.kvp", "dier.kvp"},
                  TraceHeader + "0,2,1,1,1\n5,2,1,1,1\n10,2,1,1,0\n"},
        TraceCase{"RoundCap", {"--trace-every", "4", "--rounds", "6", "jumper.kvp", "dier.kvp"},
                  TraceHeader + "0,2,1,1,1\n4,2,1,1,1\n6,2,1,1,1\n"},
        TraceCase{"NoRounds", {"--rounds", "0", "jumper.kvp", "dier.kvp"}, TraceHeader + "0,2,1,1,1\n"},
        // Names are CSV fields: quoted when they hold a comma or a quote.
        TraceCase{"QuotedNames", {"--dub", "--rounds", "2", "--trace-every", "1", "a,\"b\".kvp"},
                  "round,\"a,\"\"b\"\" cells\",\"a,\"\"b\"\" PCs\"\n0,3,1\n1,6,1\n2,9,1\n"}),
    [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// The picture: 400 x 200, one pixel a cell from address 0 on, black where
// nobody wrote, the players in the default palette's first colours.
TEST_F(RunCli, PictureOfTheMemory) {
  Players();
  const Outcome o = Run({"--start", "0", "--rounds", "0", "--png", "m.png", "jumper.kvp", "dier.kvp"});
  ASSERT_EQ(o.Code, 0) << o.Err;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (Dir / "m.png").c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  ASSERT_EQ(image.width, 400u);
  ASSERT_EQ(image.height, 200u);
  const auto pixel = [&](int address) {
    const size_t at = static_cast<size_t>(address) * 3;
    return kv::TColor{rgb[at]} << 16 | kv::TColor{rgb[at + 1]} << 8 | rgb[at + 2];
  };
  // jumper at 0 and 1; dier after an equal gap: 2 + (80000 - 3) / 2 = 40000.
  const std::vector<std::pair<int, kv::TColor>> expected = {
      {0, kv::DefaultColor(0)}, {1, kv::DefaultColor(0)}, {2, kv::ColorBlack},
      {39999, kv::ColorBlack},  {40000, kv::DefaultColor(1)}, {79999, kv::ColorBlack}};
  for (const auto& [address, color] : expected) EXPECT_EQ(pixel(address), color) << "address " << address;
  int coloured = 0;
  for (int address = 0; address < kv::MemSize; ++address) coloured += pixel(address) != kv::ColorBlack;
  EXPECT_EQ(coloured, 3);
}

// The default colours: 15, none black, no two alike.
TEST(DefaultPalette, FifteenDistinctVisibleColours) {
  const std::set<kv::TColor> colours(kv::DefaultPalette.begin(), kv::DefaultPalette.end());
  EXPECT_EQ(colours.size(), static_cast<size_t>(kv::MaxGamePlayers));
  EXPECT_FALSE(colours.contains(kv::ColorBlack));
}

TEST_F(RunCli, DumpLayoutAndStartPlacement) {
  Image("a.kvp", {C(Op::EXE), 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 10 cells
  Image("b.kvp", std::vector<int32_t>(10, 0));
  const Outcome o = Run({"--start", "79995", "--rounds", "2", "--dump", "state.bin", "a.kvp", "b.kvp"});
  ASSERT_EQ(o.Code, 0) << o.Err;

  const std::vector<int32_t> words = kvtest::CellsOfBytes(ReadFile(Dir / "state.bin"));
  // Player a's EXE starts a PC on itself each round and moves on by 2 onto
  // a zero cell; player b stands on a zero cell from the start.
  const size_t header = 2 * kv::MemSize;
  ASSERT_EQ(words.size(), header + 1 + (1 + 2 * 3) + (1 + 2 * 1));
  EXPECT_EQ(words[79995], C(Op::EXE));
  EXPECT_EQ(words[kv::MemSize + 79995], 0);  // owner
  EXPECT_EQ(words[kv::MemSize + 4], 0);      // the tenth cell of a, wrapped
  EXPECT_EQ(words[kv::MemSize + 5], kv::NoOwner);
  EXPECT_EQ(words[kv::MemSize + 39995], 1);
  EXPECT_EQ(words[kv::MemSize + 40004], 1);
  EXPECT_EQ(std::vector<int32_t>(words.begin() + header, words.end()),
            (std::vector<int32_t>{2, 3, 79997, 1, 79997, 0, 79995, 0, 1, 39995, 2}));
}

TEST_F(RunCli, DumpFailureIsReportedAndLosesNothing) {
  Players();
  // Told before the match: nothing is played for an output that cannot be
  // written, each kind of output alike.
  for (const char* option : {"--dump", "--trace", "--png"}) {
    const Outcome o = Run({"--rounds", "1", option, (Dir / "no/such/folder/x.bin").string(), "jumper.kvp"});
    EXPECT_EQ(o.Code, 1) << option;
    EXPECT_EQ(o.Out, "") << option;
    EXPECT_NE(o.Err.find("x.bin\": No such file or directory"), std::string::npos) << o.Err;
  }

  // A dump onto a folder fails and leaves the folder as it was.
  fs::create_directory(Dir / "keep");
  kvtest::WriteFile(Dir / "keep" / "inside.txt", "x");
  EXPECT_EQ(Run({"--rounds", "1", "--dump", "keep", "jumper.kvp"}).Code, 1);
  EXPECT_TRUE(fs::exists(Dir / "keep" / "inside.txt"));

  // An existing dump is replaced whole; no temporary file stays behind.
  kvtest::WriteFile(Dir / "old.bin", "old");
  EXPECT_EQ(Run({"--rounds", "1", "--dump", "old.bin", "jumper.kvp"}).Code, 0);
  EXPECT_EQ(fs::file_size(Dir / "old.bin"), (2u * kv::MemSize + 1 + 1 + 2) * 4);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Dir)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"jumper.kvp", "dier.kvp", "keep", "old.bin", "out.txt", "err.txt"}));
}

TEST_F(RunCli, SetupFailuresExitOne) {
  Players();
  Outcome o = Run({"jumper.kvp", "missing.kvp"});
  EXPECT_EQ(o.Code, 1);
  EXPECT_EQ(o.Out, "");
  EXPECT_EQ(o.Err, kv::FileOpenMessage((Dir / "missing.kvp").string()) + '\n');

  o = Run({"./jumper.kvp", "."});
  EXPECT_EQ(o.Code, 1);
  EXPECT_EQ(o.Err, kv::FileOpenMessage(Dir.string()) + '\n');

  Image("big.kvp", std::vector<int32_t>(kv::MemSize, 1));
  o = Run({"big.kvp", "jumper.kvp"});
  EXPECT_EQ(o.Code, 1);
  EXPECT_EQ(o.Err, "Player programs do not fit into virtual memory!\n");
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class RunCliUsage : public RunCli, public testing::WithParamInterface<UsageCase> {};

TEST_P(RunCliUsage, ExitsTwoWithTheUsage) {
  Players();
  const Outcome o = Run(GetParam().args);
  EXPECT_EQ(o.Code, 2);
  EXPECT_EQ(o.Out, "");
  EXPECT_NE(o.Err.find("usage: kravlon-run"), std::string::npos) << o.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RunCliUsage,
    testing::Values(UsageCase{"NoImage", {}}, UsageCase{"OnlyOptions", {"--dub", "--json"}},
                    UsageCase{"SixteenImages", std::vector<std::string>(16, "jumper.kvp")},
                    UsageCase{"LimitTooBig", {"--limit", "256", "jumper.kvp"}},
                    UsageCase{"LimitNegative", {"--limit", "-1", "jumper.kvp"}},
                    UsageCase{"LimitNotANumber", {"--limit", "ten", "jumper.kvp"}},
                    UsageCase{"LimitTrailingText", {"--limit", "10x", "jumper.kvp"}},
                    UsageCase{"LimitMissing", {"jumper.kvp", "--limit"}},
                    UsageCase{"RoundsNegative", {"--rounds", "-1", "jumper.kvp"}},
                    UsageCase{"RoundsEmpty", {"--rounds=", "jumper.kvp"}},
                    UsageCase{"RoundsOverflow", {"--rounds", "18446744073709551616", "jumper.kvp"}},
                    UsageCase{"StartTooBig", {"--start", "80000", "jumper.kvp"}},
                    UsageCase{"SeedNotANumber", {"--seed", "0x10", "jumper.kvp"}},
                    UsageCase{"DumpEmpty", {"--dump=", "jumper.kvp"}},
                    UsageCase{"FlagWithValue", {"--dub=1", "jumper.kvp"}},
                    // CLI11 alone would take an empty value as the flag.
                    UsageCase{"FlagWithEmptyValue", {"--dub=", "jumper.kvp"}},
                    UsageCase{"NoExeWithEmptyValue", {"--no-exe=", "jumper.kvp"}},
                    UsageCase{"UnknownOption", {"--fast", "jumper.kvp"}},
                    UsageCase{"UnknownShortOption", {"-x", "jumper.kvp"}},
                    UsageCase{"ThreeDashes", {"---x", "jumper.kvp"}},
                    UsageCase{"NumberAsOption", {"-5", "jumper.kvp"}},
                    // A sign is no digit: "-0" is refused for every number.
                    UsageCase{"LimitMinusZero", {"--limit", "-0", "jumper.kvp"}},
                    UsageCase{"StartMinusZero", {"--start", "-0", "jumper.kvp"}},
                    UsageCase{"RoundsMinusZero", {"--rounds", "-0", "jumper.kvp"}},
                    UsageCase{"TraceEveryZero", {"--trace", "t.csv", "--trace-every", "0", "jumper.kvp"}},
                    UsageCase{"TraceEveryWithoutTrace", {"--trace-every", "5", "jumper.kvp"}},
                    UsageCase{"PngEmpty", {"--png=", "jumper.kvp"}},
                    UsageCase{"DumpOverAnImage", {"--dump", "jumper.kvp", "jumper.kvp"}},
                    UsageCase{"AtTooFew", {"--at", "0", "jumper.kvp", "dier.kvp"}},
                    UsageCase{"AtTooMany", {"--at", "0,10,20", "jumper.kvp", "dier.kvp"}},
                    UsageCase{"AtWithSeed", {"--seed", "3", "--at", "0", "jumper.kvp"}},
                    UsageCase{"AtWithStart", {"--at", "0", "--start", "5", "jumper.kvp"}},
                    UsageCase{"AtTooBig", {"--at", "80000", "jumper.kvp"}},
                    UsageCase{"AtEmptyPart", {"--at", "0,", "jumper.kvp", "dier.kvp"}},
                    UsageCase{"AtSigned", {"--at", "0,-5", "jumper.kvp", "dier.kvp"}},
                    UsageCase{"LastWriteTooBig", {"--last-write", "80000", "jumper.kvp"}},
                    UsageCase{"LastWriteNotANumber", {"--last-write", "jumper.kvp", "jumper.kvp"}},
                    UsageCase{"LastWriteMissing", {"jumper.kvp", "--last-write"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Three writers whose writes are known round by round: a crawler at 100
// (round r writes 100 + 3r .. 102 + 3r from its PC at 97 + 3r), a bomber
// at 1000 (CPY_VAL 7 50 in every odd round), and a program at 2000 whose
// first PC starts a second (slot 2) that writes 2104 in every even round.
class RunCliLastWrite : public RunCli {
 protected:
  void SetUp() override {
    Image("crawler.kvp", {C(Op::DUB), 0, 3});
    Image("bomber.kvp", {C(Op::CPY_VAL), 7, 50, C(Op::JMP), -3});
    Image("pair.kvp", {C(Op::EXE), 4, C(Op::JMP), 0, C(Op::CPY_VAL), 9, 100, C(Op::JMP), -3});
  }
  Outcome Ask(const std::string& rounds, std::vector<std::string> more) {
    std::vector<std::string> args = {"--dub", "--at", "100,1000,2000", "--rounds", rounds};
    args.insert(args.end(), more.begin(), more.end());
    for (const char* image : {"crawler.kvp", "bomber.kvp", "pair.kvp"}) args.push_back(image);
    return Run(args);
  }
};

TEST_F(RunCliLastWrite, TextTellsWhoWroteEachCell) {
  const Outcome o = Ask("10", {"--last-write", "130", "--last-write", "1050", "--last-write=2104", "--last-write",
                               "1000", "--last-write", "5000"});
  EXPECT_EQ(o.Code, 0) << o.Err;
  EXPECT_NE(o.Out.find("Stopped after 10 rounds\n"
                       "Cell 130: written in round 10 by crawler's PC 1 at 127: DUB 0 3\n"
                       "Cell 1050: written in round 9 by bomber's PC 1 at 1000: CPY_VAL 7 50\n"
                       "Cell 2104: written in round 10 by pair's PC 2 at 2004: CPY_VAL 9 100\n"
                       "Cell 1000: nobody wrote it since setup\n"
                       "Cell 5000: nobody wrote it since setup\n"),
            std::string::npos)
      << o.Out;
  // Asked after fewer rounds, the answer is of those rounds.
  EXPECT_NE(Ask("4", {"--last-write", "130", "--last-write", "2104"})
                .Out.find("Cell 130: nobody wrote it since setup\nCell 2104: written in round 4 by pair's PC 2 at 2004"),
            std::string::npos);
}

TEST_F(RunCliLastWrite, JsonGivesTheWriteOrNulls) {
  Outcome o = Ask("9", {"--json", "--last-write", "1050"});
  EXPECT_EQ(o.Code, 0) << o.Err;
  EXPECT_NE(o.Out.find(",\"last_write\":{\"address\":1050,\"round\":9,\"player\":\"bomber\",\"slot\":1,"
                       "\"pc\":1000,\"instruction\":\"CPY_VAL 7 50\"}}\n"),
            std::string::npos)
      << o.Out;
  o = Ask("9", {"--json", "--last-write", "5000", "--last-write", "127"});
  EXPECT_NE(o.Out.find(",\"last_write\":[{\"address\":5000,\"round\":null,\"player\":null,\"slot\":null,"
                       "\"pc\":null,\"instruction\":null},{\"address\":127,\"round\":9,\"player\":\"crawler\","
                       "\"slot\":1,\"pc\":124,\"instruction\":\"DUB 0 3\"}]}\n"),
            std::string::npos)
      << o.Out;
  // Without --last-write the JSON has no such member.
  EXPECT_EQ(Ask("9", {"--json"}).Out.find("last_write"), std::string::npos);
}

TEST_F(RunCli, HelpAndOptionsAnywhere) {
  Players();
  Outcome o = Run({"--help"});
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(o.Out.rfind("usage: kravlon-run", 0), 0u) << o.Out;
  EXPECT_EQ(o.Err, "");

  // Options may follow the images; "--" ends the options.
  Image("--json.kvp", {C(Op::JMP), 0});
  o = Run({"jumper.kvp", "--rounds", "1", "--", "--json.kvp"});
  EXPECT_EQ(o.Code, 0) << o.Err;
  EXPECT_EQ(o.Out,
            "jumper owns 2 cells and has 1 active PCs\n"
            "--json owns 2 cells and has 1 active PCs\n"
            "Stopped after 1 rounds\n");
}

// --at loads every program from its own address, wrapping round the end,
// and reports the places; programs that would share a cell are refused,
// naming both, before anything is played.
TEST_F(RunCli, AtPlacesEveryPlayer) {
  Image("a.kvp", {C(Op::JMP), 0, 7});
  Image("b.kvp", {C(Op::JMP), 0});
  Outcome o = Run({"--at", "79998,100", "--rounds", "0", "--json", "--dump", "s.bin", "a.kvp", "b.kvp"});
  ASSERT_EQ(o.Code, 0) << o.Err;
  EXPECT_NE(o.Out.find("\"positions\":[79998,100]"), std::string::npos) << o.Out;
  const std::vector<int32_t> words = kvtest::CellsOfBytes(ReadFile(Dir / "s.bin"));
  ASSERT_GE(words.size(), 2u * kv::MemSize);
  EXPECT_EQ(words[79998], C(Op::JMP));
  EXPECT_EQ(words[0], 7);  // a's third cell, wrapped
  EXPECT_EQ(words[kv::MemSize + 0], 0);
  EXPECT_EQ(words[100], C(Op::JMP));
  EXPECT_EQ(words[kv::MemSize + 100], 1);

  for (const char* at : {"5,6", "0,79999", "79999,1"}) {
    o = Run({"--at", at, "a.kvp", "b.kvp"});
    EXPECT_EQ(o.Code, 1) << at;
    EXPECT_EQ(o.Out, "") << at;
    EXPECT_EQ(o.Err, kv::OverlapMessage("a", "b") + '\n') << at;
  }
  // Next to each other is no overlap.
  EXPECT_EQ(Run({"--at", "0,3", "--rounds", "1", "a.kvp", "b.kvp"}).Code, 0);
}

TEST_F(RunCli, SeedMakesTheDrawRepeatable) {
  Image("a.kvp", {C(Op::JMP), 0});
  const auto dumpOf = [&](const std::string& seed) {
    EXPECT_EQ(Run({"--seed", seed, "--rounds", "0", "--dump", "s.bin", "a.kvp"}).Code, 0);
    return ReadFile(Dir / "s.bin");
  };
  const std::string first = dumpOf("18446744073709551615");
  EXPECT_EQ(dumpOf("18446744073709551615"), first);
  EXPECT_NE(dumpOf("3"), first);
}

}  // namespace

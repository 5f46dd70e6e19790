// kravlon-compile's messages, -q, --Werror and --disassemble, run as a
// program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runprogram.h"
#include "testfiles.h"

namespace {

using kvtest::Exists;
using kvtest::ReadFile;
using kvtest::WriteFile;

// Expected on standard output, not on standard error. The test below also uses it to tell the
// cases whose outputs must be gone from those whose earlier outputs must stay.
const std::string FailedLine = "Error - Something went wrong! Check source file!\n";
const std::string WerrorLine = "kravlon-compile: warnings are errors (--Werror): nothing written\n";

struct MessageCase {
  const char* name;
  std::string source;
  std::vector<std::string> options;  // before the source
  int exitCode;
  std::string out;
  std::string err;  // "@" stands for the source's path
  bool written;     // the outputs hold this compile; otherwise the earlier ones
                    // stay (or, for the "(" error, none remain)
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class CompileMessages : public testing::TestWithParam<MessageCase> {
 protected:
  kvtest::TTempDir dir;
};

// Runs the compiler beside outputs of an earlier run. Their known contents tell three results
// apart: replaced by this compile, removed by a source error, or left alone because --Werror
// stopped the writing.
TEST_P(CompileMessages, GoToStandardErrorOnly) {
  const MessageCase& c = GetParam();
  const std::string source = dir.Path("prog.kvs");
  WriteFile(source, c.source);
  WriteFile(dir.Path("prog.kvp"), "earlier image");
  WriteFile(dir.Path("prog.kvl"), "earlier listing");
  std::vector<std::string> args = c.options;
  args.push_back(source);
  const kvtest::TRunResult result = kvtest::RunProgram(KRAVLON_COMPILE, args, dir.Path().string());

  std::string err;
  // Every @ becomes the full path of the scratch source, which is not known when the cases are
  // built. An expected message can therefore hold no @ of its own.
  for (const char ch : c.err) err += ch == '@' ? source : std::string(1, ch);
  EXPECT_EQ(result.ExitCode, c.exitCode);
  EXPECT_EQ(result.Out, c.out);
  EXPECT_EQ(result.Err, err);
  if (c.written) {
    EXPECT_NE(ReadFile(dir.Path("prog.kvp")), "earlier image");
    EXPECT_NE(ReadFile(dir.Path("prog.kvl")), "earlier listing");
  } else if (c.out == FailedLine) {
    // A source error must leave no outputs, so that an old image cannot pass for the result of the
    // broken source.
    EXPECT_FALSE(Exists(dir.Path("prog.kvp")));
    EXPECT_FALSE(Exists(dir.Path("prog.kvl")));
  } else {
    // With --Werror the source itself compiles, only the writing is refused, so both earlier files
    // must still hold their planted text.
    EXPECT_EQ(ReadFile(dir.Path("prog.kvp")), "earlier image");
    EXPECT_EQ(ReadFile(dir.Path("prog.kvl")), "earlier listing");
  }
  EXPECT_EQ(ReadFile(source), c.source);
}

// Columns count from 1: in "JMP 0 nowhere" the word starts at column 7. The unknown word still
// takes a cell, which is why the same source reports 3 cells.
const std::string Nowhere = "@:1:7: warning: 'nowhere' is no mnemonic, label or number; the cell holds 0\n";
// The position is that of the whole word NOP(unused), column 1, not that of the label's
// parenthesis at column 4.
const std::string Unused = "@:1:1: note: label 'unused' is never referenced\n";
// Here the column is that of the open parenthesis: the fourth character of "NOP(x".
const std::string Unclosed = "@:1:4: error: 'NOP(x' opens a label with '(' but has no ')'; nothing is compiled\n";

// -q drops the warnings but neither the "Compiled" line on standard output nor the --Werror line,
// so a quiet run that fails still says why. A note, unlike a warning, lets --Werror pass and the
// outputs be written.
INSTANTIATE_TEST_SUITE_P(
    Options, CompileMessages,
    testing::Values(
        MessageCase{"WarningKeepsStatusAndExit", "JMP 0 nowhere\n", {}, 0, "Compiled 3 cells\n", Nowhere, true},
        MessageCase{"QuietSaysNothing", "JMP 0 nowhere\n", {"-q"}, 0, "Compiled 3 cells\n", "", true},
        MessageCase{"WerrorWritesNothing", "JMP 0 nowhere\n", {"--Werror"}, 1, "", Nowhere + WerrorLine, false},
        MessageCase{"WerrorQuiet", "JMP 0 nowhere\n", {"-q", "--Werror"}, 1, "", WerrorLine, false},
        MessageCase{"NoteIsNoWarning", "NOP(unused) JMP 0\n", {"--Werror"}, 0, "Compiled 3 cells\n", Unused, true},
        MessageCase{"CleanSource", "JMP(top) top\n", {"--Werror"}, 0, "Compiled 2 cells\n", "", true},
        // The one error keeps the failure it always had, --Werror or not.
        MessageCase{"ErrorRemovesOutputs", "NOP(x\n", {}, 1, FailedLine, Unclosed, false},
        MessageCase{"ErrorWithWerror", "NOP(x\n", {"--Werror"}, 1, FailedLine, Unclosed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- --disassemble ----

class Disassemble : public testing::Test {
 protected:
  // Works in the scratch folder, so a file the program made under a relative name would land there
  // and not in the source tree.
  kvtest::TRunResult Run(const std::vector<std::string>& args) {
    return kvtest::RunProgram(KRAVLON_COMPILE, args, dir.Path().string());
  }
  kvtest::TTempDir dir;
};

// An example rich in labels, compiled, disassembled and the disassembly
// compiled again, gives the same image byte for byte, with labels and
// without. (The core's test does every example and random images.)
TEST_F(Disassemble, RoundTripThroughFiles) {
  // Compiled from a copy, because the image is written beside its source and the examples folder
  // must not change.
  WriteFile(dir.Path("tables.kvs"), ReadFile(std::string(KV_EXAMPLES_DIR) + "/tables.kvs"));
  ASSERT_EQ(Run({"-q", dir.Path("tables.kvs")}).ExitCode, 0);
  const std::string image = ReadFile(dir.Path("tables.kvp"));
  // An empty image would make the comparison at the end of the loop prove very little.
  ASSERT_FALSE(image.empty());
  for (const bool labels : {true, false}) {
    std::vector<std::string> args = {"--disassemble", dir.Path("tables.kvp")};
    if (!labels) args.push_back("--no-labels");
    const kvtest::TRunResult text = Run(args);
    ASSERT_EQ(text.ExitCode, 0) << text.Err;
    EXPECT_EQ(text.Err, "");
    // Searching backwards from position 0 can match at the start only, so this is a test for a
    // prefix: the image's path and its cell count, each as a comment line.
    EXPECT_EQ(text.Out.rfind("% " + dir.Path("tables.kvp") + "\n% 64 cells\n", 0), 0u) << text.Out;
    // CPY_ADR is seven characters long, so adding 7 gives the place of its parenthesis. The first
    // label definition in the text must be that one; with --no-labels there must be none at all.
    EXPECT_EQ(text.Out.find("(L"), labels ? text.Out.find("CPY_ADR(L0)") + 7 : std::string::npos) << text.Out;
    WriteFile(dir.Path("back.kvs"), text.Out);
    // --Werror turns a warning about the disassembly into exit code 1. The empty standard error
    // asked for below also rules out notes, such as one about a label that is never referenced,
    // which --Werror lets through.
    const kvtest::TRunResult back = Run({"--Werror", dir.Path("back.kvs")});
    EXPECT_EQ(back.ExitCode, 0) << back.Err;
    EXPECT_EQ(back.Err, "");
    EXPECT_EQ(ReadFile(dir.Path("back.kvp")), image) << text.Out;
  }
}

// A repeated --disassemble takes the last image, as kravlon-run takes the
// last of a repeated option.
TEST_F(Disassemble, TheLastImageGivenCounts) {
  WriteFile(dir.Path("one.kvs"), "NOP\n");
  WriteFile(dir.Path("two.kvs"), "NOP NOP\n");
  ASSERT_EQ(Run({dir.Path("one.kvs")}).ExitCode, 0);
  ASSERT_EQ(Run({dir.Path("two.kvs")}).ExitCode, 0);
  const kvtest::TRunResult text = Run({"--disassemble", dir.Path("one.kvp"), "--disassemble", dir.Path("two.kvp")});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  // The count confirms the choice: one.kvs makes one cell, two.kvs makes two.
  EXPECT_EQ(text.Out.rfind("% " + dir.Path("two.kvp") + "\n% 2 cells\n", 0), 0u) << text.Out;
}

// Bytes after the last whole cell cannot come back from a source: they are
// left out with a warning, and the cells before them still round-trip.
TEST_F(Disassemble, PartOfACellAtTheEndIsNamed) {
  // The lengths are given because the bytes hold zeros, at which a plain C string would end. Nine
  // bytes are two cells of four and one byte over; three bytes make no cell at all. The two cases
  // also cover the singular and the plural of the message.
  const struct {
    std::string Bytes;
    std::string Warning;
  } cases[] = {
      {std::string("\x0E\0\0\0\0\0\0\0\x01", 9), "the last 1 byte makes no whole cell and is left out"},
      {std::string("\x0E\0\0", 3), "the last 3 bytes make no whole cell and are left out"},
  };
  for (const auto& c : cases) {
    WriteFile(dir.Path("odd.kvp"), c.Bytes);
    const kvtest::TRunResult text = Run({"--disassemble", dir.Path("odd.kvp")});
    ASSERT_EQ(text.ExitCode, 0) << text.Err;
    EXPECT_EQ(text.Err, "kravlon-compile: " + dir.Path("odd.kvp") + ": warning: " + c.Warning + "\n");
    WriteFile(dir.Path("back.kvs"), text.Out);
    ASSERT_EQ(Run({"-q", dir.Path("back.kvs")}).ExitCode, 0);
    // Integer division rounds down to whole cells: 9 / 4 * 4 is 8 bytes, and 3 / 4 * 4 is 0, so
    // the second image comes back empty.
    EXPECT_EQ(ReadFile(dir.Path("back.kvp")), c.Bytes.substr(0, c.Bytes.size() / 4 * 4));
  }
}

TEST_F(Disassemble, UnreadableImageFails) {
  // One name does not exist and the other exists but is a folder; both must fail in the same way,
  // with nothing on standard output.
  std::filesystem::create_directory(dir.Path("folder.kvp"));
  for (const std::string& name : {"missing.kvp", "folder.kvp"}) {
    const kvtest::TRunResult result = Run({"--disassemble", dir.Path(name)});
    EXPECT_EQ(result.ExitCode, 1) << name;
    EXPECT_EQ(result.Out, "") << name;
    // Only the start is compared; the reason after the last colon is left open.
    EXPECT_EQ(result.Err.rfind("kravlon-compile: cannot read " + dir.Path(name) + ": ", 0), 0u) << result.Err;
  }
}

TEST_F(Disassemble, UsageErrors) {
  WriteFile(dir.Path("img.kvs"), "NOP\n");
  ASSERT_EQ(Run({dir.Path("img.kvs")}).ExitCode, 0);
  const std::string image = dir.Path("img.kvp");
  // A source that would compile, so that only the check of the options can stop the lines below
  // that name it.
  WriteFile(dir.Path("prog.kvs"), "NOP\n");
  struct TCase {
    std::vector<std::string> Args;
    std::string Problem;  // the first line of standard error
  };
  for (const TCase& c : std::vector<TCase>{
           {{"--disassemble"}, "--disassemble needs an image name"},
           {{"--disassemble", ""}, "the image name after --disassemble is empty"},
           {{"--no-labels", dir.Path("prog.kvs")}, "--no-labels goes with --disassemble"},
           {{"--disassemble", image, dir.Path("prog.kvs")}, "--disassemble takes an image, not a source file"},
           {{"--disassemble", image, "-q"}, "-q goes with compiling, not with --disassemble"},
           {{"--Werror", "--disassemble", image}, "--Werror goes with compiling, not with --disassemble"}}) {
    const kvtest::TRunResult result = Run(c.Args);
    // Wrong usage exits with 2, while a compile or a read that fails exits with 1, so a caller can
    // tell them apart.
    EXPECT_EQ(result.ExitCode, 2) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_NE(result.Err.find("usage: kravlon-compile SOURCE"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Err.substr(0, result.Err.find('\n')), "kravlon-compile: " + c.Problem);
  }
  // None of the refused command lines may have compiled prog.kvs on the way.
  EXPECT_FALSE(Exists(dir.Path("prog.kvp")));
}

}  // namespace

/*
 * Runs kravlon-compile as a separate program on small sources in a temporary folder and checks its
 * exit code, both output streams and the files it leaves. Exit code 0 means success, 1 a source
 * that cannot be compiled or an image that cannot be written, and 2 a wrong command line. Status
 * lines are expected on standard output and diagnostics on standard error. GoogleTest builds a new
 * fixture for every test, so no files carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runprogram.h"
#include "testfiles.h"

namespace {

using kvtest::ReadFile;
using kvtest::WriteFile;
using Names = std::set<std::string>;
using namespace std::string_literals;

// Goes to standard output when the source is bad or missing; a failed write leaves standard output
// empty.
const std::string FailedLine = "Error - Something went wrong! Check source file!\n";

class KravlonCompile : public testing::Test {
 protected:
  kvtest::TRunResult Run(const std::vector<std::string>& args, long fileSizeLimit = 0) {
    return kvtest::RunProgram(KRAVLON_COMPILE, args, dir.Path().string(), fileSizeLimit);
  }
  kvtest::TTempDir dir;
};

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string problem;  // the first line of standard error, after "kravlon-compile: "
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KravlonCompileUsage : public KravlonCompile, public testing::WithParamInterface<UsageCase> {};

TEST_P(KravlonCompileUsage, ExitsTwoAndCompilesNothing) {
  WriteFile(dir.Path("a.kvs"), "NOP");
  WriteFile(dir.Path("b.kvs"), "NOP");
  std::vector<std::string> args;
  // Source names get the folder's path, while options pass unchanged. The expected problems
  // therefore never quote a source name.
  for (const std::string& a : GetParam().args) args.push_back(a.ends_with(".kvs") ? dir.Path(a) : a);
  const auto result = Run(args);
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Out, "");
  EXPECT_NE(result.Err.find("usage: kravlon-compile SOURCE"), std::string::npos) << result.Err;
  EXPECT_EQ(result.Err.substr(0, result.Err.find('\n')), "kravlon-compile: " + GetParam().problem);
  // Both sources are valid, so an image or listing here would show that compiling began despite
  // the usage error.
  EXPECT_EQ(dir.Names(), (Names{"a.kvs", "b.kvs"}));
}

INSTANTIATE_TEST_SUITE_P(Errors, KravlonCompileUsage,
                         testing::Values(UsageCase{"NoArgument", {}, "no source file given"},
                                         UsageCase{"TwoSources", {"a.kvs", "b.kvs"}, "only one source file may be given"},
                                         UsageCase{"UnknownOption", {"--fast", "a.kvs"}, "unknown option --fast"},
                                         UsageCase{"OptionAfterSource", {"a.kvs", "-x"}, "unknown option -x"},
                                         UsageCase{"NumberLikeOption", {"-5"}, "unknown option -5"},
                                         UsageCase{"ThreeDashes", {"---x", "a.kvs"}, "unknown option ---x"},
                                         UsageCase{"HelpWithValue", {"--help=", "a.kvs"}, "--help takes no value"},
                                         UsageCase{"WerrorWithValue", {"--Werror=", "a.kvs"}, "--Werror takes no value"},
                                         UsageCase{"QuietWithValue", {"-q=", "a.kvs"}, "-q takes no value"},
                                         UsageCase{"DisassembleWithoutImage", {"--disassemble"},
                                                   "--disassemble needs an image name"},
                                         UsageCase{"SecondDisassembleWithoutImage",
                                                   {"--disassemble", "a.kvs", "--disassemble"},
                                                   "--disassemble needs an image name"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KravlonCompile, HelpPrintsUsage) {
  const auto result = Run({"--help"});
  EXPECT_EQ(result.ExitCode, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(result.Out.rfind("usage: kravlon-compile SOURCE\n", 0), 0u) << result.Out;
  EXPECT_EQ(result.Err, "");
}

TEST_F(KravlonCompile, VersionPrintsNameAndVersion) {
  const auto result = Run({"--version"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Out, "kravlon-compile " KV_VERSION "\n");
  EXPECT_EQ(result.Err, "");
}

TEST_F(KravlonCompile, CompiledPrintsStatusAndExitsZero) {
  WriteFile(dir.Path("prog.kvs"), "JMP(top) top\n");
  const auto result = Run({dir.Path("prog.kvs")});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Out, "Compiled 2 cells\n");
  EXPECT_EQ(result.Err, "");
  // Cells are four bytes, lowest byte first: 14 for JMP, then 0 because top labels the JMP itself.
  // The s suffix keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(ReadFile(dir.Path("prog.kvp")), "\x0E\0\0\0\0\0\0\0"s);
  EXPECT_EQ(ReadFile(dir.Path("prog.kvl")), "14\r\n0\r\n");
}

TEST_F(KravlonCompile, SourceNamedLikeAnOptionAfterDoubleDash) {
  WriteFile(dir.Path("-x.kvs"), "NOP");
  // The bare name is needed, since a full path would not begin with a dash. The lambda limits the
  // working directory object to this one run.
  const auto result = [&] {
    const kvtest::TWorkingDir inDir(dir.Path().string());
    return Run({"--", "-x.kvs"});
  }();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Out, "Compiled 1 cells\n");
  EXPECT_EQ(ReadFile(dir.Path("-x.kvp")), "\x01\0\0\0"s);
}

// A lone "-" names a file, as for kravlon-run.
TEST_F(KravlonCompile, DashIsASourceName) {
  WriteFile(dir.Path("-"), "NOP");
  const auto result = [&] {
    const kvtest::TWorkingDir inDir(dir.Path().string());
    return Run({"-"});
  }();
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, "Compiled 1 cells\n");
  // A name without an extension simply gains one.
  EXPECT_EQ(ReadFile(dir.Path("-.kvp")), "\x01\0\0\0"s);
}

TEST_F(KravlonCompile, FailurePrintsTheFailureTextAndExitsOne) {
  WriteFile(dir.Path("bad.kvs"), "NOP(x\n");
  const auto unclosed = Run({dir.Path("bad.kvs")});
  EXPECT_EQ(unclosed.ExitCode, 1);
  EXPECT_EQ(unclosed.Out, FailedLine);
  // Columns count from 1, so the bracket after NOP is at 4.
  EXPECT_EQ(unclosed.Err,
            dir.Path("bad.kvs") + ":1:4: error: 'NOP(x' opens a label with '(' but has no ')'; nothing is compiled\n");

  const auto missing = Run({dir.Path("missing.kvs")});
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.Out, FailedLine);
  EXPECT_EQ(dir.Names(), Names{"bad.kvs"});
}

TEST_F(KravlonCompile, WriteErrorGoesToStandardError) {
  // Three cells a line make 3000 * 3 * 4 = 36000 bytes of image, far beyond the 4096 allowed
  // below, so writing fails with EFBIG.
  std::string source;
  for (int i = 0; i < 3000; ++i) source += "CPY_VAL 1 2\n";
  WriteFile(dir.Path("big.kvs"), source);
  const auto result = Run({dir.Path("big.kvs")}, 4096);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "kravlon-compile: Cannot write " + dir.Path("big.kvp") + ": " + std::strerror(EFBIG) + "\n");
  // A partly written image must not stay behind.
  EXPECT_EQ(dir.Names(), Names{"big.kvs"});
}

}  // namespace

#include "compilerun.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>

#include "badinput.h"
#include "testfiles.h"

namespace {

using kv::CompileRun;
using kv::TCompileOutcome;
using kvtest::Exists;
using kvtest::ReadFile;
using kvtest::WriteFile;
using Kind = TCompileOutcome::Kind;
using Names = std::set<std::string>;

const std::string FailedText(kv::CompileFailedText);

// ---- names and texts ----

struct NameCase {
  const char* name;
  const char* path;
  const char* image;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class OutputFileName : public testing::TestWithParam<NameCase> {};

TEST_P(OutputFileName, ReplacesTheExtension) {
  EXPECT_EQ(kv::OutputFileName(GetParam().path, "kvp"), GetParam().image);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OutputFileName,
    testing::Values(NameCase{"Plain", "/progs/imp.kvs", "/progs/imp.kvp"},
                    NameCase{"NoExtension", "/progs/imp", "/progs/imp.kvp"},
                    NameCase{"TwoDots", "/progs/imp.old.kvs", "/progs/imp.old.kvp"},
                    NameCase{"DotInTheFolder", "/my.progs/imp", "/my.progs/imp.kvp"},
                    NameCase{"EndsInADot", "/progs/imp.", "/progs/imp.kvp"},
                    NameCase{"NoSourceMarker", "<none>", "<none>.kvp"},
                    NameCase{"NoFolder", "imp.kvs", "imp.kvp"},
                    NameCase{"DotFolderOnly", "./imp", "./imp.kvp"},
                    NameCase{"BackslashIsNoSeparator", "C:\\progs.d\\imp", "C:\\progs.kvp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceChosenText, NamesTheFileWithoutItsFolder) {
  EXPECT_EQ(kv::SourceChosenText("/home/ann/progs/imp.kvs"), "Source file \"imp.kvs\" loaded.");
  EXPECT_EQ(kv::SourceChosenText("imp.kvs"), "Source file \"imp.kvs\" loaded.");
  EXPECT_EQ(kv::SourceChosenText("/my.progs/a b"), "Source file \"a b\" loaded.");
}

// ---- successful runs: the bytes of both outputs ----

struct OutputCase {
  const char* name;
  std::string source;
  std::string image;
  std::string listing;
  int32_t cells;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class CompileOutputs : public testing::TestWithParam<OutputCase> {};

TEST_P(CompileOutputs, WritesImageAndListing) {
  kvtest::TTempDir dir;
  WriteFile(dir.Path("prog.kvs"), GetParam().source);
  const TCompileOutcome outcome = CompileRun(dir.Path("prog.kvs"));
  ASSERT_EQ(outcome.Result, Kind::Compiled) << outcome.Error;
  EXPECT_EQ(outcome.CellCount, GetParam().cells);
  EXPECT_EQ(outcome.Status, "Compiled " + std::to_string(GetParam().cells) + " cells");
  EXPECT_EQ(ReadFile(dir.Path("prog.kvp")), GetParam().image);
  EXPECT_EQ(ReadFile(dir.Path("prog.kvl")), GetParam().listing);
  EXPECT_EQ(ReadFile(dir.Path("prog.kvs")), GetParam().source);
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvp", "prog.kvl"}));  // no temporary file left
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Sources, CompileOutputs,
    testing::Values(
        OutputCase{"EmptySource", "", "", "", 0},
        OutputCase{"SelfJump", "JMP(top) top", "\x0E\0\0\0\0\0\0\0"s, "14\r\n0\r\n", 2},
        OutputCase{"NegativeAndHex", "CPY_VAL -5 $10", "\x03\0\0\0\xFB\xFF\xFF\xFF\x10\0\0\0"s, "3\r\n-5\r\n16\r\n", 3},
        OutputCase{"SmallestValue", "-2147483648", "\0\0\0\x80"s, "-2147483648\r\n", 1},
        OutputCase{"ListingOfThreeValues", "14 -2 0", "\x0E\0\0\0\xFE\xFF\xFF\xFF\0\0\0\0"s, "14\r\n-2\r\n0\r\n", 3},
        OutputCase{"WordsAcrossLines", "NOP(top) % start\r\nNOP\n\tJMP top\n",
                   "\x01\0\0\0\x01\0\0\0\x0E\0\0\0\xFE\xFF\xFF\xFF"s, "1\r\n1\r\n14\r\n-2\r\n", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- runs that fail or meet existing files ----

class CompileFiles : public testing::Test {
 protected:
  std::string Source() const { return dir.Path("prog.kvs"); }
  std::string Image() const { return dir.Path("prog.kvp"); }
  std::string Listing() const { return dir.Path("prog.kvl"); }
  void WriteEarlierOutputs() {
    WriteFile(Image(), "earlier image");
    WriteFile(Listing(), "earlier listing");
  }
  // The failure text; a refused output also names the file and the reason.
  static void ExpectFailed(const TCompileOutcome& outcome, const std::string& reason = "") {
    EXPECT_EQ(outcome.Result, Kind::Failed);
    EXPECT_EQ(outcome.Status, FailedText);
    EXPECT_EQ(outcome.Error, reason);
  }
  static std::string SourceReason(const std::string& output) {
    return "Cannot write " + output + ": it is the source file";
  }

  // Runs the compile in a forked child, as nobody when asNobody and we are
  // root (the folder is given to nobody first), under a file size limit when
  // fileSizeLimit > 0. Returns "<kind>\n<status>\n<error>".
  std::string CompileInChild(bool asNobody, rlim_t fileSizeLimit = 0) {
    badinput::TChildOptions options;
    options.Unprivileged = asNobody;
    if (asNobody) {
      for (const std::string& name : dir.Names()) badinput::GiveToNobody(dir.Path(name));
      badinput::GiveToNobody(dir.Path().string());
    }
    if (fileSizeLimit > 0) options.FileSizeLimit = fileSizeLimit;
    const badinput::TChildResult child = badinput::RunInChild(options, [&] {
      const TCompileOutcome outcome = CompileRun(Source());
      return std::to_string(static_cast<int>(outcome.Result)) + "\n" + outcome.Status + "\n" + outcome.Error;
    });
    EXPECT_TRUE(child.Exited && !child.Skipped) << "the child could not take its rights or crashed: " << child.Output;
    return child.Output;
  }

  kvtest::TTempDir dir;
};

TEST_F(CompileFiles, NoSourceChosenCreatesNothing) {
  // The marker is taken as "no choice", never as a file name, even when the
  // working folder holds a file of that name.
  const kvtest::TWorkingDir inDir(dir.Path().string());
  WriteFile("<none>", "NOP");
  ExpectFailed(CompileRun(std::string(kv::NoSourceFile)));
  EXPECT_EQ(dir.Names(), Names{"<none>"});
}

TEST_F(CompileFiles, RelativeSourceWritesIntoTheWorkingFolder) {
  const kvtest::TWorkingDir inDir(dir.Path().string());
  WriteFile("prog.kvs", "NOP");
  EXPECT_EQ(CompileRun("prog.kvs").Status, "Compiled 1 cells");
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvp", "prog.kvl"}));
}

TEST_F(CompileFiles, MissingSourceLeavesEarlierOutputsAlone) {
  WriteEarlierOutputs();
  ExpectFailed(CompileRun(Source()));
  EXPECT_EQ(ReadFile(Image()), "earlier image");
  EXPECT_EQ(ReadFile(Listing()), "earlier listing");
  EXPECT_EQ(dir.Names(), (Names{"prog.kvp", "prog.kvl"}));
}

TEST_F(CompileFiles, UnclosedLabelDeletesBothOutputs) {
  WriteEarlierOutputs();
  WriteFile(Source(), "JMP 0\nNOP(x\nNOP\n");
  ExpectFailed(CompileRun(Source()));
  EXPECT_EQ(dir.Names(), Names{"prog.kvs"});
}

TEST_F(CompileFiles, UnclosedLabelWithoutEarlierOutputs) {
  WriteFile(Source(), "NOP(x");
  ExpectFailed(CompileRun(Source()));
  EXPECT_EQ(dir.Names(), Names{"prog.kvs"});
}

TEST_F(CompileFiles, RecompileReplacesBothOutputs) {
  WriteFile(Source(), "NOP NOP NOP");
  ASSERT_EQ(CompileRun(Source()).Status, "Compiled 3 cells");
  WriteFile(Source(), "JMP 0");
  ASSERT_EQ(CompileRun(Source()).Status, "Compiled 2 cells");
  EXPECT_EQ(ReadFile(Image()), "\x0E\0\0\0\0\0\0\0"s);
  EXPECT_EQ(ReadFile(Listing()), "14\r\n0\r\n");
}

// A source whose name is an output's name, under that name, by a symbolic
// link or by a hard link: the run fails before anything is created.
TEST_F(CompileFiles, SourceWithTheImageExtensionStaysUnchanged) {
  WriteFile(Image(), "NOP NOP");
  ExpectFailed(CompileRun(Image()), SourceReason(Image()));
  EXPECT_EQ(ReadFile(Image()), "NOP NOP");
  EXPECT_EQ(dir.Names(), Names{"prog.kvp"});
}

TEST_F(CompileFiles, SourceWithTheListingExtensionStaysUnchanged) {
  WriteFile(Listing(), "NOP NOP");
  ExpectFailed(CompileRun(Listing()), SourceReason(Listing()));
  EXPECT_EQ(ReadFile(Listing()), "NOP NOP");
  EXPECT_EQ(dir.Names(), Names{"prog.kvl"});
}

TEST_F(CompileFiles, ImageLinkedToTheSourceLeavesItUnchanged) {
  WriteFile(Source(), "NOP NOP");
  ASSERT_EQ(::symlink("prog.kvs", Image().c_str()), 0);
  ExpectFailed(CompileRun(Source()), SourceReason(Image()));
  EXPECT_EQ(ReadFile(Source()), "NOP NOP");
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvp"}));
  EXPECT_EQ(ReadFile(Image()), "NOP NOP");  // still the link
}

TEST_F(CompileFiles, ListingHardLinkedToTheSourceLeavesItUnchanged) {
  WriteFile(Source(), "NOP NOP");
  ASSERT_EQ(::link(Source().c_str(), Listing().c_str()), 0);
  ExpectFailed(CompileRun(Source()), SourceReason(Listing()));
  EXPECT_EQ(ReadFile(Source()), "NOP NOP");
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvl"}));
}

TEST_F(CompileFiles, FolderOrFifoAsSourceFailsAtOnce) {
  ASSERT_EQ(::mkdir(Source().c_str(), 0755), 0);
  ExpectFailed(CompileRun(Source()));
  ASSERT_EQ(::mkfifo(dir.Path("pipe.kvs").c_str(), 0644), 0);
  ExpectFailed(CompileRun(dir.Path("pipe.kvs")));  // must not wait for a writer
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "pipe.kvs"}));
}

TEST_F(CompileFiles, FolderInTheImagesPlaceFails) {
  WriteFile(Source(), "NOP");
  ASSERT_EQ(::mkdir(Image().c_str(), 0755), 0);
  ExpectFailed(CompileRun(Source()), "Cannot write " + Image() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvp"}));
}

// The folder would allow the rename, but the image may not be changed in
// place: the run refuses it. Root may write any file, so the test drops to
// an unprivileged user.
TEST_F(CompileFiles, ReadOnlyEarlierImageFails) {
  WriteFile(Source(), "NOP");
  WriteEarlierOutputs();
  ASSERT_EQ(::chmod(Image().c_str(), 0444), 0);
  EXPECT_EQ(CompileInChild(true), std::to_string(static_cast<int>(Kind::Failed)) + "\n" + FailedText +
                                      "\nCannot write " + Image() + ": " + std::strerror(EACCES));
  EXPECT_EQ(ReadFile(Image()), "earlier image");
  EXPECT_EQ(ReadFile(Listing()), "earlier listing");
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvp", "prog.kvl"}));
}

// An output that is a symbolic link is written through (the link stays),
// and a replaced output keeps its mode: a private listing stays private.
TEST_F(CompileFiles, OutputsKeepTheirLinksAndModes) {
  WriteFile(Source(), "NOP");
  WriteFile(dir.Path("kept.bin"), "earlier image");
  ASSERT_EQ(::symlink("kept.bin", Image().c_str()), 0);
  WriteFile(Listing(), "earlier listing");
  ASSERT_EQ(::chmod(Listing().c_str(), 0600), 0);

  ASSERT_EQ(CompileRun(Source()).Status, "Compiled 1 cells");
  struct stat st {};
  ASSERT_EQ(::lstat(Image().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir.Path("kept.bin")), "\x01\0\0\0"s);
  ASSERT_EQ(::stat(Listing().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(Listing()), "1\r\n");
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvp", "prog.kvl", "kept.bin"}));
}

// A write that fails half-way (here: the file size limit, as on a full disk)
// reports the error and leaves the earlier image as it was, not a truncated
// new one. The limit applies to a forked child only.
TEST_F(CompileFiles, WriteFailureLeavesNoTruncatedImage) {
  std::string source;
  for (int i = 0; i < 3000; ++i) source += "CPY_VAL 1 2\n";
  WriteFile(Source(), source);
  WriteEarlierOutputs();
  const std::string report = CompileInChild(false, 4096);

  const std::string expected = std::to_string(static_cast<int>(Kind::IoError)) + "\n\nCannot write " + Image() +
                               ": " + std::strerror(EFBIG);
  EXPECT_EQ(report, expected);
  EXPECT_EQ(ReadFile(Image()), "earlier image");
  EXPECT_EQ(ReadFile(Listing()), "earlier listing");
  EXPECT_EQ(dir.Names(), (Names{"prog.kvs", "prog.kvp", "prog.kvl"}));
}

}  // namespace

// The compile run on sources and folders a user can really produce: huge
// and binary sources, sources with NUL bytes, folders and pipes as sources,
// read-only output folders, a full disk and sources linked to their own
// outputs. Every run gives its status or names its I/O error, leaves the
// source unchanged, and never leaves a truncated image (or a temporary file)
// behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <optional>
#include <vector>

#include "badinput.h"
#include "compilerun.h"

namespace {

using namespace std::string_literals;
using badinput::Cells;
using badinput::ReadFile;
using badinput::TScratch;
using badinput::WriteFile;
using Kind = kv::TCompileOutcome::Kind;

// ---- sources whose bytes are unusual but make a program ----

struct SourceCase {
  const char* name;
  std::function<std::string()> source;
  // The cells expected, written out; none: the source must fail (a "("
  // without ")") and leave no output.
  std::optional<std::vector<int32_t>> cells;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& unit, size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xFF);
  return s;
}

class CompileSource : public testing::TestWithParam<SourceCase> {};

TEST_P(CompileSource, CompilesAndKeepsTheSource) {
  TScratch dir;
  const std::string source = GetParam().source();
  WriteFile(dir.Path("prog.kvs"), source);

  const kv::TCompileOutcome outcome = kv::CompileRun(dir.Path("prog.kvs"));
  EXPECT_EQ(ReadFile(dir.Path("prog.kvs")), source);

  if (!GetParam().cells) {
    EXPECT_EQ(outcome.Result, Kind::Failed);
    EXPECT_EQ(outcome.Status, kv::CompileFailedText);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"prog.kvs"}));
    return;
  }
  const std::vector<int32_t>& cells = *GetParam().cells;
  ASSERT_EQ(outcome.Result, Kind::Compiled) << outcome.Error;
  EXPECT_EQ(outcome.Status, "Compiled " + std::to_string(cells.size()) + " cells");
  EXPECT_TRUE(ReadFile(dir.Path("prog.kvp")) == Cells(cells)) << "the image differs";
  std::string listing;
  for (const int32_t v : cells) listing += std::to_string(v) + "\r\n";
  EXPECT_TRUE(ReadFile(dir.Path("prog.kvl")) == listing) << "the listing differs";
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"prog.kvs", "prog.kvp", "prog.kvl"}));
}

std::vector<int32_t> LabelLoopCells() {
  std::vector<int32_t> cells;
  for (int i = 0; i < 200000; ++i) cells.insert(cells.end(), {1, 14, -1});
  return cells;
}

// What the bytes of seed 11 (without brackets) make: 217 tokens, all of
// them text but three that start with a digit.
std::vector<int32_t> RandomBinaryCells() {
  std::vector<int32_t> cells(217, 0);
  cells[60] = 6;
  cells[119] = 4;
  cells[212] = 7;
  return cells;
}

constexpr size_t TenMB = 10u << 20;

INSTANTIATE_TEST_SUITE_P(
    Sources, CompileSource,
    testing::Values(
        SourceCase{"TenMegabytesOnOneLine", [] { return Repeat("NOP ", TenMB); }, std::vector<int32_t>(TenMB / 4, 1)},
        // Two hundred thousand labels on one line: a label pass that
        // compares every name with every token would never finish.
        SourceCase{"ManyLabelsOnOneLine", [] {
                     std::string s;
                     for (int i = 0; i < 200000; ++i) s += "NOP(L" + std::to_string(i) + ") JMP L" + std::to_string(i) + " ";
                     return s;
                   }, LabelLoopCells()},
        // These bytes hold a "(" without ")".
        SourceCase{"RandomBinaryBytes", [] { return RandomBytes(256 << 10, 7); }, std::nullopt},
        SourceCase{"RandomBinaryBytesWithoutBrackets", [] {
                     std::string s = RandomBytes(256 << 10, 11);
                     for (char& c : s)
                       if (c == '(') c = '[';
                     return s;
                   }, RandomBinaryCells()},
        // NUL is an ordinary byte of a token: it must neither end a token, a
        // line nor the source, nor shorten a label name.
        SourceCase{"NulBytes", [] { return "NOP\0 JMP -1 \0\0 5\nJMP a\0b NOP(a\0b)\0\n\0"s; },
                   std::vector<int32_t>{0, 14, -1, 0, 5, 14, 2, 1, 0}},
        SourceCase{"OneMegabyteToken", [] { return std::string(1 << 20, '7'); }, std::vector<int32_t>{777777777}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sources and folders that must not compile ----

// What a failed run may leave: the names that were there before, each as it was.
void ExpectUntouched(const TScratch& dir, const std::map<std::string, std::string>& before) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : before) {
    names.insert(name);
    if (std::filesystem::is_regular_file(dir.Path(name))) {
      EXPECT_EQ(ReadFile(dir.Path(name)), bytes) << name << " changed";
    }
  }
  EXPECT_EQ(dir.Names(), names) << "the run left files behind or took some away";
}

struct RefusedCase {
  const char* name;
  // Prepares the scratch folder and returns the source path to compile.
  std::function<std::string(const TScratch&)> make;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CompileRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CompileRefused, FailureTextAndNothingChanged) {
  TScratch dir;
  const std::string source = GetParam().make(dir);
  std::map<std::string, std::string> before;
  for (const std::string& name : dir.Names())  // a FIFO is not read: that would wait for a writer
    before[name] = std::filesystem::is_regular_file(dir.Path(name)) ? ReadFile(dir.Path(name)).value_or("") : "";

  const kv::TCompileOutcome outcome = kv::CompileRun(source);
  EXPECT_EQ(outcome.Result, Kind::Failed) << outcome.Error;
  EXPECT_EQ(outcome.Status, kv::CompileFailedText);
  ExpectUntouched(dir, before);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CompileRefused,
    testing::Values(
        RefusedCase{"SourceIsAFolder", [](const TScratch& d) {
                      std::filesystem::create_directory(d.Path("prog.kvs"));
                      return d.Path("prog.kvs");
                    }},
        // A pipe with no writer: the run must not wait for one.
        RefusedCase{"SourceIsAFifo", [](const TScratch& d) {
                      EXPECT_EQ(::mkfifo(d.Path("prog.kvs").c_str(), 0644), 0);
                      return d.Path("prog.kvs");
                    }},
        RefusedCase{"SourceIsMissing", [](const TScratch& d) { return d.Path("prog.kvs"); }},
        // The source is a link to its own image: writing the image would
        // destroy the source.
        RefusedCase{"SourceLinksToItsImage", [](const TScratch& d) {
                      WriteFile(d.Path("prog.kvp"), "CPY_VAL 1 2\n");
                      std::filesystem::create_symlink("prog.kvp", d.Path("prog.kvs"));
                      return d.Path("prog.kvs");
                    }},
        RefusedCase{"SourceLinksToItsListing", [](const TScratch& d) {
                      WriteFile(d.Path("prog.kvl"), "CPY_VAL 1 2\n");
                      WriteFile(d.Path("prog.kvp"), "earlier image");
                      std::filesystem::create_symlink(d.Path("prog.kvl"), d.Path("prog.kvs"));
                      return d.Path("prog.kvs");
                    }},
        RefusedCase{"SourceIsAHardLinkOfItsImage", [](const TScratch& d) {
                      WriteFile(d.Path("prog.kvs"), "JMP 0\n");
                      std::filesystem::create_hard_link(d.Path("prog.kvs"), d.Path("prog.kvp"));
                      return d.Path("prog.kvs");
                    }},
        // A dangling link to its own image: nothing to read, and the link
        // must not be followed to create the image under the source's name.
        RefusedCase{"SourceLinksToItsMissingImage", [](const TScratch& d) {
                      std::filesystem::create_symlink("prog.kvp", d.Path("prog.kvs"));
                      return d.Path("prog.kvs");
                    }},
        RefusedCase{"ImageNameIsAFolder", [](const TScratch& d) {
                      WriteFile(d.Path("prog.kvs"), "NOP\n");
                      std::filesystem::create_directory(d.Path("prog.kvp"));
                      return d.Path("prog.kvs");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- rights and space: in a child, as nobody or under a size limit ----

struct ChildCase {
  const char* name;
  bool earlierOutputs;  // prog.kvp and prog.kvl exist before the run
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

// Runs the compile in a child and returns "<kind>\n<status>\n<error>".
badinput::TChildResult CompileAsChild(const badinput::TChildOptions& options, const std::string& source) {
  return badinput::RunInChild(options, [&] {
    const kv::TCompileOutcome outcome = kv::CompileRun(source);
    return std::to_string(static_cast<int>(outcome.Result)) + "\n" + outcome.Status + "\n" + outcome.Error;
  });
}

std::string Report(Kind kind, const std::string& status, const std::string& error) {
  return std::to_string(static_cast<int>(kind)) + "\n" + status + "\n" + error;
}

class CompileInChild : public testing::TestWithParam<ChildCase> {
 protected:
  // The source and, if the case wants them, earlier outputs, in a folder of
  // its own that belongs to nobody when we are root.
  std::string Prepare(const std::string& sourceText) {
    const std::string folder = Dir.Path("out");
    std::filesystem::create_directory(folder);
    Source = folder + "/prog.kvs";
    WriteFile(Source, sourceText);
    if (GetParam().earlierOutputs) {
      WriteFile(folder + "/prog.kvp", "earlier image");
      WriteFile(folder + "/prog.kvl", "earlier listing");
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      badinput::GiveToNobody(entry.path().string());
      Before[entry.path().filename().string()] = ReadFile(entry.path().string()).value_or("");
    }
    badinput::GiveToNobody(folder);
    return folder;
  }

  void ExpectNothingChanged() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path("out"))) names.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const auto& [name, bytes] : Before) {
      expected.insert(name);
      EXPECT_EQ(ReadFile(Dir.Path("out/" + name)), bytes) << name << " changed";
    }
    EXPECT_EQ(names, expected) << "no new file (no truncated image, no temporary file) may remain";
  }

  TScratch Dir;
  std::string Source;
  std::map<std::string, std::string> Before;
};

TEST_P(CompileInChild, ReadOnlyOutputFolder) {
  const std::string folder = Prepare("CPY_VAL 1 2\nJMP -3\n");
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const badinput::TChildResult child = CompileAsChild(badinput::AsNobody(), Source);
  ::chmod(folder.c_str(), 0755);
  if (child.Skipped) GTEST_SKIP() << child.Output;
  ASSERT_TRUE(child.Exited) << "the compile run crashed";
  EXPECT_EQ(child.Output, Report(Kind::Failed, std::string(kv::CompileFailedText),
                                 "Cannot write " + folder + "/prog.kvp: " + std::strerror(EACCES)));
  ExpectNothingChanged();
}

TEST_P(CompileInChild, UnreadableSource) {
  Prepare("NOP\n");
  ASSERT_EQ(::chmod(Source.c_str(), 0), 0);
  const badinput::TChildResult child = CompileAsChild(badinput::AsNobody(), Source);
  if (child.Skipped) GTEST_SKIP() << child.Output;
  ASSERT_TRUE(child.Exited) << "the compile run crashed";
  EXPECT_EQ(child.Output, Report(Kind::Failed, std::string(kv::CompileFailedText), ""));
  ::chmod(Source.c_str(), 0644);
  ExpectNothingChanged();
}

// A full disk, as a writer sees it: the file size limit makes every write
// past 4 KiB fail with EFBIG. The image (12 KiB) cannot be written.
TEST_P(CompileInChild, FullDisk) {
  std::string source;
  for (int i = 0; i < 1000; ++i) source += "CPY_VAL 1 2\n";
  Prepare(source);
  const badinput::TChildResult child = CompileAsChild(badinput::WithFileSizeLimit(4096), Source);
  if (child.Skipped) GTEST_SKIP() << child.Output;
  ASSERT_TRUE(child.Exited) << "the compile run crashed";
  // The error names the file and the reason; the status text stays as it was.
  const std::string prefix = Report(Kind::IoError, "", "");
  ASSERT_EQ(child.Output.substr(0, prefix.size()), prefix);
  const std::string error = child.Output.substr(prefix.size());
  EXPECT_NE(error.find(Dir.Path("out/prog.kvp")), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
  ExpectNothingChanged();
}

INSTANTIATE_TEST_SUITE_P(Outputs, CompileInChild,
                         testing::Values(ChildCase{"NoEarlierOutputs", false}, ChildCase{"EarlierOutputs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

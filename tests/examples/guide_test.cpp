// The player's guide, docs/language.md, promises what its fragments compile
// to. Every ```kravlon block is followed by a comment that says it:
//   <!-- cells: 14 0 -->             the image holds exactly these cells
//   <!-- cells: error -->            the compiler refuses the source
//   <!-- from: examples/bomber.kvs -->  the lines stand in that example
// and this test holds the guide to it.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tools.h"

namespace {

using namespace kvtest;

const fs::path SourceDir = KV_SOURCE_DIR;
const fs::path GuidePath = SourceDir / "docs" / "language.md";

struct TFragment {
  int Line = 0;  // of the opening fence, 1-based
  std::string Source;
  std::string Kind;      // "cells" or "from"; empty when the marker is missing
  std::string Argument;  // what follows the kind
};

// Names the fragment in test output by its place in the guide.
void PrintTo(const TFragment& fragment, std::ostream* os) { *os << "docs/language.md line " << fragment.Line; }

std::vector<TFragment> GuideFragments() {
  const std::vector<std::string> lines = Lines(ReadFile(GuidePath));
  const std::regex marker(R"(<!--\s*(cells|from):\s*(.*?)\s*-->)");
  std::vector<TFragment> fragments;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```kravlon") continue;
    TFragment fragment;
    fragment.Line = static_cast<int>(i) + 1;
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != "```"; ++j) fragment.Source += lines[j] + "\n";
    size_t k = j + 1;
    while (k < lines.size() && lines[k].empty()) ++k;
    std::smatch m;
    if (k < lines.size() && std::regex_match(lines[k], m, marker)) {
      fragment.Kind = m[1].str();
      fragment.Argument = m[2].str();
    }
    fragments.push_back(fragment);
    i = j;
  }
  return fragments;
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

TEST(Guide, MarksEveryFragment) {
  const std::vector<TFragment> fragments = GuideFragments();
  EXPECT_GE(fragments.size(), 10u) << GuidePath << " holds too few checked fragments";
  for (const TFragment& f : fragments)
    EXPECT_FALSE(f.Kind.empty()) << "the fragment at line " << f.Line
                                 << " has no <!-- cells: ... --> or <!-- from: ... --> after it";
}

// Links to files of the project (examples, the other documents) must lead
// somewhere.
TEST(Guide, RelativeLinksLeadToFiles) {
  const std::regex link(R"(\]\(([^)#\s]+)(#[^)]*)?\))");
  for (const char* doc : {"language.md", "install.md"}) {
    const fs::path path = SourceDir / "docs" / doc;
    const std::string text = ReadFile(path);
    EXPECT_FALSE(text.empty()) << path;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1].str();
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      EXPECT_TRUE(fs::exists(path.parent_path() / target)) << doc << " links to " << target;
    }
  }
}

class GuideFragment : public ::testing::TestWithParam<TFragment> {};

TEST_P(GuideFragment, CompilesAsTheGuideSays) {
  const TFragment& f = GetParam();
  SCOPED_TRACE("docs/language.md line " + std::to_string(f.Line) + ":\n" + f.Source);
  if (f.Kind == "from") {
    // A quotation: its lines stand, one after the other, in the example.
    const std::vector<std::string> quoted = Lines(f.Source);
    const std::vector<std::string> original = Lines(ReadFile(SourceDir / f.Argument));
    ASSERT_FALSE(original.empty()) << f.Argument << " not found";
    bool found = false;
    for (size_t start = 0; !found && start + quoted.size() <= original.size(); ++start) {
      found = true;
      for (size_t i = 0; found && i < quoted.size(); ++i)
        found = RightTrimmed(quoted[i]) == RightTrimmed(original[start + i]);
    }
    EXPECT_TRUE(found) << "the fragment is not (any more) in " << f.Argument;
    return;
  }
  ASSERT_EQ(f.Kind, "cells") << "no marker after the fragment";
  TTempDir scratch{"kv-examples"};
  WriteFile(scratch.Path("fragment.kvs"), f.Source);
  const TRunResult compiled = RunTool(KRAVLON_COMPILE, {scratch.Path("fragment.kvs")}, scratch);
  if (f.Argument == "error") {
    EXPECT_EQ(compiled.ExitCode, 1);
    EXPECT_EQ(compiled.Out, "Error - Something went wrong! Check source file!\n");
    EXPECT_FALSE(fs::exists(scratch.Path("fragment.kvp")));
    EXPECT_FALSE(fs::exists(scratch.Path("fragment.kvl")));
    return;
  }
  ASSERT_EQ(compiled.ExitCode, 0) << compiled.Out << compiled.Err;
  std::vector<int32_t> expected;
  for (const std::string& word : Words(f.Argument)) expected.push_back(static_cast<int32_t>(std::stoll(word)));
  EXPECT_EQ(ReadInts(scratch.Path("fragment.kvp")), expected);
}

INSTANTIATE_TEST_SUITE_P(Fragments, GuideFragment, ::testing::ValuesIn(GuideFragments()),
                         [](const auto& info) { return "line_" + std::to_string(info.param.Line); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GuideFragment);

}  // namespace

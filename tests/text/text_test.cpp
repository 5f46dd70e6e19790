// The one escape of text from outside: what a terminal must not receive
// (control characters, bytes that are not UTF-8) is escaped and everything
// else passes as it is; a cut never splits a character; a JSON literal
// escapes what JSON requires.
#include "printable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the text helpers against literal bytes. Two tables drive Printable and Utf8Prefix, one
// row per test, while plain tests cover the code point walk, the control character ranges and JSON
// quoting. Expected strings are spelled out byte by byte, so nothing is computed with the code
// under test.
struct TextCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Printable : public testing::TestWithParam<TextCase> {};

TEST_P(Printable, ShowsTheText) { EXPECT_EQ(kv::Printable(GetParam().text), GetParam().shown); }

// A backslash passes unchanged, so a real line end and a written-out \n look the same once shown.
// The NUL row needs an explicit length, or the string would end at x. "\x9b" stands apart from
// "31m" because a hex escape would swallow the digits. Row names become test names: letters and
// digits, no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Names, Printable,
    testing::Values(TextCase{"PlainAndBackslash", "Ann's \\bot~1", "Ann's \\bot~1"},
                    TextCase{"LineEnds", "a\nb\rc\td", "a\\nb\\rc\\td"},
                    TextCase{"TerminalEscape", "red\x1b[31m", "red\\x1b[31m"},
                    TextCase{"NulAndDelete", std::string("x\0\x7f", 3), "x\\x00\\x7f"},
                    TextCase{"C1InUtf8", "csi\xc2\x9b", "csi\\xc2\\x9b"},
                    TextCase{"NoBreakSpaceIsNoControl", "a\xc2\xa0z", "a\xc2\xa0z"},
                    TextCase{"LoneCsiByte", "\x9b" "31m", "\\x9b31m"},
                    TextCase{"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x9b", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x9b"},
                    TextCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
                    TextCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                    TextCase{"CutSequence", "cut\xe2\x82", "cut\\xe2\\x82"}),
    [](const auto& info) { return std::string(info.param.name); });

// C2 A0 (U+00A0) lies just past the last C1 control, 0x9f, and E2 80 8B (U+200B) is invisible yet
// no control.
TEST(ControlCharacters, AreC0DeleteAndC1) {
  std::vector<uint32_t> controls;
  const bool wellFormed = kv::ForEachCodePoint("a\x01\x1f \x7f\xc2\x80\xc2\x9f\xc2\xa0\xe2\x80\x8b", [&](uint32_t cp) {
    if (kv::IsControl(cp)) controls.push_back(cp);
  });
  EXPECT_TRUE(wellFormed);
  EXPECT_EQ(controls, (std::vector<uint32_t>{0x01, 0x1f, 0x7f, 0x80, 0x9f}));
}

// Characters before the bad byte have already reached the callback when false comes back: C3 A9
// arrives as 0xe9, z never does.
TEST(ForEachCodePoint, StopsAtTheFirstMalformedSequence) {
  std::vector<uint32_t> seen;
  EXPECT_FALSE(kv::ForEachCodePoint("a\xc3\xa9\xffz", [&](uint32_t cp) { seen.push_back(cp); }));
  EXPECT_EQ(seen, (std::vector<uint32_t>{'a', 0xe9}));
}

struct CutCase {
  const char* name;
  std::string text;
  size_t bytes;
  std::string kept;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Utf8Prefix : public testing::TestWithParam<CutCase> {};

TEST_P(Utf8Prefix, CutsBetweenCharacters) {
  EXPECT_EQ(kv::Utf8Prefix(GetParam().text, GetParam().bytes), GetParam().kept);
}

// Three bytes of "ab" plus a three-byte character would end inside it, so the cut moves back to 2.
// Continuation bytes with no lead byte belong to no character, and the cut stays at 3.
INSTANTIATE_TEST_SUITE_P(
    Cuts, Utf8Prefix,
    testing::Values(CutCase{"ShortTextWhole", "abc", 5, "abc"}, CutCase{"Ascii", "abcdef", 3, "abc"},
                    CutCase{"BeforeASplitCharacter", "ab\xe2\x82\xac", 3, "ab"},
                    CutCase{"FourBytesSplitLate", "a\xf0\x9f\x90\x9b", 4, "a"},
                    CutCase{"AfterAWholeCharacter", "ab\xe2\x82\xacz", 5, "ab\xe2\x82\xac"},
                    CutCase{"StrayContinuationBytesCutWhereAsked", "ab\x80\x80\x80\x80", 3, "ab\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike Printable, 0x7f stays raw here.
TEST(JsonQuoted, EscapesWhatJsonRequires) {
  EXPECT_EQ(kv::JsonQuoted("say \"hi\"\\\n\t\r\x01\x1f\x7f caf\xc3\xa9"),
            "\"say \\\"hi\\\"\\\\\\n\\t\\r\\u0001\\u001f\x7f caf\xc3\xa9\"");
  EXPECT_EQ(kv::JsonQuoted(""), "\"\"");
}

}  // namespace

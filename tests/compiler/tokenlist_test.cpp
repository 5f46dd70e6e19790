/*
 * Feeds lines and whole sources to TTokenList and checks the tokens, their places in the source
 * and the rewriting of single tokens. The clean-up functions are first tried alone on one string;
 * the later tables see their combined effect through ReadSource, from bytes and from a stream.
 * Tokens are numbered from 1, and AllTokens turns a list into a vector for comparison. Each test
 * that needs a list makes its own, since reading appends.
 */
#include "tokenlist.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using kv::TTokenList;
using Tokens = std::vector<std::string>;

Tokens AllTokens(const TTokenList& list) {
  Tokens tokens;
  for (int32_t i = 1; i <= list.TokenCount(); ++i) tokens.push_back(list.GetToken(i));
  return tokens;
}

// ---- the line clean-up steps ----

struct LineCase {
  const char* name;
  void (*step)(std::string&);
  std::string line;
  std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineStep : public testing::TestWithParam<LineCase> {};

TEST_P(LineStep, ChangesTheLineInPlace) {
  std::string line = GetParam().line;
  GetParam().step(line);
  EXPECT_EQ(line, GetParam().expected);
}

// TabsToBlanks swaps byte for byte, so columns do not move. CompactBlanks drops blanks at both
// ends and shortens runs to one but does not treat a tab as a blank, as "a\t b" shows; tabs have
// to be turned into blanks before it if they are to separate words.
INSTANTIATE_TEST_SUITE_P(
    Steps, LineStep,
    testing::Values(LineCase{"StripCutsAtFirstPercent", kv::StripComment, "NOP%a%b", "NOP"},
                    LineCase{"StripInsideAWord", kv::StripComment, "12%x", "12"},
                    LineCase{"StripLeadingPercent", kv::StripComment, "% all comment", ""},
                    LineCase{"StripWithoutPercent", kv::StripComment, "JMP 3", "JMP 3"},
                    LineCase{"TabsKeepLength", kv::TabsToBlanks, "\ta\t\tb", " a  b"},
                    LineCase{"CompactRunsAndEnds", kv::CompactBlanks, "   a    b  c   ", "a b c"},
                    LineCase{"CompactBlanksOnly", kv::CompactBlanks, "     ", ""},
                    LineCase{"CompactOneBlank", kv::CompactBlanks, " ", ""},
                    LineCase{"CompactEmpty", kv::CompactBlanks, "", ""},
                    LineCase{"CompactKeepsTabs", kv::CompactBlanks, " a\t b ", "a\t b"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- whole sources ----

struct SourceCase {
  const char* name;
  std::string source;
  Tokens tokens;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class ReadSource : public testing::TestWithParam<SourceCase> {};

TEST_P(ReadSource, FromBytes) {
  TTokenList list;
  list.ReadSource(GetParam().source);
  EXPECT_EQ(AllTokens(list), GetParam().tokens);
}

// Uses the same cases as the byte version, so the two overloads cannot drift apart unnoticed.
TEST_P(ReadSource, FromStream) {
  TTokenList list;
  std::istringstream in(GetParam().source);
  list.ReadSource(in);
  EXPECT_EQ(AllTokens(list), GetParam().tokens);
}

// Runs of blanks leave no empty tokens, but each "~" separates on its own: "NOP ~~ JMP" has four
// separators and so five tokens, three of them empty. An empty line gives no token at all. Ctrl-Z
// ends the reading just where it starts a line. Its literals are split before "B" and "CPY_VAL"
// because a hex escape would take the letter that follows as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReadSource,
    testing::Values(
        SourceCase{"Empty", "", {}}, SourceCase{"EmptyLines", "\n\n\r\n\n", {}},
        SourceCase{"CommentLinesOnly", "% one\n%two\n   % three\n", {}},
        SourceCase{"BlanksAndTabs", "   CPY_VAL\t5    7   % set up\n", {"CPY_VAL", "5", "7"}},
        SourceCase{"CommentEndsTheLine", "NOP%comment NOP\n", {"NOP"}},
        SourceCase{"TildeSplitsAWord", "a~b", {"a", "b"}}, SourceCase{"LoneTilde", "~", {"", ""}},
        SourceCase{"TrailingTilde", "x~", {"x", ""}},
        SourceCase{"TildesBetweenWords", "NOP ~~ JMP", {"NOP", "", "", "", "JMP"}},
        SourceCase{"ParenthesisedWordIsOneToken", "JMP (loop)", {"JMP", "(loop)"}},
        SourceCase{"OtherBytesBelongToTokens", "a,b;(c)\x01 ", {"a,b;(c)\x01"}},
        SourceCase{"LoneCrIsRemoved", "A\rB\n", {"AB"}},
        SourceCase{"CrLfEndsALine", "JMP\r\n-3\r\n", {"JMP", "-3"}},
        SourceCase{"LinesCarryNoMeaning", "JMP\n-3", {"JMP", "-3"}},
        SourceCase{"OneLineSameTokens", "JMP -3", {"JMP", "-3"}},
        SourceCase{"LastLineWithoutEnd", "NOP\nDUB 0 3", {"NOP", "DUB", "0", "3"}},
        SourceCase{"CtrlZStartingLine3", "NOP\nJMP 0\n\x1a" "CPY_VAL\nDUB\n", {"NOP", "JMP", "0"}},
        SourceCase{"CtrlZStartingTheFile", "\x1aNOP\n", {}},
        SourceCase{"CtrlZInsideALine", "A\x1a" "B C\n", {"A\x1a" "B", "C"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenList, ReadSourceAppendsToWhatIsThere) {
  TTokenList list;
  list.ReadSource("a b\n");
  list.ReadSource("c\n");
  EXPECT_EQ(AllTokens(list), (Tokens{"a", "b", "c"}));
  list.Clear();
  EXPECT_EQ(list.TokenCount(), 0);
}

// AddTokens does no clean-up: the four separators in " a  b~" give five tokens, with an empty one
// before "a" and another between the two blanks. A caller that wants no such tokens must compact
// the line first.
TEST(TokenList, AddTokensOnARawLineSplitsAtEveryBlank) {
  TTokenList list;
  list.AddTokens("");
  EXPECT_EQ(list.TokenCount(), 0);
  list.AddTokens(" a  b~");
  EXPECT_EQ(AllTokens(list), (Tokens{"", "a", "", "b", ""}));
}

// ---- where each token stands in the source ----

struct PositionCase {
  const char* name;
  std::string source;
  std::vector<kv::TTokenPos> positions;  // line, column, length, per token
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class TokenPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(TokenPositions, AreThoseOfTheBytesAsWritten) {
  TTokenList list;
  list.ReadSource(GetParam().source);
  // Stops the test on a wrong count, because the loop would otherwise index past the expected
  // positions.
  ASSERT_EQ(list.TokenCount(), static_cast<int32_t>(GetParam().positions.size()));
  for (int32_t i = 1; i <= list.TokenCount(); ++i) {
    const kv::TTokenPos& want = GetParam().positions[static_cast<size_t>(i - 1)];
    const kv::TTokenPos& got = list.GetPos(i);
    EXPECT_EQ(got.Line, want.Line) << "token " << i << " '" << list.GetToken(i) << "'";
    EXPECT_EQ(got.Column, want.Column) << "token " << i << " '" << list.GetToken(i) << "'";
    EXPECT_EQ(got.Length, want.Length) << "token " << i << " '" << list.GetToken(i) << "'";
  }
}

// Columns and lengths count bytes of the raw line, before any clean-up. In "A\rB C" the first
// token reads "AB" but spans three bytes, and "C" is at column 5. A CR in front of a token shifts
// its start and adds nothing to its length, so "\rAB" gives column 2, length 2.
INSTANTIATE_TEST_SUITE_P(
    Sources, TokenPositions,
    testing::Values(
        PositionCase{"BlanksAndTabsCountOneByteEach", "  CPY_VAL\t5    77 % x", {{1, 3, 7}, {1, 11, 1}, {1, 16, 2}}},
        PositionCase{"LinesCountedFromOne", "NOP\n\n  JMP -3\n", {{1, 1, 3}, {3, 3, 3}, {3, 7, 2}}},
        PositionCase{"CrLfLinesAndLineNumbers", "JMP\r\n\r\n-3\r\n", {{1, 1, 3}, {3, 1, 2}}},
        // The dropped CR still takes its column, inside a token and before one.
        PositionCase{"LoneCrInsideAToken", "A\rB C", {{1, 1, 3}, {1, 5, 1}}},
        PositionCase{"LoneCrBeforeAToken", "\rAB", {{1, 2, 2}}},
        PositionCase{"LabelDefinitionIsOneToken", "JMP(top) top", {{1, 1, 8}, {1, 10, 3}}},
        // "~" splits a word; an empty token points at the "~" beside it.
        PositionCase{"TildeSplitsAWord", "ab~cd", {{1, 1, 2}, {1, 4, 2}}},
        PositionCase{"EmptyTokensAtTildes", "~ x~ 1~~2", {{1, 1, 0}, {1, 1, 0}, {1, 3, 1}, {1, 4, 0}, {1, 6, 1},
                                                       {1, 7, 0}, {1, 9, 1}}},
        PositionCase{"CrAfterATilde", "a~\rb", {{1, 1, 1}, {1, 4, 1}}},
        PositionCase{"CommentHidesTheRest", "NOP%x y\nDUB", {{1, 1, 3}, {2, 1, 3}}},
        // Lines after a Ctrl-Z that starts a line are not read; one inside a
        // line is an ordinary byte.
        PositionCase{"CtrlZInsideAndStartingALine", "a\x1a" "b c\n\x1a" "NOP", {{1, 1, 3}, {1, 5, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenPositions, RewritingATokenKeepsItsPlace) {
  TTokenList list;
  list.ReadSource("JMP\n   loop");
  // The length stays that of "loop", 4, although the new text has 3 characters, so a message about
  // a resolved reference can still mark the word in the source.
  list.SetToken(2, "-17");
  EXPECT_EQ(list.GetPos(2).Line, 2);
  EXPECT_EQ(list.GetPos(2).Column, 4);
  EXPECT_EQ(list.GetPos(2).Length, 4);
}

struct SetCase {
  const char* name;
  std::string source;
  int32_t index;
  std::string text;
  Tokens tokens;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetToken : public testing::TestWithParam<SetCase> {};

TEST_P(SetToken, ReplacesOnlyThatToken) {
  TTokenList list;
  list.ReadSource(GetParam().source);
  list.SetToken(GetParam().index, GetParam().text);
  EXPECT_EQ(AllTokens(list), GetParam().tokens);
}

// A token emptied by SetToken keeps its number. The label pass relies on that: a lone "(data)" is
// cut to nothing yet still takes a cell, and offsets would shift if it vanished.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetToken,
    testing::Values(SetCase{"ReferenceBecomesOffset", "JMP loop", 2, "-17", {"JMP", "-17"}},
                    SetCase{"EmptyTextKeepsTheCount", "a b", 1, "", {"", "b"}},
                    SetCase{"LongerTextInTheMiddle", "a b c", 2, "longer", {"a", "longer", "c"}},
                    SetCase{"EmptyTokenGetsText", "~ x", 1, "7", {"7", "", "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

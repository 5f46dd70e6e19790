// The marks a page colours a source with: the compiler's own tokens, at
// their bytes in the source as given.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sourcemarks.h"

namespace {

struct TMarksCase {
  const char* Name;
  std::string Source;
  std::string Expected;  // "text:kind" per mark, joined by blanks
};

void PrintTo(const TMarksCase& c, std::ostream* os) { *os << c.Name; }

// Cuts each mark out of the source by its byte offset and length, so a mark that is off by one
// shows up as wrong text, not just as a wrong number. A source without marks gives an empty
// string.
std::string Shown(const std::string& source) {
  std::string out;
  for (const kv::TSourceMark& m : kv::SourceMarks(source)) {
    if (!out.empty()) out += ' ';
    out += source.substr(m.Start, m.Length) + ':' + std::string(kv::SourceKindName(m.Kind));
  }
  return out;
}

class SourceMarks : public testing::TestWithParam<TMarksCase> {};

TEST_P(SourceMarks, MarkTheCompilersTokens) { EXPECT_EQ(Shown(GetParam().Source), GetParam().Expected); }

// The first case also holds words that get no mark: xab, 99999999999 and word stand in the source
// but not in the expected text. In CrLfAndLoneCr a CR without LF stays inside its word, so J\rMP
// is one mnemonic of four bytes. The accented letters take two bytes each, so NOP starts at byte 6
// there.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SourceMarks,
    testing::Values(
        TMarksCase{"EveryKind", "loop(top) jmp top % back\n12 x1F xab 99999999999 -3 word",
                   "(top):label jmp:mnemonic top:reference % back:comment 12:number x1F:number -3:number"},
        TMarksCase{"MnemonicWordBeforeLabel", "CPY_VAL(a)tail a", "CPY_VAL:mnemonic (a):label a:reference"},
        TMarksCase{"TildesAndTabs", "NOP~~JMP\t3", "NOP:mnemonic JMP:mnemonic 3:number"},
        TMarksCase{"CrLfAndLoneCr", "NOP\r\nJ\rMP 3 %c\r\n", "NOP:mnemonic J\rMP:mnemonic 3:number %c:comment"},
        TMarksCase{"CommentOnlyLines", "% one\n\n%two", "% one:comment %two:comment"},
        TMarksCase{"CtrlZEndsTheSource", "NOP\n\x1aJMP 3 % gone", "NOP:mnemonic"},
        TMarksCase{"UnclosedLabelIsNotMarked", "a( NOP", "NOP:mnemonic"},
        TMarksCase{"Utf8BytesStayInPlace", "\xc3\xa9t\xc3\xa9 NOP % \xc3\xa9", "NOP:mnemonic % \xc3\xa9:comment"}),
    [](const testing::TestParamInfo<TMarksCase>& info) { return std::string(info.param.Name); });

}  // namespace

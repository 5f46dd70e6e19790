// The compiler's warnings, notes and its one error: doubtful sources with
// exactly the messages and positions they give, and the promise that the
// messages never change a cell.
#include "compiletext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "filebytes.h"
#include "numtext.h"
#include "passes.h"

namespace {

// "LINE:COLUMN+LENGTH severity: message"
std::string Shown(const kv::TDiagnostic& d) {
  // A severity other than Error and Warning falls through to "note", so a new severity would show
  // here under the wrong word until it gets its own branch.
  const char* kind = d.Severity == kv::TSeverity::Error     ? "error"
                     : d.Severity == kv::TSeverity::Warning ? "warning"
                                                            : "note";
  // The length is part of this form although kv::FormatDiagnostic leaves it out, so the tables
  // below pin the whole span. In "JMP 0 nowhere" the unknown word starts at column 7 and is 7
  // long, which gives "1:7+7".
  return std::to_string(d.Line) + ":" + std::to_string(d.Column) + "+" + std::to_string(d.Length) + " " + kind +
         ": " + d.Message;
}

// Compares as text, so a failed expectation prints both lists in readable form. The order of the
// messages is kept.
std::vector<std::string> ShownAll(const std::vector<kv::TDiagnostic>& diagnostics) {
  std::vector<std::string> shown;
  for (const kv::TDiagnostic& d : diagnostics) shown.push_back(Shown(d));
  return shown;
}

struct DoubtCase {
  // Becomes the last part of the test's name, so it may hold only letters and digits and must be
  // unique within its INSTANTIATE block.
  const char* name;
  std::string source;
  // In the form of Shown and in the order the compiler gives them. An empty list is a claim too:
  // the source must draw no message, not even a note.
  std::vector<std::string> diagnostics;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DoubtCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DoubtCase& c, std::ostream* os) { *os << c.name; }

// One test body for two tables, Words and Labels. The instantiation name keeps their tests apart,
// so the same case name could stand in both.
class DoubtfulSource : public testing::TestWithParam<DoubtCase> {};

TEST_P(DoubtfulSource, GivesExactlyTheseMessages) {
  const kv::TCompiledText compiled = kv::CompileText(GetParam().source, kv::TDiagnose::Yes);
  // Comparing the whole vectors checks count, order, position and wording at once; one additional
  // note fails the case.
  EXPECT_EQ(ShownAll(compiled.Diagnostics), GetParam().diagnostics);
}

// Columns and lengths count bytes, while the quoted text is limited to 40 of them. 45 times 'q' is
// reported as "+45" but quoted with 40. With 39 'q' before a two-byte character, byte 40 would
// split that character, so the quote ends after 39. The out-of-range values do not follow one
// rule: 2147483648 wraps by 2^32 to -2147483648, while $100000000 reads as 268435456, which is
// $10000000, one digit fewer.
INSTANTIATE_TEST_SUITE_P(
    Words, DoubtfulSource,
    testing::Values(
        DoubtCase{"UnknownWord", "JMP 0 nowhere",
                  {"1:7+7 warning: 'nowhere' is no mnemonic, label or number; the cell holds 0"}},
        DoubtCase{"MisspeltDefinition", "start) CPY_ADR 0 3",
                  {"1:1+6 warning: 'start)' is no mnemonic, label or number; the cell holds 0"}},
        DoubtCase{"MnemonicWithAComma", "JMP, 5",
                  {"1:1+4 warning: 'JMP,' is no mnemonic, label or number; the cell holds 0"}},
        DoubtCase{"SignsAndPrefixesWithoutDigits", "- $ 0x -$10",
                  {"1:1+1 warning: '-' is no mnemonic, label or number; the cell holds 0",
                   "1:3+1 warning: '$' is no mnemonic, label or number; the cell holds 0",
                   "1:5+2 warning: '0x' is no mnemonic, label or number; the cell holds 0",
                   "1:8+4 warning: '-$10' is no mnemonic, label or number; the cell holds 0"}},
        DoubtCase{"NumbersInPart", "12x 0x1G -7x",
                  {"1:1+3 warning: '12x' is a number only in part and reads as 12",
                   "1:5+4 warning: '0x1G' is a number only in part and reads as 1",
                   "1:10+3 warning: '-7x' is a number only in part and reads as 7"}},
        DoubtCase{"OutOfRange", "99999999999 2147483648 -2147483649 $100000000",
                  {"1:1+11 warning: '99999999999' is out of the 32-bit range and reads as 999999999",
                   "1:13+10 warning: '2147483648' is out of the 32-bit range and reads as -2147483648",
                   "1:24+11 warning: '-2147483649' is out of the 32-bit range and reads as 2147483647",
                   "1:36+10 warning: '$100000000' is out of the 32-bit range and reads as 268435456"}},
        DoubtCase{"NumbersThatAreFine", "-2147483648 2147483647 $FFFFFFFF 0x1F X1f x1F 007 +42 -0 $80000000", {}},
        DoubtCase{"HexadecimalWord", "xab XFF x1a",
                  {"1:1+3 warning: 'xab' reads as the hexadecimal number 171",
                   "1:5+3 warning: 'XFF' reads as the hexadecimal number 255"}},
        DoubtCase{"EmptyTokens", "1~~2 (x) JMP x",
                  {"1:2+0 warning: empty token next to '~'; the cell holds 0"}},
        DoubtCase{"ControlBytesAndLongTokensQuoted", "a\x01z " + std::string(45, 'q'),
                  {"1:1+3 warning: 'a\\x01z' is no mnemonic, label or number; the cell holds 0",
                   "1:5+45 warning: '" + std::string(40, 'q') +
                       "...' is no mnemonic, label or number; the cell holds 0"}},
        // Shown as the tools show names: a terminal's escapes and C1
        // controls escaped, a character never cut in two.
        DoubtCase{"EscapesAndCharactersQuotedAsNamesAre", "a\x1b[31m " + std::string(39, 'q') + "\xc3\xa9r c\xc2\x9bz",
                  {"1:1+6 warning: 'a\\x1b[31m' is no mnemonic, label or number; the cell holds 0",
                   "1:8+42 warning: '" + std::string(39, 'q') +
                       "...' is no mnemonic, label or number; the cell holds 0",
                   "1:51+4 warning: 'c\\xc2\\x9bz' is no mnemonic, label or number; the cell holds 0"}},
        DoubtCase{"MnemonicsInAnyCaseAreFine", "nop Jmp mod_val DUB 0 3", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A replaced label holds its target's cell index minus the index of the cell it is counted from.
// In "JMZ_ADR EXEflag end NOP(end) 0(EXEflag)" NOP is cell 3; counted from EXEflag in cell 1 that
// gives 2, where JMZ_ADR in cell 0 would give 3. A tab is one column, and a dropped CR still
// counts, so "A\rB" is the token 'AB' with length 3. The literal "\x1a" "bad" is split because the
// hex escape would otherwise take in the letters b, a and d.
INSTANTIATE_TEST_SUITE_P(
    Labels, DoubtfulSource,
    testing::Values(
        DoubtCase{"CleanProgram", "CPY_ADR(next) table(ptr) 0 ADD_VAL 1 ptr JMP next 5(table) (spare) JMP spare", {}},
        DoubtCase{"LowerCaseMnemonicBefore", "nop(top) nop jmp top",
                  {"1:1+8 note: label 'top' is never referenced",
                   "1:18+3 warning: 'top' names a label but is not replaced: 'jmp' before it is a mnemonic in lower "
                   "case, which marks no instruction for labels; the cell holds 0"}},
        DoubtCase{"LowerCaseMnemonicTwoBefore", "NOP(top) cpy_val 1 top",
                  {"1:1+8 note: label 'top' is never referenced",
                   "1:20+3 warning: 'top' names a label but is not replaced: 'cpy_val' two tokens before it is a "
                   "mnemonic in lower case, which marks no instruction for labels; the cell holds 0"}},
        DoubtCase{"WordHoldingALowerCaseMnemonic", "NOP(top) 0 myjmp top",
                  {"1:1+8 note: label 'top' is never referenced",
                   "1:12+5 warning: 'myjmp' is no mnemonic, label or number; the cell holds 0",
                   "1:18+3 warning: 'top' names a label but is not replaced: no mnemonic in capitals stands one or "
                   "two tokens before it; the cell holds 0"}},
        DoubtCase{"ThirdOperand", "CPY_VAL 1 2 top NOP(top)",
                  {"1:13+3 warning: 'top' names a label but is not replaced: no mnemonic in capitals stands one or "
                   "two tokens before it; the cell holds 0",
                   "1:17+8 note: label 'top' is never referenced"}},
        DoubtCase{"NameDiffersInCase", "NOP(Top) JMP top",
                  {"1:1+8 note: label 'Top' is never referenced",
                   "1:14+3 warning: 'top' is no label, but 'Top' is (line 1, column 1): label names are "
                   "case-sensitive; the cell holds 0"}},
        DoubtCase{"DefinedTwice", "JMP(x) x\nJMP(x) x",
                  {"2:1+6 warning: label 'x' is defined again; its first definition (line 1, column 1) takes every "
                   "reference"}},
        DoubtCase{"TextAfterTheParenthesis", "NOP(a)xyz JMP a",
                  {"1:7+3 warning: 'NOP(a)xyz': the text 'xyz' after ')' is dropped"}},
        DoubtCase{"CountedFromAWordWithAMnemonic", "JMZ_ADR EXEflag end NOP(end) 0(EXEflag)",
                  {"1:17+3 warning: 'end' is counted from 'EXEflag' (line 1, column 9), which contains a mnemonic "
                   "but is no instruction; the cell holds 2"}},
        DoubtCase{"OperandThatTheInstructionLacks", "JMP 3 spot NOP(spot) NOP x 0(x)",
                  {"1:7+4 warning: 'spot' is counted from 'JMP' (line 1, column 1) as its second operand, but JMP "
                   "has only one operand; the cell holds 3",
                   "1:26+1 warning: 'x' is counted from 'NOP' (line 1, column 22) as its first operand, but NOP has "
                   "no operand; the cell holds 2"}},
        DoubtCase{"LabelSpelledLikeAMnemonic", "NOP(EXE) NOP EXE 5",
                  {"1:1+8 warning: label 'EXE' is spelled like the mnemonic EXE: where it stands as an operand it "
                   "becomes an offset, not an instruction",
                   "1:14+3 warning: 'EXE' is counted from 'NOP' (line 1, column 10) as its first operand, but NOP "
                   "has no operand; the cell holds -1"}},
        DoubtCase{"LabelSpelledLikeANumber", "NOP(5) JMP 5",
                  {"1:1+6 warning: label '5' is spelled like the number 5: where it stands as an operand it becomes "
                   "an offset, not that number"}},
        DoubtCase{"NeverReferenced", "NOP(start) 0(unused) JMP start",
                  {"1:12+9 note: label 'unused' is never referenced"}},
        // The one error: nothing else is said, since the pass stopped there.
        DoubtCase{"OpenWithoutClose", "nowhere NOP NOP(top JMP top",
                  {"1:16+4 error: 'NOP(top' opens a label with '(' but has no ')'; nothing is compiled"}},
        // A CR dropped inside a token still counts for the columns after it.
        DoubtCase{"CrInsideATokenShiftsColumns", "NO\rP(a)\rxy JMP a",
                  {"1:9+2 warning: 'NOP(a)xy': the text 'xy' after ')' is dropped"}},
        DoubtCase{"CrBeforeTheParenthesis", "N\rO\rP(b",
                  {"1:6+2 error: 'NOP(b' opens a label with '(' but has no ')'; nothing is compiled"}},
        DoubtCase{"PositionsAcrossLines", "\tNOP\r\n  \tbad % c\r\nA\rB\n\x1a" "bad",
                  {"2:4+3 warning: 'bad' is no mnemonic, label or number; the cell holds 0",
                   "3:1+3 warning: 'AB' is no mnemonic, label or number; the cell holds 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatDiagnostic, GccForm) {
  // The initialisers are severity, line, column, length and message. The length (3 here, then 0
  // and 1) must not show up in the formatted line, and the path is expected as passed in, folder
  // included.
  const kv::TDiagnostic d{kv::TSeverity::Warning, 3, 14, 3, "'top' is no label"};
  EXPECT_EQ(kv::FormatDiagnostic("dir/prog.kvs", d), "dir/prog.kvs:3:14: warning: 'top' is no label");
  EXPECT_EQ(kv::FormatDiagnostic("p.kvs", {kv::TSeverity::Note, 1, 1, 0, "n"}), "p.kvs:1:1: note: n");
  EXPECT_EQ(kv::FormatDiagnostic("p.kvs", {kv::TSeverity::Error, 2, 5, 1, "e"}), "p.kvs:2:5: error: e");
}

// ---- how a token reads, against TokenValue itself ----

TEST(ReadNumber, AgreesWithTokenValue) {
  // Texts built from the characters that matter to the scan.
  const std::string alphabet = "0123456789abfxX$-+ gG";
  // A fixed seed makes each run test the same texts, so a failure can be repeated. The engine's
  // sequence is set by the C++ standard, and taking remainders keeps the texts equal across
  // standard libraries, which a distribution object would not.
  std::mt19937 random(41);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 12, so the empty text is covered and a decimal text stays well inside
    // the 64-bit range of std::stoll below.
    const int length = static_cast<int>(random() % 13);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    const kv::TNumberReading r = kv::ReadNumber(text);
    const int32_t value = kv::TokenValue(text);
    SCOPED_TRACE("'" + text + "'");
    if (!r.AnyDigit) EXPECT_EQ(value, 0);
    // Compares two flags as an implication: a text read whole must have had a digit. Only Whole
    // set with AnyDigit unset fails.
    EXPECT_LE(r.Whole, r.AnyDigit);
    // A decimal number read whole and in range is its own value.
    const bool decimal = text.find_first_not_of("0123456789-+") == std::string::npos;
    // Whole has to be tested before std::stoll runs. The character test alone also lets through ""
    // and "--", on which std::stoll throws, and "1-2", of which it would read just the 1.
    if (r.Whole && !r.OutOfRange && decimal) EXPECT_EQ(std::to_string(value), std::to_string(std::stoll(text)));
    // The 64-bit value is the yardstick: 2147483648 comes back from TokenValue as -2147483648, the
    // two differ, so OutOfRange must be set. For "-0" both are 0 and it must be clear.
    if (r.Whole && decimal && text.size() <= 12) EXPECT_EQ(r.OutOfRange, std::stoll(text) != value);
  }
}

// ---- the messages change nothing ----

std::vector<std::string> Sources() {
  // Real programs come first, then random ones. The folder is listed in no particular order, which
  // does no harm because each source is checked by itself.
  std::vector<std::string> sources;
  for (const auto& entry : std::filesystem::directory_iterator(KV_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".kvs") continue;
    sources.push_back(kvtest::ReadFile(entry.path()));
  }
  // The words are picked to provoke the messages tested above: "Top" beside "top", a number in
  // part, text after ')', line ends inside the text. The unclosed "NOP(a" must stay last, since
  // the choice below singles out the last entry.
  const std::vector<std::string> words = {
      "NOP", "JMP", "jmp", "JMZ_ADR", "EXE", "DUB", "a", "b", "EXEflag", "-1", "0", "2", "x", "NOP(a)", "(b)",
      "0(a)", "JMP(EXE)", "a(a)", "NOP(-1)", "(2)", "EXEflag(x)", "b(EXEflag)", "()", ")(a", "~a", "NOP(b)c",
      "12x", "xab", "99999999999", "Top", "top", "NOP(top)", "%c", "\t", "\r", "\n", "\r\n", "\x1a", "NOP(a"};
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    std::string source;
    const int length = static_cast<int>(random() % 30);
    for (int k = 0; k < length; ++k) {
      // An unclosed label fails the whole compile, so it is made rare. With 39 words pick runs
      // from 0 to 233; only 233 takes the last word, and the remainder by 38 keeps the others from
      // reaching it. Drawn evenly, it would turn many more sources into failures that say little
      // about the cells.
      const size_t pick = random() % (words.size() * 6);
      source += pick < words.size() * 6 - 1 ? words[pick % (words.size() - 1)] : words.back();
      // About one word in three gets no space after it and joins the next, so "JMP" and "a" can
      // become the single token "JMPa".
      source += random() % 3 ? " " : "";
    }
    sources.push_back(source);
  }
  return sources;
}

TEST(Diagnostics, NeverChangeTheImage) {
  const std::vector<std::string> sources = Sources();
  // 400 random sources plus at least nine examples. Fewer means that the folder lacks examples,
  // and the test stops instead of passing on random text alone.
  ASSERT_GE(sources.size(), 409u) << "the examples were not found in " << KV_EXAMPLES_DIR;
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    // The compiler used directly is the reference for both calls of CompileText. It is created
    // anew for each source, so nothing carries over from the one before.
    kv::TCompiler plain;
    plain.Compile(source);
    const kv::TCompiledText quiet = kv::CompileText(source, kv::TDiagnose::No);
    const kv::TCompiledText told = kv::CompileText(source, kv::TDiagnose::Yes);
    EXPECT_EQ(quiet.Ok, plain.CompileOk);
    EXPECT_EQ(told.Ok, plain.CompileOk);
    // After a failed compile CompileText must hand out no cells at all, whatever the compiler
    // object still holds.
    EXPECT_EQ(quiet.Cells, plain.CompileOk ? plain.CellValues() : std::vector<int32_t>{});
    EXPECT_EQ(told.Cells, quiet.Cells);
    // Holds for failed compiles as well: with TDiagnose::No, Ok is the only sign of the failure.
    EXPECT_TRUE(quiet.Diagnostics.empty());
    // Exactly one error, and only when the compile fails; the rest in order.
    const auto errors = std::count_if(told.Diagnostics.begin(), told.Diagnostics.end(),
                                      [](const kv::TDiagnostic& d) { return d.Severity == kv::TSeverity::Error; });
    EXPECT_EQ(errors, told.Ok ? 0 : 1);
    // Starting at 1 lets the empty list pass without a special case. Checking neighbours is enough
    // to prove the order of the whole list.
    for (size_t k = 1; k < told.Diagnostics.size(); ++k) {
      const kv::TDiagnostic& a = told.Diagnostics[k - 1];
      const kv::TDiagnostic& b = told.Diagnostics[k];
      // Lines are compared first, so 1:18 comes before 2:1. Equal positions are allowed, as two
      // messages may start at the same place.
      EXPECT_TRUE(a.Line < b.Line || (a.Line == b.Line && a.Column <= b.Column)) << Shown(a) << " / " << Shown(b);
    }
  }
}

// Notes are accepted because an example may define a label that it never uses; a warning or an
// error fails the test. That there are examples at all is checked by NeverChangeTheImage.
TEST(Diagnostics, ExamplesGiveNoWarnings) {
  for (const auto& entry : std::filesystem::directory_iterator(KV_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".kvs") continue;
    const std::string source = kvtest::ReadFile(entry.path());
    // Depends on the default of CompileText's second argument: with TDiagnose::No the list would
    // be empty and the loop would check nothing. The temporary result lives through the loop
    // because Diagnostics is a data member of it; an accessor returning a reference would not
    // extend its life before C++23.
    for (const kv::TDiagnostic& d : kv::CompileText(source).Diagnostics)
      EXPECT_EQ(d.Severity, kv::TSeverity::Note) << entry.path().filename().string() << ": " << Shown(d);
  }
}

}  // namespace

/*
 * Compiles short sources and compares the cells with hand-written lists, then holds the label pass
 * against a slow version of the same rule. A ProgramCase goes through TCompiler::Compile, and its
 * cells are compared if the compile is expected to succeed. The random test calls
 * TokenList.ReadSource and ResolveLabels directly and gives the same text to
 * ResolveLabelsByWalking on a second token list. Both sides must agree on the success flag and on
 * the tokens.
 */
#include "passes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "numtext.h"

namespace {

using kv::TCompiler;

struct ProgramCase {
  const char* name;
  const char* source;
  std::vector<int32_t> cells;
  bool compileOk = true;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name << " \"" << c.source << '"'; }

std::string CaseName(const testing::TestParamInfo<ProgramCase>& info) { return info.param.name; }

class SourceToCells : public testing::TestWithParam<ProgramCase> {};

TEST_P(SourceToCells, GivesTheImageCells) {
  TCompiler compiler;
  compiler.Compile(GetParam().source);
  EXPECT_EQ(compiler.CompileOk, GetParam().compileOk);
  if (GetParam().compileOk) {
    EXPECT_EQ(compiler.CellValues(), GetParam().cells);
  }
}

// A resolved reference holds the distance from its instruction's opcode cell, not from its own
// cell. In "JMP end NOP NOP(end)" the opcode is cell 1 and the definition cell 4, so the operand
// is 3. The opcode is sought one and then two tokens back, so a third operand, as in "CPY_VAL 1 2
// top", stays text and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Labels, SourceToCells,
    testing::Values(
        ProgramCase{"JumpToOwnFirstCell", "JMP(top) top", {14, 0}},
        ProgramCase{"BackwardJump", "NOP(top) NOP JMP top", {1, 1, 14, -2}},
        ProgramCase{"ForwardJump", "JMP end NOP NOP(end)", {14, 3, 1, 1}},
        ProgramCase{"BothOperandsFromTheOpcodeCell", "JMZ_ADR flag end NOP 0(flag) NOP(end)", {15, 4, 5, 1, 0, 1}},
        ProgramCase{"DefinitionsInOtherOrder", "JMZ_ADR flag end NOP NOP(end) 0(flag)", {15, 5, 4, 1, 1, 0}},
        ProgramCase{"NameContainingAMnemonicStartsAnInstruction", "JMZ_ADR EXEflag end NOP(end) 0(EXEflag)",
                    {15, 4, 2, 1, 0}},
        ProgramCase{"LowerCaseMnemonicStartsNoInstruction", "nop(top) nop jmp top", {1, 1, 14, 0}},
        ProgramCase{"NamesAreCaseSensitive", "NOP(Top) JMP top", {1, 14, 0}},
        ProgramCase{"TextAfterTheParenthesisIsDropped", "NOP(a)xyz JMP a", {1, 14, -1}},
        ProgramCase{"LabelOnAnEmptyToken", "(data) CPY_VAL 7 data", {0, 3, 7, -1}},
        ProgramCase{"FirstDefinitionTakesEveryReference", "JMP(x) x JMP(x) x", {14, 0, 14, -2}},
        ProgramCase{"DefinitionOnAnOperandCell", "JMP (loop) JMP loop", {14, 0, 14, -1}},
        ProgramCase{"ThirdOperandStaysUnresolved", "CPY_VAL 1 2 top NOP(top)", {3, 1, 2, 0, 1}},
        ProgramCase{"LabelNamedLikeAMnemonic", "NOP(EXE) NOP EXE 5", {1, 1, -1, 5}},
        ProgramCase{"EmptyOrReversedParenthesesAreNoDefinition", "NOP() x)(y", {0, 0}},
        ProgramCase{"OpenWithoutCloseFails", "NOP NOP(top JMP 0", {}, false},
        ProgramCase{"OpenWithoutCloseStopsThePass", "JMP a NOP(a NOP(a)", {}, false},
        // The mnemonic test sees replacements made earlier in the same walk:
        // the first EXE is counted from the NOP, then reads "-1", so the
        // second is counted as a second operand.
        ProgramCase{"WalkSeesItsOwnReplacements", "NOP(EXE) NOP EXE EXE", {1, 1, -1, -1}},
        ProgramCase{"LabelNamedLikeANumber", "NOP(5) JMP 5", {1, 14, -1}},
        ProgramCase{"DefinitionCutToItsOwnName", "x(x) JMP x", {0, 14, -1}},
        ProgramCase{"ChainedDefinitions", "JMP a JMP(a) b NOP(b)", {14, 2, 14, 2, 1}}),
    CaseName);

// Turning a token into an opcode ignores case but needs the whole token; "NOPE" gives 0. The
// numbers run from NOP as 1 to DUB as 18.
INSTANTIATE_TEST_SUITE_P(
    Mnemonics, SourceToCells,
    testing::Values(ProgramCase{"AnyCase", "jmp Jmp JMP mod_val", {14, 14, 14, 13}},
                    ProgramCase{"WholeTokensOnly", "JMP, NOP() NOPE EXEC", {0, 0, 0, 0}},
                    ProgramCase{"EveryOpcode",
                                "NOP CPY_ADR CPY_VAL ADD_ADR ADD_VAL SUB_ADR SUB_VAL MUL_ADR MUL_VAL DIV_ADR "
                                "DIV_VAL MOD_ADR MOD_VAL JMP JMZ_ADR JMN_ADR EXE DUB",
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}),
    CaseName);

// The label rule applies this looser test to neighbouring tokens: a mnemonic anywhere inside
// counts, but in capitals. Hence "EXEflag" can act as an opcode while "jmp" cannot.
TEST(ContainsMnemonic, AnySubstringCaseDistinct) {
  for (const char* yes : {"NOP", "NOPE", "EXEC", "myJMP", "EXEflag", "xDUBx", "CPY_VAL7"})
    EXPECT_TRUE(kv::ContainsMnemonic(yes)) << yes;
  for (const char* no : {"", "jmp", "Nop", "-17", "JM", "CPY_VA", "JM P"}) EXPECT_FALSE(kv::ContainsMnemonic(no)) << no;
}

// The label pass exactly as the rule states it: every definition compares
// its name with every token. Small sources only.
void ResolveLabelsByWalking(kv::TTokenList& tokens, bool& compileOk) {
  const int32_t n = tokens.TokenCount();
  for (int32_t d = 1; d <= n; ++d) {
    const std::string t = tokens.GetToken(d);
    const size_t p = t.find('(');
    if (p == std::string::npos) continue;
    const size_t q = t.find(')');
    if (q == std::string::npos) {
      compileOk = false;
      return;
    }
    // Covers "()" with p 0 and q 1 and ")(a" with p 1 and q 0; such tokens stay as they are. It
    // also keeps the unsigned length below from wrapping round.
    if (p + 1 >= q) continue;
    const std::string name = t.substr(p + 1, q - p - 1);
    // The definition is cut before the walk, so it can match its own name: "JMP a(a)" first
    // becomes "JMP a" and then "JMP 1".
    tokens.SetToken(d, t.substr(0, p));
    for (int32_t j = 1; j <= n; ++j) {
      if (tokens.GetToken(j) != name) continue;
      // The nearer token is tried first. In "JMZ_ADR EXEflag end NOP(end)" the token before "end"
      // contains EXE, so d 4 and j 3 give 2, not the 3 counted from JMZ_ADR.
      if (j > 1 && kv::ContainsMnemonic(tokens.GetToken(j - 1)))
        tokens.SetToken(j, kv::NumberText(d - j + 1));
      else if (j > 2 && kv::ContainsMnemonic(tokens.GetToken(j - 2)))
        tokens.SetToken(j, kv::NumberText(d - j + 2));
    }
  }
}

// The indexed label pass must give the walk's result token for token, on
// sources dense with the quirks: repeated and self-named definitions, names
// that are numbers or contain mnemonics, lower-case mnemonics and the rare
// unclosed "(".
TEST(ResolveLabels, SameAsWalkingEveryToken) {
  const std::vector<std::string> words = {
      "NOP", "JMP", "jmp", "JMZ_ADR", "EXE", "DUB", "a", "b", "EXEflag", "-1", "0", "2", "x",
      "NOP(a)", "(b)", "0(a)", "JMP(EXE)", "a(a)", "NOP(-1)", "(2)", "EXEflag(x)", "b(EXEflag)",
      "()", ")(a", "~a", "NOP(b)c", "NOP(a"};
  std::mt19937 random(20240611);
  int errors = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string source;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) {
      // The unclosed "(" is the last word: rare, so most sources run through.
      const size_t pick = random() % (words.size() * 4);
      // With 27 words pick runs from 0 to 107, and 107 alone takes the last word; the remainder by
      // 26 cannot reach it. The unclosed word must therefore stay at the end of the list.
      source += pick < words.size() * 4 - 1 ? words[pick % (words.size() - 1)] : words.back();
      source += ' ';
    }
    TCompiler fast;
    fast.TokenList.ReadSource(source);
    fast.ResolveLabels();

    kv::TTokenList slow;
    slow.ReadSource(source);
    bool slowOk = true;
    ResolveLabelsByWalking(slow, slowOk);

    // Failed sources are compared token by token as well, so replacements made before the unclosed
    // "(" must also match.
    ASSERT_EQ(fast.CompileOk, slowOk) << source;
    errors += slowOk ? 0 : 1;
    ASSERT_EQ(fast.TokenList.TokenCount(), slow.TokenCount()) << source;
    for (int32_t i = 1; i <= slow.TokenCount(); ++i)
      ASSERT_EQ(fast.TokenList.GetToken(i), slow.GetToken(i)) << "token " << i << " of: " << source;
  }
  EXPECT_GT(errors, 0);  // the error path was exercised too
}

}  // namespace

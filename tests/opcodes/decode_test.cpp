// The decoder: every instruction of the table, the illegal values, the
// text shown for each, and the targets of operands in a circular memory and
// in an image.
#include "decode.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using kv::Operand;

// One row of the instruction table. The length counts the opcode's own cell, so JMP with its one
// operand has length 2; an operand the instruction lacks has the kind None.
struct InstructionCase {
  int32_t opcode;
  const char* mnemonic;
  int length;
  Operand a, b;
  const char* text;  // of the instruction with operands 7 and -3
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InstructionCase; without it a failure would show the raw bytes of the case.
void PrintTo(const InstructionCase& c, std::ostream* os) { *os << c.mnemonic; }

class DecodeInstruction : public testing::TestWithParam<InstructionCase> {};

// Each opcode is given both 7 and -3, whatever its length, so that an operand wrongly read shows
// up: JMP must keep 7 and leave 0 in the second place, and NOP must leave 0 in both.
TEST_P(DecodeInstruction, AsTheTableSays) {
  const InstructionCase& c = GetParam();
  const kv::TDecoded d = kv::Decode(c.opcode, 7, -3);
  EXPECT_TRUE(d.Legal);
  EXPECT_EQ(d.Opcode, c.opcode);
  EXPECT_EQ(d.Mnemonic, c.mnemonic);
  EXPECT_EQ(d.Length, c.length);
  EXPECT_EQ(d.OperandCount, c.length - 1);
  EXPECT_EQ(d.Kinds[0], c.a);
  EXPECT_EQ(d.Kinds[1], c.b);
  // Operands beyond the instruction's length are not read.
  EXPECT_EQ(d.Operands[0], c.length >= 2 ? 7 : 0);
  EXPECT_EQ(d.Operands[1], c.length >= 3 ? -3 : 0);
  EXPECT_EQ(kv::InstructionText(d), c.text);
  // OpLength is a separate function and has to agree with the length Decode reports.
  EXPECT_EQ(kv::OpLength(c.opcode), c.length);
}

constexpr Operand N = Operand::None, V = Operand::Value, A = Operand::Address;

// The mnemonics double as test names, which gtest requires to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryOpcode, DecodeInstruction,
    testing::Values(InstructionCase{1, "NOP", 1, N, N, "NOP"}, InstructionCase{2, "CPY_ADR", 3, A, A, "CPY_ADR 7 -3"},
                    InstructionCase{3, "CPY_VAL", 3, V, A, "CPY_VAL 7 -3"},
                    InstructionCase{4, "ADD_ADR", 3, A, A, "ADD_ADR 7 -3"},
                    InstructionCase{5, "ADD_VAL", 3, V, A, "ADD_VAL 7 -3"},
                    InstructionCase{6, "SUB_ADR", 3, A, A, "SUB_ADR 7 -3"},
                    InstructionCase{7, "SUB_VAL", 3, V, A, "SUB_VAL 7 -3"},
                    InstructionCase{8, "MUL_ADR", 3, A, A, "MUL_ADR 7 -3"},
                    InstructionCase{9, "MUL_VAL", 3, V, A, "MUL_VAL 7 -3"},
                    InstructionCase{10, "DIV_ADR", 3, A, A, "DIV_ADR 7 -3"},
                    InstructionCase{11, "DIV_VAL", 3, V, A, "DIV_VAL 7 -3"},
                    InstructionCase{12, "MOD_ADR", 3, A, A, "MOD_ADR 7 -3"},
                    InstructionCase{13, "MOD_VAL", 3, V, A, "MOD_VAL 7 -3"},
                    InstructionCase{14, "JMP", 2, A, N, "JMP 7"},
                    InstructionCase{15, "JMZ_ADR", 3, A, A, "JMZ_ADR 7 -3"},
                    InstructionCase{16, "JMN_ADR", 3, A, A, "JMN_ADR 7 -3"},
                    InstructionCase{17, "EXE", 2, A, N, "EXE 7"},
                    InstructionCase{18, "DUB", 3, A, A, "DUB 7 -3"}),
    [](const auto& info) { return std::string(info.param.mnemonic); });

TEST(Decode, IllegalValues) {
  // 0 and 19 lie just outside the legal range 1 to 18; the others are far from it, up to the
  // limits of the type.
  for (const int32_t value : {0, -1, 19, 100, 79999, -79999, INT_MIN, INT_MAX}) {
    const kv::TDecoded d = kv::Decode(value, 7, -3);
    EXPECT_FALSE(d.Legal) << value;
    EXPECT_EQ(d.Opcode, value);
    EXPECT_EQ(d.Mnemonic, "");
    // An illegal value still takes up one cell when decoded, while OpLength answers 0 for it.
    EXPECT_EQ(d.Length, 1);
    EXPECT_EQ(d.OperandCount, 0);
    EXPECT_EQ(kv::OpLength(value), 0);
    EXPECT_EQ(kv::InstructionText(d), "? " + std::to_string(value));
  }
}

// An instruction at the end of memory reads its operands from the start.
TEST(DecodeAt, OperandsWrapRoundMemory) {
  // The instruction at address 4 is 2, CPY_ADR. Its first operand, 5, is in the last cell, and the
  // second would be at address 6, which wraps to 0 and gives -3.
  const std::vector<int32_t> memory = {-3, 9, 0, 0, 2, 5};
  // The reader does not wrap anything itself, so DecodeAt must bring each address into 0 to 5
  // before calling it.
  const auto at = [&](int32_t a) { return memory[static_cast<size_t>(a)]; };
  const kv::TDecoded d = kv::DecodeAt(at, 4, 6);
  EXPECT_EQ(kv::InstructionText(d), "CPY_ADR 5 -3");
  // An address given outside memory is wrapped first.
  EXPECT_EQ(kv::InstructionText(kv::DecodeAt(at, 10, 6)), "CPY_ADR 5 -3");
  // 10 - 6 and -2 + 6 are both 4, the same instruction again.
  EXPECT_EQ(kv::InstructionText(kv::DecodeAt(at, -2, 6)), "CPY_ADR 5 -3");
  EXPECT_EQ(kv::InstructionText(kv::DecodeAt(at, 0, 6)), "? -3");
}

// circular is the target when the memory wraps round; inImage is the target inside an image of
// that size, or -1 when it falls outside.
struct TargetCase {
  int32_t operand, address, size, circular, inImage;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
  *os << "operand " << c.operand << " at " << c.address << " in " << c.size;
}

class OperandTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(OperandTargets, WrapInMemoryAndStayInsideAnImage) {
  const TargetCase& c = GetParam();
  // 14 is JMP, whose single operand is an address, so index 0 is the one to ask about.
  const kv::TDecoded d = kv::Decode(14, c.operand, 0);
  EXPECT_EQ(kv::OperandTarget(d, 0, c.address, c.size), c.circular);
  EXPECT_EQ(kv::ImageOperandTarget(d, 0, c.address, c.size), c.inImage);
}

// Targets are relative to the instruction: 3 at 79998 gives 80001, which wraps to 1 but lies
// outside an image. With size 12, 9 + 2 is the last cell, 11, while 9 + 3 wraps to 0. For the
// extreme operands the expected value takes the remainder before adding, to stay within int:
// INT_MAX leaves 43647, and 79999 + 43647 wraps to 43646. INT_MIN leaves -43648, as the remainder
// keeps the sign, so 80000 is added to give 36352.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperandTargets,
    testing::Values(TargetCase{0, 5, 80000, 5, 5}, TargetCase{3, 79998, 80000, 1, -1},
                    TargetCase{-1, 0, 80000, 79999, -1}, TargetCase{-7, 10, 12, 3, 3},
                    TargetCase{2, 9, 12, 11, 11}, TargetCase{3, 9, 12, 0, -1},
                    // The extreme operands do not overflow.
                    TargetCase{INT_MAX, 79999, 80000, (79999 + INT_MAX % 80000) % 80000, -1},
                    TargetCase{INT_MIN, 0, 80000, ((INT_MIN % 80000) + 80000) % 80000, -1}));

}  // namespace

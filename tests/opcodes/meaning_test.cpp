// The meaning shown beside a decoded cell: the addresses it names are those
// the instruction's operands point at, wrapped in the memory.
#include "meaning.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Runs a table of instructions through kv::Decode and kv::InstructionMeaning in a memory of 80000
// cells and compares the whole sentence. Each row gives an opcode, its two operands and the
// address it sits at, so any change of wording fails here.
struct MeaningCase {
  int32_t opcode, a, b, address;
  const char* meaning;
};

// GoogleTest finds this by the argument's type and uses it to describe a failing row.
void PrintTo(const MeaningCase& c, std::ostream* os) { *os << c.opcode << " at " << c.address; }

class InstructionMeaning : public testing::TestWithParam<MeaningCase> {};

TEST_P(InstructionMeaning, NamesTheCellsItTouches) {
  const MeaningCase& c = GetParam();
  EXPECT_EQ(kv::InstructionMeaning(kv::Decode(c.opcode, c.a, c.b), c.address, 80000), c.meaning);
}

// Operands count from the instruction's own address, and sums wrap both ways: 50000 + 40000 gives
// 10000, 2 - 5 gives 79997. Opcodes 3 and 7 take a as a plain number.
INSTANTIATE_TEST_SUITE_P(
    Table, InstructionMeaning,
    testing::Values(MeaningCase{1, 0, 0, 79999, "does nothing; next 0"},
                    MeaningCase{2, 3, -2, 100, "cell 98 := cell 103; next 103"},
                    MeaningCase{3, 7, 5, 0, "cell 5 := 7; next 3"},
                    MeaningCase{7, 7, 5, 0, "cell 5 := cell 5 - 7; next 3"},
                    MeaningCase{10, -1, 1, 0,
                                "cell 1 := cell 1 div cell 79999 (a divisor 0 is an illegal instruction); next 3"},
                    MeaningCase{14, -5, 0, 2, "jump to 79997"},
                    MeaningCase{15, 4, 9, 10, "jump to 19 if cell 14 is 0; next 13 otherwise"},
                    MeaningCase{17, 40000, 0, 50000, "start a new PC at 10000 (when EXE is allowed); next 50002"},
                    MeaningCase{18, 0, 3, 7, "copy the instruction at 7 to 10 (when DUB is allowed); next 10"},
                    MeaningCase{0, 0, 0, 5, "illegal: a PC here stays, and dies at the illegal limit"},
                    MeaningCase{19, 0, 0, 5, "illegal: a PC here stays, and dies at the illegal limit"}));

}  // namespace

/*
 * Pins the conversions between 32-bit integers and text. NumberText is compared with fixed decimal
 * strings, and TokenValue runs over a table of texts, one parameterized test for each row. A last
 * test feeds the output of the first function into the second, so the two must agree on sign and
 * range.
 */
#include "numtext.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using kv::NumberText;
using kv::TokenValue;

TEST(NumberText, DecimalWithoutFill) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-5), "-5");
  EXPECT_EQ(NumberText(14), "14");
  EXPECT_EQ(NumberText(INT32_MIN), "-2147483648");
  EXPECT_EQ(NumberText(INT32_MAX), "2147483647");
}

struct ValueCase {
  const char* text;
  int32_t value;
};

// GoogleTest finds this overload through the namespace of ValueCase, so a failing row prints as
// its quoted text.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TokenValueTable : public testing::TestWithParam<ValueCase> {};

TEST_P(TokenValueTable, ConvertsByTheSharedRule) {
  EXPECT_EQ(TokenValue(GetParam().text), GetParam().value) << "text: \"" << GetParam().text << "\"";
}

// The odd rows pin the rule for overflow and bad text. $100000000 keeps its first eight digits,
// 0x10000000 = 268435456. 2147483650 stops at 214748365, while 2147483648 takes its last digit and
// wraps to INT32_MIN. With text left over the minus is lost, so -7x gives 7.
INSTANTIATE_TEST_SUITE_P(
    Texts, TokenValueTable,
    testing::Values(
        ValueCase{"", 0}, ValueCase{"42", 42}, ValueCase{"+42", 42}, ValueCase{"007", 7},
        ValueCase{"-42", -42}, ValueCase{"$1F", 31}, ValueCase{"x1F", 31}, ValueCase{"X1f", 31},
        ValueCase{"0x1F", 31}, ValueCase{"0X1f", 31}, ValueCase{"$FFFFFFFF", -1},
        ValueCase{"$80000000", INT32_MIN}, ValueCase{"$100000000", 268435456},
        ValueCase{"-$10", 0}, ValueCase{"-0x10", 0}, ValueCase{"12ab", 12}, ValueCase{"3rd", 3},
        ValueCase{"1e3", 1}, ValueCase{"-7x", 7}, ValueCase{"loop", 0}, ValueCase{"xyz", 0},
        ValueCase{"-", 0}, ValueCase{"+", 0}, ValueCase{"$", 0}, ValueCase{"0x", 0},
        ValueCase{"--5", 0}, ValueCase{"xa", 10}, ValueCase{"2147483647", INT32_MAX},
        ValueCase{"2147483648", INT32_MIN}, ValueCase{"-2147483648", INT32_MIN},
        ValueCase{"-2147483649", INT32_MAX}, ValueCase{"9999999999", 999999999},
        ValueCase{"2147483650", 214748365},
        // Typed limit texts: leading blanks are skipped, trailing text stops the scan.
        ValueCase{" 7", 7}, ValueCase{"   ", 0}, ValueCase{"12abc", 12}, ValueCase{"-1", -1},
        ValueCase{"4294967295", 429496729}, ValueCase{"-4294967295", 429496729},
        // Every hexadecimal letter in both cases, alone and together.
        ValueCase{"$A", 10}, ValueCase{"$B", 11}, ValueCase{"$C", 12}, ValueCase{"$D", 13}, ValueCase{"$E", 14},
        ValueCase{"xb", 11}, ValueCase{"0xc", 12}, ValueCase{"$d", 13}, ValueCase{"Xe", 14},
        ValueCase{"$ABCDEF", 0xABCDEF}, ValueCase{"0xabcdef", 0xABCDEF}, ValueCase{"$FG", 15}));

// INT32_MIN is the delicate value: its digits, 2147483648, exceed INT32_MAX and must still come
// back as the same number.
TEST(TokenValue, NumberTextRoundTrips) {
  for (int32_t n : {0, 1, -1, 79999, -79999, INT32_MAX, INT32_MIN, 123456789})
    EXPECT_EQ(TokenValue(NumberText(n)), n);
}

}  // namespace

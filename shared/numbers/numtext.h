// Conversions between 32-bit integers and text, shared by the arena and the
// compiler. Neither ever fails: every text has a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Decimal text: "-" before a negative value, no "+", no fill, no grouping.
std::string NumberText(int32_t n);

// Value of a token or of a typed number. Leading blanks are skipped; then
// "-" (negative decimal), "+" (decimal), "$", "x", "X" or "0x"/"0X"
// (hexadecimal), or decimal digits. Digits gather into an unsigned 32-bit
// accumulator until the text ends, a character is no digit of its base, or
// one more digit could overflow it. The sign counts only when the scan
// reached the end of the text; otherwise the value is the digits read so far.
int32_t TokenValue(std::string_view text);

// How TokenValue reads a text, beyond its value: whether it is a number, a
// number only in part, or one out of range. TokenValue is this reading's
// Value; the compiler's warnings rest on the rest, an editor may colour
// numbers by it.
struct TNumberReading {
  int32_t Value = 0;        // TokenValue(text)
  bool AnyDigit = false;    // at least one digit was taken
  bool Whole = false;       // digits up to the end of the text
  bool OutOfRange = false;  // more digits than 32 bits hold, or a decimal beyond the signed range
  bool HexWord = false;     // read whole after an "x" or "X" with letters only ("xab"): looks like a word
};
TNumberReading ReadNumber(std::string_view text);

}  // namespace kv

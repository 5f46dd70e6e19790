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

}  // namespace kv

/*
 * Scans a number in one pass, prefix first and then digits, gathering an unsigned magnitude and
 * applying the sign last, while flags record how the scan ended.
 */
#include "numtext.h"

namespace kv {

std::string NumberText(int32_t n) { return std::to_string(n); }

namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

TNumberReading ReadNumber(std::string_view text) {
  TNumberReading r;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return r;

  bool negative = false;
  bool hex = false;
  bool xPrefix = false;
  const char first = text[i];
  if (first == '-') {
    negative = true;
    ++i;
  } else if (first == '+') {
    ++i;
  } else if (first == '$' || first == 'x' || first == 'X') {
    hex = true;
    xPrefix = first != '$';
    ++i;
  } else if (first == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }

  // Before each digit: one more digit must not overflow 32 bits unsigned.
  const uint32_t base = hex ? 16 : 10;
  // The largest value that can take any further digit: 0x0FFFFFFF * 16 + 15 is exactly 2^32 - 1.
  // Decimal stops earlier, so "4294967295" ends at 429496729, out of range.
  const uint32_t guard = hex ? 0x0FFFFFFFu : 214748364u;
  uint32_t a = 0;
  bool decimalDigit = false;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i], hex);
    if (d < 0) break;
    if (a > guard) {
      r.OutOfRange = true;
      break;
    }
    a = a * base + static_cast<uint32_t>(d);
    r.AnyDigit = true;
    decimalDigit = decimalDigit || (text[i] >= '0' && text[i] <= '9');
  }
  const bool reachedEnd = i == text.size();
  r.Whole = r.AnyDigit && reachedEnd;
  // The guard lets 2147483649 through, so whole decimals are checked again here; hexadecimal may
  // use all 32 bits, and "$FFFFFFFF" is -1.
  if (r.Whole && !hex) r.OutOfRange = negative ? a > 2147483648u : a > 2147483647u;
  r.HexWord = r.Whole && xPrefix && !decimalDigit;
  // Unsigned negation wraps, so "-2147483648" needs no signed overflow; "-12x" stays 12.
  if (reachedEnd && negative) a = 0u - a;
  r.Value = static_cast<int32_t>(a);
  return r;
}

int32_t TokenValue(std::string_view text) { return ReadNumber(text).Value; }

}  // namespace kv

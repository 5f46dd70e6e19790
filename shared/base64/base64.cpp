#include "base64.h"

#include <algorithm>
#include <cstdint>

namespace kv {
namespace {

enum class TAlphabet { Standard, Url };

constexpr std::string_view Common = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr char Digit(unsigned value, TAlphabet alphabet) {
  if (value < Common.size()) return Common[value];
  if (alphabet == TAlphabet::Url) return value == 62 ? '-' : '_';
  return value == 62 ? '+' : '/';
}

// The value of c in the alphabet, or -1.
constexpr int Value(char c, TAlphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == Digit(62, alphabet)) return 62;
  if (c == Digit(63, alphabet)) return 63;
  return -1;
}

std::string Encode(std::string_view bytes, TAlphabet alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n bytes fill n + 1 digits.
    for (size_t k = 0; k <= n; ++k) out += Digit(group >> (18 - 6 * k) & 63, alphabet);
    if (pad) out.append(3 - n, '=');
  }
  return out;
}

// Decodes text without its padding; a lone digit after the last whole group
// holds fewer than 8 bits, so no bytes have that length.
std::optional<std::string> Decode(std::string_view text, TAlphabet alphabet) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = Value(c, alphabet);
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes) { return Encode(bytes, TAlphabet::Standard, true); }

std::optional<std::string> FromBase64(std::string_view text) {
  const size_t end = text.find_last_not_of('=');
  const size_t digits = end == std::string_view::npos ? 0 : end + 1;
  // The padding, whole or in part, may only complete the last group of
  // four, which holds at least two digits; padding alone pads nothing.
  const size_t whole = (text.size() + 3) / 4 * 4;
  if (digits < text.size() && (digits == 0 || whole - digits > 2)) return std::nullopt;
  return Decode(text.substr(0, digits), TAlphabet::Standard);
}

std::string Base64Url(std::string_view bytes) { return Encode(bytes, TAlphabet::Url, false); }

std::optional<std::string> FromBase64Url(std::string_view text) { return Decode(text, TAlphabet::Url); }

}  // namespace kv

// TokenValue against a slow model written another way, and NumberText
// against printf. Any difference aborts with both values.
//
// The model never runs the scan loop of the real conversion. It splits the
// text into sign or prefix and the longest run of digits of the base, works
// out the value of every prefix of that run (saturating far above 32 bits),
// and then counts how many digits the rule lets in: a digit is taken when
// the value of the digits before it is at most the guard, and since the
// prefix values never shrink, the digits taken are exactly those whose
// predecessors' value passes the guard.
#include "numtext.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int32_t ModelTokenValue(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;  // empty or blanks only
  std::string_view rest = text.substr(start);

  bool negative = false;
  uint64_t base = 10;
  if (rest.starts_with('-')) {
    negative = true;
    rest.remove_prefix(1);
  } else if (rest.starts_with('+')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    base = 16;
    rest.remove_prefix(1);
  }

  const std::string_view digits = base == 10 ? "0123456789" : "0123456789abcdefABCDEF";
  const size_t run = std::min(rest.find_first_not_of(digits), rest.size());

  auto digitValue = [](char c) -> uint64_t {
    if (c >= 'a') return static_cast<uint64_t>(c - 'a' + 10);
    if (c >= 'A') return static_cast<uint64_t>(c - 'A' + 10);
    return static_cast<uint64_t>(c - '0');
  };
  constexpr uint64_t saturated = uint64_t{1} << 40;
  std::vector<uint64_t> prefixValue(run + 1, 0);
  for (size_t k = 1; k <= run; ++k)
    prefixValue[k] = std::min(saturated, prefixValue[k - 1] * base + digitValue(rest[k - 1]));

  const uint64_t guard = base == 10 ? 214748364 : 268435455;
  const auto taken = static_cast<size_t>(std::count_if(prefixValue.begin(), prefixValue.end() - 1,
                                                       [&](uint64_t v) { return v <= guard; }));
  const uint64_t value = prefixValue[taken];
  if (value > UINT32_MAX) {
    std::fprintf(stderr, "model: %" PRIu64 " does not fit 32 bits\n", value);
    std::abort();
  }
  uint32_t result = static_cast<uint32_t>(value);
  if (negative && taken == rest.size()) result = ~result + 1u;
  int32_t signedResult;
  std::memcpy(&signedResult, &result, sizeof signedResult);
  return signedResult;
}

void Fail(const char* what, std::string_view text, long long expected, long long got) {
  std::fprintf(stderr, "%s of \"", what);
  for (char c : text) std::fprintf(stderr, (c >= 32 && c < 127) ? "%c" : "\\x%02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\": expected %lld, got %lld\n", expected, got);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const int32_t got = kv::TokenValue(text);
  const int32_t expected = ModelTokenValue(text);
  if (got != expected) Fail("TokenValue", text, expected, got);

  // The first four bytes as a number: its text must be printf's, and must
  // read back as the same number.
  if (size >= 4) {
    int32_t n;
    std::memcpy(&n, data, sizeof n);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%" PRId32, n);
    const std::string numberText = kv::NumberText(n);
    if (numberText != printed) {
      std::fprintf(stderr, "NumberText of %s gave \"%s\"\n", printed, numberText.c_str());
      std::abort();
    }
    if (kv::TokenValue(numberText) != n) Fail("TokenValue of NumberText", numberText, n, kv::TokenValue(numberText));
  }
  return 0;
}

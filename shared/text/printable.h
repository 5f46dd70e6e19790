// Text from outside (file and player names, program sources) as the
// programs show it, and the one rule of what a control character is. Pure:
// every front end, the tools, the hill, the compiler's messages and the
// browser use these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The length of the well-formed UTF-8 sequence that starts at text[i] (lead
// byte 0x80 or above), or 0 when the bytes there are not one.
inline size_t Utf8SequenceAt(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return length;
}

// Calls f with every code point of well-formed UTF-8 text (sequences as
// Utf8SequenceAt takes them); false at the first malformed one, after the
// code points before it. Control characters come to f as they are.
template <typename F>
bool ForEachCodePoint(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80 ? 1 : Utf8SequenceAt(text, i);
    if (n == 0) return false;
    uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    f(cp);
    i += n;
  }
  return true;
}

// The control characters: C0 (below U+0020), DEL and C1 (U+0080..U+009F).
// A terminal takes some of them as the start of an escape sequence.
constexpr bool IsControl(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

// A name as text output shows it: control characters and bytes that are not
// UTF-8 (a lone 0x9B is a terminal's one-byte escape) escaped, newline,
// return and tab as \n, \r and \t, every other byte as \xNN, so that a file
// name cannot forge a result line or send the terminal an escape sequence.
// Everything else, backslashes included, is shown as it is.
inline std::string Printable(std::string_view name) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  const auto hex = [&out](unsigned char byte) {
    out += "\\x";
    out += Hex[byte >> 4];
    out += Hex[byte & 15];
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (IsControl(c)) {
      hex(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t length = Utf8SequenceAt(name, i); length == 0) {
      hex(c);
    } else if (c == 0xC2 && IsControl(static_cast<unsigned char>(name[i + 1]))) {  // U+0080..U+009F
      hex(c);
      hex(static_cast<unsigned char>(name[++i]));
    } else {
      out.append(name.substr(i, length));
      i += length - 1;
    }
  }
  return out;
}

// A path in quotes for a message, its control characters escaped.
inline std::string Quoted(std::string_view path) { return '"' + Printable(path) + '"'; }

// The start of text, at most bytes long, not cutting a UTF-8 sequence in
// two: a cut sequence would show as escapes of bytes that were never there.
inline std::string_view Utf8Prefix(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t lead = bytes;
  while (lead > 0 && bytes - lead < 3 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  const bool spansTheCut = lead < bytes && lead + Utf8SequenceAt(text, lead) > bytes;
  return text.substr(0, spansTheCut ? lead : bytes);
}

// text as a JSON string literal: the quote, the backslash and every C0
// control escaped (newline, return and tab by name, the others as \u00NN);
// everything else, UTF-8 or not, as it is.
inline std::string JsonQuoted(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += Hex[c >> 4];
      out += Hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + '"';
}

}  // namespace kv

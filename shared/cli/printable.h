// Text that the command-line tools show from outside: file and player names.
#pragma once

#include <cstdio>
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

// A name as text output shows it: control characters (C0, DEL, and C1 in
// UTF-8) and bytes that are not UTF-8 (a lone 0x9B is a terminal's
// one-byte escape) escaped, so that a file name cannot forge a result line
// or send the terminal an escape sequence. Everything else, backslashes
// included, is shown as it is.
inline std::string Printable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto hex = [&out](unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t length = Utf8SequenceAt(name, i); length == 0) {
      hex(c);
    } else if (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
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

}  // namespace kv

// Text that the command-line tools show from outside: file and player names.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kv {

// A name as text output shows it: control characters (C0, DEL, and C1 in
// UTF-8) escaped, so that a file name cannot forge a result line or send
// the terminal an escape sequence. Everything else, backslashes included,
// is shown as it is.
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
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      hex(c);
      hex(static_cast<unsigned char>(name[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kv

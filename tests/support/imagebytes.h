// Program image bytes for tests, written here and not through shared/image,
// so that what the programs read is checked against an encoding of its own:
// each cell as 32-bit two's complement, least significant byte first.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvtest {

inline std::string ImageBytes(std::span<const int32_t> cells) {
  std::string bytes;
  bytes.reserve(cells.size() * 4);
  for (const int32_t cell : cells) {
    const auto u = static_cast<uint32_t>(cell);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((u >> shift) & 0xFF));
  }
  return bytes;
}

// Writes the image of cells, then tail (bytes that make no whole cell or
// anything else), to path.
inline void WriteImage(const std::string& path, std::span<const int32_t> cells, std::string_view tail = {}) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ImageBytes(cells) << tail;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace kvtest

// Program image bytes for tests, written and read here and not through
// shared/image, so that what the programs read and write is checked against
// an encoding of its own: each cell as 32-bit two's complement, least
// significant byte first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filebytes.h"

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

// The cells of bytes in the same encoding, read back (a program image, or
// a dump, whose owners and PCs are words of the same form); a part of a cell
// at the end is left out.
inline std::vector<int32_t> CellsOfBytes(std::string_view bytes) {
  std::vector<int32_t> cells(bytes.size() / 4);
  for (size_t i = 0; i < cells.size(); ++i) {
    uint32_t u = 0;
    for (int b = 3; b >= 0; --b) u = u << 8 | static_cast<unsigned char>(bytes[4 * i + static_cast<size_t>(b)]);
    cells[i] = static_cast<int32_t>(u);
  }
  return cells;
}

// Writes the image of cells, then tail (bytes that make no whole cell or
// anything else), to path.
inline void WriteImage(const std::string& path, std::span<const int32_t> cells, std::string_view tail = {}) {
  WriteFile(path, ImageBytes(cells) + std::string(tail));
}

}  // namespace kvtest

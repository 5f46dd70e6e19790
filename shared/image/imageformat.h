// Program images: a headerless sequence of 32-bit little-endian signed
// cells. This is the one reader and writer of the format, without files: the
// compiler core, the engine and the disassembler turn bytes and cells into
// each other here, and image.h reads the files. A trailing part of a cell (a
// file whose size is not a multiple of 4) is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {
inline constexpr size_t CellBytes = 4;

constexpr int32_t ReadCell(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

constexpr void WriteCellBytes(unsigned char* p, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

// The whole cells of bytes.
std::vector<int32_t> CellsFromBytes(std::string_view bytes);

// The image bytes of cells.
std::string BytesFromCells(std::span<const int32_t> cells);

}  // namespace kv

// Program images: a headerless sequence of 32-bit little-endian signed
// cells. This is the one reader and writer of the format; the compile run,
// match setup, kravlon-run, the tournament and the disassembler all go
// through it. A trailing part of a cell (a file whose size is not a multiple
// of 4) is ignored.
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

struct TImageRead {
  bool Ok = false;
  bool Opened = false;  // a regular file was opened: when !Ok, reading it failed
  std::vector<int32_t> Cells;
  size_t TrailingBytes = 0;  // bytes after the last whole cell (as the size said), left out of Cells
  std::string Error;  // when !Ok: why, in words ("No such file or directory", "too big: ...")
};

// Reads the image at path, opened as given (never made absolute). Only a
// regular file is an image: a folder, device or pipe is refused without
// waiting on it. A file of more than maxCells cells is refused unread.
TImageRead ReadImageFile(const std::string& path, size_t maxCells);

struct TImageSize {
  bool Ok = false;
  uint64_t Cells = 0;  // whole cells, as the file's size says now
  std::string Error;   // when !Ok, as ReadImageFile words it
};

// The size of the image at path, checked as ReadImageFile checks it, unread.
TImageSize ImageCells(const std::string& path);

// Reads at most maxCells cells of the image at path: a longer file is read
// only that far (where ReadImageFile refuses it), a shorter one whole.
TImageRead ReadImageStart(const std::string& path, size_t maxCells);

}  // namespace kv

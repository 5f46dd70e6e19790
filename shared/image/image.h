// Program image files: the one reader of images from files, for the compile
// run, match setup, kravlon-run, the tournament and the disassembler. The
// format itself (bytes to cells and back) is imageformat.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageformat.h"

namespace kv {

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
TImageSize ImageSize(const std::string& path);

// Reads at most maxCells cells of the image at path: a longer file is read
// only that far (where ReadImageFile refuses it), a shorter one whole.
TImageRead ReadImageStart(const std::string& path, size_t maxCells);

}  // namespace kv

// Program image files: the one reader of images from files, for match
// setup, the disassembler and the program files of the tools and windows
// (programfile.h). What bytes make which program is program.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imageformat.h"
#include "program.h"
#include "readfile.h"
#include "result.h"

namespace kv {

// An image file, opened as given (never made absolute). Only a regular file
// is an image: a folder, device or pipe is refused without waiting on it.
class TImageFile {
 public:
  // Errors as TRegularFile::Open gives them.
  TResult<> Open(const std::string& path);

  // Whole cells, as the file's size said when it was opened.
  uint64_t Cells() const { return File_.Size() / CellBytes; }

  // The program of the file's first maxCells cells at most: all of a
  // shorter file. IgnoredBytes counts the bytes after the file's last whole
  // cell, also when the read stops before them.
  TResult<TProgramImage> Read(size_t maxCells);

 private:
  TRegularFile File_;
};

// The program of the image at path. A file of more than maxCells cells is
// refused unread ("too big: N cells, at most M", Refused); a trailing part of
// a cell does not make it too big.
TResult<TProgramImage> ReadImageFile(const std::string& path, size_t maxCells);

// The size in whole cells of the image at path, checked as ReadImageFile
// checks it, unread.
TResult<uint64_t> ImageSize(const std::string& path);

// The program of at most the first maxCells cells of the image at path: a
// longer file is read only that far (where ReadImageFile refuses it).
TResult<TProgramImage> ReadImageStart(const std::string& path, size_t maxCells);

}  // namespace kv

/*
 * Reads program images from regular files, cut to a number of cells. A TImageFile must be opened
 * before its size or cells mean anything. ReadImageFile refuses a longer file by its size;
 * ReadImageStart truncates it.
 */
#include "image.h"

#include <limits>

#include "imageformat.h"

namespace kv {

namespace {

// Bytes of n cells, as many as a uint64_t holds.
uint64_t BytesOfCells(uint64_t cells) {
  constexpr uint64_t Most = std::numeric_limits<uint64_t>::max();
  // Compared by division, since the product could wrap round to a small limit.
  return cells > Most / CellBytes ? Most : cells * CellBytes;
}

}  // namespace

TResult<> TImageFile::Open(const std::string& path) { return File_.Open(path); }

TResult<TProgramImage> TImageFile::Read(size_t maxCells) {
  const uint64_t most = BytesOfCells(maxCells);
  std::string bytes;
  if (TResult<> read = File_.ReadAll(bytes, most); !read) return read.Error();
  // A read cut at the limit ends on a cell boundary and shows no ignored bytes: of 10 bytes with
  // maxCells 2, 8 are read, and the size gives 10 % 4 = 2.
  TProgramImage image = ProgramFromBytes(bytes);
  // Read up to the limit: what follows is known from the size alone.
  if (bytes.size() == most && File_.Size() > most) image.IgnoredBytes = File_.Size() % CellBytes;
  return image;
}

TResult<TProgramImage> ReadImageFile(const std::string& path, size_t maxCells) {
  TImageFile file;
  if (TResult<> opened = file.Open(path); !opened) return opened.Error();
  if (file.Cells() > maxCells)
    return TError{TErrorKind::Refused,
                  "too big: " + std::to_string(file.Cells()) + " cells, at most " + std::to_string(maxCells)};
  return file.Read(maxCells);
}

TResult<uint64_t> ImageSize(const std::string& path) {
  TImageFile file;
  if (TResult<> opened = file.Open(path); !opened) return opened.Error();
  return file.Cells();
}

TResult<TProgramImage> ReadImageStart(const std::string& path, size_t maxCells) {
  TImageFile file;
  if (TResult<> opened = file.Open(path); !opened) return opened.Error();
  return file.Read(maxCells);
}

}  // namespace kv

#include "image.h"

#include <algorithm>
#include <limits>

#include "readfile.h"

namespace kv {

namespace {

// Bytes of n cells, as many as a uint64_t holds.
uint64_t BytesOfCells(uint64_t cells) {
  constexpr uint64_t Most = std::numeric_limits<uint64_t>::max();
  return cells > Most / CellBytes ? Most : cells * CellBytes;
}

TImageRead ImageOf(TFileRead file) {
  TImageRead image;
  image.Opened = file.Opened;
  image.Ok = file.Result.Ok;
  image.Error = std::move(file.Result.Message);
  if (!image.Ok) return image;
  image.Cells = CellsFromBytes(file.Bytes);
  image.TrailingBytes = static_cast<size_t>(file.Size % CellBytes);
  return image;
}

}  // namespace

TImageRead ReadImageFile(const std::string& path, size_t maxCells) {
  // A part of a cell after the last whole one does not make a file too big.
  const uint64_t most = BytesOfCells(maxCells);
  TFileRead file = ReadRegularFile(path, most + std::min<uint64_t>(CellBytes - 1, NoLimit - most), TOverLimit::Refuse);
  if (file.TooBig) {
    TImageRead image;
    image.Error = "too big: " + std::to_string(file.Size / CellBytes) + " cells, at most " + std::to_string(maxCells);
    return image;
  }
  return ImageOf(std::move(file));
}

TImageSize ImageSize(const std::string& path) {
  TImageSize size;
  TRegularFile file;
  const TResult opened = file.Open(path);
  size.Ok = opened.Ok;
  size.Error = opened.Message;
  size.Cells = file.Size() / CellBytes;
  return size;
}

TImageRead ReadImageStart(const std::string& path, size_t maxCells) {
  return ImageOf(ReadRegularFile(path, BytesOfCells(maxCells), TOverLimit::ReadStart));
}

}  // namespace kv

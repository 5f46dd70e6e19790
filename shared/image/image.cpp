#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv {

std::vector<int32_t> CellsFromBytes(std::string_view bytes) {
  std::vector<int32_t> cells(bytes.size() / CellBytes);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = ReadCell(p + i * CellBytes);
  return cells;
}

std::string BytesFromCells(std::span<const int32_t> cells) {
  std::string bytes(cells.size() * CellBytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  for (size_t i = 0; i < cells.size(); ++i) WriteCellBytes(p + i * CellBytes, cells[i]);
  return bytes;
}

namespace {

// Opens path as an image: a regular file, opened for reading only, or an
// error in words. O_NONBLOCK keeps open() from waiting for the writer of a
// pipe; it means nothing for a regular file.
int OpenImage(const std::string& path, uint64_t& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return -1;
  }
  bytes = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Reads up to cells whole cells from fd and closes it. A file that shrank
// meanwhile gives what it still holds; one that grew, no more than asked.
TImageRead ReadCells(int fd, uint64_t cells) {
  TImageRead result;
  result.Opened = true;
  std::string bytes(static_cast<size_t>(cells * CellBytes), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.Error = std::strerror(errno);
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done / CellBytes * CellBytes);
  result.Cells = CellsFromBytes(bytes);
  result.Ok = true;
  return result;
}

}  // namespace

TImageRead ReadImageFile(const std::string& path, size_t maxCells) {
  TImageRead result;
  uint64_t size = 0;
  const int fd = OpenImage(path, size, result.Error);
  if (fd < 0) return result;
  if (size / CellBytes > maxCells) {
    result.Error = "too big: " + std::to_string(size / CellBytes) + " cells, at most " + std::to_string(maxCells);
    ::close(fd);
    return result;
  }
  result = ReadCells(fd, size / CellBytes);
  result.TrailingBytes = static_cast<size_t>(size % CellBytes);
  return result;
}

TImageSize ImageCells(const std::string& path) {
  TImageSize result;
  uint64_t size = 0;
  const int fd = OpenImage(path, size, result.Error);
  if (fd < 0) return result;
  ::close(fd);
  result.Ok = true;
  result.Cells = size / CellBytes;
  return result;
}

TImageRead ReadImageStart(const std::string& path, size_t maxCells) {
  TImageRead result;
  uint64_t size = 0;
  const int fd = OpenImage(path, size, result.Error);
  if (fd < 0) return result;
  result = ReadCells(fd, std::min<uint64_t>(maxCells, size / CellBytes));
  result.TrailingBytes = static_cast<size_t>(size % CellBytes);
  return result;
}

}  // namespace kv

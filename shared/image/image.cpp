#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

TImageRead ReadImageFile(const std::string& path, size_t maxCells) {
  TImageRead result;
  // O_NONBLOCK keeps open() from waiting for the writer of a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.Error = std::strerror(errno);
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result.Error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return result;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size / CellBytes > maxCells) {
    result.Error = "too big: " + std::to_string(size / CellBytes) + " cells, at most " + std::to_string(maxCells);
    ::close(fd);
    return result;
  }
  // Never more than measured: a file that grows while it is read stays the size it was.
  std::string bytes(static_cast<size_t>(size / CellBytes * CellBytes), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.Error = std::strerror(errno);
      ::close(fd);
      return result;
    }
    if (n == 0) break;  // shrank meanwhile: what it still holds
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done / CellBytes * CellBytes);
  result.Cells = CellsFromBytes(bytes);
  result.Ok = true;
  return result;
}

}  // namespace kv

/*
 * Reads regular files up to a byte limit through a descriptor whose type is checked after opening,
 * so the file checked is the file read. Open must succeed before ReadAll, which continues from the
 * descriptor's current position. ReadFileBytes runs both for one path and passes on the first
 * error.
 */
#include "readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kv {

TResult<> TRegularFile::Open(const std::string& path) {
  Close();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
  // could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoError(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    return folder ? ErrnoError(EISDIR) : TError{TErrorKind::Refused, "not a regular file"};
  }
  Fd_ = fd;
  Size_ = static_cast<uint64_t>(st.st_size);
  Id_ = {st.st_dev, st.st_ino};
  return {};
}

TResult<> TRegularFile::ReadAll(std::string& bytes, uint64_t maxBytes) {
  if (Fd_ < 0) return ErrnoError(EBADF);
  // The size said at Open is the usual length; a file of the proc file
  // system says 0 and still has text, so the loop goes on to EOF.
  const size_t start = bytes.size();
  bytes.reserve(start + static_cast<size_t>(std::min(Size_, maxBytes)));
  char buffer[65536];
  uint64_t left = maxBytes;
  while (left > 0) {
    // With maxBytes 100000 and a longer file, full reads take 65536 bytes, then 34464.
    const ssize_t got = ::read(Fd_, buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, left)));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Drops what this call appended, keeping the caller's earlier bytes.
      bytes.resize(start);
      return ErrnoError(error);
    }
    bytes.append(buffer, static_cast<size_t>(got));
    left -= static_cast<uint64_t>(got);
  }
  return {};
}

void TRegularFile::Close() {
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
}

TResult<std::string> ReadFileBytes(const std::string& path, uint64_t maxBytes, TOverLimit overLimit) {
  TRegularFile file;
  if (TResult<> opened = file.Open(path); !opened) return opened.Error();
  // Without Refuse, a longer file yields its first maxBytes bytes.
  if (overLimit == TOverLimit::Refuse && file.Size() > maxBytes)
    return TError{TErrorKind::Refused,
                  "too big: " + std::to_string(file.Size()) + " bytes, at most " + std::to_string(maxBytes)};
  std::string bytes;
  if (TResult<> read = file.ReadAll(bytes, maxBytes); !read) return read.Error();
  return bytes;
}

}  // namespace kv

#include "readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv {

TResult TRegularFile::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return TResult::Fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    return TResult::Fail(folder ? std::strerror(EISDIR) : "not a regular file");
  }
  Fd_ = fd;
  Size_ = static_cast<uint64_t>(st.st_size);
  Id_ = {st.st_dev, st.st_ino};
  return {};
}

TResult TRegularFile::ReadAll(std::string& bytes, uint64_t maxBytes) {
  if (Fd_ < 0) return TResult::Fail(std::strerror(EBADF));
  // The size said at Open is the usual length; a file of the proc file
  // system says 0 and still has text, so the loop goes on to EOF.
  const size_t start = bytes.size();
  bytes.reserve(start + static_cast<size_t>(std::min(Size_, maxBytes)));
  char buffer[65536];
  uint64_t left = maxBytes;
  while (left > 0) {
    const ssize_t got = ::read(Fd_, buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, left)));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      bytes.resize(start);
      return TResult::Fail(std::strerror(error));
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

TFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, TOverLimit overLimit) {
  TFileRead read;
  TRegularFile file;
  read.Result = file.Open(path);
  if (!read.Result.Ok) return read;
  read.Opened = true;
  read.Size = file.Size();
  if (overLimit == TOverLimit::Refuse && read.Size > maxBytes) {
    read.TooBig = true;
    read.Result = TResult::Fail("too big: " + std::to_string(read.Size) + " bytes, at most " + std::to_string(maxBytes));
    return read;
  }
  read.Result = file.ReadAll(read.Bytes, maxBytes);
  return read;
}

}  // namespace kv

#include "safewrite.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace kv {

namespace {

// The proc file system's magic number (linux/magic.h).
constexpr long ProcSuperMagic = 0x9fa0;

// Symbolic links followed before giving up, as the kernel does.
constexpr int MaxLinkHops = 40;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view NameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A link under /proc (reached as /dev/stdout, /dev/fd/N, /proc/self/fd/N)
// stands for an open descriptor: its text may name a file that is gone, a
// pipe ("pipe:[1234]") or a file elsewhere that must not be replaced.
bool IsProcLink(const std::string& link) {
  struct statfs fs {};
  return ::statfs(FolderOf(link).c_str(), &fs) == 0 && fs.f_type == ProcSuperMagic;
}

// Follows the symbolic links of path to the name that will be replaced.
// straight is set when the chain ends in a descriptor link under /proc.
int ResolveLinks(const std::string& path, std::string& target, bool& straight) {
  std::string current = path;
  for (int hop = 0; hop < MaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      target = current;  // a new file, or a dangling link's target to create
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = current;
      return 0;
    }
    if (IsProcLink(current)) {
      straight = true;
      target = path;
      return 0;
    }
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) >= text.size()) return ENAMETOOLONG;  // changed under us
    text.resize(static_cast<size_t>(length));
    current = text.starts_with('/') ? text : FolderOf(current) + "/" + text;
  }
  return ELOOP;
}

// Six letters or digits: 36^6 names, so a clash with a leftover file (which
// O_EXCL detects) is rare and the name stays short whatever the
// destination's name is.
std::string RandomName() {
  static constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint64_t>(::getpid()) << 32);
    for (unsigned char& b : bytes) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string name = ".kv";
  for (const unsigned char b : bytes) name += Alphabet[b % 36];
  return name;
}

}  // namespace

TResult<TFileId> FileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrnoError(errno);
  return TFileId{st.st_dev, st.st_ino};
}

bool IsOneOf(const std::string& path, const std::vector<TFileId>& others) {
  const TResult<TFileId> id = FileIdOf(path);
  if (!id) return false;
  for (const TFileId& other : others)
    if (other == *id) return true;
  return false;
}

TResult<TDestinationId> DestinationIdOf(const std::string& path) {
  if (TResult<TFileId> file = FileIdOf(path)) return TDestinationId{*file, {}};
  // A new file, or a dangling link: the name the writer will create.
  std::string target;
  bool straight = false;
  if (const int error = ResolveLinks(path, target, straight)) return ErrnoError(error);
  if (straight) return TError{TErrorKind::Refused, "written straight into, not replaced"};
  const std::string_view name = NameOf(target);
  if (name.empty() || name == "." || name == "..") return ErrnoError(EISDIR);
  TResult<TFileId> folder = FileIdOf(FolderOf(target));
  if (!folder) return folder.Error();
  return TDestinationId{*folder, std::string(name)};
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return 0;
}

int TSafeWrite::Open() { return Prepare(true); }

int TSafeWrite::Check() { return Prepare(false); }

int TSafeWrite::Prepare(bool open) {
  Discard();
  Straight_ = false;
  // "file/" and "file/." must fail as the system fails them (ENOTDIR), not
  // lose their last part.
  struct stat st {};
  if (::lstat(Path_.c_str(), &st) != 0 && errno != ENOENT) return errno;
  const std::string_view name = NameOf(Path_);
  if (name.empty() || name == "." || name == "..") return EISDIR;

  bool straight = false;
  if (const int error = ResolveLinks(Path_, Final_, straight)) return error;

  const bool exists = ::stat(Final_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;

  Straight_ = straight || (exists && !S_ISREG(st.st_mode));
  if (Straight_) {
    // Only looked at: opening a pipe and closing it again would end what
    // its reader reads.
    if (!open) return ::faccessat(AT_FDCWD, Final_.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    // A pipe without a reader fails at once (ENXIO) instead of waiting; the
    // writes themselves block as usual. Appending keeps what a shell
    // redirection already holds (the results before a dump to /dev/stdout).
    Fd_ = ::open(Final_.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (Fd_ < 0) return errno;
    const int flags = ::fcntl(Fd_, F_GETFL);
    if (flags >= 0) ::fcntl(Fd_, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
  }

  // The rename would succeed on a read-only file in a writable folder; a
  // file the user may not change in place is refused instead.
  if (exists && ::faccessat(AT_FDCWD, Final_.c_str(), W_OK, AT_EACCESS) != 0) return errno;

  const std::string folder = FolderOf(Final_);
  // In a folder with the sticky bit (/tmp), only the file's or the folder's
  // owner may rename over the file: refused now, before anything is
  // written, as the rename would be refused at the end.
  if (struct stat dir {}; exists && ::geteuid() != 0 && ::stat(folder.c_str(), &dir) == 0 &&
                          (dir.st_mode & S_ISVTX) && st.st_uid != ::geteuid() && dir.st_uid != ::geteuid())
    return EPERM;
  if (!open) return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + "/" + RandomName();
    // 0666: the umask makes a new file's mode what any other tool would give it.
    Fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd_ >= 0) {
      Temp_ = std::move(temp);
      break;
    }
    if (errno != EEXIST) return errno;
  }
  if (Fd_ < 0) return EEXIST;
  if (exists) {
    // Keep the owner where the system lets us (root replacing a user's
    // file), then the mode: a private file stays private.
    struct stat mine {};
    if (::fstat(Fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        ::fchown(Fd_, st.st_uid, st.st_gid) != 0 && mine.st_gid != st.st_gid &&
        ::fchown(Fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not allowed: the new file is the writer's own, with the old mode
      // (and the old group when the writer belongs to it, so that a file
      // shared with a group stays shared).
    }
    if (::fchmod(Fd_, st.st_mode & 07777) != 0) {
      const int error = errno;
      Discard();
      return error;
    }
  }
  return 0;
}

int TSafeWrite::Write(std::string_view bytes) {
  if (Fd_ < 0) return EBADF;
  return WriteAll(Fd_, bytes);
}

int TSafeWrite::Commit() {
  if (Fd_ < 0) return EBADF;
  const int fd = Fd_;
  Fd_ = -1;
  if (Temp_.empty()) return ::close(fd) == 0 ? 0 : errno;
  // EINVAL: a file system that has nothing to flush.
  int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(Temp_.c_str(), Final_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(Temp_.c_str());
  }
  Temp_.clear();
  return error;
}

void TSafeWrite::Discard() {
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
  if (!Temp_.empty()) ::unlink(Temp_.c_str());
  Temp_.clear();
}

int WriteFileSafely(const std::string& path, std::string_view bytes) {
  TSafeWrite file(path);
  if (const int error = file.Open()) return error;
  if (const int error = file.Write(bytes)) return error;
  return file.Commit();
}

}  // namespace kv

#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

#include "printable.h"
#include "safewrite.h"
#include "tournament.h"

namespace kv::tour {
namespace {

using kv::Quoted;

// The whole file (or, with firstLine, at least its first line when it has
// one), or false with the reason.
bool Slurp(int fd, std::string& text, std::string& error, bool firstLine = false) {
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
    if (firstLine && std::memchr(buffer, '\n', static_cast<size_t>(n))) return true;
  }
}

// The shared write loop, with errno set for the callers' messages.
bool WriteAll(int fd, const std::string& text) {
  const int error = kv::WriteAll(fd, text);
  if (error != 0) errno = error;
  return error == 0;
}

}  // namespace

TJournalPeek PeekJournal(const std::string& path) {
  TJournalPeek peek;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return peek;
    return {false, "cannot open the journal " + Quoted(path) + ": " + std::strerror(errno), {}};
  }
  std::string text, error;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) error = "not a regular file";
  const bool read = error.empty() && Slurp(fd, text, error, true);
  ::close(fd);
  if (!read) return {false, "cannot read the journal " + Quoted(path) + ": " + error, {}};
  kv::TJournalSeed seed = kv::JournalSeed(text, path);
  if (!seed.Error.empty()) return {false, std::move(seed.Error), {}};
  peek.Seed = seed.Seed;
  return peek;
}

std::string TJournal::Open(const std::string& path, const kv::TTournament& tournament,
                           const kv::TPlan& plan, kv::TResults& results) {
  Path = path;
  // Appending: whatever else writes into the same file (the journal given
  // as /dev/stdout) keeps its bytes, and every line goes after them.
  Fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (Fd < 0) return "cannot open the journal " + Quoted(path) + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) return "the journal " + Quoted(path) + " is not a regular file";
  // One run per journal at a time: a second one would play the same
  // matches again, and could cut off as torn the line the first is writing.
  // The lock goes with the descriptor, also when the process is killed.
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return "the journal " + Quoted(path) + " is in use by another run; wait for it or give another journal file";
  std::string text, error;
  if (!Slurp(Fd, text, error)) return "cannot read the journal " + Quoted(path) + ": " + error;

  const kv::TJournalRead read = kv::ReadJournal(text, path, tournament, plan, results);
  if (!read.Error.empty()) return read.Error;
  ResumedMatches = read.Resumed;
  // Cut off a torn last line (or a torn header), then write the header of
  // a new journal.
  if (read.Keep < text.size() && ::ftruncate(Fd, static_cast<off_t>(read.Keep)) != 0)
    return "cannot repair the journal " + Quoted(path) + ": " + std::strerror(errno);
  if (read.NeedsHeader && !WriteAll(Fd, kv::JournalHeaderLine(tournament)))
    return "cannot write the journal " + Quoted(path) + ": " + std::strerror(errno);
  return "";
}

TJournal::~TJournal() {
  if (Fd >= 0) ::close(Fd);
}

bool TJournal::Append(const kv::TMatchRecord& record, const kv::TMatchResult& result) {
  const std::string text = kv::JournalMatchLine(record, result);
  const std::lock_guard<std::mutex> guard(Lock);
  if (!Failure.empty()) return false;
  if (!WriteAll(Fd, text)) {
    Failure = "cannot write the journal " + Quoted(Path) + ": " + std::strerror(errno);
    return false;
  }
  ++AppendedMatches;
  return true;
}

std::string TJournal::Close() {
  const std::lock_guard<std::mutex> guard(Lock);
  if (Fd >= 0) {
    if (::fsync(Fd) != 0 && Failure.empty() && errno != EINVAL)
      Failure = "cannot write the journal " + Quoted(Path) + ": " + std::strerror(errno);
    if (::close(Fd) != 0 && Failure.empty())
      Failure = "cannot write the journal " + Quoted(Path) + ": " + std::strerror(errno);
    Fd = -1;
  }
  return Failure;
}

}  // namespace kv::tour

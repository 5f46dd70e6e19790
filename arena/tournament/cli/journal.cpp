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

namespace kvtour {
namespace {

using nlohmann::json;
using kv::Quoted;

constexpr const char* Magic = "kravlon-tournament journal";
constexpr int Version = 1;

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

json JournalKey(const kv::TTournament& t) {
  json key = kv::TournamentKey(t);
  key["journal"] = Magic;
  key["version"] = Version;
  // Names are bytes from the command line: the key is what its JSON text
  // reads back as, bytes that are not UTF-8 replaced.
  return json::parse(kv::JsonText(key));
}

namespace {

// The header of text's first complete line, or null when there is none yet
// (the caller then tells a torn header from a foreign file). A first line
// that is not a journal header is an error.
bool Header(const std::string& text, const std::string& path, json& header, std::string& error) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return true;
  header = json::parse(text.substr(0, end), nullptr, false);
  if (header.is_discarded() || !header.is_object() || header.value("journal", "") != Magic ||
      !header.contains("seed") || !header["seed"].is_number_unsigned()) {
    error = Quoted(path) + " is not a kravlon-tournament journal";
    return false;
  }
  if (header.value("version", 0) != Version) {
    error = Quoted(path) + " is a journal of another version of kravlon-tournament";
    return false;
  }
  return true;
}

// Whether text, a first line without its newline, is the start of the
// header of key, torn while it was written. The seed's digits may differ:
// a run without --seed cannot read them from a torn header, and a torn
// header holds no match the seed would matter for.
bool TornHeader(const std::string& text, const json& key) {
  const std::string dump = key.dump() + "\n";
  const std::string mark = "\"seed\":";
  // The seed's field is the last but one, and no name can hold an unescaped
  // quote, so the last match of mark is the field itself.
  const size_t seed = dump.rfind(mark) + mark.size();
  if (text.size() <= seed) return dump.compare(0, text.size(), text) == 0;
  if (text.compare(0, seed, dump, 0, seed) != 0) return false;
  const size_t digits = text.find_first_not_of("0123456789", seed);
  if (digits == seed) return false;
  if (digits == std::string::npos) return true;
  const size_t tail = dump.find_first_not_of("0123456789", seed);
  return dump.compare(tail, text.size() - digits, text, digits) == 0;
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
  json header;
  if (!Header(text, path, header, error)) return {false, error, {}};
  if (!header.is_null()) peek.Seed = header["seed"].get<uint64_t>();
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

  const json key = JournalKey(tournament);
  json header;
  if (!Header(text, path, header, error)) return error;
  size_t keep = 0;  // bytes of whole lines to keep
  if (header.is_null()) {
    // No whole line yet: an empty file, or a header torn while written
    // (cut off below); anything else is some other file, left alone.
    if (!text.empty() && !TornHeader(text, key)) return Quoted(path) + " is not a kravlon-tournament journal";
  } else {
    if (header != key)
      return "the journal " + Quoted(path) + " was written for another tournament (" + kv::KeyDifference(header, key) +
             "), refused; give another journal file";
    keep = text.find('\n') + 1;
    // Every complete line is a match of this plan; only a last line
    // without its newline may be torn.
    size_t line = 2;
    for (size_t at = keep; at < text.size(); ++line) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // torn by a kill: dropped
      uint32_t id = 0;
      kv::TMatchResult result;
      if (!kv::MatchFromJson(json::parse(text.substr(at, end - at), nullptr, false), plan, tournament.MaxRounds, id,
                             result))
        return "the journal " + Quoted(path) + " is damaged at line " + std::to_string(line) + ", refused";
      if (!results.Done(id)) ++ResumedMatches;
      results.Set(id, result);
      at = keep = end + 1;
    }
  }

  // Cut off a torn last line (or a torn header), then write the header of
  // a new journal.
  if (keep < text.size() && ::ftruncate(Fd, static_cast<off_t>(keep)) != 0)
    return "cannot repair the journal " + Quoted(path) + ": " + std::strerror(errno);
  if (header.is_null() && !WriteAll(Fd, key.dump() + "\n"))
    return "cannot write the journal " + Quoted(path) + ": " + std::strerror(errno);
  return "";
}

TJournal::~TJournal() {
  if (Fd >= 0) ::close(Fd);
}

bool TJournal::Append(const kv::TMatchRecord& record, const kv::TMatchResult& result) {
  const std::string text = kv::MatchJson(record, result).dump() + "\n";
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

}  // namespace kvtour

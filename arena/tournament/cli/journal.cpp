#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

#include "safewrite.h"
#include "words.h"

namespace kvtour {
namespace {

using nlohmann::json;

constexpr const char* Magic = "kravlon-tournament journal";
constexpr int Version = 1;

// FNV-1a over the cells' bytes: tells programs of the same name and size apart.
std::string CellsHash(const std::vector<int32_t>& cells) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int32_t cell : cells) {
    const auto u = static_cast<uint32_t>(cell);
    for (int shift = 0; shift < 32; shift += 8) {
      h ^= (u >> shift) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

json ProgramsKey(const std::vector<kv::TTourProgram>& programs) {
  json list = json::array();
  for (const kv::TTourProgram& p : programs)
    list.push_back({{"name", p.Name}, {"cells", p.Cells.size()}, {"hash", CellsHash(p.Cells)}});
  return list;
}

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

// The first key field in which two headers differ, in words ("the seed
// differs").
std::string Difference(const json& theirs, const json& ours) {
  static const std::pair<const char*, const char*> fields[] = {
      {"mode", "the mode differs"},
      {"matches", "the matches per pairing differ"},
      {"max_rounds", "the round cap differs"},
      {"dub", "--dub differs"},
      {"exe", "--no-exe differs"},
      {"limit", "--limit differs"},
      {"seed", "the seed differs"},
      {"programs", "the programs differ"},
      {"benchmarks", "the benchmark programs differ"}};
  for (const auto& [field, words] : fields)
    if (!theirs.contains(field) || theirs[field] != ours[field]) return words;
  return "the header differs";
}

}  // namespace

json JournalKey(const kv::TTournament& t) {
  const json key = {{"journal", Magic},
          {"version", Version},
          {"mode", ModeNames(t.Mode).Key},
          {"matches", t.MatchesPerPairing},
          {"max_rounds", t.MaxRounds},
          {"dub", t.Options.Dub},
          {"exe", t.Options.Exe},
          {"limit", t.Options.Limit},
          {"seed", t.Seed},
          {"programs", ProgramsKey(t.Programs)},
          {"benchmarks", ProgramsKey(t.Benchmarks)}};
  // Names are bytes from the command line: the key is what its JSON text
  // reads back as, bytes that are not UTF-8 replaced.
  return json::parse(JsonText(key));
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
                           const std::vector<kv::TMatchRecord>& plan, std::vector<kv::TMatchResult>& results) {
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
      return "the journal " + Quoted(path) + " was written for another tournament (" + Difference(header, key) +
             "), refused; give another journal file";
    keep = text.find('\n') + 1;
    // Every complete line is a match of this plan; only a last line
    // without its newline may be torn.
    size_t line = 2;
    for (size_t at = keep; at < text.size(); ++line) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // torn by a kill: dropped
      const json m = json::parse(text.substr(at, end - at), nullptr, false);
      const auto bad = [&] {
        return "the journal " + Quoted(path) + " is damaged at line " + std::to_string(line) + ", refused";
      };
      if (m.is_discarded() || !m.is_object()) return bad();
      try {
        const auto id = m.at("id").get<uint64_t>();
        if (id >= plan.size()) return bad();
        const kv::TMatchRecord& record = plan[id];
        const auto pcs = m.at("pcs").get<std::vector<int>>();
        if (m.at("pairing").get<uint64_t>() != record.Pairing || m.at("index").get<uint64_t>() != record.Index ||
            m.at("start").get<int64_t>() != record.Start || pcs.size() != record.Players.size())
          return bad();
        const auto rounds = m.at("rounds").get<uint64_t>();
        if (rounds > tournament.MaxRounds) return bad();
        for (int n : pcs)
          if (n < 0 || n > kv::MaxPCs) return bad();
        kv::TMatchResult& result = results[id];
        if (!result.Done) ++ResumedMatches;
        result.Done = true;
        result.Rounds = rounds;
        result.LivePCs = pcs;
        result.Points = kv::MatchPoints(pcs);
      } catch (const json::exception&) {
        return bad();
      }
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
  const json line = {{"id", record.Id},         {"pairing", record.Pairing}, {"index", record.Index},
                     {"start", record.Start},   {"rounds", result.Rounds},   {"pcs", result.LivePCs}};
  const std::string text = line.dump() + "\n";
  const std::lock_guard<std::mutex> guard(Lock);
  if (!Failure.empty()) return false;
  if (!WriteAll(Fd, text)) {
    Failure = "cannot write the journal " + Quoted(Path) + ": " + std::strerror(errno);
    return false;
  }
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

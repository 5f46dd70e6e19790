#include "journal.h"

#include "printable.h"
#include "record.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* Magic = "kravlon-tournament journal";
// Version 1 was written before the matches placed their programs at random:
// its key has no placement and its lines no positions.
constexpr int Version = 2;
constexpr int EqualGapsVersion = 1;

// The header of text's first whole line, or null when there is none yet
// (the caller then tells a torn header from a foreign file). A first line
// that is not a journal header is an error.
std::string Header(const std::string& text, const std::string& path, json& header) {
  const size_t end = text.find('\n');
  if (end == std::string::npos) return "";
  header = json::parse(text.substr(0, end), nullptr, false);
  if (header.is_discarded() || !header.is_object() || header.value("journal", "") != Magic ||
      !header.contains("seed") || !header["seed"].is_number_unsigned())
    return Quoted(path) + " is not a kravlon-tournament journal";
  if (header.value("version", 0) == EqualGapsVersion)
    return "the journal " + Quoted(path) +
           " was written by an older kravlon-tournament, before matches placed their programs at random: "
           "none of its matches is one this run plays, so it cannot be resumed; give a new journal file";
  if (header.value("version", 0) != Version)
    return Quoted(path) + " is a journal of another version of kravlon-tournament";
  return "";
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

json JournalKey(const TTournament& t) {
  json key = TournamentKey(t);
  key["journal"] = Magic;
  key["version"] = Version;
  // Names are bytes from the command line: the key is what its JSON text
  // reads back as, bytes that are not UTF-8 replaced.
  return json::parse(JsonText(key));
}

std::string JournalHeaderLine(const TTournament& tournament) { return JournalKey(tournament).dump() + "\n"; }

std::string JournalMatchLine(const TMatchRecord& record, const TMatchResult& result) {
  return MatchJson(record, result).dump() + "\n";
}

TJournalSeed JournalSeed(const std::string& text, const std::string& path) {
  json header;
  if (std::string error = Header(text, path, header); !error.empty()) return {std::move(error), {}};
  if (header.is_null()) return {};
  return {"", header["seed"].get<uint64_t>()};
}

TJournalRead ReadJournal(const std::string& text, const std::string& path, const TTournament& tournament,
                         const TPlan& plan, TResults& results) {
  TJournalRead read;
  const json key = JournalKey(tournament);
  json header;
  if (read.Error = Header(text, path, header); !read.Error.empty()) return read;
  if (header.is_null()) {
    // No whole line yet: an empty file, or a header torn while written;
    // anything else is some other file.
    if (!text.empty() && !TornHeader(text, key)) read.Error = Quoted(path) + " is not a kravlon-tournament journal";
    read.NeedsHeader = true;
    return read;
  }
  if (header != key) {
    read.Error = "the journal " + Quoted(path) + " was written for another tournament (" +
                 KeyDifference(header, key) + "), refused; give another journal file";
    return read;
  }
  read.Keep = text.find('\n') + 1;
  // Every whole line is a match of this plan; only a last line without its
  // newline may be torn.
  size_t line = 2;
  for (size_t at = read.Keep; at < text.size(); ++line) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    uint32_t id = 0;
    TMatchResult result;
    if (!MatchFromJson(json::parse(text.substr(at, end - at), nullptr, false), plan, tournament.MaxRounds, id,
                       result)) {
      read.Error = "the journal " + Quoted(path) + " is damaged at line " + std::to_string(line) + ", refused";
      return read;
    }
    if (!results.Done(id)) ++read.Resumed;
    results.Set(id, result);
    at = read.Keep = end + 1;
  }
  return read;
}

}  // namespace kv

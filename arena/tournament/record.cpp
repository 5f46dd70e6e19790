/*
 * Turns tournaments and match results into JSON or CBOR and back. The settings are the shared
 * base: TournamentKey adds programs by name, size and hash for KeyDifference to compare, while
 * TournamentBytes adds the cells so that TournamentFromBytes can rebuild the tournament. A match
 * result is written with its place in the plan; reading it recomputes the record from the plan and
 * refuses a result that disagrees.
 */
#include "record.h"

#include <cstdio>

#include "placement.h"
#include "standings.h"
#include "words.h"

namespace kv {

using nlohmann::json;

// Gives one line of text. Bytes that are not valid UTF-8, as a program name may hold, become
// replacement characters, where the default handler would throw.
std::string JsonText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json MatchSettingsJson(const TMatchOptions& options, TPlacement placement, int32_t minGap) {
  return {{"dub", options.Dub},
          {"exe", options.Exe},
          {"limit", options.Limit},
          {"placement", PlacementWord(placement)},
          {"min_gap", minGap}};
}

// Threads is left out since it does not change the results; a tournament rebuilt from bytes has
// the default.
json SettingsJson(const TTournament& t) {
  json settings = MatchSettingsJson(t.Options, t.Placement, t.MinGap);
  settings.update({{"mode", ModeNames(t.Mode).Key},
                   {"matches", t.MatchesPerPairing},
                   {"max_rounds", t.MaxRounds},
                   {"seed", t.Seed}});
  return settings;
}

namespace {

// FNV-1a over the cells' bytes: tells programs of the same name and size apart.
std::string CellsHash(const std::vector<int32_t>& cells) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int32_t cell : cells) {
    // Hashes the low byte first whatever the machine's byte order: cell 1 feeds 1, 0, 0, 0 and
    // cell -1 feeds 255 four times.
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

// The cells field is the array itself or just its length, depending on withCells. ProgramsFromJson
// reads the array form and throws on the other.
json ProgramsJson(const std::vector<TTourProgram>& programs, bool withCells) {
  json list = json::array();
  for (const TTourProgram& p : programs) {
    if (withCells)
      list.push_back({{"name", p.Name}, {"cells", p.Cells}});
    else
      list.push_back({{"name", p.Name}, {"cells", p.Cells.size()}, {"hash", CellsHash(p.Cells)}});
  }
  return list;
}

std::vector<TTourProgram> ProgramsFromJson(const json& list) {
  std::vector<TTourProgram> programs;
  for (const json& p : list) programs.push_back({p.at("name").get<std::string>(), p.at("cells").get<std::vector<int32_t>>()});
  return programs;
}

}  // namespace

json TournamentKey(const TTournament& t) {
  json key = SettingsJson(t);
  key["programs"] = ProgramsJson(t.Programs, false);
  key["benchmarks"] = ProgramsJson(t.Benchmarks, false);
  return key;
}

// Names the first difference in the table's order. It does not report equality: two equal keys get
// the closing words. A field added to TournamentKey needs an entry here to be named.
std::string KeyDifference(const json& theirs, const json& ours) {
  if (theirs.is_object() && !theirs.contains("placement"))
    return "it was written by an older version, whose matches all started with equal gaps";
  static const std::pair<const char*, const char*> fields[] = {
      {"mode", "the mode differs"},
      {"matches", "the matches per pairing differ"},
      {"max_rounds", "the round cap differs"},
      {"dub", "--dub differs"},
      {"exe", "--no-exe differs"},
      {"limit", "--limit differs"},
      {"placement", "--placement differs"},
      {"min_gap", "--min-gap differs"},
      {"seed", "the seed differs"},
      {"programs", "the programs differ"},
      {"benchmarks", "the benchmark programs differ"}};
  // The contains test must come first, because operator[] on a const object may not be given a
  // missing key.
  for (const auto& [field, words] : fields)
    if (!theirs.contains(field) || theirs[field] != ours[field]) return words;
  return "the header differs";
}

std::vector<uint8_t> TournamentBytes(const TTournament& t) {
  json whole = SettingsJson(t);
  whole["programs"] = ProgramsJson(t.Programs, true);
  whole["benchmarks"] = ProgramsJson(t.Benchmarks, true);
  return json::to_cbor(whole);
}

// Throws on broken bytes or a missing field, unlike MatchFromBytes, and does not run
// CheckTournament on what it read.
TTournament TournamentFromBytes(const std::vector<uint8_t>& bytes) {
  const json whole = json::from_cbor(bytes);
  TTournament t;
  t.Programs = ProgramsFromJson(whole.at("programs"));
  t.Benchmarks = ProgramsFromJson(whole.at("benchmarks"));
  const std::string mode = whole.at("mode").get<std::string>();
  for (TTourMode m : TourModes)
    if (mode == ModeNames(m).Key) t.Mode = m;
  t.MatchesPerPairing = whole.at("matches").get<uint32_t>();
  t.MaxRounds = whole.at("max_rounds").get<uint64_t>();
  t.Options.Dub = whole.at("dub").get<bool>();
  t.Options.Exe = whole.at("exe").get<bool>();
  t.Options.Limit = whole.at("limit").get<uint8_t>();
  t.Placement = PlacementFromWord(whole.at("placement").get<std::string>()).value();
  t.MinGap = whole.at("min_gap").get<int32_t>();
  t.Seed = whole.at("seed").get<uint64_t>();
  return t;
}

// Players and points are not written, since the plan and the pcs field give them again. The
// instruction count is not kept.
json MatchJson(const TMatchRecord& record, const TMatchResult& result) {
  return {{"id", record.Id},       {"pairing", record.Pairing},      {"index", record.Index},
          {"start", record.Start}, {"positions", record.Positions}, {"rounds", result.Rounds},
          {"pcs", result.LivePCs}};
}

// Both id and result are written only after the last check, so on false they are as the caller
// left them.
bool MatchFromJson(const json& match, const TPlan& plan, uint64_t maxRounds, uint32_t& id, TMatchResult& result) {
  if (!match.is_object()) return false;
  try {
    const auto number = match.at("id").get<uint64_t>();
    if (number >= plan.size()) return false;
    const TMatchRecord record = plan[number];
    auto pcs = match.at("pcs").get<std::vector<int>>();
    // Read in 64 bits so that an oversized number differs instead of being cut down: 4294967301 in
    // 32 bits would pass for a start of 5.
    if (match.at("pairing").get<uint64_t>() != record.Pairing || match.at("index").get<uint64_t>() != record.Index ||
        match.at("start").get<int64_t>() != record.Start ||
        match.at("positions").get<std::vector<int64_t>>() !=
            std::vector<int64_t>(record.Positions.begin(), record.Positions.end()) ||
        pcs.size() != record.Players.size())
      return false;
    const auto rounds = match.at("rounds").get<uint64_t>();
    if (rounds > maxRounds) return false;
    for (int n : pcs)
      if (n < 0 || n > MaxPCs) return false;
    id = static_cast<uint32_t>(number);
    result.Done = true;
    result.Rounds = rounds;
    // Has to precede the move below, which takes the contents of pcs.
    result.Points = MatchPoints(pcs);
    result.LivePCs = std::move(pcs);
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

std::vector<uint8_t> MatchBytes(const TMatchRecord& record, const TMatchResult& result) {
  return json::to_cbor(MatchJson(record, result));
}

bool MatchFromBytes(const std::vector<uint8_t>& bytes, const TPlan& plan, uint64_t maxRounds, uint32_t& id,
                    TMatchResult& result) {
  // Strict, so trailing bytes are an error, and without exceptions: broken bytes give a discarded
  // value, which is no object and is refused.
  return MatchFromJson(json::from_cbor(bytes, true, false), plan, maxRounds, id, result);
}

}  // namespace kv

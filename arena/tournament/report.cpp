#include "report.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "placement.h"
#include "printable.h"
#include "record.h"
#include "standings.h"
#include "words.h"

namespace kv {
namespace {

using nlohmann::json;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The columns one character takes on a terminal, as terminals agree on
// them without asking the machine's locales: none for a combining mark or
// a zero-width character, two for the wide East Asian scripts and emoji,
// else one.
size_t CharacterColumns(char32_t c) {
  struct TRange {
    char32_t First, Last;
  };
  static constexpr TRange None[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
                                    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}};
  static constexpr TRange Two[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                                   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                   {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  const auto in = [c](const auto& ranges) {
    return std::any_of(std::begin(ranges), std::end(ranges), [c](TRange r) { return c >= r.First && c <= r.Last; });
  };
  return in(None) ? 0 : in(Two) ? 2 : 1;
}

// The columns text takes on a terminal. Names are UTF-8 here (Printable
// escaped every byte that is not); a byte that is not UTF-8 after all
// counts one column.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : Utf8SequenceAt(text, i);
    if (length <= 1) {
      ++columns;
      ++i;
      continue;
    }
    // The lead byte's payload bits, then six from each continuation byte.
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    columns += CharacterColumns(c);
    i += length;
  }
  return columns;
}

// text padded with blanks to width columns, on the left (right-aligned) or
// right.
std::string Pad(const std::string& text, size_t width, bool right) {
  const size_t columns = Columns(text);
  if (columns >= width) return text;
  const std::string blanks(width - columns, ' ');
  return right ? blanks + text : text + blanks;
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// "1 match", "2 matches".
std::string Count(uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The two lines that say what was played, and with the equal placement why
// the points are exact.
std::string Heading(const TTournament& t, const TPlan& plan) {
  const bool equal = t.Placement == TPlacement::Equal;
  std::string out = std::string("Tournament: ") + ModeNames(t.Mode).Text + ", " +
                    Count(t.Programs.size(), "program", "programs");
  if (t.Mode == TTourMode::Benchmark)
    out += " against " + Count(t.Benchmarks.size(), "benchmark program", "benchmark programs");
  out += equal ? ", each distinct match once (" + std::to_string(PlayedPerPairing(t)) + " per pairing), "
               : ", " + Count(t.MatchesPerPairing, "match", "matches") + " per pairing, ";
  out += Count(plan.size(), "match", "matches") + "\n";
  out += "Seed " + std::to_string(t.Seed) + ", max rounds " + std::to_string(t.MaxRounds) + ", DUB " +
         OnOff(t.Options.Dub) + ", EXE " + OnOff(t.Options.Exe) + ", limit " + std::to_string(t.Options.Limit) +
         ", placement " + std::string(PlacementWord(t.Placement));
  if (!equal) out += ", min gap " + std::to_string(t.MinGap);
  out += "\n";
  if (equal)
    out += "With equal gaps every match of one player order is the same match: each was played once, and the\n"
           "points are exact.\n";
  return out + "\n";
}

// The standings table; without the interval's column when they are exact.
std::string StandingsTable(const TStandings& standings, const std::vector<std::string>& shown, size_t nameWidth) {
  const bool interval = !standings.Exact;
  std::string out = Pad("Rank", 4, true) + "  " + Pad("Program", nameWidth, false) + "  " + Pad("Matches", 7, true) +
                    "  " + Pad("Points", 10, true) + "  " + Pad("Per match", 9, true) + "  ";
  if (interval) out += Pad("95% CI", 7, true) + "  ";
  out += Pad("Wins", 6, true) + "  " + Pad("Ties", 6, true) + "  " + Pad("Losses", 6, true) + "\n";
  for (size_t r = 0; r < standings.Table.size(); ++r) {
    const TStanding& s = standings.Table[r];
    out += Pad(std::to_string(r + 1), 4, true) + "  " + Pad(shown[static_cast<size_t>(s.Program)], nameWidth, false) +
           "  " + Pad(std::to_string(s.Matches), 7, true) + "  " + Pad(Format("%.2f", s.Points), 10, true) + "  " +
           Pad(Format("%.3f", s.PointsPerMatch), 9, true) + "  ";
    if (interval) out += Pad(Format("\xC2\xB1%.3f", s.Ci95), 7, true) + "  ";
    out += Pad(std::to_string(s.Wins), 6, true) + "  " + Pad(std::to_string(s.Ties), 6, true) + "  " +
           Pad(std::to_string(s.Losses), 6, true) + "\n";
  }
  return out;
}

// The matrix of points, each column as wide as its widest cell or its
// name, and at least 8.
std::string MatrixTable(const TTournament& t, const TStandings& standings, const std::vector<std::string>& shown,
                        size_t nameWidth) {
  const std::vector<int> columns = MatrixColumns(t);
  std::string out = "Points of each program (row) in its matches against each ";
  out += t.Mode == TTourMode::Benchmark ? std::string("benchmark program") : std::string("other program");
  out += " (column):\n";
  std::vector<std::vector<std::string>> cells(t.Programs.size());
  std::vector<size_t> widths;
  for (int c : columns) widths.push_back(std::max<size_t>(8, Columns(shown[static_cast<size_t>(c)])));
  for (size_t i = 0; i < t.Programs.size(); ++i) {
    for (size_t k = 0; k < columns.size(); ++k) {
      const auto j = static_cast<size_t>(columns[k]);
      cells[i].push_back(standings.MatrixMatches[i][j] == 0 ? "-" : Format("%.2f", standings.Matrix[i][j]));
      widths[k] = std::max(widths[k], cells[i].back().size());
    }
  }
  out += Pad("", nameWidth, false);
  for (size_t k = 0; k < columns.size(); ++k) out += "  " + Pad(shown[static_cast<size_t>(columns[k])], widths[k], true);
  out += "\n";
  for (size_t i = 0; i < t.Programs.size(); ++i) {
    out += Pad(shown[i], nameWidth, false);
    for (size_t k = 0; k < columns.size(); ++k) out += "  " + Pad(cells[i][k], widths[k], true);
    out += "\n";
  }
  return out;
}

// How the first match replays alone, once it was played.
std::string ReplayHint(const TTournament& t, const TPlan& plan, const TResults& results,
                       std::span<const std::string> images) {
  if (plan.empty() || results.size() != plan.size() || !results.Done(0)) return "";
  const TMatchRecord record = plan[0];
  std::vector<std::string> players;
  for (int e : record.Players)
    players.push_back(images.size() == static_cast<size_t>(EntrantCount(t)) ? images[static_cast<size_t>(e)]
                                                                             : Entrant(t, e).Name + ".kvp");
  return "\nEvery match replays alone with kravlon-run at its positions (--json gives those of every match);\n"
         "the first one:\n  " +
         Printable(RunCommand(record.Positions, results[0].Rounds, t.Options, players)) + "\n";
}

}  // namespace

std::string TextReport(const TTournament& t, const TPlan& plan, const TResults& results,
                       std::span<const std::string> images) {
  const TStandings standings = ComputeStandings(t, plan, results);
  // Names are shown with their control characters escaped, so that a file
  // name cannot break a row or reach the terminal as an escape sequence.
  std::vector<std::string> shown;
  for (int e = 0; e < EntrantCount(t); ++e) shown.push_back(Printable(Entrant(t, e).Name));
  size_t nameWidth = 7;
  for (const std::string& name : shown) nameWidth = std::max(nameWidth, Columns(name));
  return Heading(t, plan) + StandingsTable(standings, shown, nameWidth) + "\n" +
         MatrixTable(t, standings, shown, nameWidth) + ReplayHint(t, plan, results, images);
}

std::string JsonReport(const kv::TTournament& t, const kv::TPlan& plan, const kv::TResults& results) {
  const kv::TStandings standings = kv::ComputeStandings(t, plan, results);
  json out;
  out["seed"] = t.Seed;
  // The settings in the report's own names: the mode in words, the matches
  // "per pairing"; the seed stands on its own.
  json options = kv::SettingsJson(t);
  options["mode"] = kv::ModeNames(t.Mode).Text;
  options.erase("matches");
  options.erase("seed");
  // The matches a pairing played: with the equal placement each distinct
  // match once, whatever was asked, and the least gap does not apply.
  const bool equal = t.Placement == kv::TPlacement::Equal;
  options["matches_per_pairing"] = kv::PlayedPerPairing(t);
  options["distinct_matches_once"] = equal;
  if (equal) options.erase("min_gap");
  out["options"] = options;
  json programs = json::array(), benchmarks = json::array();
  for (const kv::TTourProgram& p : t.Programs) programs.push_back(p.Name);
  for (const kv::TTourProgram& p : t.Benchmarks) benchmarks.push_back(p.Name);
  out["programs"] = programs;
  out["benchmarks"] = benchmarks;

  json table = json::array();
  for (size_t r = 0; r < standings.Table.size(); ++r) {
    const kv::TStanding& s = standings.Table[r];
    table.push_back({{"rank", r + 1},
                     {"name", t.Programs[static_cast<size_t>(s.Program)].Name},
                     {"matches", s.Matches},
                     {"points", s.Points},
                     {"points_per_match", s.PointsPerMatch},
                     {"ci95", standings.Exact ? json(nullptr) : json(s.Ci95)},
                     {"wins", s.Wins},
                     {"ties", s.Ties},
                     {"losses", s.Losses}});
  }
  out["standings"] = table;

  const std::vector<int> columns = kv::MatrixColumns(t);
  json columnNames = json::array(), points = json::array(), matches = json::array();
  for (int c : columns) columnNames.push_back(kv::Entrant(t, c).Name);
  for (size_t i = 0; i < t.Programs.size(); ++i) {
    json rowPoints = json::array(), rowMatches = json::array();
    for (int c : columns) {
      rowPoints.push_back(standings.Matrix[i][static_cast<size_t>(c)]);
      rowMatches.push_back(standings.MatrixMatches[i][static_cast<size_t>(c)]);
    }
    points.push_back(rowPoints);
    matches.push_back(rowMatches);
  }
  out["matrix"] = {{"rows", programs}, {"columns", columnNames}, {"points", points}, {"matches", matches}};

  json list = json::array();
  for (size_t id = 0; id < plan.size(); ++id) {
    const kv::TMatchRecord record = plan[id];
    const kv::TMatchResult result = results[id];
    json players = json::array(), alive = json::array();
    for (int e : record.Players) players.push_back(kv::Entrant(t, e).Name);
    for (int n : result.LivePCs) alive.push_back(n > 0);
    json match = kv::MatchJson(record, result);
    match.erase("id");
    match["players"] = players;
    match["alive"] = alive;
    match["points"] = result.Points;
    list.push_back(std::move(match));
  }
  out["matches"] = list;
  return kv::JsonText(out) + "\n";
}

}  // namespace kv

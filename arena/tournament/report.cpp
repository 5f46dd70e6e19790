#include "report.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include <nlohmann/json.hpp>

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

// The columns text takes on a terminal: a combining accent none, a wide
// character (an emoji, a CJK letter) two. Names are UTF-8 here: Printable
// escaped every byte that is not.
size_t Columns(const std::string& text) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  size_t columns = 0;
  if (utf8 == locale_t{}) {  // no such locale: one column per character
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
  }
  const locale_t before = ::uselocale(utf8);
  std::mbstate_t state{};
  for (size_t i = 0; i < text.size();) {
    wchar_t wide = 0;
    const size_t length = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    if (length == 0 || length > text.size() - i) {  // a NUL, or not UTF-8 after all
      state = std::mbstate_t{};
      ++columns;
      ++i;
      continue;
    }
    columns += static_cast<size_t>(std::max(0, ::wcwidth(wide)));
    i += length;
  }
  ::uselocale(before);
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

}  // namespace

std::string TextReport(const kv::TTournament& t, const kv::TPlan& plan, const kv::TResults& results) {
  const kv::TStandings standings = kv::ComputeStandings(t, plan, results);
  std::string out = std::string("Tournament: ") + kv::ModeNames(t.Mode).Text + ", " + Count(t.Programs.size(), "program", "programs");
  if (t.Mode == kv::TTourMode::Benchmark)
    out += " against " + Count(t.Benchmarks.size(), "benchmark program", "benchmark programs");
  out += ", " + Count(t.MatchesPerPairing, "match", "matches") + " per pairing, " +
         Count(plan.size(), "match", "matches") + "\n";
  out += "Seed " + std::to_string(t.Seed) + ", max rounds " + std::to_string(t.MaxRounds) + ", DUB " +
         OnOff(t.Options.Dub) + ", EXE " + OnOff(t.Options.Exe) + ", limit " + std::to_string(t.Options.Limit) +
         "\n\n";

  // Names are shown with their control characters escaped, so that a file
  // name cannot break a row or reach the terminal as an escape sequence.
  std::vector<std::string> shown;
  for (int e = 0; e < kv::EntrantCount(t); ++e) shown.push_back(kv::Printable(kv::Entrant(t, e).Name));
  size_t nameWidth = 7;
  for (const std::string& name : shown) nameWidth = std::max(nameWidth, Columns(name));

  out += Pad("Rank", 4, true) + "  " + Pad("Program", nameWidth, false) + "  " + Pad("Matches", 7, true) + "  " +
         Pad("Points", 10, true) + "  " + Pad("Per match", 9, true) + "  " + Pad("95% CI", 7, true) + "  " +
         Pad("Wins", 6, true) + "  " + Pad("Ties", 6, true) + "  " + Pad("Losses", 6, true) + "\n";
  for (size_t r = 0; r < standings.Table.size(); ++r) {
    const kv::TStanding& s = standings.Table[r];
    out += Pad(std::to_string(r + 1), 4, true) + "  " + Pad(shown[static_cast<size_t>(s.Program)], nameWidth, false) +
           "  " + Pad(std::to_string(s.Matches), 7, true) + "  " + Pad(Format("%.2f", s.Points), 10, true) + "  " +
           Pad(Format("%.3f", s.PointsPerMatch), 9, true) + "  " + Pad(Format("\xC2\xB1%.3f", s.Ci95), 7, true) +
           "  " + Pad(std::to_string(s.Wins), 6, true) + "  " + Pad(std::to_string(s.Ties), 6, true) + "  " +
           Pad(std::to_string(s.Losses), 6, true) + "\n";
  }

  const std::vector<int> columns = kv::MatrixColumns(t);
  out += "\nPoints of each program (row) in its matches against each ";
  out += t.Mode == kv::TTourMode::Benchmark ? std::string("benchmark program") : std::string("other program");
  out += " (column):\n";
  // Each column as wide as its widest cell or its name, and at least 8.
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

std::string JsonReport(const kv::TTournament& t, const kv::TPlan& plan, const kv::TResults& results) {
  const kv::TStandings standings = kv::ComputeStandings(t, plan, results);
  json out;
  out["seed"] = t.Seed;
  // The settings in the report's own names: the mode in words, the matches
  // "per pairing"; the seed stands on its own.
  json options = kv::SettingsJson(t);
  options["mode"] = kv::ModeNames(t.Mode).Text;
  options["matches_per_pairing"] = options["matches"];
  options.erase("matches");
  options.erase("seed");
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
                     {"ci95", s.Ci95},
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

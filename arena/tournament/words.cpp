/*
 * Builds text by value from what the caller passes in: mode names, outcome sentences, a replay
 * command and display names. OutcomeWords extends AliveWords with the points, and RunCommand sends
 * each image through ShellArgument so that paths survive the shell. UniqueName alone changes its
 * input: it records the name it picks in the caller's list, so one list has to be carried through
 * all calls whose names must differ.
 */
#include "words.h"

#include <algorithm>
#include <cstdio>

#include "printable.h"
#include "record.h"

namespace kv {

TModeNames ModeNames(TTourMode mode) {
  switch (mode) {
    case TTourMode::RoundRobin: return {"round robin", "round robin", "Round robin"};
    case TTourMode::Benchmark: return {"benchmark", "against benchmark programs", "Against the benchmark programs"};
    case TTourMode::FreeForAll: return {"free-for-all", "free-for-all", "Free-for-all"};
  }
  // Reached only by a value outside the enumerators; the pointers stay printable even then.
  return {"?", "?", "?"};
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k) text += k + 1 == names.size() ? " and " : ", ";
    text += names[k];
  }
  return text;
}

std::string AliveWords(std::span<const std::string> names, std::span<const int> livePCs) {
  std::vector<std::string> alive;
  // A player without an entry in livePCs counts as not alive.
  for (size_t k = 0; k < names.size(); ++k)
    if (k < livePCs.size() && livePCs[k] > 0) alive.push_back(names[k]);
  if (alive.empty()) return "nobody alive";
  // A lone player who survives has beaten nobody, so that match falls through to "alive: A".
  if (alive.size() == 1 && names.size() > 1) return alive.front() + " wins";
  // With two names both are alive here, since none and one have already returned.
  if (names.size() == 2) return "tie";
  std::string words = "alive: ";
  for (size_t k = 0; k < alive.size(); ++k) words += (k ? ", " : "") + alive[k];
  return words;
}

std::string LivePCWords(std::span<const std::string> names, std::span<const int> livePCs) {
  std::string words;
  for (size_t k = 0; k < names.size() && k < livePCs.size(); ++k)
    words += (k ? ", " : "") + names[k] + ": " + std::to_string(livePCs[k]) +
             (livePCs[k] == 1 ? " live PC" : " live PCs");
  return words;
}

std::string OutcomeWords(const std::vector<std::string>& names, const TMatchResult& result) {
  std::string points;
  for (size_t k = 0; k < names.size() && k < result.Points.size(); ++k) {
    char text[32];
    // Four significant digits without trailing zeros: 3 gives "3", and 224 / 3, a share among
    // three survivors of 15, gives "74.67".
    std::snprintf(text, sizeof text, "%.4g", result.Points[k]);
    points += (k ? " : " : "") + std::string(text);
  }
  return AliveWords(names, result.LivePCs) + " (points " + points + ")";
}

std::string ShellArgument(std::string_view word) {
  constexpr std::string_view Plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=+,:@%";
  // An empty word must be quoted too, or the shell would see no argument at all.
  if (!word.empty() && word.find_first_not_of(Plain) == std::string_view::npos) return std::string(word);
  std::string quoted = "'";
  // Single quotes cannot hold a single quote, so each one closes the quoting, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string RunCommand(std::span<const int32_t> positions, uint64_t rounds, const TMatchOptions& options,
                       std::span<const std::string> images) {
  std::string command = "kravlon-run --at ";
  for (size_t k = 0; k < positions.size(); ++k) command += (k ? "," : "") + std::to_string(positions[k]);
  command += " --rounds " + std::to_string(rounds);
  if (options.Dub) command += " --dub";
  if (!options.Exe) command += " --no-exe";
  if (options.Limit != TMatchOptions{}.Limit) command += " --limit " + std::to_string(options.Limit);
  for (const std::string& image : images) command += " " + ShellArgument(image);
  return command;
}

namespace {

// Names must differ also as the reports show them: the text escapes
// control characters and bytes that are not UTF-8 (but not a backslash),
// the JSON replaces the bytes that are not UTF-8.
bool ShownAlike(const std::string& a, const std::string& b) {
  return a == b || Printable(a) == Printable(b) || JsonText(a) == JsonText(b);
}

}  // namespace

std::string UniqueName(const std::string& stem, const std::string& path, std::vector<std::string>& taken) {
  const auto free = [&](const std::string& name) {
    return std::none_of(taken.begin(), taken.end(), [&](const std::string& other) { return ShownAlike(name, other); });
  };
  std::string name = stem;
  if (!free(name)) name = path;
  // Counting starts at 2 because the bare path stands for the first. Each n changes the suffix and
  // taken is finite, so a free name turns up.
  for (int n = 2; !free(name); ++n) name = path + " (" + std::to_string(n) + ")";
  taken.push_back(name);
  return name;
}

}  // namespace kv

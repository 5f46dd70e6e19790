// The words a tournament is shown in, the same on the command line, in the
// window and on the hill's pages: the names of the modes, names joined into
// a list, the outcome of a match, the command that replays one, and the
// rule that keeps the programs' names apart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plan.h"
#include "results.h"

namespace kv {

// A mode as the journal's key names it (a word that must never change, or
// old journals would be refused), as the reports name it, and as a menu or
// a list shows it.
struct TModeNames {
  const char* Key;
  const char* Text;
  const char* Title;
};
TModeNames ModeNames(TTourMode mode);

// Every mode, in the order a list offers them.
inline constexpr TTourMode TourModes[] = {TTourMode::RoundRobin, TTourMode::Benchmark, TTourMode::FreeForAll};

// "A", "A and B", "A, B and C".
std::string JoinNames(const std::vector<std::string>& names);

// Who a finished match left alive, names[k] being player k and livePCs[k]
// its live PCs at the end: "nobody alive", "A wins", "tie" (two players
// alive), "alive: A, B".
std::string AliveWords(std::span<const std::string> names, std::span<const int> livePCs);

// Every player's live PCs at the end: "A: 3 live PCs, B: 1 live PC".
std::string LivePCWords(std::span<const std::string> names, std::span<const int> livePCs);

// A finished match in words: AliveWords, then the points ("A wins (points
// 3 : 0)").
std::string OutcomeWords(const std::vector<std::string>& names, const TMatchResult& result);

// word as one word of a shell's command line: as it is when it holds only
// letters, digits and "-_./=+,:@%", else in single quotes.
std::string ShellArgument(std::string_view word);

// The command that plays a match again alone, as it ended: kravlon-run at
// every player's first PC (in player order) for the rounds it ran, with its
// match options (those that differ from the defaults) and images, one a
// player in player order: "kravlon-run --at 16845,56845 --rounds 2000 --dub
// bomber.kvp crawler.kvp".
std::string RunCommand(std::span<const int32_t> positions, uint64_t rounds, const TMatchOptions& options,
                       std::span<const std::string> images);

// The name a program plays under: stem (its file name without folder and
// last extension) unless a name in taken is shown alike (the same bytes, or
// the same once control characters are escaped or bytes that are not UTF-8
// replaced), then path as given, then "path (2)", "path (3)", ... The name
// is added to taken.
std::string UniqueName(const std::string& stem, const std::string& path, std::vector<std::string>& taken);

}  // namespace kv

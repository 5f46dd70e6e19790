// The words a tournament is shown in, the same on the command line and in
// the window: the names of the modes, names joined into a list, the outcome
// of a match, and the rule that keeps the programs' names apart.
#pragma once

#include <string>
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

// A finished match in words, names[k] being player k: "nobody alive",
// "A wins", "tie", "alive: A, B", then the points ("(points 3 : 0)").
std::string OutcomeWords(const std::vector<std::string>& names, const TMatchResult& result);

// The name a program plays under: stem (its file name without folder and
// last extension) unless a name in taken is shown alike (the same bytes, or
// the same once control characters are escaped or bytes that are not UTF-8
// replaced), then path as given, then "path (2)", "path (3)", ... The name
// is added to taken.
std::string UniqueName(const std::string& stem, const std::string& path, std::vector<std::string>& taken);

}  // namespace kv

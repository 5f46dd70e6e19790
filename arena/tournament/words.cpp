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

std::string OutcomeWords(const std::vector<std::string>& names, const TMatchResult& result) {
  std::vector<std::string> alive;
  std::string points;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k < result.LivePCs.size() && result.LivePCs[k] > 0) alive.push_back(names[k]);
    if (k < result.Points.size()) {
      char text[32];
      std::snprintf(text, sizeof text, "%.4g", result.Points[k]);
      points += (k ? " : " : "") + std::string(text);
    }
  }
  std::string outcome;
  if (alive.empty()) {
    outcome = "nobody alive";
  } else if (alive.size() == 1 && names.size() > 1) {
    outcome = alive.front() + " wins";
  } else if (names.size() == 2) {
    outcome = "tie";
  } else {
    outcome = "alive: ";
    for (size_t k = 0; k < alive.size(); ++k) outcome += (k ? ", " : "") + alive[k];
  }
  return outcome + " (points " + points + ")";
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
  for (int n = 2; !free(name); ++n) name = path + " (" + std::to_string(n) + ")";
  taken.push_back(name);
  return name;
}

}  // namespace kv

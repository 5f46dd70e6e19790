// The evolver's programs and history rows as JSON: one shape for the
// state, for the programs that migrate between islands and for
// kravlon-evolve's --json report.
//
// An individual is read back only whole: its cells 1..maxLength long and
// its hash the hash of its cells, so that a damaged or foreign text never
// enters a population.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "evolve.h"
#include "result.h"

namespace kv {

// {"cells", "hash", "id", "generation", "parents", "variation",
//  "points_per_match", "ci95", "played", "planned", "complete", "seed",
//  "evaluated"}
nlohmann::json IndividualJson(const TIndividual& individual);
// Throws (json's exceptions, or std::runtime_error) on anything that is not
// a whole individual of at most maxLength cells.
TIndividual IndividualFromJson(const nlohmann::json& json, uint32_t maxLength);

// {"generation", "best", "median", "mean", "diversity", "evaluations",
//  "matches", "seconds"}
nlohmann::json HistoryJson(const THistoryRow& row);
THistoryRow HistoryFromJson(const nlohmann::json& json);

// The programs one island gives the next, as the text passed between them.
std::string MigrantsText(const std::vector<TIndividual>& migrants);
// The programs of such a text; a text that is not one (or holds a program
// longer than maxLength, or whose hash is wrong) is refused, migrants left
// empty.
TResult<> MigrantsFromText(std::string_view text, uint32_t maxLength, std::vector<TIndividual>& migrants);

}  // namespace kv

// What kravlon-tournament prints at the end: the seed and options, the
// standings and the matrix as text, or all of it and every match as one
// JSON object. Only the tournament and its results go in, never the number
// of threads or processes or a time, so that the output is the same however
// the run was spread.
#pragma once

#include <string>
#include <vector>

#include "tournament.h"

namespace kvtour {

std::string TextReport(const kv::TTournament& tournament, const std::vector<kv::TMatchRecord>& plan,
                       const std::vector<kv::TMatchResult>& results);

std::string JsonReport(const kv::TTournament& tournament, const std::vector<kv::TMatchRecord>& plan,
                       const std::vector<kv::TMatchResult>& results);

}  // namespace kvtour

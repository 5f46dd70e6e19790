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

std::string TextReport(const kv::TTournament& tournament, const kv::TPlan& plan, const kv::TResults& results);

std::string JsonReport(const kv::TTournament& tournament, const kv::TPlan& plan, const kv::TResults& results);

}  // namespace kvtour

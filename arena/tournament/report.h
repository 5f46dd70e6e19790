// What kravlon-tournament prints at the end: the seed and options, the
// standings and the matrix as text, or all of it and every match as one
// JSON object. Only the tournament and its results go in, never the number
// of threads or processes or a time, so that the output is the same however
// the run was spread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "plan.h"
#include "results.h"

namespace kv {

// The tables, and the command that replays the first match alone. images
// gives each entrant's image for that command (a source's is the image
// kravlon-compile writes for it); without them, each name with ".kvp".
std::string TextReport(const TTournament& tournament, const TPlan& plan, const TResults& results,
                       std::span<const std::string> images = {});

std::string JsonReport(const TTournament& tournament, const TPlan& plan, const TResults& results);

}  // namespace kv

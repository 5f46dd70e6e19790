// kravlon-evolve --hill URL: the benchmark taken from a running
// kravlon-hill, through its JSON API.
#pragma once

#include <string>
#include <vector>

#include "evolve.h"

namespace kv::evolve {

struct THillBenchmark {
  std::string Error;               // "" when taken
  std::vector<std::string> Paths;  // the hill's ranked programs, written as sources into the folder
  TMatchOptions Options;           // the hill's own match settings
  uint64_t MaxRounds = 0;
  TPlacement Placement = TPlacement::Random;
  int32_t MinGap = 0;
};

// Reads url's /api/standings (the settings and the ranked programs, best
// first) and every ranked program's /api/programs/ID, and writes their
// sources into folder (made when missing) as NN-name.kvs, so that the run
// replays from files as any run does.
THillBenchmark FetchHillBenchmark(const std::string& url, const std::string& folder);

}  // namespace kv::evolve

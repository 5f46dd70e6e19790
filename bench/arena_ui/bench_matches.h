// The matches and run lengths the arena window benchmarks share.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kvbench {

using Clock = std::chrono::steady_clock;

// Short runs, many of them, interleaved: a machine busy with other work
// then slows all modes alike, and the median drops the outliers.
constexpr double SecondsPerRun = 0.7;
constexpr int RunsPerMode = 7;

const std::vector<int32_t> Crawler = {18, 0, 3};
// EXE 0 (a new PC here), ADD_VAL 1 to its own data cell, JMP back.
const std::vector<int32_t> Spawner = {17, 0, 5, 1, 5, 14, -5, 0};

struct TMatch {
  const char* Name;
  std::vector<int32_t> Program;
  int Players;
  bool Dub;
};

}  // namespace kvbench

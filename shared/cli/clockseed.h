// A seed for a run given none: the clock and the process id, kept below
// 2^53 by the tournament's rule for the seeds the tools make up
// (kv::MadeSeed), so that the printed seed replays the run.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace kv {

inline uint64_t ClockBits() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
         (static_cast<uint64_t>(::getpid()) << 40);
}

}  // namespace kv

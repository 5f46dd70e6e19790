// The progress bar on standard error: matches done of the total, matches
// per second, time left. Drawn only when standard error is a terminal, at
// most ten times a second, and wiped at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kv::tour {

class TProgressBar {
 public:
  // Shown only when enabled and standard error is a terminal. already: the
  // matches done before this run (a resumed journal), left out of the speed.
  TProgressBar(bool enabled, uint64_t already);
  void Update(uint64_t done, uint64_t total);
  void Finish();  // wipes the bar

 private:
  bool Shown = false;
  bool Drawn = false;
  uint64_t Already = 0;
  std::chrono::steady_clock::time_point Begin;
  std::chrono::steady_clock::time_point Last;
  std::mutex Lock;
};

}  // namespace kv::tour

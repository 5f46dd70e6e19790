#include "clockseed.h"

#include <chrono>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace kv {

uint64_t ClockSeed() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t bits = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
#if __has_include(<unistd.h>)
  // The id lands on bits 31..52 (ids are below 2^22): above the nanoseconds
  // that tell calls a moment apart, below the bits that MadeSeed drops.
  bits ^= static_cast<uint64_t>(::getpid()) << 31;
#endif
  return MadeSeed(bits);
}

}  // namespace kv

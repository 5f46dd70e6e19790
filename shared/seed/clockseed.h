// The one seed that the programs make from the moment they run (the tools,
// the windows and the setup of a match from files, given no seed).
#pragma once

#include <cstdint>

#include "madeseed.h"

namespace kv {

// A made-up seed (below 2^53) from the clock's nanoseconds and the process
// id: two processes started in the same nanosecond still draw different
// seeds.
uint64_t ClockSeed();

}  // namespace kv

// The seed from the clock is a made-up seed: below 2^53, so that a printed
// seed reads back exactly wherever JSON is read, and it follows the clock.
#include "clockseed.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ClockSeed, StaysBelowTwoToThe53AndFollowsTheClock) {
  static_assert(kv::MaxMadeSeed == (uint64_t{1} << 53) - 1);
  static_assert(kv::MadeSeed(~uint64_t{0}) == kv::MaxMadeSeed);
  std::set<uint64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t seed = kv::ClockSeed();
    ASSERT_LE(seed, kv::MaxMadeSeed) << "call " << i;
    seen.insert(seed);
  }
  // A thousand calls take more than one tick of a nanosecond clock.
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace

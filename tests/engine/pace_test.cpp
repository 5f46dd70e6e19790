// The pace at a set speed, driven by a clock the test holds.
#include <gtest/gtest.h>

#include "pace.h"

namespace {

using kv::TNanos;
using kv::TPace;

constexpr TNanos Ms = 1'000'000;

TEST(Pace, RoundsFallDueAtTheSpeed) {
  TPace pace;
  pace.Start(10, 0, 1000 * Ms);  // a round every 100 ms
  EXPECT_EQ(pace.RoundsDue(0, 1000 * Ms), 1u);
  EXPECT_EQ(pace.RoundsDue(1, 1000 * Ms), 0u);
  EXPECT_EQ(pace.UntilNext(1, 1040 * Ms), 60 * Ms);
  EXPECT_EQ(pace.RoundsDue(1, 1099 * Ms), 0u);
  EXPECT_EQ(pace.RoundsDue(1, 1100 * Ms), 1u);
  // Behind within the slack: the missed rounds are due at once.
  EXPECT_EQ(pace.RoundsDue(2, 1330 * Ms), 2u);
  EXPECT_EQ(pace.UntilNext(4, 1330 * Ms), 70 * Ms);
  EXPECT_EQ(pace.UntilNext(2, 1330 * Ms), 0);
}

TEST(Pace, FarBehindStartsAfresh) {
  TPace pace;
  pace.Start(10, 5, 0);
  // Round 6 was due at 100 ms; at 400 ms the pace is 300 ms behind.
  EXPECT_EQ(pace.RoundsDue(6, 400 * Ms), 1u);
  EXPECT_EQ(pace.RoundsDue(7, 400 * Ms), 0u);
  EXPECT_EQ(pace.UntilNext(7, 400 * Ms), 100 * Ms);
  // Exactly at the slack it still catches up.
  pace.Start(10, 0, 0);
  EXPECT_EQ(pace.RoundsDue(1, 100 * Ms + kv::PaceSlack), 3u);
}

TEST(Pace, ANewMatchStartsAfresh) {
  TPace pace;
  pace.Start(2, 400, 0);
  EXPECT_EQ(pace.RoundsDue(401, 100 * Ms), 0u);
  // Fewer rounds than at the start: another match was set up meanwhile.
  EXPECT_EQ(pace.RoundsDue(0, 100 * Ms), 1u);
  EXPECT_EQ(pace.RoundsDue(1, 100 * Ms), 0u);
  EXPECT_EQ(pace.UntilNext(1, 100 * Ms), 500 * Ms);
}

TEST(Pace, FullSpeedHasNoPace) {
  TPace pace;
  pace.Start(0, 0, 0);
  EXPECT_EQ(pace.RoundsDue(1'000'000, 0), 1u);
  EXPECT_EQ(pace.UntilNext(1'000'000, 0), 0);
  pace.Start(-3, 0, 0);
  EXPECT_EQ(pace.Speed(), 0);
}

}  // namespace

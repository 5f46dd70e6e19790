#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "history.h"

namespace {

using kv::THistory;

std::vector<uint64_t> Rounds(const THistory& h) {
  std::vector<uint64_t> r;
  for (const auto& s : h.Samples()) r.push_back(s.Round);
  return r;
}

void AddRound(THistory& h, uint64_t round) {
  const std::vector<int32_t> cells{static_cast<int32_t>(round % 1000), 7};
  const std::vector<int32_t> pcs{1, 2};
  h.Add(round, cells, pcs);
}

TEST(History, KeepsEverySampleUntilFull) {
  THistory h(8);
  h.Reset(2);
  for (uint64_t r = 0; r < 8; ++r) AddRound(h, r * 10);
  EXPECT_EQ(Rounds(h), (std::vector<uint64_t>{0, 10, 20, 30, 40, 50, 60, 70}));
  EXPECT_EQ(h.Step(), 1u);
}

// A long match in a small history: bounded, first and newest kept, rounds in
// order, and the kept samples spread over the whole match rather than
// crowded at its end.
struct TLong {
  size_t Capacity;
  uint64_t Rounds;
};

void PrintTo(const TLong& c, std::ostream* os) { *os << c.Capacity << " samples, " << c.Rounds << " rounds"; }

class HistoryLong : public testing::TestWithParam<TLong> {};

TEST_P(HistoryLong, BoundedAndSpread) {
  const TLong c = GetParam();
  THistory h(c.Capacity);
  h.Reset(2);
  for (uint64_t r = 0; r < c.Rounds; ++r) {
    AddRound(h, r);
    ASSERT_LE(h.Samples().size(), c.Capacity) << "round " << r;
  }
  const auto rounds = Rounds(h);
  ASSERT_GE(rounds.size(), c.Capacity / 2);
  EXPECT_EQ(rounds.front(), 0u);
  EXPECT_EQ(rounds.back(), c.Rounds - 1);
  for (size_t i = 1; i < rounds.size(); ++i) ASSERT_LT(rounds[i - 1], rounds[i]);
  // Every gap but the newest (still provisional) is within a factor of two
  // of the step.
  for (size_t i = 1; i + 1 < rounds.size(); ++i) {
    const uint64_t gap = rounds[i] - rounds[i - 1];
    EXPECT_GE(gap * 2, h.Step()) << "at " << rounds[i];
    EXPECT_LE(gap, h.Step()) << "at " << rounds[i];
  }
  // The values travel with their round.
  for (const auto& s : h.Samples()) {
    ASSERT_EQ(s.Cells.size(), 2u);
    EXPECT_EQ(s.Cells[0], static_cast<int32_t>(s.Round % 1000));
    EXPECT_EQ(s.PCs[1], 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HistoryLong,
                         testing::Values(TLong{4, 1000}, TLong{5, 777}, TLong{64, 100000}, TLong{600, 250001}));

TEST(History, SameRoundReplacesAndEarlierRoundStartsOver) {
  THistory h(8);
  h.Reset(1);
  const std::vector<int32_t> a{5}, b{9}, pcs{1};
  h.Add(0, a, pcs);
  h.Add(3, a, pcs);
  h.Add(3, b, pcs);  // a second look at round 3
  ASSERT_EQ(Rounds(h), (std::vector<uint64_t>{0, 3}));
  EXPECT_EQ(h.Samples()[1].Cells[0], 9);
  h.Add(1, a, pcs);  // a new match counted from the start
  EXPECT_EQ(Rounds(h), (std::vector<uint64_t>{1}));
}

// A match gone back to round 35 forgets the samples after it and grows
// again from there, with the step it had.
TEST(History, RewindKeepsTheRoundsUpToItAndGrowsAgain) {
  THistory h(8);
  h.Reset(2);
  for (uint64_t r = 0; r <= 100; ++r) AddRound(h, r);
  const uint64_t step = h.Step();
  ASSERT_GT(step, 1u);
  h.Rewind(35);
  const std::vector<uint64_t> kept = Rounds(h);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), 0u);
  EXPECT_LE(kept.back(), 35u);
  EXPECT_EQ(h.Step(), step);
  AddRound(h, 35);
  AddRound(h, 35 + step);
  const std::vector<uint64_t> grown = Rounds(h);
  EXPECT_EQ(grown.back(), 35 + step);
  EXPECT_TRUE(std::is_sorted(grown.begin(), grown.end()));
  EXPECT_EQ(std::vector<uint64_t>(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(kept.size())), kept);
  h.Rewind(0);
  EXPECT_EQ(Rounds(h), (std::vector<uint64_t>{0}));
}

TEST(History, ShortAndLongInputsFitThePlayers) {
  THistory h(8);
  h.Reset(3);
  const std::vector<int32_t> one{4}, many{1, 2, 3, 4, 5};
  h.Add(0, one, many);
  const auto& s = h.Samples().at(0);
  EXPECT_EQ(s.Cells, (std::vector<int32_t>{4, 0, 0}));
  EXPECT_EQ(s.PCs, (std::vector<int32_t>{1, 2, 3}));
  h.Reset(1);
  EXPECT_TRUE(h.Samples().empty());
  EXPECT_EQ(h.Players(), 1);
}

TEST(History, Csv) {
  THistory h(8);
  h.Reset(3);
  const std::vector<int32_t> cells{10, 20, 30}, pcs{1, 0, 3};
  h.Add(0, cells, pcs);
  h.Add(42, pcs, cells);
  EXPECT_EQ(kv::HistoryCsv(h, {"Ann", "Bob, \"the\" crawler"}),
            "round,Ann cells,Ann PCs,\"Bob, \"\"the\"\" crawler cells\",\"Bob, \"\"the\"\" crawler PCs\","
            "player 3 cells,player 3 PCs\n"
            "0,10,1,20,0,30,3\n"
            "42,1,10,0,20,3,30\n");
}

}  // namespace

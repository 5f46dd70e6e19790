// The bookkeeping of the breakpoint list: removing renumbers and keeps the
// hit note on the breakpoint that hit; turning a player breakpoint on binds
// it to whoever plays at its number when its own player is gone; adding one
// names its player.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "arena.h"
#include "breakpoints.h"
#include "opcells.h"

namespace {

using kv::TArena;
using kv::TBreakHit;
using kv::TBreakKind;
using kv::TBreakpoint;
using Reason = TBreakHit::TReason;
using kvtest::C;

TBreakpoint Write(int32_t address) { return {TBreakKind::Write, address, 0, true, {}}; }

// Sets up a match of the given players (each jumping on the spot).
void Play(TArena& arena, const std::vector<std::string>& names) {
  static const std::vector<int32_t> cells{C(kv::Op::JMP), 0};
  kv::TMatch match;
  for (const std::string& name : names) match.Players.push_back({name, cells, kv::ColorWhite, name + ".kvp"});
  ASSERT_TRUE(arena.SetUp(match).Ok);
}

std::vector<int32_t> Addresses(const TArena& arena) {
  std::vector<int32_t> addresses;
  for (const TBreakpoint& b : arena.Breakpoints()) addresses.push_back(b.Address);
  return addresses;
}

struct TRemoveCase {
  const char* Name;
  Reason HitReason;
  int HitIndex;  // the breakpoint that hit (of 10, 20, 30)
  size_t Remove;
  std::vector<int32_t> Left;
  Reason After;  // the hit note afterwards
  int Index;
};

void PrintTo(const TRemoveCase& c, std::ostream* os) { *os << c.Name; }

class RemoveBreakpoint : public testing::TestWithParam<TRemoveCase> {};

TEST_P(RemoveBreakpoint, RenumbersAndKeepsTheHitOnItsBreakpoint) {
  const TRemoveCase& c = GetParam();
  TArena arena;
  Play(arena, {"ann"});
  arena.SetBreakpoints({Write(10), Write(20), Write(30)});
  arena.LastBreak = TBreakHit{c.HitReason, c.HitIndex, 7};
  kv::RemoveBreakpoint(arena, c.Remove);
  EXPECT_EQ(Addresses(arena), c.Left);
  EXPECT_EQ(arena.LastBreak.Reason, c.After);
  EXPECT_EQ(arena.LastBreak.Index, c.Index);
  EXPECT_TRUE(arena.Watching());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoveBreakpoint,
    testing::Values(TRemoveCase{"TheOneThatHit", Reason::Breakpoint, 1, 1, {10, 30}, Reason::None, -1},
                    TRemoveCase{"OneBeforeIt", Reason::Breakpoint, 1, 0, {20, 30}, Reason::Breakpoint, 0},
                    TRemoveCase{"OneAfterIt", Reason::Breakpoint, 1, 2, {10, 20}, Reason::Breakpoint, 1},
                    TRemoveCase{"AStopAtARoundStays", Reason::Round, -1, 0, {20, 30}, Reason::Round, -1},
                    TRemoveCase{"PastTheEndChangesNothing", Reason::Breakpoint, 2, 3, {10, 20, 30}, Reason::Breakpoint, 2}),
    [](const testing::TestParamInfo<TRemoveCase>& info) { return std::string(info.param.Name); });

struct TEnableCase {
  const char* Name;
  TBreakpoint Breakpoint;  // set while ann, bob and cid play
  std::vector<std::string> Next;  // the players of the next match
  bool On;
  bool Rebound;
  bool Enabled;
  int Player;
  std::string PlayerName;
};

void PrintTo(const TEnableCase& c, std::ostream* os) { *os << c.Name; }

class EnableBreakpoint : public testing::TestWithParam<TEnableCase> {};

TEST_P(EnableBreakpoint, BindsAPlayerBreakpointToWhoeverPlaysThere) {
  const TEnableCase& c = GetParam();
  TArena arena;
  Play(arena, {"ann", "bob", "cid"});
  arena.SetBreakpoints({c.Breakpoint});
  Play(arena, c.Next);
  EXPECT_EQ(kv::EnableBreakpoint(arena, 0, c.On), c.Rebound);
  const TBreakpoint& b = arena.Breakpoints()[0];
  EXPECT_EQ(b.Enabled, c.Enabled);
  EXPECT_EQ(b.Player, c.Player);
  EXPECT_EQ(b.PlayerName, c.PlayerName);
  EXPECT_EQ(arena.Watching(), c.Enabled);
}

const TBreakpoint LastPcOfCid{TBreakKind::LastPc, 0, 2, true, {}};

INSTANTIATE_TEST_SUITE_P(
    Table, EnableBreakpoint,
    testing::Values(
        TEnableCase{"ItsPlayerStillPlays", LastPcOfCid, {"cid", "ann"}, true, false, true, 0, "cid"},
        TEnableCase{"OffStaysWithItsPlayer", LastPcOfCid, {"cid", "ann"}, false, false, false, 0, "cid"},
        // cid is gone: the breakpoint was turned off; on again, it watches
        // the player at its number under that player's name.
        TEnableCase{"GoneTakesWhoeverPlaysThere", LastPcOfCid, {"dan", "eve", "fay"}, true, true, true, 2, "fay"},
        TEnableCase{"GoneAndNobodyThereStaysOff", LastPcOfCid, {"dan"}, true, true, false, 2, "cid"},
        TEnableCase{"GoneAndTurnedOffIsNoRebinding", LastPcOfCid, {"dan"}, false, false, false, 2, "cid"},
        TEnableCase{"AnAddressIsJustTurnedOn", Write(5), {"dan"}, true, false, true, 0, ""}),
    [](const testing::TestParamInfo<TEnableCase>& info) { return std::string(info.param.Name); });

TEST(AddBreakpoint, APlayerBreakpointTakesItsPlayersName) {
  TArena arena;
  Play(arena, {"ann", "bob"});
  kv::AddBreakpoint(arena, Write(80003));
  kv::AddBreakpoint(arena, {TBreakKind::LastPc, 0, 1, true, {}});
  ASSERT_EQ(arena.Breakpoints().size(), 2u);
  EXPECT_EQ(arena.Breakpoints()[0].Address, 3);  // wrapped
  EXPECT_EQ(arena.Breakpoints()[1].PlayerName, "bob");
  EXPECT_TRUE(kv::PlaysInMatch(arena, arena.Breakpoints()[1]));
  Play(arena, {"cid"});
  EXPECT_FALSE(kv::PlaysInMatch(arena, arena.Breakpoints()[1]));
}

}  // namespace

// Stopping a match on purpose: breakpoints (a PC on an address before a
// round, a write to an address, a player's last PC lost), a stop round as
// Step and Run to Round use it, and the sentence that says how a match ended.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "arena.h"
#include "filesetup.h"
#include "opcells.h"
#include "outcome.h"

namespace {

using kv::TArena;
using kv::TBreakHit;
using kv::TBreakKind;
using kv::TBreakpoint;
using Reason = TBreakHit::TReason;
using kvtest::C;

// Three players: a crawler (DUB 0 3 at 100: before round r+1 its PC stands
// on 100 + 3r, and round r writes 100 + 3r .. 102 + 3r), a program that dies
// of its third illegal instruction in round 3 (at 1000), and one that jumps
// on the spot for ever (at 2000). The match never ends by itself.
std::unique_ptr<TArena> Match() {
  auto arena = std::make_unique<TArena>();
  arena->SetDefaults();
  arena->ResetMemory();
  arena->Options.Dub = true;
  arena->Options.Limit = 3;
  arena->PlayerCount = 3;
  const std::vector<std::pair<int32_t, std::vector<int32_t>>> programs = {
      {100, {C(kv::Op::DUB), 0, 3}}, {1000, {0}}, {2000, {C(kv::Op::JMP), 0}}};
  for (int k = 0; k < 3; ++k) {
    const auto& [start, cells] = programs[static_cast<size_t>(k)];
    for (size_t i = 0; i < cells.size(); ++i) arena->WriteCell(start + static_cast<int32_t>(i), cells[i], k);
    kv::TrPlayer& p = arena->Players[static_cast<size_t>(k)];
    p.Name = "P" + std::to_string(k);
    p.PCCount = 1;
    p.PC[1] = start;
  }
  arena->Rounds = 0;
  return arena;
}

struct TStopCase {
  const char* Name;
  std::vector<TBreakpoint> Breakpoints;
  std::optional<uint64_t> StopRound;
  uint64_t Rounds;  // rounds played when the match stopped
  Reason Why;
  int Index;
};

void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.Name; }

class StopRules : public testing::TestWithParam<TStopCase> {};

TEST_P(StopRules, StopsWhereTheRuleSays) {
  const TStopCase& c = GetParam();
  auto arena = Match();
  arena->SetBreakpoints(c.Breakpoints);
  arena->SetStopRound(c.StopRound);
  arena->Running = true;
  arena->Run();
  EXPECT_FALSE(arena->Running);
  EXPECT_EQ(arena->Rounds, c.Rounds);
  EXPECT_EQ(arena->LastBreak.Reason, c.Why);
  EXPECT_EQ(arena->LastBreak.Index, c.Index);
  EXPECT_EQ(arena->LastBreak.Rounds, c.Rounds);
}

TBreakpoint Pc(int32_t address, bool enabled = true) { return {TBreakKind::PcAt, address, 0, enabled}; }
TBreakpoint Write(int32_t address) { return {TBreakKind::Write, address, 0, true}; }
TBreakpoint LastPc(int player) { return {TBreakKind::LastPc, 0, player, true}; }

INSTANTIATE_TEST_SUITE_P(
    Debug, StopRules,
    testing::Values(
        TStopCase{"PcBeforeTheRoundItStandsOn", {Pc(109)}, {}, 3, Reason::Breakpoint, 0},
        TStopCase{"PcOnTheStartAddressStopsBeforeRoundOne", {Pc(100)}, {}, 0, Reason::Breakpoint, 0},
        TStopCase{"PcAddressIsWrapped", {Pc(80109)}, {}, 3, Reason::Breakpoint, 0},
        TStopCase{"PcJumpedOverNeverHits", {Pc(110)}, 10, 10, Reason::Round, -1},
        TStopCase{"DisabledNeverHits", {Pc(109, false)}, 6, 6, Reason::Round, -1},
        TStopCase{"WriteAfterTheRoundThatWrote", {Write(112)}, {}, 4, Reason::Breakpoint, 0},
        TStopCase{"WriteOfTheLastCellOfACopy", {Write(114)}, {}, 4, Reason::Breakpoint, 0},
        TStopCase{"ReadOnlyCellNeverHits", {Write(2000)}, 5, 5, Reason::Round, -1},
        TStopCase{"LastPcAfterTheRoundItDied", {LastPc(1)}, {}, 3, Reason::Breakpoint, 0},
        TStopCase{"LastPcOfASurvivorNeverHits", {LastPc(2)}, 6, 6, Reason::Round, -1},
        TStopCase{"LastPcOfNoPlayerNeverHits", {LastPc(7), LastPc(-1)}, 2, 2, Reason::Round, -1},
        TStopCase{"WriteStopsBeforeThePcThere", {Pc(112), Write(112)}, {}, 4, Reason::Breakpoint, 1},
        TStopCase{"LowestNumberOfTwoInOneRound", {Write(113), Write(112)}, {}, 4, Reason::Breakpoint, 0},
        TStopCase{"EarlierHitWins", {Write(130), LastPc(1)}, {}, 3, Reason::Breakpoint, 1},
        TStopCase{"StopRoundBeforeABreakpoint", {Write(130)}, 2, 2, Reason::Round, -1},
        TStopCase{"StopRoundAlreadyReached", {}, 0, 0, Reason::Round, -1}),
    [](const testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.Name); });

TEST(Debug, PlayAfterAPcHitRunsThatRound) {
  auto arena = Match();
  arena->SetBreakpoints({Pc(109), Pc(115)});
  arena->Running = true;
  arena->Run();
  ASSERT_EQ(arena->Rounds, 3u);
  arena->Running = true;
  arena->Run();
  EXPECT_EQ(arena->Rounds, 5u);
  EXPECT_EQ(arena->LastBreak.Index, 1);
}

// A new setup forgets the last hit and the PcAt report: the PC standing on
// the address at round 0 of the new match stops it again.
TEST(Debug, NewSetupForgetsTheLastHit) {
  TArena arena;
  arena.SetDefaults();
  const std::vector<int32_t> crawler = {C(kv::Op::DUB), 0, 3};
  const kv::TMatch match{{{"Crawler", crawler, 0xFF0000, "crawler.kvp"}}, 100, {.Dub = true}, {}};
  arena.SetBreakpoints({Pc(100)});
  for (int setup = 0; setup < 2; ++setup) {
    ASSERT_TRUE(arena.SetUp(match).Ok);
    EXPECT_EQ(arena.LastBreak.Reason, Reason::None);
    arena.SetStopRound(5);  // where a missed report would end
    arena.Running = true;
    arena.Run();
    EXPECT_EQ(arena.Rounds, 0u) << "setup " << setup;
    EXPECT_EQ(arena.LastBreak.Reason, Reason::Breakpoint);
  }
}

// Step, Play and Run to Round after one another, on the crawler and a loop
// of four rounds at 3000 (NOP NOP NOP JMP -3: before round r+1 its PC stands
// on 3000 + r mod 4). Actions: "s" Step, "p" Play, "rN" Run to Round N, "b"
// sets the breakpoints (before it there are none). The trace holds the rounds
// played after each run, with "#N" when breakpoint N (from 1) was reported.
struct TStepCase {
  const char* Name;
  std::vector<TBreakpoint> Breakpoints;
  const char* Actions;
  const char* Trace;
};

void PrintTo(const TStepCase& c, std::ostream* os) { *os << c.Name; }

class StepRules : public testing::TestWithParam<TStepCase> {};

TEST_P(StepRules, EveryRunStopsWhereTheRuleSays) {
  const TStepCase& c = GetParam();
  auto arena = Match();
  arena->PlayerCount = 4;
  const std::vector<int32_t> loop = {C(kv::Op::NOP), C(kv::Op::NOP), C(kv::Op::NOP), C(kv::Op::JMP), -3};
  for (size_t i = 0; i < loop.size(); ++i) arena->WriteCell(3000 + static_cast<int32_t>(i), loop[i], 3);
  arena->Players[3].PCCount = 1;
  arena->Players[3].PC[1] = 3000;

  std::string trace;
  std::istringstream actions(c.Actions);
  for (std::string action; actions >> action;) {
    if (action == "b") {
      arena->SetBreakpoints(c.Breakpoints);
      continue;
    }
    if (action == "s")
      arena->SetStopRound(arena->Rounds + 1);
    else if (action == "p")
      arena->SetStopRound(std::nullopt);
    else
      arena->SetStopRound(std::stoull(action.substr(1)));
    arena->Running = true;
    arena->Run();
    if (!trace.empty()) trace += ' ';
    trace += std::to_string(arena->Rounds);
    if (arena->LastBreak.Reason == Reason::Breakpoint) trace += "#" + std::to_string(arena->LastBreak.Index + 1);
  }
  EXPECT_EQ(trace, c.Trace);
}

INSTANTIATE_TEST_SUITE_P(
    Debug, StepRules,
    testing::Values(
        // Every Step runs one round; the one that brings the PC onto the
        // address reports the hit, and the next one runs that round.
        TStepCase{"StepOntoALoopingPc", {Pc(3003)}, "b s s s s s s s s s s s s", "1 2 3#1 4 5 6 7#1 8 9 10 11#1 12"},
        TStepCase{"StepOntoTheCrawlersPc", {Pc(106)}, "b s s s s s", "1 2#1 3 4 5"},
        TStepCase{"StepOntoTwoAddressesInARow", {Pc(3001), Pc(3002)}, "b s s s s s s", "1#1 2#2 3 4 5#1 6#2"},
        TStepCase{"StepWithTheBreakpointOff", {Pc(3003, false)}, "b s s s s", "1 2 3 4"},
        // A breakpoint set where a PC stands now was never reported: the
        // first run reports it before any round, the next one runs it.
        TStepCase{"SetWhereThePcStands", {Pc(3003)}, "s s s b s s s s s s", "1 2 3 3#1 4 5 6 7#1 8"},
        TStepCase{"OnTheStartAddress", {Pc(3000)}, "b s s s s s", "0#1 1 2 3 4#1"},
        // Play and Run to Round go on from a Step's or a Run to Round's hit.
        TStepCase{"PlayAfterAStepsHit", {Pc(3003)}, "b s s s p p", "1 2 3#1 7#1 11#1"},
        TStepCase{"RunToRoundEndingOnTheAddress", {Pc(3003)}, "b r3 p s", "3#1 7#1 8"},
        TStepCase{"RunToRoundPastTheAddress", {Pc(3003)}, "b r9 r9", "3#1 7#1"},
        TStepCase{"RunToRoundAfterAHit", {Pc(3003)}, "b p r5", "3#1 5"}),
    [](const testing::TestParamInfo<TStepCase>& info) { return std::string(info.param.Name); });

// Also when a breakpoint hits in the step's round: before it (a PC on 106
// before round 3) or after it (round 2 writes 106).
TEST(Debug, StepClearsItsStopRound) {
  for (const TBreakpoint& breakpoint : {Pc(106), Write(106)}) {
    auto arena = Match();
    arena->SetBreakpoints({breakpoint});
    for (int i = 0; i < 3; ++i) {
      arena->SetStopRound(arena->Rounds + 1);
      arena->Running = true;
      arena->Run();
      EXPECT_FALSE(arena->StopRound().has_value()) << "step " << i + 1;
      EXPECT_EQ(arena->LastBreak.Reason, i == 1 ? Reason::Breakpoint : Reason::Round) << "step " << i + 1;
    }
    EXPECT_EQ(arena->Rounds, 3u);
  }
}

TEST(Debug, MatchOverBeforeTheStopRound) {
  auto arena = Match();
  arena->Players[2].PCCount = 0;  // the crawler and the one that dies in round 3
  arena->SetStopRound(50);
  arena->Running = true;
  arena->Run();
  EXPECT_EQ(arena->Rounds, 3u);
  EXPECT_EQ(arena->LastBreak.Reason, Reason::None);
}

// Watching changes nothing in the match: with a breakpoint that never hits,
// memory, owners and PCs after 40 rounds equal those of the plain round.
TEST(Debug, WatchedRoundsPlayTheSameMatch) {
  auto plain = Match();
  auto watched = Match();
  watched->SetBreakpoints({Write(5000), Pc(5000), LastPc(2)});
  for (auto* a : {plain.get(), watched.get()}) {
    a->SetStopRound(40);
    a->Running = true;
    a->Run();
    ASSERT_EQ(a->Rounds, 40u);
  }
  EXPECT_TRUE(watched->Watching());
  EXPECT_EQ(plain->Cells, watched->Cells);
  EXPECT_EQ(plain->Owners, watched->Owners);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(plain->Players[static_cast<size_t>(k)].PCCount, watched->Players[static_cast<size_t>(k)].PCCount);
    EXPECT_EQ(plain->Players[static_cast<size_t>(k)].PC, watched->Players[static_cast<size_t>(k)].PC);
  }
  watched->SetBreakpoints({});
  EXPECT_FALSE(watched->Watching());
}

// A player breakpoint follows its player by name into the next match, and
// is turned off when that player is not in it.
struct TFollowCase {
  const char* Name;
  std::vector<std::string> Next;  // the players of the next match
  int Player;                     // where the breakpoint on "nomad" ends up
  bool Enabled;
};

void PrintTo(const TFollowCase& c, std::ostream* os) { *os << c.Name; }

class FollowPlayers : public testing::TestWithParam<TFollowCase> {};

TEST_P(FollowPlayers, ByName) {
  const TFollowCase& c = GetParam();
  TArena arena;
  arena.SetDefaults();
  const std::vector<int32_t> cells{C(kv::Op::JMP), 0};
  const auto setUp = [&](const std::vector<std::string>& names) {
    kv::TMatch match;
    for (const std::string& name : names) match.Players.push_back({name, cells, kv::ColorWhite, name + ".kvp"});
    ASSERT_TRUE(arena.SetUp(match).Ok);
  };
  setUp({"bomber", "scanner", "nomad"});
  arena.SetBreakpoints({TBreakpoint{TBreakKind::LastPc, 0, 2, true}, Write(7)});
  ASSERT_EQ(arena.Breakpoints()[0].PlayerName, "nomad");
  setUp(c.Next);
  const TBreakpoint& b = arena.Breakpoints()[0];
  EXPECT_EQ(b.Player, c.Player);
  EXPECT_EQ(b.Enabled, c.Enabled);
  EXPECT_EQ(b.PlayerName, "nomad");
  EXPECT_TRUE(arena.Breakpoints()[1].Enabled);  // address breakpoints stay as they are
}

// A setup that fails on a file keeps its new player table (the old match
// goes on under the new names): the breakpoints follow that table.
TEST(Debug, PlayerBreakpointsFollowTheTableOfAFailedSetup) {
  TArena arena;
  arena.SetDefaults();
  const std::vector<int32_t> cells{C(kv::Op::JMP), 0};
  ASSERT_TRUE(arena.SetUp({{{"bomber", cells}, {"nomad", cells}}}).Ok);
  arena.SetBreakpoints({LastPc(1)});
  ASSERT_FALSE(kv::SetUpMatch(arena, {{"nomad", "/nonexistent/nomad.kvp", kv::ColorWhite, ""}}).Ok);
  ASSERT_EQ(arena.Players[0].Name, "nomad");
  EXPECT_EQ(arena.Breakpoints()[0].Player, 0);
  EXPECT_TRUE(arena.Breakpoints()[0].Enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FollowPlayers,
    testing::Values(TFollowCase{"SamePlace", {"bomber", "scanner", "nomad"}, 2, true},
                    TFollowCase{"Moved", {"nomad", "bomber"}, 0, true},
                    TFollowCase{"TwiceKeepsItsPlace", {"nomad", "bomber", "nomad"}, 2, true},
                    TFollowCase{"TwiceElsewhereTakesTheFirst", {"bomber", "nomad", "scanner", "nomad"}, 1, true},
                    TFollowCase{"GoneWithFewerPlayers", {"bomber"}, 2, false},
                    TFollowCase{"GoneWithOthersInItsPlace", {"bomber", "scanner", "crawler"}, 2, false}),
    [](const testing::TestParamInfo<TFollowCase>& info) { return std::string(info.param.Name); });

// A break stops the match as Stop does: the stopped-state hook runs once.
TEST(Debug, BreakCallsTheStoppedStateHook) {
  auto arena = Match();
  int stopped = 0;
  arena->Hooks.Context = &stopped;
  arena->Hooks.SetStoppedState = [](void* c) { ++*static_cast<int*>(c); };
  arena->SetBreakpoints({Write(103)});
  arena->Running = true;
  arena->Run();
  EXPECT_EQ(arena->Rounds, 1u);
  EXPECT_EQ(stopped, 1);
}

// Breakpoints changed inside the message step take effect from the next
// round on, in both directions.
TEST(Debug, BreakpointsSetWhileRunning) {
  auto arena = Match();
  struct TStep {
    TArena* Arena;
    int Calls = 0;
  } step{arena.get()};
  arena->Hooks.Context = &step;
  arena->Hooks.ProcessMessages = [](void* c) {
    auto* s = static_cast<TStep*>(c);
    if (++s->Calls == 5) s->Arena->SetBreakpoints({Write(130)});
  };
  arena->Running = true;
  arena->Run();
  EXPECT_EQ(arena->Rounds, 10u);
  EXPECT_EQ(arena->LastBreak.Reason, Reason::Breakpoint);
}

// ---------------------------------------------------------------- outcome

struct TOutcomeCase {
  const char* Name;
  std::vector<int> LivePCs;  // per player
  uint64_t Rounds;
  const char* Text;
  std::optional<int> Player;
};

void PrintTo(const TOutcomeCase& c, std::ostream* os) { *os << c.Name; }

class OutcomeSentence : public testing::TestWithParam<TOutcomeCase> {};

TEST_P(OutcomeSentence, SaysHowTheMatchStands) {
  const TOutcomeCase& c = GetParam();
  TArena arena;
  const std::vector<std::string> names = {"crawler", "bomber", "scanner"};
  arena.PlayerCount = static_cast<int>(c.LivePCs.size());
  for (size_t k = 0; k < c.LivePCs.size(); ++k) {
    arena.Players[k].Name = names[k];
    arena.Players[k].PCCount = static_cast<uint8_t>(c.LivePCs[k]);
  }
  arena.Rounds = c.Rounds;
  const kv::TOutcome outcome = kv::Outcome(arena);
  EXPECT_EQ(outcome.Text, c.Text);
  EXPECT_EQ(outcome.Player, c.Player);
  if (outcome.Player) {
    EXPECT_EQ(outcome.Text.substr(outcome.NameStart, outcome.NameLength),
              names[static_cast<size_t>(*outcome.Player)]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Debug, OutcomeSentence,
    testing::Values(TOutcomeCase{"OneWinner", {0, 3, 0}, 13338, "Match over after 13338 rounds: bomber wins", 1},
                    TOutcomeCase{"NobodyLeft", {0, 0}, 200, "Match over after 200 rounds: nobody is left", {}},
                    TOutcomeCase{"OnePlayerDied", {0}, 12, "Match over after 12 rounds: crawler's last PC died", 0},
                    TOutcomeCase{"StoppedSeveralAlive", {2, 1, 5}, 500, "Stopped after 500 rounds: 3 players alive", {}},
                    TOutcomeCase{"StoppedOneOfThreeDead", {2, 0, 5}, 1, "Stopped after 1 round: 2 players alive", {}},
                    TOutcomeCase{"StoppedOnePlayerAlive", {4}, 0, "Stopped after 0 rounds: 1 player alive", {}},
                    TOutcomeCase{"NoPlayers", {}, 0, "No match is set up", {}}),
    [](const testing::TestParamInfo<TOutcomeCase>& info) { return std::string(info.param.Name); });

}  // namespace

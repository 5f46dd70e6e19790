// Going back in a match: generated matches of several players, with the
// options on and off, are run with a small history; going back to a round
// must give the state a plain run to that round gives, playing on from
// there must end as a run never turned back, the budget must hold, the last
// write of a cell must be the one a slow interpreter of the test's own logs,
// and reverse continue must visit the stops a forward run makes, latest
// first.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "arena.h"
#include "dump.h"
#include "imagebytes.h"
#include "match.h"
#include "opcells.h"
#include "opcodes.h"
#include "rewind.h"

namespace {

using kv::MemSize;
using kv::TArena;
using kv::TRewind;

struct TCase {
  const char* Name;
  int Players;
  bool Dub;
  bool Exe;
  uint8_t Limit;
  uint32_t Seed;
  uint64_t Rounds;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

// Small budgets and close snapshots, so that these short matches thin theirs.
constexpr size_t Budget = size_t{4} << 20;
constexpr uint64_t Every = 4000;

// Random programs of mostly legal instructions whose address operands reach
// the neighbours, placed 300 cells apart.
struct TGenerated {
  std::vector<std::vector<int32_t>> Programs;
  kv::TMatch Match;
};

std::unique_ptr<TGenerated> Generate(const TCase& c) {
  auto g = std::make_unique<TGenerated>();
  std::mt19937 random(c.Seed);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int k = 0; k < c.Players; ++k) {
    // A keeper when EXE is allowed (it starts the body, then the first PC
    // jumps on the spot) and a body that ends in a jump back to its start, so that the programs
    // live long enough to meet; jumps stay near, writes reach the neighbours.
    std::vector<int32_t> cells;
    if (c.Exe) cells = {kvtest::C(kv::Op::EXE), 4, kvtest::C(kv::Op::JMP), 0};
    const size_t body = cells.size();
    const int count = in(4, 12);
    for (int i = 0; i < count; ++i) {
      const int32_t op = in(0, 40) == 0 ? in(19, 30) : in(kv::FirstOpcode, kv::LastOpcode);
      const bool jump = op == kvtest::C(kv::Op::JMP) || op == kvtest::C(kv::Op::JMZ_ADR) ||
                        op == kvtest::C(kv::Op::JMN_ADR) || op == kvtest::C(kv::Op::EXE);
      cells.push_back(op);
      for (int j = 1; j < std::max(kv::OpLength(op), 1); ++j)
        cells.push_back(jump && j == (op == kvtest::C(kv::Op::JMZ_ADR) || op == kvtest::C(kv::Op::JMN_ADR) ? 2 : 1)
                            ? in(-12, 12)
                        : in(0, 3) == 0 ? in(-3, 3)
                                        : in(-250, 250));
    }
    cells.push_back(kvtest::C(kv::Op::JMP));
    cells.push_back(-static_cast<int32_t>(cells.size() - 1 - body));
    g->Programs.push_back(std::move(cells));
  }
  for (int k = 0; k < c.Players; ++k)
    g->Match.Players.push_back({"P" + std::to_string(k), g->Programs[static_cast<size_t>(k)],
                                0x203040u * static_cast<uint32_t>(k + 1) & 0xFFFFFFu, "", 0});
  for (int k = 0; k < c.Players; ++k) g->Match.Positions.push_back(1000 + 300 * k);
  g->Match.Options = {c.Dub, c.Exe, c.Limit};
  return g;
}

std::unique_ptr<TArena> Arena(const TGenerated& g, std::vector<uint32_t>* picture = nullptr) {
  auto arena = std::make_unique<TArena>();
  arena->SetDefaults();
  if (picture) {
    picture->assign(MemSize, 0);
    arena->AttachPicture(picture->data());
  }
  EXPECT_TRUE(arena->SetUp(g.Match).Ok);
  return arena;
}

// The state after `rounds` rounds of a run never turned back.
std::string DumpAt(const TGenerated& g, uint64_t rounds, std::vector<uint32_t>* picture = nullptr) {
  auto arena = Arena(g, picture);
  kv::RunMatch(*arena, rounds);
  return kv::DumpBytes(*arena);
}

// The oracle: a slow interpreter of the game's rules, written from the
// player's guide, that logs every write with who made it.
struct TWrite {
  uint64_t Round;
  int Player, Slot;
  int32_t Pc, Address;
  std::array<int32_t, 3> Instruction;
};

class TReference {
 public:
  explicit TReference(const TArena& arena) : options_(arena.Options) {
    cells_.assign(arena.Cells.begin(), arena.Cells.end());
    owners_.assign(arena.Owners.begin(), arena.Owners.end());
    for (int k = 0; k < arena.PlayerCount; ++k) {
      const kv::TrPlayer& p = arena.Players[static_cast<size_t>(k)];
      players_.push_back({std::vector<int32_t>(p.PC.begin() + 1, p.PC.begin() + 1 + p.PCCount),
                          std::vector<int32_t>(p.Illegal.begin() + 1, p.Illegal.begin() + 1 + p.PCCount)});
    }
  }

  bool Over() const {
    int alive = 0;
    for (const auto& p : players_) alive += !p.Pcs.empty();
    return players_.size() == 1 ? alive == 0 : alive < 2;
  }

  void Round() {
    ++round_;
    for (size_t k = 0; k < players_.size(); ++k) Turn(static_cast<int>(k));
  }

  std::vector<int32_t> Dump() const {
    std::vector<int32_t> out = cells_;
    out.insert(out.end(), owners_.begin(), owners_.end());
    out.push_back(static_cast<int32_t>(players_.size()));
    for (const auto& p : players_) {
      out.push_back(static_cast<int32_t>(p.Pcs.size()));
      for (size_t i = 0; i < p.Pcs.size(); ++i) {
        out.push_back(p.Pcs[i]);
        out.push_back(p.Illegal[i]);
      }
    }
    return out;
  }

  std::vector<TWrite> Writes;

 private:
  static int32_t W(int64_t a) { return static_cast<int32_t>(((a % MemSize) + MemSize) % MemSize); }
  static int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -79999, 79999)); }

  void Turn(int k) {
    auto& p = players_[static_cast<size_t>(k)];
    const size_t toRun = p.Pcs.size();
    size_t slot = 0;
    for (size_t n = 0; n < toRun; ++n) {
      const int32_t pc = p.Pcs[slot];
      const int32_t op = cells_[static_cast<size_t>(pc)];
      const int32_t a = cells_[static_cast<size_t>(W(pc + 1))];
      const int32_t b = cells_[static_cast<size_t>(W(pc + 2))];
      auto at = [&](int32_t offset) -> int32_t& { return cells_[static_cast<size_t>(W(int64_t{pc} + offset))]; };
      auto write = [&](int32_t address, int64_t value) {
        cells_[static_cast<size_t>(address)] = Clamp(value);
        owners_[static_cast<size_t>(address)] = k;
        Writes.push_back({round_, k, static_cast<int>(slot) + 1, pc, address, {op, a, b}});
      };
      const int32_t target = W(int64_t{pc} + b);
      int32_t next = W(pc + 3);
      bool legal = true;
      using kv::Op;
      switch (static_cast<Op>(op)) {
        case Op::NOP: next = W(pc + 1); break;
        case Op::CPY_ADR: write(target, at(a)); break;
        case Op::CPY_VAL: write(target, a); break;
        case Op::ADD_ADR: write(target, int64_t{at(a)} + at(b)); break;
        case Op::ADD_VAL: write(target, int64_t{at(b)} + a); break;
        case Op::SUB_ADR: write(target, int64_t{at(b)} - at(a)); break;
        case Op::SUB_VAL: write(target, int64_t{at(b)} - a); break;
        case Op::MUL_ADR: write(target, int64_t{at(a)} * at(b)); break;
        case Op::MUL_VAL: write(target, int64_t{at(b)} * a); break;
        case Op::DIV_ADR: legal = at(a) != 0; if (legal) write(target, at(b) / at(a)); break;
        case Op::DIV_VAL: legal = a != 0; if (legal) write(target, at(b) / a); break;
        case Op::MOD_ADR: legal = at(a) != 0; if (legal) write(target, at(b) % at(a)); break;
        case Op::MOD_VAL: legal = a != 0; if (legal) write(target, at(b) % a); break;
        case Op::JMP: next = W(int64_t{pc} + a); break;
        case Op::JMZ_ADR: if (at(a) == 0) next = target; break;
        case Op::JMN_ADR: if (at(a) != 0) next = target; break;
        case Op::EXE:
          if (options_.Exe && p.Pcs.size() < 100) {
            p.Pcs.push_back(W(int64_t{pc} + a));
            p.Illegal.push_back(0);
          }
          next = W(pc + 2);
          break;
        case Op::DUB:
          if (options_.Dub) {
            int32_t from = W(int64_t{pc} + a), to = target;
            for (int i = kv::OpLength(cells_[static_cast<size_t>(from)]); i > 0; --i) {
              write(to, cells_[static_cast<size_t>(from)]);
              from = W(from + 1);
              to = W(to + 1);
            }
          }
          break;
        default: legal = false;
      }
      if (legal) {
        p.Pcs[slot] = next;
        p.Illegal[slot] = 0;
        ++slot;
        continue;
      }
      const int32_t run = p.Illegal[slot] == INT32_MAX ? INT32_MAX : p.Illegal[slot] + 1;
      if (run == options_.Limit) {
        p.Pcs.erase(p.Pcs.begin() + static_cast<std::ptrdiff_t>(slot));
        p.Illegal.erase(p.Illegal.begin() + static_cast<std::ptrdiff_t>(slot));
      } else {
        p.Illegal[slot++] = run;
      }
    }
  }

  struct TPlayer {
    std::vector<int32_t> Pcs, Illegal;
  };
  kv::TMatchOptions options_;
  std::vector<int32_t> cells_, owners_;
  std::vector<TPlayer> players_;
  uint64_t round_ = 0;
};

class Rewind : public testing::TestWithParam<TCase> {};

TEST_P(Rewind, GoingBackGivesTheStateOfARunAndPlayingOnEndsTheSame) {
  const TCase& c = GetParam();
  const auto g = Generate(c);
  std::vector<uint32_t> picture;
  auto arena = Arena(*g, &picture);
  TRewind rewind(Budget, Every);
  rewind.Start(*arena);
  kv::RunMatch(*arena, c.Rounds);
  const uint64_t played = arena->Rounds;
  EXPECT_LE(rewind.BytesUsed(), rewind.Budget());
  const std::vector<uint64_t> kept = rewind.SnapshotRounds();
  ASSERT_GE(kept.size(), 3u) << "the match is too short to thin its history: " << played << " rounds, " << arena->InstructionsExecuted << " instructions";

  std::vector<uint64_t> targets = {played, 0, 1, played / 2, kept[1], kept[1] + 1, kept[kept.size() - 2] - 1};
  if (played > 0) targets.push_back(played - 1);
  std::mt19937 random(c.Seed);
  for (int i = 0; i < 4; ++i) targets.push_back(std::uniform_int_distribution<uint64_t>(0, played)(random));
  // A breakpoint on a busy cell must not stop a replay.
  arena->SetBreakpoints({{kv::TBreakKind::Write, 1000, 0, true, ""}, {kv::TBreakKind::PcAt, 1000, 0, true, ""}});
  for (const uint64_t r : targets) {
    ASSERT_TRUE(rewind.GoTo(*arena, r).Ok) << r;
    std::vector<uint32_t> fresh;
    EXPECT_EQ(kv::DumpBytes(*arena), DumpAt(*g, r, &fresh)) << "round " << r;
    EXPECT_EQ(picture, fresh) << "round " << r;
    EXPECT_EQ(arena->LastBreak.Reason, kv::TBreakHit::TReason::None);
    EXPECT_LE(rewind.BytesUsed(), rewind.Budget());
  }
  // Played on from a round gone back to, the match ends as one never turned back.
  arena->SetBreakpoints({});
  ASSERT_TRUE(rewind.GoTo(*arena, played / 3).Ok);
  kv::RunMatch(*arena, c.Rounds + 700);
  EXPECT_EQ(kv::DumpBytes(*arena), DumpAt(*g, c.Rounds + 700));
  EXPECT_LE(rewind.BytesUsed(), rewind.Budget());
  EXPECT_FALSE(rewind.GoTo(*arena, arena->Rounds + 1).Ok);
}

TEST_P(Rewind, LastWriteIsTheOneTheReferenceLogged) {
  const TCase& c = GetParam();
  const auto g = Generate(c);
  auto arena = Arena(*g);
  TReference reference(*arena);
  TRewind rewind(Budget, Every);
  rewind.Start(*arena);
  kv::RunMatch(*arena, c.Rounds);
  for (uint64_t r = 0; r < arena->Rounds; ++r) reference.Round();
  ASSERT_EQ(kvtest::CellsOfBytes(kv::DumpBytes(*arena)), reference.Dump()) << "the reference disagrees with the engine";
  ASSERT_FALSE(reference.Writes.empty());

  // Cells written often, once, late, never; asked at the end and half way.
  std::mt19937 random(c.Seed + 1);
  std::set<int32_t> addresses = {reference.Writes.front().Address, reference.Writes.back().Address, 79999, 40000};
  for (int i = 0; i < 6; ++i)
    addresses.insert(reference.Writes[std::uniform_int_distribution<size_t>(0, reference.Writes.size() - 1)(random)].Address);
  const uint64_t end = arena->Rounds;
  for (const uint64_t round : {end, end / 2, end / 5}) {
    ASSERT_TRUE(rewind.GoTo(*arena, round).Ok);
    for (const int32_t address : addresses) {
      const TWrite* expected = nullptr;
      for (const TWrite& w : reference.Writes)
        if (w.Address == address && w.Round <= round) expected = &w;
      const auto found = rewind.LastWrite(*arena, address);
      ASSERT_TRUE(found) << found.Error().Message;
      SCOPED_TRACE("address " + std::to_string(address) + " at round " + std::to_string(round));
      ASSERT_EQ(found->has_value(), expected != nullptr);
      if (!expected) {
        EXPECT_EQ(kv::LastWriteSentence(*arena, *found), "nobody wrote it since setup");
        continue;
      }
      const kv::TLastWrite& w = **found;
      EXPECT_EQ(w.Round, expected->Round);
      EXPECT_EQ(w.Player, expected->Player);
      EXPECT_EQ(w.Slot, expected->Slot);
      EXPECT_EQ(w.Pc, expected->Pc);
      EXPECT_EQ(w.Instruction, expected->Instruction);
    }
    EXPECT_EQ(arena->Rounds, round) << "asking changed the arena";
  }
}

TEST_P(Rewind, ReverseContinueVisitsTheStopsOfAForwardRunLatestFirst) {
  const TCase& c = GetParam();
  const auto g = Generate(c);
  // The breakpoints: a write to the cell written in the most rounds (as the
  // test's interpreter saw it), the address a PC stood on in the most
  // rounds, the last player's last PC.
  std::map<int32_t, std::set<uint64_t>> written, visited;
  {
    auto probe = Arena(*g);
    TReference reference(*probe);
    for (uint64_t r = 0; r < c.Rounds && !probe->MatchOver(); ++r) {
      for (int k = 0; k < probe->PlayerCount; ++k)
        for (int slot = 1; slot <= probe->Players[static_cast<size_t>(k)].PCCount; ++slot)
          visited[probe->Players[static_cast<size_t>(k)].PC[static_cast<size_t>(slot)]].insert(r);
      probe->RunRound();
      reference.Round();
    }
    for (const TWrite& w : reference.Writes) written[w.Address].insert(w.Round);
  }
  const auto most = [](const std::map<int32_t, std::set<uint64_t>>& rounds) {
    return std::max_element(rounds.begin(), rounds.end(),
                            [](const auto& x, const auto& y) { return x.second.size() < y.second.size(); })->first;
  };
  ASSERT_FALSE(written.empty());
  const std::vector<kv::TBreakpoint> breakpoints = {{kv::TBreakKind::Write, most(written), 0, true, ""},
                                                    {kv::TBreakKind::PcAt, most(visited), 0, true, ""},
                                                    {kv::TBreakKind::LastPc, 0, c.Players - 1, true, ""}};
  // The stops of a forward run: (round count, breakpoint, PcAt), in order.
  std::vector<kv::TEarlierStop> forward;
  {
    auto run = Arena(*g);
    run->SetBreakpoints(breakpoints);
    while (run->Rounds < c.Rounds && !run->MatchOver()) {
      run->SetStopRound(c.Rounds);
      run->Start();
      run->Run();
      if (run->LastBreak.Reason == kv::TBreakHit::TReason::Breakpoint)
        forward.push_back(kv::TEarlierStop{run->LastBreak.Rounds, run->LastBreak.Index,
                           breakpoints[static_cast<size_t>(run->LastBreak.Index)].Kind == kv::TBreakKind::PcAt});
    }
  }
  auto arena = Arena(*g);
  arena->SetBreakpoints(breakpoints);
  TRewind rewind(Budget, Every);
  rewind.Start(*arena);
  kv::RunMatch(*arena, c.Rounds);
  const uint64_t played = arena->Rounds;
  // Latest first, one stop a round count (the later of two at one count).
  std::vector<kv::TEarlierStop> expected;
  for (const kv::TEarlierStop& s : forward) {
    if (s.Rounds >= played) continue;
    if (!expected.empty() && expected.back().Rounds == s.Rounds) expected.pop_back();
    expected.push_back(s);
  }
  std::reverse(expected.begin(), expected.end());
  EXPECT_GE(expected.size(), 3u) << "too few stops to go back through";
  if (expected.size() > 6) expected.resize(6);
  for (const kv::TEarlierStop& s : expected) {
    const auto stop = rewind.ReverseContinue(*arena);
    ASSERT_TRUE(stop && stop->has_value());
    EXPECT_EQ((*stop)->Rounds, s.Rounds);
    EXPECT_EQ((*stop)->Index, s.Index);
    EXPECT_EQ(arena->Rounds, s.Rounds);
    EXPECT_EQ(arena->LastBreak.Index, s.Index);
  }
  if (expected.empty()) {
    const auto stop = rewind.ReverseContinue(*arena);
    ASSERT_TRUE(stop);
    EXPECT_FALSE(stop->has_value());
    EXPECT_EQ(arena->Rounds, played);
    return;
  }
  // Play from the last stop gone back to makes the forward run's next stop.
  const auto after = std::find_if(forward.begin(), forward.end(), [&](const kv::TEarlierStop& s) {
    return s.Rounds > expected.back().Rounds;
  });
  arena->SetStopRound(c.Rounds);
  arena->Start();
  arena->Run();
  if (after == forward.end()) {
    EXPECT_NE(arena->LastBreak.Reason, kv::TBreakHit::TReason::Breakpoint);
  } else {
    EXPECT_EQ(arena->LastBreak.Rounds, after->Rounds);
    EXPECT_EQ(arena->LastBreak.Index, after->Index);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, Rewind,
                         testing::Values(TCase{"TwoPlayersDefaults", 2, false, true, 10, 11, 3000},
                                         TCase{"ThreePlayersDub", 3, true, true, 10, 22, 3000},
                                         TCase{"FourPlayersDubNoExeNoLimit", 4, true, false, 0, 33, 3000},
                                         TCase{"FivePlayersLimit3", 5, true, true, 3, 44, 2500},
                                         TCase{"OnePlayer", 1, false, true, 10, 56, 10000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A match of one PC jumping on the spot runs one instruction a round, so
// that the snapshots' rounds show how they were thinned.
TEST(RewindBudget, HoldsAndKeepsRecentRoundsDense) {
  std::vector<int32_t> loop = {kvtest::C(kv::Op::JMP), 0};
  kv::TMatch match;
  match.Players.push_back({"Loop", loop, kv::ColorWhite, "", 0});
  TArena arena;
  arena.SetDefaults();
  ASSERT_TRUE(arena.SetUp(match).Ok);
  TRewind probe(SIZE_MAX, 1);
  probe.Start(arena);
  const size_t one = probe.BytesUsed();
  probe.Stop();

  TRewind rewind(12 * one, 1000);
  rewind.Start(arena);
  kv::RunMatch(arena, 200000);
  EXPECT_LE(rewind.BytesUsed(), rewind.Budget());
  const std::vector<uint64_t> rounds = rewind.SnapshotRounds();
  ASSERT_EQ(rounds.size(), 12u);
  EXPECT_EQ(rounds.front(), 0u);
  EXPECT_EQ(rounds.back(), 200000u);
  // The gaps shrink towards the latest round.
  const uint64_t oldest = rounds[1] - rounds[0], newest = rounds.back() - rounds[rounds.size() - 2];
  EXPECT_LT(newest * 4, oldest);

  // A new setup ends the history: going back is refused and changes nothing.
  ASSERT_TRUE(arena.SetUp(match).Ok);
  kv::RunMatch(arena, 10);
  const auto back = rewind.GoTo(arena, 5);
  EXPECT_FALSE(back.Ok);
  EXPECT_EQ(arena.Rounds, 10u);
  EXPECT_FALSE(rewind.LastWrite(arena, 0));
}

}  // namespace

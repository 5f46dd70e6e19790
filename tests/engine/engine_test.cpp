// The arena's memory, the instruction set, the turn rules and the run loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <memory>
#include <vector>

#include "arena.h"
#include "opcells.h"

namespace {

using kv::Op;
using kv::TArena;
using kvtest::C;

// An arena after a reset with `players` players, none of them with a PC yet.
std::unique_ptr<TArena> Fresh(int players = 2) {
  auto arena = std::make_unique<TArena>();
  // The order matters: SetDefaults puts PlayerCount back to 0, so the count is assigned after it.
  // It also leaves DUB off, EXE on and the limit at 10, which the tests below count on unless they
  // set an option themselves.
  arena->SetDefaults();
  // Until the first reset the owners are 0, which Owned would count as cells of player 0. The
  // reset turns them into NoOwner.
  arena->ResetMemory();
  arena->PlayerCount = players;
  // Gives the players distinct, nonzero colours (0x100000, 0x200000 and so on), so that a painted
  // pixel tells who wrote it and differs from a picture filled with 0.
  for (int k = 0; k < players; ++k)
    arena->Players[static_cast<size_t>(k)].Color = 0x100000u * static_cast<uint32_t>(k + 1);
  return arena;
}

// Writes cells from start on for player (default: the last record, which
// plays no part, so that a test can tell the cells a PC wrote).
void Put(TArena& arena, int32_t start, std::vector<int32_t> cells, int player = kv::MaxPlayers - 1) {
  // AddrAdd wraps each address, so a program may run over the end of memory: twelve cells from
  // 79990 on fill 79990 to 79999 and then 0 and 1.
  for (size_t i = 0; i < cells.size(); ++i)
    arena.WriteCell(kv::AddrAdd(start, static_cast<int32_t>(i)), cells[i], player);
}

// Puts a player's PCs into slots 1 to n, since slot 0 is not used, and replaces whatever PCs the
// player had. An empty list leaves the player dead. There may be at most MaxPCs entries.
void SetPCs(TArena& arena, int player, std::vector<int32_t> pcs) {
  kv::TrPlayer& p = arena.Players[static_cast<size_t>(player)];
  p.PCCount = static_cast<uint8_t>(pcs.size());
  for (size_t i = 0; i < pcs.size(); ++i) {
    p.PC[i + 1] = pcs[i];
    // The counters are cleared too, so a test that wants another starting value has to set it
    // after this call.
    p.Illegal[i + 1] = 0;
  }
}

// Counts by scanning the owner table itself and so does not depend on CountCells or the Cells
// field of the players.
int Owned(const TArena& arena, int player) {
  int n = 0;
  for (int32_t owner : arena.Owners) n += owner == player;
  return n;
}

// ---------------------------------------------------------------- memory

TEST(Memory, WrapAndClamp) {
  EXPECT_EQ(kv::Wrap(-1), 79999);
  EXPECT_EQ(kv::Wrap(80000), 0);
  EXPECT_EQ(kv::Wrap(80001), 1);
  EXPECT_EQ(kv::Wrap(-79999), 1);
  EXPECT_EQ(kv::Wrap(80000 + 79999), 79999);
  // The extreme input must not overflow on its way. INT64_MIN % 80000 is -55808, and adding 80000
  // gives address 24192.
  EXPECT_EQ(kv::Wrap(INT64_MIN), kv::Wrap(INT64_MIN % 80000 + 80000));
  // The largest sum of two addresses, 159998, needs one subtraction of 80000 and gives 79998.
  EXPECT_EQ(kv::AddrAdd(79999, 79999), 79998);
  EXPECT_EQ(kv::Clamp(80000), 79999);
  EXPECT_EQ(kv::Clamp(-80000), -79999);
  EXPECT_EQ(kv::Clamp(79999), 79999);
  EXPECT_EQ(kv::Clamp(-79999), -79999);
  // Clamp takes a 64-bit value, so a product of two cells can be passed to it before it is cut
  // down to the range of a cell.
  EXPECT_EQ(kv::Clamp(INT64_MIN), -79999);
}

TEST(Memory, WriteCellClampsOwnsAndPaints) {
  auto arena = Fresh(4);
  std::vector<uint32_t> picture(kv::MemSize, 0);
  arena->Pixels = picture.data();
  // Cleared after the setup, so that the flag found set below comes from the three writes.
  arena->PictureChanged = false;

  arena->WriteCell(399, 123456, 1);
  arena->WriteCell(400, -123456, 1);
  arena->WriteCell(79999, 5, 1);
  EXPECT_EQ(arena->Cells[399], 79999);
  EXPECT_EQ(arena->Cells[400], -79999);
  EXPECT_TRUE(arena->PictureChanged);
  // Row-major: row 0 column 399, row 1 column 0, row 199 column 399.
  EXPECT_EQ(picture[0 * 400 + 399], 0xFF000000u | arena->Players[1].Color);
  EXPECT_EQ(picture[1 * 400 + 0], 0xFF000000u | arena->Players[1].Color);
  EXPECT_EQ(picture[199 * 400 + 399], 0xFF000000u | arena->Players[1].Color);

  // The same value written again still changes owner and colour.
  arena->WriteCell(79999, 5, 3);
  // The cell already holds 5 here. A shortcut that skipped equal values would leave it with player
  // 1 and in player 1's colour.
  EXPECT_EQ(arena->Owners[79999], 3);
  EXPECT_EQ(picture[79999], 0xFF000000u | arena->Players[3].Color);
}

TEST(Memory, ResetClearsCellsOwnersAndPicture) {
  auto arena = std::make_unique<TArena>();
  EXPECT_EQ(arena->Owners[0], 0);  // owners are 0, not -1, until the first reset

  // Stands in for a window that owns its picture. The hook gets it back through Context as an
  // untyped pointer, so the object has to live as long as the hook is attached.
  struct Window {
    int clears = 0;
    std::vector<uint32_t> picture = std::vector<uint32_t>(kv::MemSize, 0x12345678u);
  } window;
  arena->Hooks.Context = &window;
  arena->Hooks.ClearPicture = [](void* context) {
    auto* w = static_cast<Window*>(context);
    ++w->clears;
    w->picture.assign(kv::MemSize, 0xFF000000u);
  };
  // The twelve cells cover both ends of memory (79990 to 79999, then 0 and 1), so a reset that
  // missed either edge would show in the loop below.
  Put(*arena, 79990, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 2);
  arena->ResetMemory();
  EXPECT_EQ(window.clears, 1);
  for (int32_t a = 0; a < kv::MemSize; ++a) {
    ASSERT_EQ(arena->Cells[static_cast<size_t>(a)], 0) << a;
    ASSERT_EQ(arena->Owners[static_cast<size_t>(a)], kv::NoOwner) << a;
  }

  // Without a hook an attached picture is blackened in place.
  arena->Hooks = {};
  // Starts without a single black pixel, so the count below proves that the reset wrote all of
  // them.
  std::vector<uint32_t> picture(kv::MemSize, 0xFFFFFFFFu);
  arena->Pixels = picture.data();
  arena->ResetMemory();
  EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xFF000000u), kv::MemSize);
}

TEST(Memory, CountCellsCountsEveryOwner) {
  auto arena = Fresh(3);
  // Wraps: the four cells are 79998, 79999, 0 and 1.
  Put(*arena, 79998, {1, 1, 1, 1}, 0);
  Put(*arena, 100, {1, 1}, 2);
  arena->WriteCell(500, 1, 7);  // left over from a larger earlier match
  // Record 7 lies beyond the three players. Its count is not put back to 0 but still goes up by
  // its one cell, so 4 becomes 5.
  arena->Players[7].Cells = 4;
  // A stale count of a player who owns nothing. It must come out as 0, which shows that the
  // records of the current players are cleared before counting.
  arena->Players[1].Cells = 99;
  arena->CountCells();
  EXPECT_EQ(arena->Players[0].Cells, 4);
  EXPECT_EQ(arena->Players[1].Cells, 0);
  EXPECT_EQ(arena->Players[2].Cells, 2);
  EXPECT_EQ(arena->Players[7].Cells, 5);  // not zeroed, but counted
}

TEST(Memory, DefaultsOfTheOptions) {
  auto arena = std::make_unique<TArena>();
  // Each value set here differs from its default, so that SetDefaults has something to change in
  // every field checked below.
  arena->PlayerCount = 5;
  arena->Options.Dub = true;
  arena->Options.Exe = false;
  arena->Options.Limit = 3;
  arena->SetDefaults();
  EXPECT_EQ(arena->PlayerCount, 0);
  EXPECT_FALSE(arena->Options.Dub);
  EXPECT_TRUE(arena->Options.Exe);
  EXPECT_EQ(arena->Options.Limit, 10);
  EXPECT_FALSE(arena->Running);
}

// ------------------------------------------------------ instruction set

// One instruction of player 0's single PC, whose Illegal counter starts at 3.
// Cells are given and expected as (offset from the PC, value); the expected
// cells must be exactly the ones the instruction wrote.
struct InstrCase {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> cells;
  int32_t next;  // new PC as an offset from the PC
  // Offsets must not repeat, because the number of entries is compared with the number of cells
  // player 0 owns afterwards. Left empty, it demands that nothing was written.
  std::vector<std::pair<int32_t, int32_t>> writes = {};
  int32_t pc = 1000;
  // On here although SetDefaults turns it off, so the DUB rows need not ask for it.
  bool dub = true;
  bool exe = true;
  // A legal instruction brings the counter from 3 to 0, an illegal one from 3 to 4.
  int32_t illegal = 0;   // counter afterwards
  int pcCount = 1;       // PCs afterwards
  // Looked at only when pcCount is 2.
  int32_t started = 0;   // offset of the PC started by EXE
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
void PrintTo(const InstrCase& c, std::ostream* os) { *os << c.name; }

class Instruction : public testing::TestWithParam<InstrCase> {};

TEST_P(Instruction, Executes) {
  const InstrCase& c = GetParam();
  auto arena = Fresh(2);
  arena->Options.Dub = c.dub;
  arena->Options.Exe = c.exe;
  // The cells are written for the last record, not for player 0. Whatever player 0 owns after the
  // round was therefore written by the instruction under test.
  for (auto [offset, value] : c.cells) arena->WriteCell(kv::AddrAdd(c.pc, offset), value, kv::MaxPlayers - 1);
  SetPCs(*arena, 0, {c.pc});
  // Has to follow SetPCs, which clears the counter. Starting at 3 tells a reset (0) from an
  // untouched counter (3) and from a counted illegal instruction (4), and stays below the limit of
  // 10.
  arena->Players[0].Illegal[1] = 3;

  arena->RunRound();

  const kv::TrPlayer& p = arena->Players[0];
  // Stops the case at once on a wrong count, since the slots read next would then not hold the
  // expected PCs.
  ASSERT_EQ(p.PCCount, c.pcCount);
  EXPECT_EQ(p.PC[1], kv::AddrAdd(c.pc, c.next));
  EXPECT_EQ(p.Illegal[1], c.illegal);
  if (c.pcCount == 2) {
    EXPECT_EQ(p.PC[2], kv::AddrAdd(c.pc, c.started));
    EXPECT_EQ(p.Illegal[2], 0);
  }
  for (auto [offset, value] : c.writes) {
    const auto a = static_cast<size_t>(kv::AddrAdd(c.pc, offset));
    EXPECT_EQ(arena->Cells[a], value) << "offset " << offset;
    EXPECT_EQ(arena->Owners[a], 0) << "offset " << offset;
  }
  // Together with the loop above this proves that no other cell was written. In DubOntoItself the
  // values do not change at all, and the new owner is the only trace of the three writes.
  EXPECT_EQ(Owned(*arena, 0), static_cast<int>(c.writes.size()));
  // Player 1 has no PC, and a PC started by EXE does not run in the same round. An illegal
  // instruction counts as executed too.
  EXPECT_EQ(arena->InstructionsExecuted, 1u);
}

const int32_t kJmp = C(Op::JMP), kNop = C(Op::NOP), kDub = C(Op::DUB);

// Cells a row does not list are 0, which is how DivAdrByZero gets its zero divisor at offset 5. In
// MulAdrExactProductClamped the product 79999 * 79999 is 6399840001, too big for 32 bits, so it
// must be computed in 64 bits before clamping. In DubOverlapCopiesUpwards the first copy puts the
// opcode from 1010 into 1011, the second reads it there and writes 1012, and so on, so the opcode
// fills all three cells. Row names become test names and must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Instruction,
    testing::Values(
        InstrCase{"Nop", {{0, kNop}}, 1},
        InstrCase{"CpyAdr", {{0, C(Op::CPY_ADR)}, {1, 5}, {2, -6}, {5, 42}}, 3, {{-6, 42}}},
        InstrCase{"CpyVal", {{0, C(Op::CPY_VAL)}, {1, -77}, {2, 4}}, 3, {{4, -77}}},
        InstrCase{"CpyValOntoItsOwnOperand", {{0, C(Op::CPY_VAL)}, {1, 9}, {2, 2}}, 3, {{2, 9}}},
        InstrCase{"AddAdrClampsHigh", {{0, C(Op::ADD_ADR)}, {1, 5}, {2, 6}, {5, 60000}, {6, 60000}}, 3, {{6, 79999}}},
        InstrCase{"AddVal", {{0, C(Op::ADD_VAL)}, {1, 10}, {2, 4}, {4, -3}}, 3, {{4, 7}}},
        InstrCase{"AddValClampsLow", {{0, C(Op::ADD_VAL)}, {1, -60000}, {2, 4}, {4, -60000}}, 3, {{4, -79999}}},
        InstrCase{"AddValClampsHigh", {{0, C(Op::ADD_VAL)}, {1, 60000}, {2, 4}, {4, 60000}}, 3, {{4, 79999}}},
        InstrCase{"SubAdrTakesBFirst", {{0, C(Op::SUB_ADR)}, {1, 5}, {2, 6}, {5, 3}, {6, 10}}, 3, {{6, 7}}},
        InstrCase{"SubValClampsLow", {{0, C(Op::SUB_VAL)}, {1, 60000}, {2, 4}, {4, -60000}}, 3, {{4, -79999}}},
        InstrCase{"MulAdrExactProductClamped", {{0, C(Op::MUL_ADR)}, {1, 5}, {2, 6}, {5, 79999}, {6, 79999}}, 3,
                  {{6, 79999}}},
        InstrCase{"MulAdrNegative", {{0, C(Op::MUL_ADR)}, {1, 5}, {2, 6}, {5, -79999}, {6, 79999}}, 3, {{6, -79999}}},
        InstrCase{"MulAdrSmall", {{0, C(Op::MUL_ADR)}, {1, 5}, {2, 6}, {5, -12}, {6, 11}}, 3, {{6, -132}}},
        InstrCase{"MulValClamps", {{0, C(Op::MUL_VAL)}, {1, 1000}, {2, 4}, {4, 1000}}, 3, {{4, 79999}}},
        InstrCase{"DivAdrTruncates", {{0, C(Op::DIV_ADR)}, {1, 5}, {2, 6}, {5, 2}, {6, -7}}, 3, {{6, -3}}},
        InstrCase{"DivValTruncates", {{0, C(Op::DIV_VAL)}, {1, 2}, {2, 4}, {4, -7}}, 3, {{4, -3}}},
        InstrCase{"ModAdrSignOfDividend", {{0, C(Op::MOD_ADR)}, {1, 5}, {2, 6}, {5, -2}, {6, 7}}, 3, {{6, 1}}},
        InstrCase{"ModValSignOfDividend", {{0, C(Op::MOD_VAL)}, {1, 2}, {2, 4}, {4, -7}}, 3, {{4, -1}}},
        // A zero divisor is an illegal instruction: nothing written, PC stays.
        InstrCase{.name = "DivAdrByZero",
                  .cells = {{0, C(Op::DIV_ADR)}, {1, 5}, {2, 6}, {6, 9}},
                  .next = 0,
                  .illegal = 4},
        InstrCase{.name = "DivValByZero",
                  .cells = {{0, C(Op::DIV_VAL)}, {1, 0}, {2, 4}, {4, 9}},
                  .next = 0,
                  .illegal = 4},
        InstrCase{.name = "ModAdrByZero",
                  .cells = {{0, C(Op::MOD_ADR)}, {1, 5}, {2, 6}, {6, 9}},
                  .next = 0,
                  .illegal = 4},
        InstrCase{.name = "ModValByZero",
                  .cells = {{0, C(Op::MOD_VAL)}, {1, 0}, {2, 4}, {4, 9}},
                  .next = 0,
                  .illegal = 4},
        InstrCase{"JmpBack", {{0, kJmp}, {1, -50}}, -50},
        InstrCase{"JmpZeroStays", {{0, kJmp}, {1, 0}}, 0},
        InstrCase{"JmzTaken", {{0, C(Op::JMZ_ADR)}, {1, 7}, {2, 40}, {7, 0}}, 40},
        InstrCase{"JmzNotTaken", {{0, C(Op::JMZ_ADR)}, {1, 7}, {2, 40}, {7, -1}}, 3},
        InstrCase{"JmnTaken", {{0, C(Op::JMN_ADR)}, {1, 7}, {2, 40}, {7, 5}}, 40},
        InstrCase{"JmnNotTaken", {{0, C(Op::JMN_ADR)}, {1, 7}, {2, 40}, {7, 0}}, 3},
        InstrCase{.name = "ExeStarts", .cells = {{0, C(Op::EXE)}, {1, -300}}, .next = 2, .pcCount = 2, .started = -300},
        InstrCase{.name = "ExeNotAllowed", .cells = {{0, C(Op::EXE)}, {1, -300}}, .next = 2, .exe = false},
        InstrCase{"DubOfJmpCopiesTwo", {{0, kDub}, {1, 10}, {2, 20}, {10, kJmp}, {11, 8}, {12, 9}}, 3,
                  {{20, kJmp}, {21, 8}}},
        InstrCase{"DubOfNopCopiesOne", {{0, kDub}, {1, 10}, {2, 20}, {10, kNop}, {11, 8}}, 3, {{20, kNop}}},
        InstrCase{"DubOfDubCopiesThree", {{0, kDub}, {1, 10}, {2, 20}, {10, kDub}, {11, 8}, {12, 9}, {13, 4}}, 3,
                  {{20, kDub}, {21, 8}, {22, 9}}},
        InstrCase{"DubOfZeroCopiesNothing", {{0, kDub}, {1, 10}, {2, 20}, {11, 8}}, 3},
        InstrCase{"DubOf25CopiesNothing", {{0, kDub}, {1, 10}, {2, 20}, {10, 25}, {11, 8}}, 3},
        InstrCase{.name = "DubNotAllowed", .cells = {{0, kDub}, {1, 10}, {2, 20}, {10, kJmp}, {11, 8}}, .next = 3,
                  .dub = false},
        // Overlap: each source cell is read just before its copy is written.
        InstrCase{"DubOverlapCopiesUpwards", {{0, kDub}, {1, 10}, {2, 11}, {10, C(Op::CPY_VAL)}, {11, 8}, {12, 9}}, 3,
                  {{11, C(Op::CPY_VAL)}, {12, C(Op::CPY_VAL)}, {13, C(Op::CPY_VAL)}}},
        InstrCase{"DubOntoItself", {{0, kDub}, {1, 0}, {2, 0}}, 3, {{0, kDub}, {1, 0}, {2, 0}}},
        InstrCase{.name = "IllegalZero", .cells = {{0, 0}}, .next = 0, .illegal = 4},
        InstrCase{.name = "IllegalNegative", .cells = {{0, -1}}, .next = 0, .illegal = 4},
        InstrCase{.name = "Illegal19", .cells = {{0, 19}}, .next = 0, .illegal = 4},
        InstrCase{.name = "Illegal79999", .cells = {{0, 79999}}, .next = 0, .illegal = 4},
        // Operands, targets and the next PC wrap at both ends of memory.
        InstrCase{.name = "OperandsWrap", .cells = {{0, C(Op::CPY_VAL)}, {1, 9}, {2, 5}}, .next = 3,
                  .writes = {{5, 9}}, .pc = 79999},
        InstrCase{.name = "TargetWrapsBackwards",
                  .cells = {{0, C(Op::CPY_ADR)}, {1, -2}, {2, -79990}, {-2, 31}},
                  .next = 3,
                  .writes = {{-79990, 31}}, .pc = 1},
        InstrCase{.name = "JmpWrapsForward", .cells = {{0, kJmp}, {1, 79999}}, .next = 79999, .pc = 79999},
        InstrCase{.name = "NopWraps", .cells = {{0, kNop}}, .next = 1, .pc = 79999},
        // PC + operand exactly 80000 is address 0, the first sum that wraps.
        InstrCase{.name = "TargetExactly80000", .cells = {{0, C(Op::CPY_VAL)}, {1, 9}, {2, 10}}, .next = 3,
                  .writes = {{10, 9}}, .pc = 79990},
        InstrCase{.name = "JmpToExactly80000", .cells = {{0, kJmp}, {1, 79999}}, .next = 79999, .pc = 1},
        InstrCase{.name = "DubWraps", .cells = {{0, kDub}, {1, -5}, {2, 1}, {-5, kDub}, {-4, 1}, {-3, 2}}, .next = 3,
                  .writes = {{1, kDub}, {2, 1}, {3, 2}}, .pc = 79998}),
    [](const testing::TestParamInfo<InstrCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ turn rules

TEST(Illegal, PCDiesAtTheLimit) {
  auto arena = Fresh(1);
  SetPCs(*arena, 0, {500});  // a cell holding 0
  // With the default limit of 10 the PC survives nine illegal instructions, standing still while
  // its counter follows the round number.
  for (int round = 1; round < 10; ++round) {
    arena->RunRound();
    ASSERT_EQ(arena->Players[0].PCCount, 1) << round;
    ASSERT_EQ(arena->Players[0].Illegal[1], round);
    ASSERT_EQ(arena->Players[0].PC[1], 500);
  }
  // The tenth illegal instruction brings the counter to the limit and removes the PC. It was the
  // only player's last one, so the match is over.
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].PCCount, 0);
  EXPECT_TRUE(arena->MatchOver());
}

TEST(Illegal, LegalInstructionWrittenInTimeIsExecuted) {
  auto arena = Fresh(2);
  SetPCs(*arena, 0, {500});
  // Five illegal instructions bring the counter to 5, halfway to the limit.
  for (int round = 0; round < 5; ++round) arena->RunRound();
  arena->WriteCell(500, C(Op::NOP), 1);  // the opponent's write
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].PC[1], 501);
  // One legal instruction clears the whole count; it does not just take one off.
  EXPECT_EQ(arena->Players[0].Illegal[1], 0);
}

TEST(Illegal, LimitZeroNeverKillsAndTheCounterSaturates) {
  auto arena = Fresh(1);
  // The limit is compared for equality with the raised counter, which is at least 1, so a limit of
  // 0 is never met.
  arena->Options.Limit = 0;
  SetPCs(*arena, 0, {500});
  // 300 rounds go past 255, so a counter held in one byte would fail here.
  for (int round = 0; round < 300; ++round) arena->RunRound();
  EXPECT_EQ(arena->Players[0].PCCount, 1);
  EXPECT_EQ(arena->Players[0].Illegal[1], 300);

  // One below the maximum: the first round reaches INT32_MAX, and the second must stay there
  // instead of overflowing.
  arena->Players[0].Illegal[1] = INT32_MAX - 1;
  arena->RunRound();
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].Illegal[1], INT32_MAX);
  EXPECT_EQ(arena->Players[0].PCCount, 1);

  // A limit the counter has passed is not met again.
  arena->Options.Limit = 255;
  // The counter is far above 255 by now. A test for "at least the limit" would kill the PC here,
  // while the test for equality does not.
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].PCCount, 1);
}

TEST(Turn, PCsAfterADyingOneStillRunAndMoveDown) {
  auto arena = Fresh(1);
  Put(*arena, 600, {kNop});
  Put(*arena, 700, {kNop});
  SetPCs(*arena, 0, {500, 600, 700});
  // One more illegal instruction makes ten, so the PC at 500 is removed in the middle of the turn.
  arena->Players[0].Illegal[1] = 9;  // dies this turn
  arena->RunRound();
  const kv::TrPlayer& p = arena->Players[0];
  // The PCs at 600 and 700 move down to slots 1 and 2 and both still run. Going on to the next
  // slot after the removal would skip the one at 600.
  ASSERT_EQ(p.PCCount, 2);
  EXPECT_EQ(p.PC[1], 601);
  EXPECT_EQ(p.PC[2], 701);
  EXPECT_EQ(arena->InstructionsExecuted, 3u);
}

TEST(Turn, CountersMoveWithTheirPCs) {
  auto arena = Fresh(1);
  SetPCs(*arena, 0, {500, 510, 520, 530});  // all on zero cells
  // Index 0 is the unused slot. The PC at 500 goes from 5 to 6, the one at 510 reaches 10 and
  // dies, the one at 520 goes from 2 to 3, and the one at 530 dies as well. Two PCs remain, and
  // each must have kept its own counter.
  arena->Players[0].Illegal = {0, 5, 9, 2, 9};
  arena->RunRound();
  const kv::TrPlayer& p = arena->Players[0];
  ASSERT_EQ(p.PCCount, 2);
  EXPECT_EQ(p.PC[1], 500);
  EXPECT_EQ(p.Illegal[1], 6);
  EXPECT_EQ(p.PC[2], 520);
  EXPECT_EQ(p.Illegal[2], 3);
}

TEST(Turn, StartedPCRunsFromTheNextRound) {
  auto arena = Fresh(1);
  Put(*arena, 500, {C(Op::EXE), 100});
  Put(*arena, 600, {kNop});
  SetPCs(*arena, 0, {500});
  arena->RunRound();
  ASSERT_EQ(arena->Players[0].PCCount, 2);
  // The number of PCs to run is fixed when the turn begins, so the new PC still stands on its
  // start address 500 + 100.
  EXPECT_EQ(arena->Players[0].PC[2], 600);  // not yet executed
  EXPECT_EQ(arena->InstructionsExecuted, 1u);
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].PC[2], 601);
}

TEST(Turn, HundredthPCAndNoMore) {
  auto arena = Fresh(1);
  Put(*arena, 500, {C(Op::EXE), 100});
  // One PC short of the maximum of 100, so the first EXE takes the last free slot. The others
  // stand on zero cells and just count up to 2 in the two rounds.
  std::vector<int32_t> pcs(99, 5000);  // zero cells: the limit is far away
  pcs[0] = 500;
  SetPCs(*arena, 0, pcs);
  arena->RunRound();
  ASSERT_EQ(arena->Players[0].PCCount, 100);
  EXPECT_EQ(arena->Players[0].PC[100], 600);
  EXPECT_EQ(arena->Players[0].PC[1], 502);

  // Back onto the EXE with all slots taken. The instruction remains legal and moves on by its two
  // cells, but starts nothing.
  arena->Players[0].PC[1] = 500;
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].PCCount, 100);
  EXPECT_EQ(arena->Players[0].PC[1], 502);
}

TEST(Turn, PlayersMoveInIndexOrder) {
  // Player 0 writes a NOP where player 1's PC stands; player 1 runs it in
  // the same round. Player 1's write comes too late for player 0.
  auto arena = Fresh(2);
  Put(*arena, 100, {C(Op::CPY_VAL), kNop, 400});  // writes 500
  Put(*arena, 1000, {C(Op::CPY_VAL), kNop, -800});  // writes 200
  SetPCs(*arena, 0, {100, 200});
  SetPCs(*arena, 1, {1000, 500});
  // Player 0 finds its second PC at 200 on a zero cell and counts one illegal instruction before
  // player 1 writes the NOP there.
  arena->RunRound();
  EXPECT_EQ(arena->Players[1].PC[2], 501);
  EXPECT_EQ(arena->Players[1].Illegal[2], 0);
  EXPECT_EQ(arena->Players[0].PC[2], 200);
  EXPECT_EQ(arena->Players[0].Illegal[2], 1);
}

TEST(Turn, CrawlerWithAndWithoutDub) {
  auto arena = Fresh(1);
  arena->Options.Dub = true;
  // Written for player 0 itself, so its three cells count from the start. Each DUB copies them to
  // the three cells behind, where the PC lands next, which gives 3 + 3 * round.
  Put(*arena, 79990, {kDub, 0, 3}, 0);
  SetPCs(*arena, 0, {79990});
  for (int round = 1; round <= 10; ++round) {
    arena->RunRound();
    ASSERT_EQ(Owned(*arena, 0), 3 + 3 * round);
  }
  // Ten steps of 3 from 79990 end at 80020, which is address 20.
  EXPECT_EQ(arena->Players[0].PC[1], kv::AddrAdd(79990, 30));

  arena = Fresh(1);
  Put(*arena, 100, {kDub, 0, 3}, 0);
  SetPCs(*arena, 0, {100});
  // With DUB off the instruction is still legal: the PC moves on by three cells but finds nothing
  // copied there.
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].PC[1], 103);
  // Nine illegal instructions on the empty cell at 103 leave the PC alive; the tenth, after the
  // check, kills it.
  for (int round = 1; round < 10; ++round) arena->RunRound();
  EXPECT_EQ(arena->Players[0].PCCount, 1);
  arena->RunRound();
  EXPECT_EQ(arena->Players[0].PCCount, 0);
}

TEST(Turn, RoundPaintsWrittenCellsOnly) {
  auto arena = Fresh(1);
  std::vector<uint32_t> picture(kv::MemSize, 0);
  arena->Pixels = picture.data();
  Put(*arena, 100, {C(Op::CPY_VAL), 1, 50, kJmp, -3});
  // Put has painted its own cells and set the flag, so both are cleared before the round under
  // test.
  picture.assign(kv::MemSize, 0);
  arena->PictureChanged = false;
  SetPCs(*arena, 0, {100});
  arena->RunRound();
  EXPECT_EQ(picture[150], 0xFF000000u | arena->Players[0].Color);
  // Exactly one pixel differs from 0: address 150, the target 100 + 50.
  EXPECT_EQ(std::count(picture.begin(), picture.end(), 0u), kv::MemSize - 1);
  EXPECT_TRUE(arena->PictureChanged);

  arena->PictureChanged = false;
  arena->RunRound();  // the JMP writes nothing
  EXPECT_FALSE(arena->PictureChanged);
}

// ------------------------------------------------------------- run loop

TEST(MatchOver, ByCountOfPlayersWithPCs) {
  // A table without players does not count as a finished match, although nobody has a PC.
  auto arena = Fresh(0);
  EXPECT_FALSE(arena->MatchOver());
  arena->PlayerCount = 1;
  SetPCs(*arena, 0, {});
  // A single player plays on until the last PC is gone. With several players the match is over as
  // soon as at most one of them still has a PC.
  EXPECT_TRUE(arena->MatchOver());
  SetPCs(*arena, 0, {1});
  EXPECT_FALSE(arena->MatchOver());
  arena->PlayerCount = 3;
  SetPCs(*arena, 1, {});
  SetPCs(*arena, 2, {});
  EXPECT_TRUE(arena->MatchOver());
  SetPCs(*arena, 2, {1});
  EXPECT_FALSE(arena->MatchOver());
}

// A window stand-in: counts message steps and stopped states and runs a
// test's action at a given message step.
struct FakeWindow {
  TArena* Arena = nullptr;
  int Steps = 0;
  int Stops = 0;
  std::function<void(FakeWindow&)> OnStep;

  // Stores the address of this object in the hooks, so it must neither move nor be destroyed while
  // the arena can still run.
  void Attach(TArena& arena) {
    Arena = &arena;
    arena.Hooks.Context = this;
    arena.Hooks.ProcessMessages = [](void* c) {
      auto* w = static_cast<FakeWindow*>(c);
      ++w->Steps;
      if (w->OnStep) w->OnStep(*w);
    };
    arena.Hooks.SetStoppedState = [](void* c) { ++static_cast<FakeWindow*>(c)->Stops; };
  }
};

TEST(Run, EndsBeforeTheRoundAfterALastPCDies) {
  auto arena = Fresh(2);
  Put(*arena, 100, {kJmp, 0});
  SetPCs(*arena, 0, {100});
  SetPCs(*arena, 1, {5000});  // dies in round 10
  FakeWindow window;
  window.Attach(*arena);
  arena->Running = true;
  arena->Run();
  EXPECT_FALSE(arena->Running);
  EXPECT_EQ(window.Stops, 1);
  // Each repetition handles messages before it looks whether the match is over. The eleventh step
  // is therefore taken, but its round is not played.
  EXPECT_EQ(window.Steps, 11);
  // Ten rounds of two PCs, the tenth including the illegal instruction that kills player 1's PC.
  EXPECT_EQ(arena->InstructionsExecuted, 20u);  // ten rounds, no eleventh
}

TEST(Run, StopRunsTheRestOfTheRepetition) {
  auto arena = Fresh(1);
  Put(*arena, 100, {kJmp, 0});  // runs for ever
  SetPCs(*arena, 0, {100});
  FakeWindow window;
  window.Attach(*arena);
  window.OnStep = [](FakeWindow& w) {
    if (w.Steps == 1000) w.Arena->Running = false;  // Stop
  };
  arena->Running = true;
  arena->Run();
  // Running is cleared in message step 1000, and the round belonging to that step is still played.
  EXPECT_EQ(arena->InstructionsExecuted, 1000u);
  EXPECT_EQ(window.Stops, 0);  // the Stop handler sets the stopped state itself

  // Play continues the same match.
  window.OnStep = [](FakeWindow& w) {
    // The step counter carries on from 1000, so this stops after two more rounds.
    if (w.Steps == 1002) w.Arena->Running = false;
  };
  arena->Running = true;
  arena->Run();
  EXPECT_EQ(arena->InstructionsExecuted, 1002u);
}

TEST(Run, PlayInsideTheMessageStep) {
  // Stop and Play handled in one message step: the inner Run goes on until
  // its own stop; the outer one then finishes its repetition and returns.
  auto arena = Fresh(1);
  Put(*arena, 100, {kJmp, 0});
  SetPCs(*arena, 0, {100});
  FakeWindow window;
  window.Attach(*arena);
  int depth = 0;
  window.OnStep = [&](FakeWindow& w) {
    // Two rounds have been played by now. The inner Run takes steps 4 to 6 and plays a round for
    // each, then the outer one plays the round of its own step 3: 2 + 3 + 1 = 6.
    if (w.Steps == 3) {
      w.Arena->Running = false;
      w.Arena->Running = true;
      ++depth;
      w.Arena->Run();
      --depth;
    } else if (w.Steps == 6) {
      w.Arena->Running = false;
    }
  };
  arena->Running = true;
  arena->Run();
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(window.Steps, 6);
  EXPECT_EQ(arena->InstructionsExecuted, 6u);  // rounds 3..5 inner, 6 outer
  EXPECT_FALSE(arena->Running);
}

TEST(Run, MatchEndedByTheInnerRunStopsTheOuterOne) {
  auto arena = Fresh(2);
  Put(*arena, 100, {kJmp, 0});
  SetPCs(*arena, 0, {100});
  SetPCs(*arena, 1, {5000});
  FakeWindow window;
  window.Attach(*arena);
  window.OnStep = [](FakeWindow& w) {
    // The outer loop is inside its second message step while the inner one plays rounds 2 to 10
    // and ends the match. Back in the outer loop an eleventh round must not follow.
    if (w.Steps == 2) {
      w.Arena->Running = true;
      w.Arena->Run();
    }
  };
  arena->Running = true;
  arena->Run();
  EXPECT_FALSE(arena->Running);
  EXPECT_EQ(arena->InstructionsExecuted, 20u);
  // Only a lower bound, because the test leaves open whether both loops report the stopped state.
  EXPECT_GE(window.Stops, 1);
}

TEST(Run, NewMatchInsideTheMessageStep) {
  // A New Game confirmed during a run: the table, memory and picture change
  // between two rounds and the same loop runs the new match.
  auto arena = Fresh(2);
  Put(*arena, 100, {kJmp, 0});
  SetPCs(*arena, 0, {100});
  SetPCs(*arena, 1, {100});
  std::vector<uint32_t> first(kv::MemSize), second(kv::MemSize);
  arena->Pixels = first.data();
  arena->Options.Dub = true;
  FakeWindow window;
  window.Attach(*arena);
  window.OnStep = [&](FakeWindow& w) {
    if (w.Steps != 5) return;
    TArena& a = *w.Arena;
    // The new picture is attached before the reset and the writes, so that they blacken and paint
    // this one and not the old one.
    a.Pixels = second.data();
    a.ResetMemory();
    a.PlayerCount = 1;
    Put(a, 300, {kDub, 0, 3}, 0);
    // No Run is started here: the loop that called this step simply goes on with the new table.
    SetPCs(a, 0, {300});
  };
  // The capture copies the earlier action before the assignment replaces it. Calling window.OnStep
  // from inside would make the new action call itself without end.
  window.OnStep = [&, step = window.OnStep](FakeWindow& w) {
    step(w);
    if (w.Steps == 9) w.Arena->Running = false;
  };
  arena->Running = true;
  arena->Run();
  EXPECT_EQ(arena->InstructionsExecuted, 8u + 5u);  // 4 rounds of 2 PCs, 5 of 1
  // Five rounds of the crawler, in steps 5 to 9, add 15 cells to the three it starts with.
  EXPECT_EQ(Owned(*arena, 0), 3 + 15);
  EXPECT_EQ(Owned(*arena, 1), 0);
  EXPECT_EQ(std::count(second.begin(), second.end(), 0xFF000000u | arena->Players[0].Color), 18);
}

TEST(Run, SingleJumpingPlayerNeverEnds) {
  auto arena = Fresh(1);
  // The opcode sits in the last cell and its operand wraps to address 0, so the jump reads across
  // the end of memory in every round.
  Put(*arena, 79999, {kJmp, 0});
  SetPCs(*arena, 0, {79999});
  for (int round = 0; round < 10000; ++round) arena->RunRound();
  EXPECT_FALSE(arena->MatchOver());
  EXPECT_EQ(arena->Players[0].PC[1], 79999);
}


// ------------------------------------------- against a plain reference

// The rules written as plainly as possible, one WriteCell and one Wrap at a
// time, to check the interpreter's fast round against.
void ReferenceRound(TArena& arena) {
  // Takes the address in 64 bits and wraps it on each read, so callers can pass any sum of PC and
  // operand.
  auto cell = [&](int64_t a) { return arena.Cells[static_cast<size_t>(kv::Wrap(a))]; };
  for (int k = 0; k < arena.PlayerCount; ++k) {
    kv::TrPlayer& p = arena.Players[static_cast<size_t>(k)];
    int slot = 1;
    // The count is taken before the turn, so PCs started by EXE wait for the next round. The slot
    // is kept separately because it must not move on when a PC is removed.
    for (int toRun = p.PCCount; toRun > 0; --toRun) {
      const int32_t pc = p.PC[static_cast<size_t>(slot)];
      // Opcode and operands are read before anything is written. An instruction that overwrites
      // its own operands, as in CpyValOntoItsOwnOperand, still works with the old ones.
      const int32_t op = cell(pc), a = cell(int64_t{pc} + 1), b = cell(int64_t{pc} + 2);
      // WriteCell clamps the value and sets the owner, so the cases below may pass unclamped
      // 64-bit results.
      auto put = [&](int64_t offset, int64_t value) { arena.WriteCell(kv::Wrap(pc + offset), value, k); };
      bool legal = true;
      // The default is the instruction that follows; the jumps replace it. For an illegal
      // instruction the value is not used.
      int64_t next = pc + kv::OpLength(op);
      switch (static_cast<Op>(op)) {
        case Op::NOP: break;
        case Op::CPY_ADR: put(b, cell(int64_t{pc} + a)); break;
        case Op::CPY_VAL: put(b, a); break;
        case Op::ADD_ADR: put(b, int64_t{cell(int64_t{pc} + a)} + cell(int64_t{pc} + b)); break;
        case Op::ADD_VAL: put(b, int64_t{cell(int64_t{pc} + b)} + a); break;
        case Op::SUB_ADR: put(b, int64_t{cell(int64_t{pc} + b)} - cell(int64_t{pc} + a)); break;
        case Op::SUB_VAL: put(b, int64_t{cell(int64_t{pc} + b)} - a); break;
        // Widened before multiplying, since the product of two cells can exceed 32 bits.
        case Op::MUL_ADR: put(b, int64_t{cell(int64_t{pc} + a)} * cell(int64_t{pc} + b)); break;
        case Op::MUL_VAL: put(b, int64_t{cell(int64_t{pc} + b)} * a); break;
        case Op::DIV_ADR:
          // The assignment inside the condition is intended: a zero divisor makes the instruction
          // illegal and also skips the division and the write.
          if ((legal = cell(int64_t{pc} + a) != 0)) put(b, cell(int64_t{pc} + b) / cell(int64_t{pc} + a));
          break;
        case Op::DIV_VAL:
          if ((legal = a != 0)) put(b, cell(int64_t{pc} + b) / a);
          break;
        case Op::MOD_ADR:
          if ((legal = cell(int64_t{pc} + a) != 0)) put(b, cell(int64_t{pc} + b) % cell(int64_t{pc} + a));
          break;
        case Op::MOD_VAL:
          if ((legal = a != 0)) put(b, cell(int64_t{pc} + b) % a);
          break;
        case Op::JMP: next = int64_t{pc} + a; break;
        case Op::JMZ_ADR:
          if (cell(int64_t{pc} + a) == 0) next = int64_t{pc} + b;
          break;
        case Op::JMN_ADR:
          if (cell(int64_t{pc} + a) != 0) next = int64_t{pc} + b;
          break;
        case Op::EXE:
          if (arena.Options.Exe && p.PCCount < kv::MaxPCs) {
            // The new PC goes behind all others, into the slot the raised count names. If an
            // earlier PC dies later in this turn, it moves down with the rest.
            ++p.PCCount;
            p.PC[p.PCCount] = kv::Wrap(int64_t{pc} + a);
            p.Illegal[p.PCCount] = 0;
          }
          break;
        case Op::DUB:
          if (arena.Options.Dub) {
            const int32_t source = kv::Wrap(int64_t{pc} + a);
            // The length is fixed before copying, so overwriting the source's opcode on the way
            // does not change how many cells follow. It is 0 for a cell that holds no opcode, and
            // then nothing is copied.
            const int n = kv::OpLength(arena.Cells[static_cast<size_t>(source)]);
            for (int i = 0; i < n; ++i) put(int64_t{b} + i, cell(int64_t{source} + i));
          }
          break;
        default: legal = false;
      }
      const auto s = static_cast<size_t>(slot);
      if (legal) {
        p.PC[s] = kv::Wrap(next);
        p.Illegal[s] = 0;
        ++slot;
      } else if (p.Illegal[s] + 1 == arena.Options.Limit) {
        // Closes the gap by moving each later PC down together with its counter. The slot number
        // stays, because the next PC to run now stands in it: if slot 2 of 4 dies, the former slot
        // 3 runs next as slot 2.
        for (int j = slot; j < p.PCCount; ++j) {
          p.PC[static_cast<size_t>(j)] = p.PC[static_cast<size_t>(j) + 1];
          p.Illegal[static_cast<size_t>(j)] = p.Illegal[static_cast<size_t>(j) + 1];
        }
        --p.PCCount;
      } else {
        // Needs no cap here: the counters start at 0 and a fight lasts only 200 rounds.
        ++p.Illegal[s];
        ++slot;
      }
    }
  }
}

// A dense random fight: many opcodes, small offsets so that PCs write into
// each other's instructions (and into the next PC's opcode cell), a low
// limit so that PCs die, DUB and EXE on.
TEST(Reference, RandomFightsMatchThePlainRules) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // The seed fixes the numbers of mt19937, but the standard leaves the algorithm of
    // uniform_int_distribution open. A failing seed may thus stand for a different fight under
    // another standard library.
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto fast = Fresh(15);
    // The seeds mix the options: DUB is off for 3, 6, 9 and 12, EXE for 4, 8 and 12, and the limit
    // runs from 0 to 4. With seeds 5 and 10 it is 0, so no PC dies there.
    fast->Options.Dub = seed % 3 != 0;
    fast->Options.Exe = seed % 4 != 0;
    fast->Options.Limit = static_cast<uint8_t>(seed % 5);
    const int32_t base = seed % 2 ? 79000 : 3000;  // odd seeds straddle the end of memory
    for (int i = 0; i < 2000; ++i) {
      const int kind = pick(0, 9);
      // Half of the cells get a number in the opcode range 1 to 18, three in ten a small offset,
      // one in ten a value from the full range, and one in ten a 0, which is illegal as an opcode
      // and a zero divisor as an operand.
      const int32_t value = kind < 5 ? pick(1, 18) : kind < 8 ? pick(-40, 40) : kind < 9 ? pick(-79999, 79999) : 0;
      fast->WriteCell(kv::AddrAdd(base, i), value, pick(0, 14));
    }
    for (int k = 0; k < 15; ++k) {
      std::vector<int32_t> pcs(static_cast<size_t>(pick(1, 100)));
      for (auto& pc : pcs) pc = kv::AddrAdd(base, pick(0, 1999));
      SetPCs(*fast, k, pcs);
    }
    // Copied only after memory, PCs and options are set, so both arenas start the fight equal.
    // From here on each is played by its own round function.
    auto plain = std::make_unique<TArena>(*fast);

    for (int round = 0; round < 200; ++round) {
      fast->RunRound();
      ReferenceRound(*plain);
      // Comparing after each round stops at the first difference, so the message names the round
      // in which the two went apart.
      ASSERT_EQ(fast->Cells, plain->Cells) << "seed " << seed << " round " << round;
      ASSERT_EQ(fast->Owners, plain->Owners) << "seed " << seed << " round " << round;
      for (int k = 0; k < 15; ++k) {
        const kv::TrPlayer &f = fast->Players[static_cast<size_t>(k)], &r = plain->Players[static_cast<size_t>(k)];
        ASSERT_EQ(f.PCCount, r.PCCount) << "seed " << seed << " round " << round << " player " << k;
        // Only the slots in use are compared. What a removed PC leaves behind above the count is
        // not part of the rules.
        for (int slot = 1; slot <= f.PCCount; ++slot) {
          ASSERT_EQ(f.PC[static_cast<size_t>(slot)], r.PC[static_cast<size_t>(slot)])
              << "seed " << seed << " round " << round;
          ASSERT_EQ(f.Illegal[static_cast<size_t>(slot)], r.Illegal[static_cast<size_t>(slot)]);
        }
      }
    }
  }
}

}  // namespace

// The interpreter: one round at a time, every live PC of every player runs
// one instruction.
//
// The round is the hot loop of the game, so it keeps what it touches in
// locals: the memory, the owner map and the picture as raw pointers, the
// turn's PC count in a register until the turn ends; the options are read
// only by the few instructions that depend on them. Nothing in a round calls
// out of the engine; hooks run only between rounds (in Run), so a round
// always sees one consistent state and may cache it. Painting is decided
// once per round by instantiating the round with or without a picture.
//
// Invariants the round relies on: every cell holds a clamped value
// (|v| <= 79999) and every live PC an address, so PC + operand lies within
// one memory length of 0..79999 and one correction wraps it (Near).
#include "arena.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "opcodes.h"

namespace kv {
namespace {

// Wraps a, known to lie in -MemSize .. 2 * MemSize - 1, without a division.
inline int32_t Near(int32_t a) {
  a += (a >> 31) & MemSize;
  return a >= MemSize ? a - MemSize : a;
}

// Wraps a, known to lie in 0 .. 2 * MemSize - 1 (an address plus a small step).
inline int32_t Up(int32_t a) { return a >= MemSize ? a - MemSize : a; }

inline int32_t Next(int32_t a) { return Up(a + 1); }

inline int32_t Fit(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, -CellMax), CellMax));
}

// Cells DUB copies for each value of the source cell, from the instruction table.
constexpr std::array<uint8_t, LastOpcode + 1> DubLengths = [] {
  std::array<uint8_t, LastOpcode + 1> lengths{};
  for (int32_t op = FirstOpcode; op <= LastOpcode; ++op)
    lengths[static_cast<size_t>(op)] = static_cast<uint8_t>(OpLength(op));
  return lengths;
}();

inline int DubLength(int32_t value) {
  return static_cast<uint32_t>(value) <= static_cast<uint32_t>(LastOpcode) ? DubLengths[static_cast<size_t>(value)] : 0;
}

constexpr int32_t Code(Op op) { return static_cast<int32_t>(op); }

// One player's turn: every PC live at its start runs once, in slot order; a
// PC started by EXE is appended behind them and first runs next round.
// Returns the live PC count after the turn. Single is the turn of a player
// with exactly one PC: no later PC to look ahead to, so it skips that work.
template <bool Paint, bool Single>
[[gnu::always_inline]] inline int Turn(TArena& arena, int k, int live, int32_t* const cells, int32_t* const owners,
                                       uint32_t* const pixels, bool& painted) {
  TrPlayer& player = arena.Players[static_cast<size_t>(k)];
  int32_t* const pcs = player.PC.data();
  int32_t* const illegal = player.Illegal.data();
  [[maybe_unused]] const uint32_t color = 0xFF000000u | player.Color;

  int toRun = Single ? 1 : live;
  int slot = 1;
  int32_t pc = pcs[1];
  int32_t op = cells[pc];
  for (;;) {
    int32_t a, b;
    if (pc < MemSize - 2) [[likely]] {
      a = cells[pc + 1];
      b = cells[pc + 2];
    } else {
      a = cells[Up(pc + 1)];
      b = cells[Up(pc + 2)];
    }
    int32_t next = Up(pc + 3);

    // The opcode of the PC that runs after this one is read now, before
    // this instruction is dispatched, so that its own dispatch need not
    // wait for two dependent loads; the writes below keep it current.
    // Neither a death (the slots move down) nor EXE (it appends behind
    // every PC still to run) changes which PC runs next.
    int32_t nextPc = -1;
    int32_t nextOp = 0;
    if (!Single && toRun > 1) {
      nextPc = pcs[slot + 1];
      nextOp = cells[nextPc];
    }

    // The cell write of the game: the caller passes a clamped value.
    auto write = [&](int32_t address, int32_t value) {
      cells[address] = value;
      owners[address] = k;
      if constexpr (!Single) nextOp = address == nextPc ? value : nextOp;
      if constexpr (Paint) {
        pixels[address] = color;
        painted = true;
      }
    };

    switch (op) {
      case Code(Op::NOP):
        next = Up(pc + 1);
        break;
      case Code(Op::CPY_ADR):
        write(Near(pc + b), cells[Near(pc + a)]);
        break;
      case Code(Op::CPY_VAL):
        write(Near(pc + b), a);
        break;
      case Code(Op::ADD_ADR): {
        const int32_t target = Near(pc + b);
        write(target, Fit(int64_t{cells[Near(pc + a)]} + cells[target]));
        break;
      }
      case Code(Op::ADD_VAL): {
        const int32_t target = Near(pc + b);
        write(target, Fit(int64_t{cells[target]} + a));
        break;
      }
      case Code(Op::SUB_ADR): {
        const int32_t target = Near(pc + b);
        write(target, Fit(int64_t{cells[target]} - cells[Near(pc + a)]));
        break;
      }
      case Code(Op::SUB_VAL): {
        const int32_t target = Near(pc + b);
        write(target, Fit(int64_t{cells[target]} - a));
        break;
      }
      case Code(Op::MUL_ADR): {
        const int32_t target = Near(pc + b);
        write(target, Fit(int64_t{cells[Near(pc + a)]} * cells[target]));
        break;
      }
      case Code(Op::MUL_VAL): {
        const int32_t target = Near(pc + b);
        write(target, Fit(int64_t{cells[target]} * a));
        break;
      }
      // A zero divisor makes the division an illegal instruction.
      case Code(Op::DIV_ADR): {
        const int32_t divisor = cells[Near(pc + a)];
        if (divisor == 0) goto illegal_instruction;
        const int32_t target = Near(pc + b);
        write(target, cells[target] / divisor);
        break;
      }
      case Code(Op::DIV_VAL): {
        if (a == 0) goto illegal_instruction;
        const int32_t target = Near(pc + b);
        write(target, cells[target] / a);
        break;
      }
      case Code(Op::MOD_ADR): {
        const int32_t divisor = cells[Near(pc + a)];
        if (divisor == 0) goto illegal_instruction;
        const int32_t target = Near(pc + b);
        write(target, cells[target] % divisor);
        break;
      }
      case Code(Op::MOD_VAL): {
        if (a == 0) goto illegal_instruction;
        const int32_t target = Near(pc + b);
        write(target, cells[target] % a);
        break;
      }
      case Code(Op::JMP):
        next = Near(pc + a);
        break;
      case Code(Op::JMZ_ADR):
        if (cells[Near(pc + a)] == 0) next = Near(pc + b);
        break;
      case Code(Op::JMN_ADR):
        if (cells[Near(pc + a)] != 0) next = Near(pc + b);
        break;
      case Code(Op::EXE):
        if (arena.ExeAllowed && live < MaxPCs) {
          ++live;
          pcs[live] = Near(pc + a);
          illegal[live] = 0;
        }
        next = Up(pc + 2);
        break;
      case Code(Op::DUB):
        if (arena.DubAllowed) {
          // Each source cell is read just before its copy is written, so
          // overlapping ranges copy cell by cell upwards.
          int32_t source = Near(pc + a);
          int32_t target = Near(pc + b);
          for (int i = DubLength(cells[source]); i > 0; --i) {
            write(target, cells[source]);
            source = Next(source);
            target = Next(target);
          }
        }
        break;
      default:
      illegal_instruction: {
        // The PC stays; it dies when its run of illegal instructions
        // reaches the limit (never for a limit of 0).
        const int32_t run = illegal[slot] == INT32_MAX ? INT32_MAX : illegal[slot] + 1;
        if (run == arena.IllegalLimit) {
          const size_t after = static_cast<size_t>(live - slot);
          std::memmove(&pcs[slot], &pcs[slot + 1], after * sizeof(int32_t));
          std::memmove(&illegal[slot], &illegal[slot + 1], after * sizeof(int32_t));
          --live;  // the next PC now stands in this slot
        } else {
          illegal[slot] = run;
          ++slot;
        }
        goto next_pc;
      }
    }
    pcs[slot] = next;
    illegal[slot] = 0;
    ++slot;
  next_pc:
    if (Single || --toRun == 0) break;
    pc = nextPc;
    op = nextOp;
  }
  return live;
}

// One round, kept inline so that Run's loop holds it without a call. The
// instructions are counted once per round: nothing reads the counter while
// a round runs.
template <bool Paint>
[[gnu::always_inline]] inline void RoundOf(TArena& arena) {
  int32_t* const cells = arena.Cells.data();
  int32_t* const owners = arena.Owners.data();
  uint32_t* const pixels = arena.Pixels;
  const int count = std::clamp(arena.PlayerCount, 0, MaxPlayers);
  bool painted = false;
  uint64_t executed = 0;

  for (int k = 0; k < count; ++k) {
    TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    const int live = std::min<int>(player.PCCount, MaxPCs);
    if (live == 0) continue;
    executed += static_cast<uint64_t>(live);
    const int after = live == 1 ? Turn<Paint, true>(arena, k, live, cells, owners, pixels, painted)
                                : Turn<Paint, false>(arena, k, live, cells, owners, pixels, painted);
    player.PCCount = static_cast<uint8_t>(after);
  }
  arena.InstructionsExecuted += executed;
  ++arena.Rounds;

  if constexpr (Paint) {
    if (painted) arena.PictureChanged = true;
  }
}

}  // namespace

// Beside Run, so that the loop can inline it.
bool TArena::MatchOver() const {
  const int count = std::clamp(PlayerCount, 0, MaxPlayers);
  int alive = 0;
  for (int i = 0; i < count; ++i)
    if (Players[static_cast<size_t>(i)].PCCount > 0 && ++alive == 2) return false;
  return count == 1 ? alive == 0 : count > 1;
}

void TArena::RunRound() {
  if (Pixels)
    RoundOf<true>(*this);
  else
    RoundOf<false>(*this);
}

namespace {

// Run's loop for one kind of round, with the round inline. Returns false,
// after running that round through RunRound, when the message step attached
// or removed the picture, so that Run switches to the other loop; true when
// the match is over or stopped.
template <bool Paint>
bool RunWhile(TArena& arena) {
  while (arena.Running) {
    if (arena.Hooks.ProcessMessages) arena.Hooks.ProcessMessages(arena.Hooks.Context);
    if (arena.MatchOver()) {
      arena.Running = false;
      if (arena.Hooks.SetStoppedState) arena.Hooks.SetStoppedState(arena.Hooks.Context);
      return true;
    }
    if ((arena.Pixels != nullptr) != Paint) [[unlikely]] {
      arena.RunRound();
      return false;
    }
    RoundOf<Paint>(arena);
  }
  return true;
}

}  // namespace

// Nothing is carried across the message step: a handler there may stop the
// match, set up a new one, reset the memory, swap the picture or call Run
// again, and the round after it reads whatever state it left.
void TArena::Run() {
  while (!(Pixels ? RunWhile<true>(*this) : RunWhile<false>(*this))) {
  }
}

}  // namespace kv

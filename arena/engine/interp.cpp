// The interpreter: one round at a time, every live PC of every player runs
// one instruction.
//
// The round is the hot loop of the game, so it keeps what it touches in
// locals: the memory, the owner map and the picture as raw pointers, the
// turn's PC count in a register until the turn ends; the options are read
// only by the few instructions that depend on them. Nothing in a round calls
// out of the engine; hooks run only between rounds (in Run), so a round
// always sees one consistent state and may cache it. Painting is decided
// once per round by instantiating the round with or without a picture, and
// so is watching for breakpoints: without any, the round is the plain one.
//
// Invariants the round relies on: every cell holds a clamped value
// (|v| <= 79999) and every live PC an address, so PC + operand lies within
// one memory length of 0..79999 and one correction wraps it (Near).
#include "arena.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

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
template <bool Paint, bool Single, bool Watch>
[[gnu::always_inline]] inline int Turn(TArena& arena, int k, int live, int32_t* const cells, int32_t* const owners,
                                       uint32_t* const pixels, bool& painted, const uint32_t* const watch,
                                       uint32_t& watchHit) {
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
      // The lowest breakpoint number written this round wins; the note
      // keeps the round's last write to a watched address.
      if constexpr (Watch) {
        if (watch) {
          const uint32_t w = watch[address];
          if (w != 0) {
            if (watchHit == 0 || w < watchHit) watchHit = w;
            arena.WatchedWrite = TLastWrite{address, arena.Rounds + 1, k, slot, pc, {op, a, b}};
          }
        }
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
        write(target, Clamp(int64_t{cells[Near(pc + a)]} + cells[target]));
        break;
      }
      case Code(Op::ADD_VAL): {
        const int32_t target = Near(pc + b);
        write(target, Clamp(int64_t{cells[target]} + a));
        break;
      }
      case Code(Op::SUB_ADR): {
        const int32_t target = Near(pc + b);
        write(target, Clamp(int64_t{cells[target]} - cells[Near(pc + a)]));
        break;
      }
      case Code(Op::SUB_VAL): {
        const int32_t target = Near(pc + b);
        write(target, Clamp(int64_t{cells[target]} - a));
        break;
      }
      case Code(Op::MUL_ADR): {
        const int32_t target = Near(pc + b);
        write(target, Clamp(int64_t{cells[Near(pc + a)]} * cells[target]));
        break;
      }
      case Code(Op::MUL_VAL): {
        const int32_t target = Near(pc + b);
        write(target, Clamp(int64_t{cells[target]} * a));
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
        if (arena.Options.Exe && live < MaxPCs) {
          ++live;
          pcs[live] = Near(pc + a);
          illegal[live] = 0;
        }
        next = Up(pc + 2);
        break;
      case Code(Op::DUB):
        if (arena.Options.Dub) {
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
        if (run == arena.Options.Limit) {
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
// Watch instantiates the round that notes writes to the addresses marked in
// watch (1 + a breakpoint's index, or 0) in watchHit; the plain round has no
// trace of it.
template <bool Paint, bool Watch>
[[gnu::always_inline]] inline void RoundOf(TArena& arena, const uint32_t* watch = nullptr,
                                           uint32_t* watchHit = nullptr) {
  uint32_t hit = 0;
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
    const int after = live == 1 ? Turn<Paint, true, Watch>(arena, k, live, cells, owners, pixels, painted, watch, hit)
                                : Turn<Paint, false, Watch>(arena, k, live, cells, owners, pixels, painted, watch, hit);
    player.PCCount = static_cast<uint8_t>(after);
  }
  arena.InstructionsExecuted += executed;
  ++arena.Rounds;

  if constexpr (Paint) {
    if (painted) arena.PictureChanged = true;
  }
  if constexpr (Watch) *watchHit = hit;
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
    RoundOf<true, false>(*this);
  else
    RoundOf<false, false>(*this);
  if (InstructionsExecuted >= SnapshotHook.Due) [[unlikely]]
    TakeSnapshot();
}

void TArena::TakeSnapshot() {
  if (SnapshotHook.Take)
    SnapshotHook.Take(SnapshotHook.Context, *this);
  else
    SnapshotHook.Due = UINT64_MAX;
}

void TArena::SetStopRound(std::optional<uint64_t> rounds) {
  stopRound_ = rounds;
  SetWatching();
}

void TArena::SetWatching() {
  watching_ = stopRound_.has_value() || !pcWatch_.empty() || watchLastPc_ || !writeWatch_.empty();
}

void TArena::Rewatch() {
  watchLastPc_ = false;
  writeWatch_.clear();
  pcWatch_.clear();
  // Marked from the last breakpoint to the first, so that an address holds
  // the lowest number of the breakpoints on it.
  for (size_t i = breakpoints_.size(); i-- > 0;) {
    const TBreakpoint& b = breakpoints_[i];
    if (!b.Enabled) continue;
    const uint32_t mark = static_cast<uint32_t>(i) + 1;
    switch (b.Kind) {
      case TBreakKind::PcAt:
        if (pcWatch_.empty()) pcWatch_.assign(MemSize, 0);
        pcWatch_[static_cast<size_t>(b.Address)] = mark;
        break;
      case TBreakKind::Write:
        if (writeWatch_.empty()) writeWatch_.assign(MemSize, 0);
        writeWatch_[static_cast<size_t>(b.Address)] = mark;
        break;
      case TBreakKind::LastPc:
        watchLastPc_ = true;
        break;
    }
  }
  SetWatching();
}

std::optional<int> TArena::PcHit() {
  if (pcWatch_.empty() || pcHitAt_ == Rounds) return std::nullopt;
  const int count = std::clamp(PlayerCount, 0, MaxPlayers);
  uint32_t best = 0;
  for (int k = 0; k < count; ++k) {
    const TrPlayer& player = Players[static_cast<size_t>(k)];
    const int live = std::min<int>(player.PCCount, MaxPCs);
    for (int slot = 1; slot <= live; ++slot) {
      const uint32_t w = pcWatch_[static_cast<size_t>(player.PC[static_cast<size_t>(slot)])];
      if (w != 0 && (best == 0 || w < best)) best = w;
    }
  }
  if (best == 0) return std::nullopt;
  return static_cast<int>(best) - 1;
}

template <bool Paint>
std::optional<int> TArena::WatchedRound() {
  std::array<uint8_t, MaxPlayers> before{};
  if (watchLastPc_)
    for (size_t k = 0; k < before.size(); ++k) before[k] = Players[k].PCCount;
  uint32_t written = 0;
  WatchedWrite.reset();
  RoundOf<Paint, true>(*this, writeWatch_.empty() ? nullptr : writeWatch_.data(), &written);
  std::optional<int> hit;
  if (written != 0) hit = static_cast<int>(written) - 1;
  if (watchLastPc_) {
    const int count = std::clamp(PlayerCount, 0, MaxPlayers);
    for (size_t i = 0; i < breakpoints_.size(); ++i) {
      const TBreakpoint& b = breakpoints_[i];
      if (!b.Enabled || b.Kind != TBreakKind::LastPc || b.Player < 0 || b.Player >= count) continue;
      const size_t k = static_cast<size_t>(b.Player);
      if (before[k] > 0 && Players[k].PCCount == 0 && (!hit || static_cast<int>(i) < *hit)) hit = static_cast<int>(i);
    }
  }
  return hit;
}

void TArena::StopAtBreak(TBreakHit::TReason reason, int index) {
  LastBreak = TBreakHit{reason, index, Rounds};
  Running = false;
  if (Hooks.SetStoppedState) Hooks.SetStoppedState(Hooks.Context);
}

// Run's loop for one kind of round, with the round inline. Returns false
// when the message step attached or removed the picture or changed what is
// watched, so that Run switches to the loop for it; true when the match is
// over or stopped.
template <bool Paint, bool Watch>
bool TArena::RunLoop() {
  while (Running) {
    if (Hooks.ProcessMessages) Hooks.ProcessMessages(Hooks.Context);
    if (MatchOver()) {
      Running = false;
      if (Hooks.SetStoppedState) Hooks.SetStoppedState(Hooks.Context);
      return true;
    }
    if ((Pixels != nullptr) != Paint || watching_ != Watch) [[unlikely]]
      return false;
    if constexpr (Watch) {
      // The PC test comes before the stop round's: a Step or Run to Round
      // that ends where a PC stands on a breakpoint's address reports the
      // hit now and marks it seen, so that the next Step or Play runs the
      // round instead of stopping at once to report it.
      const bool atStopRound = stopRound_ && Rounds >= *stopRound_;
      if (atStopRound) {
        stopRound_.reset();
        SetWatching();
      }
      if (const std::optional<int> before = PcHit()) {
        pcHitAt_ = Rounds;
        StopAtBreak(TBreakHit::TReason::Breakpoint, *before);
        return true;
      }
      if (atStopRound) {
        StopAtBreak(TBreakHit::TReason::Round, -1);
        return true;
      }
      const std::optional<int> after = WatchedRound<Paint>();
      if (InstructionsExecuted >= SnapshotHook.Due) [[unlikely]]
        TakeSnapshot();
      if (after) {
        // A hit in the round that reaches the stop round ends that run too.
        if (stopRound_ && Rounds >= *stopRound_) {
          stopRound_.reset();
          SetWatching();
        }
        StopAtBreak(TBreakHit::TReason::Breakpoint, *after);
        return true;
      }
    } else {
      RoundOf<Paint, false>(*this);
      if (InstructionsExecuted >= SnapshotHook.Due) [[unlikely]]
        TakeSnapshot();
    }
  }
  return true;
}

// Nothing is carried across the message step: a handler there may stop the
// match, set up a new one, reset the memory, swap the picture, change the
// breakpoints or call Run again, and the round after it reads whatever state
// it left.
void TArena::Run() {
  LastBreak = TBreakHit{};
  for (;;) {
    const bool done = Pixels ? (watching_ ? RunLoop<true, true>() : RunLoop<true, false>())
                             : (watching_ ? RunLoop<false, true>() : RunLoop<false, false>());
    if (done) return;
  }
}

}  // namespace kv

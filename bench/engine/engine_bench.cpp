// Speed of the interpreter without a window, in executed instructions per
// second of CPU time ("instr/s"):
//   Busy15x100     15 players with 100 PCs each running a legal loop of copies,
//                  arithmetic, jumps, DUB and EXE (both allowed), through Run.
//   Duel1PC        2 players with 1 PC each (EXE off): the smallest rounds,
//                  through Run.
//   RandomMemory   the whole memory a random legal program, 15 players with
//                  100 PCs each at random instruction starts, so the next
//                  opcode cannot be predicted; through RunRound. Writes slowly
//                  spoil the program, so it is restored (untimed) every few
//                  rounds.
//   Busy15x100Painted  Busy15x100 with a picture attached.
//   Busy15x100History, Duel1PCHistory  the same with a history of the match
//                  kept (default budget and spacing), to compare with them;
//                  "MB" is the memory its snapshots hold at the end.
//   BackFromRound1e6/N  Busy15x100 run to round 1,000,000 with a history
//                  (untimed), then going back N rounds from there, timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "arena.h"
#include "match.h"
#include "opcodes.h"
#include "rewind.h"

namespace {

using kv::Op;

constexpr int32_t C(Op op) { return static_cast<int32_t>(op); }

// Every PC of the program runs its loop for ever: ten instructions, seven
// cell writes, no illegal instruction. The first cell starts a second PC and
// the loop keeps starting PCs until the player has 100.
std::vector<int32_t> BusyProgram() {
  constexpr int32_t loop = 2, d0 = 33, d1 = 34, d2 = 35, d3 = 36, d4 = 37, zero = 38, spare = 39;
  return {
      C(Op::EXE), loop - 0,                       //  0
      C(Op::CPY_ADR), d0 - 2, d1 - 2,             //  2 loop:
      C(Op::ADD_VAL), 7, d2 - 5,                  //  5
      C(Op::SUB_ADR), d0 - 8, d2 - 8,             //  8
      C(Op::MUL_VAL), 3, d3 - 11,                 // 11
      C(Op::DIV_VAL), 2, d3 - 14,                 // 14
      C(Op::MOD_ADR), d4 - 17, d1 - 17,           // 17
      C(Op::DUB), loop - 20, spare - 20,          // 20
      C(Op::JMZ_ADR), zero - 23, 3,               // 23
      C(Op::EXE), loop - 26,                      // 26
      C(Op::JMN_ADR), d4 - 28, loop - 28,         // 28
      C(Op::JMP), loop - 31,                      // 31
      11, 0, 0, 5, 5, 0,                          // 33 d0 d1 d2 d3 d4 zero
      0, 0, 0,                                    // 39 spare
  };
}

void Load(kv::TArena& arena, int player, int32_t start, const std::vector<int32_t>& program) {
  for (size_t i = 0; i < program.size(); ++i)
    arena.WriteCell(kv::AddrAdd(start, static_cast<int32_t>(i)), program[i], player);
  kv::TrPlayer& p = arena.Players[static_cast<size_t>(player)];
  p.PCCount = 1;
  p.PC[1] = start;
  p.Illegal[1] = 0;
}

std::unique_ptr<kv::TArena> BusyArena(int players, bool exe) {
  auto arena = std::make_unique<kv::TArena>();
  arena->SetDefaults();
  arena->Options.Dub = true;
  arena->Options.Exe = exe;
  arena->ResetMemory();
  arena->PlayerCount = players;
  const auto program = BusyProgram();
  for (int k = 0; k < players; ++k) Load(*arena, k, k * (kv::MemSize / players), program);
  // Let every player grow to its full set of PCs before timing.
  for (int r = 0; r < 200; ++r) arena->RunRound();
  return arena;
}

// Run for a fixed number of rounds: the message step counts them down.
struct TRoundBudget {
  kv::TArena* Arena;
  int Left;
  static void Step(void* context) {
    auto* budget = static_cast<TRoundBudget*>(context);
    if (--budget->Left < 0) budget->Arena->Running = false;
  }
};

void RunRounds(kv::TArena& arena, int rounds) {
  TRoundBudget budget{&arena, rounds};
  arena.Hooks.Context = &budget;
  arena.Hooks.ProcessMessages = &TRoundBudget::Step;
  arena.Running = true;
  arena.Run();
}

void ReportRate(benchmark::State& state, const kv::TArena& arena, uint64_t before) {
  state.counters["instr/s"] =
      benchmark::Counter(static_cast<double>(arena.InstructionsExecuted - before), benchmark::Counter::kIsRate);
}

void BM_Busy15x100(benchmark::State& state) {
  auto arena = BusyArena(kv::MaxGamePlayers, true);
  const uint64_t before = arena->InstructionsExecuted;
  for (auto _ : state) RunRounds(*arena, 100);
  ReportRate(state, *arena, before);
}
BENCHMARK(BM_Busy15x100);

void BM_Busy15x100Painted(benchmark::State& state) {
  auto arena = BusyArena(kv::MaxGamePlayers, true);
  std::vector<uint32_t> picture(kv::MemSize);
  arena->Pixels = picture.data();
  const uint64_t before = arena->InstructionsExecuted;
  for (auto _ : state) RunRounds(*arena, 100);
  ReportRate(state, *arena, before);
}
BENCHMARK(BM_Busy15x100Painted);

// The same match watched for breakpoints that never hit (a write, a PC and
// a player's last PC): the price of the watching round.
void BM_Busy15x100Watched(benchmark::State& state) {
  auto arena = BusyArena(kv::MaxGamePlayers, true);
  arena->SetBreakpoints({{kv::TBreakKind::Write, kv::MemSize - 1, 0, true},
                         {kv::TBreakKind::PcAt, kv::MemSize - 2, 0, true},
                         {kv::TBreakKind::LastPc, 0, kv::MaxGamePlayers - 1, true}});
  const uint64_t before = arena->InstructionsExecuted;
  for (auto _ : state) RunRounds(*arena, 100);
  ReportRate(state, *arena, before);
}
BENCHMARK(BM_Busy15x100Watched);

void BM_Duel1PC(benchmark::State& state) {
  auto arena = BusyArena(2, false);
  const uint64_t before = arena->InstructionsExecuted;
  for (auto _ : state) RunRounds(*arena, 10000);
  ReportRate(state, *arena, before);
}
BENCHMARK(BM_Duel1PC);

void ReportHistory(benchmark::State& state, const kv::TRewind& rewind) {
  state.counters["MB"] = static_cast<double>(rewind.BytesUsed()) / (1 << 20);
  state.counters["snapshots"] = static_cast<double>(rewind.SnapshotRounds().size());
}

void BM_Busy15x100History(benchmark::State& state) {
  auto arena = BusyArena(kv::MaxGamePlayers, true);
  kv::TRewind rewind;
  rewind.Start(*arena);
  const uint64_t before = arena->InstructionsExecuted;
  for (auto _ : state) RunRounds(*arena, 100);
  ReportRate(state, *arena, before);
  ReportHistory(state, rewind);
}
BENCHMARK(BM_Busy15x100History);

void BM_Duel1PCHistory(benchmark::State& state) {
  auto arena = BusyArena(2, false);
  kv::TRewind rewind;
  rewind.Start(*arena);
  const uint64_t before = arena->InstructionsExecuted;
  for (auto _ : state) RunRounds(*arena, 10000);
  ReportRate(state, *arena, before);
  ReportHistory(state, rewind);
}
BENCHMARK(BM_Duel1PCHistory);

void BM_BackFromRound1e6(benchmark::State& state) {
  constexpr uint64_t far = 1000000;
  const auto back = static_cast<uint64_t>(state.range(0));
  auto arena = BusyArena(kv::MaxGamePlayers, true);
  kv::TRewind rewind;
  rewind.Start(*arena);
  kv::RunMatch(*arena, far);
  for (auto _ : state) {
    state.PauseTiming();
    if (!rewind.GoTo(*arena, far).Ok) state.SkipWithError("cannot go to round 1,000,000");
    state.ResumeTiming();
    if (!rewind.GoTo(*arena, far - back).Ok) state.SkipWithError("cannot go back");
  }
  ReportHistory(state, rewind);
}
BENCHMARK(BM_BackFromRound1e6)->Arg(1)->Arg(1000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(10);

// Fills the memory with random legal instructions. Jump targets are
// instruction starts; the cells an instruction writes are operand cells of
// other instructions, so the opcodes stay legal until the changed operands
// send the writes elsewhere.
std::unique_ptr<kv::TArena> RandomArena(std::vector<int32_t>& starts) {
  std::mt19937 random(12345);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
  auto offset = [](int32_t from, int32_t to) {
    const int32_t d = kv::Wrap(int64_t{to} - from);
    return d > kv::MemSize / 2 ? d - kv::MemSize : d;
  };

  std::vector<int32_t> cells;
  while (true) {
    const int32_t op = pick(kv::FirstOpcode, kv::LastOpcode);
    const int length = kv::OpLength(op);
    if (cells.size() + static_cast<size_t>(length) > kv::MemSize) break;
    starts.push_back(static_cast<int32_t>(cells.size()));
    cells.push_back(op);
    for (int i = 1; i < length; ++i) cells.push_back(0);
  }
  while (cells.size() < kv::MemSize) {  // fill the tail with NOPs
    starts.push_back(static_cast<int32_t>(cells.size()));
    cells.push_back(C(Op::NOP));
  }
  std::vector<int32_t> operandCells;
  for (int32_t s : starts)
    for (int i = 1; i < kv::OpLength(cells[static_cast<size_t>(s)]); ++i) operandCells.push_back(s + i);
  auto anyStart = [&] { return starts[static_cast<size_t>(pick(0, static_cast<int32_t>(starts.size()) - 1))]; };
  auto anyOperand = [&] {
    return operandCells[static_cast<size_t>(pick(0, static_cast<int32_t>(operandCells.size()) - 1))];
  };

  for (int32_t s : starts) {
    const auto op = static_cast<Op>(cells[static_cast<size_t>(s)]);
    auto operand = [&](int i) -> int32_t& { return cells[static_cast<size_t>(s + i)]; };
    switch (op) {
      case Op::NOP: break;
      case Op::JMP:
      case Op::EXE: operand(1) = offset(s, anyStart()); break;
      case Op::JMZ_ADR:
      case Op::JMN_ADR:
        operand(1) = offset(s, anyOperand());
        operand(2) = offset(s, anyStart());
        break;
      case Op::DUB:
        operand(1) = offset(s, anyStart());
        operand(2) = offset(s, anyOperand());
        break;
      case Op::CPY_VAL:
      case Op::ADD_VAL:
      case Op::SUB_VAL:
      case Op::MUL_VAL:
      case Op::DIV_VAL:
      case Op::MOD_VAL:
        operand(1) = pick(1, 1000);
        operand(2) = offset(s, anyOperand());
        break;
      default:  // the ADR forms
        operand(1) = offset(s, anyOperand());
        operand(2) = offset(s, anyOperand());
        break;
    }
  }

  auto arena = std::make_unique<kv::TArena>();
  arena->SetDefaults();
  arena->Options.Dub = true;
  arena->ResetMemory();
  arena->PlayerCount = kv::MaxGamePlayers;
  for (int32_t i = 0; i < kv::MemSize; ++i) arena->WriteCell(i, cells[static_cast<size_t>(i)], i % kv::MaxGamePlayers);
  for (int k = 0; k < kv::MaxGamePlayers; ++k) {
    kv::TrPlayer& p = arena->Players[static_cast<size_t>(k)];
    p.PCCount = kv::MaxPCs;
    for (int slot = 1; slot <= kv::MaxPCs; ++slot) {
      p.PC[static_cast<size_t>(slot)] = anyStart();
      p.Illegal[static_cast<size_t>(slot)] = 0;
    }
  }
  return arena;
}

void BM_RandomMemory(benchmark::State& state) {
  std::vector<int32_t> starts;
  const auto fresh = RandomArena(starts);
  auto arena = std::make_unique<kv::TArena>(*fresh);
  uint64_t executed = 0;
  int rounds = 0;
  for (auto _ : state) {
    if (++rounds == 20) {
      state.PauseTiming();
      executed += arena->InstructionsExecuted;
      *arena = *fresh;
      executed -= arena->InstructionsExecuted;
      rounds = 0;
      state.ResumeTiming();
    }
    arena->RunRound();
  }
  executed += arena->InstructionsExecuted;
  state.counters["instr/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RandomMemory);

}  // namespace

BENCHMARK_MAIN();

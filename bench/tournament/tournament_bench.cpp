// Speed of tournaments:
//   Tournament1Thread   a sample of the round robin of the nine examples (100
//                       matches per pairing, cap 80000, DUB on: every tenth
//                       match of the plan) on one thread, in executed
//                       instructions per CPU second ("instr/s")...
//   EngineOneByOne      ... and the same matches played one by one by the
//                       engine's runner in one arena: the yardstick.
//   TournamentThreads/N the same sample on N threads, in wall time.
//   ShortMatches        matches that end within 100 rounds (each example
//                       against a program that dies after the illegal limit,
//                       10 rounds), in matches per CPU second ("matches/s").
//   ResetMemory         the memory reset every setup does, for comparison.
// bench/tournament/run_bench.sh times the whole command-line tool: one
// thread, two threads, and two MPI processes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "arena.h"
#include "compiletext.h"
#include "match.h"
#include "tournament.h"

namespace {

const char* const ExampleNames[] = {"bomber",     "crawler", "guardian", "nomad",  "replicator",
                                    "scanner",    "spawner", "squares",  "tables"};

std::vector<kv::TTourProgram> Examples() {
  std::vector<kv::TTourProgram> programs;
  for (const char* name : ExampleNames) {
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/examples/" + name + ".kvs", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    programs.push_back({name, kv::CompileText(text, kv::TDiagnose::No).Cells});
  }
  return programs;
}

kv::TTournament RoundRobin() {
  kv::TTournament t;
  t.Programs = Examples();
  t.MatchesPerPairing = 100;
  t.MaxRounds = kv::DefaultMaxRounds;
  t.Options.Dub = true;
  t.Seed = 20261216;
  t.Threads = 1;
  return t;
}

// Every tenth match of the plan: all pairings, both orders, a tenth of the time.
std::vector<uint32_t> Sample(const kv::TPlan& plan) {
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; id < plan.size(); id += 10) ids.push_back(id);
  return ids;
}

// Plays the listed matches on the tournament's threads; the instructions
// they executed.
uint64_t PlaySample(const kv::TTournament& t, const kv::TPlan& plan, const std::vector<uint32_t>& ids) {
  kv::TResults results(plan);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> instructions{0};
  kv::TTourControl control;
  control.Finished = [&](const kv::TMatchRecord&, const kv::TMatchResult& result) { instructions += result.Instructions; };
  kv::RunMatchesFrom(
      t, plan,
      [&]() -> std::optional<uint32_t> {
        const size_t k = next++;
        return k < ids.size() ? std::optional<uint32_t>(ids[k]) : std::nullopt;
      },
      kv::WorkerThreads(t.Threads, ids.size()), results, control);
  return instructions;
}

void BM_Tournament1Thread(benchmark::State& state) {
  const kv::TTournament t = RoundRobin();
  const auto plan = kv::PlanTournament(t);
  const auto ids = Sample(plan);
  uint64_t instructions = 0;
  for (auto _ : state) instructions += PlaySample(t, plan, ids);
  state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["matches"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_Tournament1Thread)->Unit(benchmark::kMillisecond);

void BM_EngineOneByOne(benchmark::State& state) {
  const kv::TTournament t = RoundRobin();
  const auto plan = kv::PlanTournament(t);
  const auto ids = Sample(plan);
  auto arena = std::make_unique<kv::TArena>();
  arena->SetDefaults();
  const uint64_t before = arena->InstructionsExecuted;
  for (auto _ : state)
    for (uint32_t id : ids) benchmark::DoNotOptimize(kv::PlayMatch(*arena, kv::MatchOf(t, plan[id])));
  state.counters["instr/s"] =
      benchmark::Counter(static_cast<double>(arena->InstructionsExecuted - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineOneByOne)->Unit(benchmark::kMillisecond);

void BM_TournamentThreads(benchmark::State& state) {
  kv::TTournament t = RoundRobin();
  t.Threads = static_cast<unsigned>(state.range(0));
  const auto plan = kv::PlanTournament(t);
  const auto ids = Sample(plan);
  for (auto _ : state) benchmark::DoNotOptimize(PlaySample(t, plan, ids));
}
BENCHMARK(BM_TournamentThreads)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ShortMatches(benchmark::State& state) {
  kv::TTournament t;
  t.Programs = Examples();
  t.Benchmarks = {{"stall", {0}}};
  t.Mode = kv::TTourMode::Benchmark;
  t.MatchesPerPairing = 1000;
  t.Options.Dub = true;
  t.Threads = 1;
  const auto plan = kv::PlanTournament(t);
  uint64_t matches = 0, rounds = 0;
  for (auto _ : state) {
    kv::TResults results;
    kv::RunTournament(t, plan, results);
    matches += results.size();
    for (const kv::TMatchResult& r : results) rounds = std::max(rounds, r.Rounds);
  }
  state.counters["matches/s"] = benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kIsRate);
  state.counters["max rounds"] = static_cast<double>(rounds);
}
BENCHMARK(BM_ShortMatches)->Unit(benchmark::kMillisecond);

void BM_ResetMemory(benchmark::State& state) {
  auto arena = std::make_unique<kv::TArena>();
  for (auto _ : state) {
    arena->ResetMemory();
    benchmark::DoNotOptimize(arena->Cells.data());
  }
  state.counters["resets/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResetMemory);

}  // namespace

BENCHMARK_MAIN();

// Evaluations per second of the evolver, beside the tournament library on
// the same matches, and on one thread beside two.
//
// A run against the nine examples (DUB on) is stepped a few generations
// without early exit, so that every program plays all its matches; then
// the programs of the last generation are played again through
// kv::RunTournament, each with its own recorded seed, which are exactly
// the same matches. Printed: programs and matches per second of each, and
// their ratio; then one step of the same generation on -j 1 and -j 2.
//   build/bin/evolve_bench [GENERATIONS]   (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compiletext.h"
#include "evolve.h"
#include "readfile.h"
#include "tournament.h"

namespace {

using TClock = std::chrono::steady_clock;

std::vector<kv::TTourProgram> Examples() {
  std::vector<kv::TTourProgram> programs;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(KV_SOURCE_DIR "/examples"))
    if (entry.path().extension() == ".kvs") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const kv::TResult<std::string> file = kv::ReadFileBytes(path.string(), 1 << 20, kv::TOverLimit::Refuse);
    programs.push_back({path.stem().string(), kv::CompileText(file ? *file : std::string()).Cells});
  }
  return programs;
}

double Seconds(TClock::time_point since) { return std::chrono::duration<double>(TClock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int generations = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::vector<kv::TTourProgram> benchmarks = Examples();
  kv::TEvolveSettings s;
  s.Population = 24;
  s.Elite = 4;
  s.Matches = 10;
  s.Options.Dub = true;
  s.Seed = 20270103;
  s.EarlyExit = false;
  s.Threads = 1;
  kv::TEvolver e(s, benchmarks);
  for (int g = 0; g < generations; ++g) e.Step();

  // One more generation, timed, on one thread and on two (the same step).
  const std::string saved = e.SaveState();
  double stepSeconds[2] = {};
  uint64_t stepMatches = 0, stepPrograms = 0;
  for (unsigned threads : {1u, 2u}) {
    kv::TEvolver again(s, benchmarks);
    again.LoadState(saved);
    again.SetThreads(threads);
    const auto begin = TClock::now();
    again.Step();
    stepSeconds[threads - 1] = Seconds(begin);
    if (threads != 1) continue;
    stepMatches = again.History().back().Matches - e.History().back().Matches;
    stepPrograms = again.History().back().Evaluations - e.History().back().Evaluations;
    e.LoadState(again.SaveState());
  }

  // The same matches through the tournament library.
  const auto begin = TClock::now();
  uint64_t matches = 0, programs = 0;
  for (const kv::TIndividual& i : e.Population()) {
    if (i.Lineage.Generation != e.Generation()) continue;  // this generation's children only
    kv::TTournament t = kv::FitnessTournament(s, benchmarks, i);
    const kv::TPlan plan(t);
    kv::TResults results(plan);
    kv::RunTournament(t, plan, results);
    matches += plan.size();
    ++programs;
  }
  const double tourSeconds = Seconds(begin);
  std::printf("evolver, 1 thread:      %6llu programs, %7llu matches in %6.2f s: %7.2f programs/s, %8.1f matches/s\n",
              static_cast<unsigned long long>(stepPrograms), static_cast<unsigned long long>(stepMatches),
              stepSeconds[0], stepPrograms / stepSeconds[0], stepMatches / stepSeconds[0]);
  std::printf("tournament, 1 thread:   %6llu programs, %7llu matches in %6.2f s: %7.2f programs/s, %8.1f matches/s\n",
              static_cast<unsigned long long>(programs), static_cast<unsigned long long>(matches), tourSeconds,
              programs / tourSeconds, matches / tourSeconds);
  std::printf("evolver / tournament:   %.3f (matches per second)\n",
              (stepMatches / stepSeconds[0]) / (matches / tourSeconds));
  std::printf("evolver, 2 threads:     %6.2f s: %.2f x one thread\n", stepSeconds[1], stepSeconds[0] / stepSeconds[1]);
  return 0;
}

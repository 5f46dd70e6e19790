// Fitness: the tournament that gives it, a program played against the
// benchmark with early exit, a batch played on worker threads, and the
// room every program of a run needs.
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "evolveinternal.h"

namespace kv {

// Scores a program by playing it against the benchmark programs, going round the opponents so that
// a run cut short has met them evenly. FitnessTournament builds the one description of that
// contest, which CheckRoom tests for space and PlayFitness plays, so the two agree on settings.
// PlayFitness works in a single arena and reads it after each match. EvaluateProgram calls it
// once, in full; TEvolver::Evaluate calls it from several threads, each with its own arena, which
// share the batch index, a stop flag and a progress count under a mutex.
TTournament FitnessTournament(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                              const TIndividual& individual, const std::string& name) {
  TTournament t;
  t.Programs = {{name, individual.Cells}};
  t.Benchmarks = benchmarks;
  t.Mode = TTourMode::Benchmark;
  t.MatchesPerPairing = settings.Matches;
  t.MaxRounds = settings.MaxRounds;
  t.Options = settings.Options;
  t.Placement = settings.Placement;
  t.MinGap = settings.MinGap;
  t.Seed = individual.Fitness.Seed;
  t.Threads = 1;
  return t;
}

// Plays until the matches are done, the threshold is out of reach or a match is cancelled. A
// cancel sets stopped and returns before any points are filled in; otherwise stopped keeps the
// caller's value.
TFitness evolve::PlayFitness(TArena& arena, const TEvolveSettings& settings,
                             const std::vector<TTourProgram>& benchmarks, std::span<const int32_t> cells,
                             uint64_t seed, double threshold, const std::atomic<bool>* cancel, bool& stopped) {
  TIndividual probe;
  probe.Cells.assign(cells.begin(), cells.end());
  probe.Fitness.Seed = seed;
  const TTournament t = FitnessTournament(settings, benchmarks, probe);
  const TPlan plan(t);
  TResults results(plan);
  const double best = BestMatchPoints(t);
  const uint32_t planned = static_cast<uint32_t>(plan.size());
  const uint32_t perBenchmark = PlayedPerPairing(t);
  const uint32_t opponents = static_cast<uint32_t>(benchmarks.size());
  TFitness fitness;
  fitness.Seed = seed;
  fitness.Planned = planned;
  double points = 0;
  double pcs = 0, reach = 0;
  for (uint32_t played = 0; played < planned; ++played) {
    // Ends the run once even the best points in all remaining matches could not lift the average
    // to the threshold. With 10 planned, 4 played, 3 points so far and a best of 1, the bound is
    // (3 + 6) / 10 = 0.9, so a threshold of 0.95 stops here. Callers pass -1 to play in full.
    if ((points + (planned - played) * best) / planned < threshold) break;
    // Takes one match from each opponent in turn. With 3 opponents and 4 matches each, the first
    // four ids are 0, 4, 8 and 1. This relies on the plan keeping the matches of a pairing side by
    // side.
    const uint32_t id = (played % opponents) * perBenchmark + played / opponents;
    const TMatchRecord record = plan[id];
    const TMatchResult result = PlayTourMatch(arena, t, record, cancel);
    if (!result.Done) {
      stopped = true;
      return fitness;
    }
    results.Set(id, result);
    for (size_t p = 0; p < record.Players.size(); ++p)
      if (record.Players[p] == 0) {
        points += result.Points[p];
        // How it played: its PCs at the end, and the farthest cell it was
        // the last to write, from its first PC either way round.
        pcs += p < result.LivePCs.size() ? result.LivePCs[p] : 0;
        const int32_t start = p < record.Positions.size() ? record.Positions[p] : 0;
        int32_t farthest = 0;
        // The owners are those of the match just played, so this scan has to come before the next
        // match in the same arena.
        for (int32_t a = 0; a < MemSize; ++a)
          if (arena.Owners[static_cast<size_t>(a)] == static_cast<int>(p)) {
            // Memory is a ring, and % keeps the sign of a negative number, hence the added
            // MemSize. If MemSize were 8000, a start of 7990 and cell 10 would give -7980, then
            // 20, and the shorter way round is 20.
            const int32_t d = ((a - start) % MemSize + MemSize) % MemSize;
            farthest = std::max(farthest, std::min(d, MemSize - d));
          }
        reach += farthest;
      }
    fitness.Played = played + 1;
  }
  // These averages are over the matches played, while the points of a program cut short are
  // divided by all planned ones.
  if (fitness.Played > 0) {
    fitness.Pcs = pcs / fitness.Played;
    fitness.Reach = reach / fitness.Played;
    fitness.Measured = true;
  }
  fitness.Complete = fitness.Played == planned;
  const TStandings standings = ComputeStandings(t, plan, results);
  fitness.Ci95 = standings.Table.empty() ? 0 : standings.Table[0].Ci95;
  // Matches left unplayed count as no points: 3 points from 4 of 10 matches give 0.3, not 0.75.
  fitness.PointsPerMatch = fitness.Complete && !standings.Table.empty() ? standings.Table[0].PointsPerMatch
                                                                         : points / planned;
  return fitness;
}

// KeepBestDistinct keeps one program of each kind, so these bounds decide how varied the hall is.
// A mean of 1.4 PCs and a reach of 150 gives "1 PC, reach 100-2000 cells".
std::string KindOf(const TFitness& f) {
  if (!f.Measured) return "";
  const char* pcs = f.Pcs < 1.5 ? "1 PC" : f.Pcs < 4.5 ? "2-4 PCs" : "5+ PCs";
  const char* reach = f.Reach < 100 ? "reach under 100 cells" : f.Reach < 2000 ? "reach 100-2000 cells"
                                                                               : "reach 2000+ cells";
  return std::string(pcs) + ", " + reach;
}

TFitness EvaluateProgram(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                         std::span<const int32_t> cells, uint64_t seed, const std::atomic<bool>* cancel) {
  auto arena = std::make_unique<TArena>();
  bool stopped = false;
  return evolve::PlayFitness(*arena, settings, benchmarks, cells, seed, -1, cancel, stopped);
}

// The seed programs are checked before a program of the maximum length, so
// that one which cannot be placed at all is named; a seed as long as the
// maximum length or longer is cut to it, and the length is then what does
// not fit.
TResult<> evolve::CheckRoom(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                          const std::vector<TTourProgram>& seeds) {
  const auto check = [&](size_t cells, const std::string& name) -> TResult<> {
    TIndividual probe;
    probe.Cells.assign(cells, 0);
    const TTourCheck c = CheckTournament(FitnessTournament(settings, benchmarks, probe, name));
    return c.Ok ? TResult<>{} : TResult<>::Fail(c.Message);
  };
  // One cell is the shortest program, so a failure here comes from the settings or benchmarks and
  // not from a length.
  if (TResult<> r = check(1, "a program of 1 cell"); !r.Ok) return r;
  for (const TTourProgram& seed : seeds)
    if (!seed.Cells.empty() && seed.Cells.size() < settings.MaxLength)
      if (TResult<> r = check(seed.Cells.size(), "the seed program " + seed.Name); !r.Ok) return r;
  return check(settings.MaxLength, "a program of --max-length " + std::to_string(settings.MaxLength) + " cells");
}

// Workers take indexes from a shared atomic counter, so each individual is written by one thread
// only. Its match seed was set beforehand and the threshold is fixed, so neither depends on which
// worker plays it. After a cancel the batch is only partly evaluated, and Step drops it.
void TEvolver::Evaluate(std::vector<TIndividual>& batch, double median, const TStepControl& control,
                        bool& cancelled) {
  const double threshold = Settings_.EarlyExit ? median : -1;
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex lock;
  uint32_t done = 0;
  const auto work = [&] {
    auto arena = std::make_unique<TArena>();
    for (;;) {
      const size_t k = next++;
      if (k >= batch.size() || stopped.load()) return;
      TIndividual& i = batch[k];
      bool cut = false;
      i.Fitness = evolve::PlayFitness(*arena, Settings_, Benchmarks_, i.Cells, i.Fitness.Seed, threshold,
                                      control.Cancel, cut);
      if (cut) {
        stopped = true;
        return;
      }
      i.Evaluated = true;
      // Progress runs with the lock held, so its calls do not overlap and the count rises by one
      // each time; a slow callback holds up the other workers.
      std::lock_guard<std::mutex> hold(lock);
      ++done;
      if (control.Progress) control.Progress(done, static_cast<uint32_t>(batch.size()));
    }
  };
  const unsigned threads = WorkerThreads(Settings_.Threads, batch.size());
  std::vector<std::thread> pool;
  // Counts from 1 because the calling thread works too: 4 threads means 3 started here. They hold
  // references to the locals above and must be joined before the return.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  // A cancel that came after the last match still counts, even though the whole batch was played.
  cancelled = stopped.load() || (control.Cancel && control.Cancel->load());
}

}  // namespace kv

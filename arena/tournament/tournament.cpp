// The tournament: plan, play, count.
//
// Threads take match ids from one shared counter, so a thread that meets
// long matches does not hold the others back; each plays in its own arena
// and writes only its own matches' results. The standings are counted
// afterwards in plan order, so the sums (and their rounding) are the same
// however the matches were spread.
#include "tournament.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace kv {

int EntrantCount(const TTournament& tournament) {
  return static_cast<int>(tournament.Programs.size() + tournament.Benchmarks.size());
}

const TTourProgram& Entrant(const TTournament& tournament, int entrant) {
  const auto e = static_cast<size_t>(entrant);
  return e < tournament.Programs.size() ? tournament.Programs[e] : tournament.Benchmarks[e - tournament.Programs.size()];
}

bool IsRanked(const TTournament& tournament, int entrant) {
  return entrant >= 0 && static_cast<size_t>(entrant) < tournament.Programs.size();
}

namespace {

// The entrants of each pairing, in the order of the pairing numbers.
std::vector<std::vector<int>> Pairings(const TTournament& tournament) {
  const int programs = static_cast<int>(tournament.Programs.size());
  const int benchmarks = static_cast<int>(tournament.Benchmarks.size());
  std::vector<std::vector<int>> pairings;
  switch (tournament.Mode) {
    case TTourMode::RoundRobin:
      for (int i = 0; i < programs; ++i)
        for (int j = i + 1; j < programs; ++j) pairings.push_back({i, j});
      break;
    case TTourMode::Benchmark:
      for (int i = 0; i < programs; ++i)
        for (int b = 0; b < benchmarks; ++b) pairings.push_back({i, programs + b});
      break;
    case TTourMode::FreeForAll: {
      std::vector<int> all(static_cast<size_t>(programs));
      for (int i = 0; i < programs; ++i) all[static_cast<size_t>(i)] = i;
      pairings.push_back(std::move(all));
      break;
    }
  }
  return pairings;
}

// No more threads than matches to play.
unsigned ThreadCount(const TTournament& tournament, size_t matches) {
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(WorkerThreads(tournament.Threads), matches)));
}

// Rounds played between two looks at the cancel flag: a few milliseconds
// even for a match of 15 players with 100 PCs each.
constexpr uint64_t CancelSlice = 2048;

}  // namespace

unsigned WorkerThreads(unsigned threads) {
  return threads ? threads : std::max(1u, std::thread::hardware_concurrency());
}

uint64_t PlannedMatches(const TTournament& tournament) {
  const uint64_t programs = tournament.Programs.size();
  uint64_t pairings = 0;
  switch (tournament.Mode) {
    case TTourMode::RoundRobin: pairings = programs < 2 ? 0 : programs * (programs - 1) / 2; break;
    case TTourMode::Benchmark: pairings = programs * tournament.Benchmarks.size(); break;
    case TTourMode::FreeForAll: pairings = 1; break;
  }
  // Saturates rather than wraps: a count that large is refused anyway.
  const uint64_t matches = tournament.MatchesPerPairing;
  if (pairings != 0 && matches > UINT64_MAX / pairings) return UINT64_MAX;
  return pairings * matches;
}

TTourCheck CheckTournament(const TTournament& tournament) {
  const size_t programs = tournament.Programs.size();
  switch (tournament.Mode) {
    case TTourMode::RoundRobin:
      if (programs < 2) return {false, "a round robin needs at least 2 programs", {}};
      break;
    case TTourMode::Benchmark:
      if (programs < 1) return {false, "no program to play against the benchmark programs", {}};
      if (tournament.Benchmarks.empty()) return {false, "no benchmark program", {}};
      break;
    case TTourMode::FreeForAll:
      if (programs < 2) return {false, "a free-for-all needs at least 2 programs", {}};
      if (programs > static_cast<size_t>(MaxGamePlayers))
        return {false, "a free-for-all takes at most 15 programs, " + std::to_string(programs) + " given", {}};
      break;
  }
  if (tournament.MatchesPerPairing < 1) return {false, "at least one match per pairing is needed", {}};
  // Before the pairings are listed: too many programs would list billions.
  if (const uint64_t matches = PlannedMatches(tournament); matches > MaxTournamentMatches)
    return {false,
            "too many matches: " + std::to_string(matches) + ", at most " + std::to_string(MaxTournamentMatches) +
                " in one tournament",
            {}};
  for (const std::vector<int>& pairing : Pairings(tournament)) {
    int64_t total = 0;
    for (int e : pairing) total += static_cast<int64_t>(Entrant(tournament, e).Cells.size());
    if (total <= MemSize) continue;
    std::vector<int> entrants = pairing;
    std::stable_sort(entrants.begin(), entrants.end(), [&](int a, int b) {
      return Entrant(tournament, a).Cells.size() > Entrant(tournament, b).Cells.size();
    });
    std::string names;
    for (size_t k = 0; k < entrants.size(); ++k) {
      if (k) names += k + 1 == entrants.size() ? " and " : ", ";
      names += Entrant(tournament, entrants[k]).Name;
    }
    return {false,
            names + " do not fit into the memory together (" + std::to_string(total) + " cells of " +
                std::to_string(MemSize) + ")",
            entrants};
  }
  return {};
}

int32_t MatchStart(uint64_t seed, uint32_t pairing, uint32_t index) {
  return DrawStart(Mix(Mix(seed ^ 0x6B7261766C6F6E00ull) + pairing) ^ (uint64_t{index} << 32 | index));
}

std::vector<TMatchRecord> PlanTournament(const TTournament& tournament) {
  std::vector<TMatchRecord> plan;
  const std::vector<std::vector<int>> pairings = Pairings(tournament);
  plan.reserve(pairings.size() * tournament.MatchesPerPairing);
  for (uint32_t p = 0; p < pairings.size(); ++p) {
    const std::vector<int>& entrants = pairings[p];
    const size_t count = entrants.size();
    for (uint32_t m = 0; m < tournament.MatchesPerPairing; ++m) {
      TMatchRecord record;
      record.Id = static_cast<uint32_t>(plan.size());
      record.Pairing = p;
      record.Index = m;
      record.Players.resize(count);
      // Rotation by m: for two players that is the alternating order.
      for (size_t k = 0; k < count; ++k) record.Players[k] = entrants[(k + m) % count];
      record.Start = MatchStart(tournament.Seed, p, m);
      plan.push_back(std::move(record));
    }
  }
  return plan;
}

TMatch MatchOf(const TTournament& tournament, const TMatchRecord& record) {
  TMatch match;
  match.Players.reserve(record.Players.size());
  for (int e : record.Players) {
    const TTourProgram& program = Entrant(tournament, e);
    match.Players.push_back({program.Name, program.Cells, ColorWhite, {}});
  }
  match.Start = record.Start;
  match.Options = tournament.Options;
  match.MaxRounds = tournament.MaxRounds;
  return match;
}

std::vector<double> MatchPoints(std::span<const int> livePCs) {
  const size_t players = livePCs.size();
  const auto alive = static_cast<size_t>(std::count_if(livePCs.begin(), livePCs.end(), [](int n) { return n > 0; }));
  std::vector<double> points(players, 0.0);
  if (alive == 0) return points;
  const double share =
      players == 2 ? (alive == 1 ? 3.0 : 1.0) : static_cast<double>(players * players - 1) / static_cast<double>(alive);
  for (size_t k = 0; k < players; ++k)
    if (livePCs[k] > 0) points[k] = share;
  return points;
}

TMatchResult PlayTourMatch(TArena& arena, const TTournament& tournament, const TMatchRecord& record,
                           const std::atomic<bool>* cancel) {
  const TMatch match = MatchOf(tournament, record);
  const uint64_t executed = arena.InstructionsExecuted;
  const uint64_t cap = tournament.MaxRounds;
  TMatchResult result;
  const TSetupResult setup = arena.SetUp(match);
  if (!setup.Ok) {
    // A tournament that passed CheckTournament fits in every match: this is
    // a caller's fault, to be named, never taken for a cancel.
    result.Error = "match " + std::to_string(record.Id) + " cannot be set up: " + setup.Message;
    return result;
  }
  // The rounds run in slices, between which the cancel flag is looked at.
  const TMatchOutcome outcome = RunMatchInSlices(arena, cap, cancel ? CancelSlice : cap, [&](const TArena&) {
    return !cancel->load(std::memory_order_relaxed);
  });
  if (!outcome.Over && outcome.Rounds < cap) return result;  // cancelled
  result.Done = true;
  result.Rounds = outcome.Rounds;
  result.LivePCs = std::move(outcome.LivePCs);
  result.Points = MatchPoints(result.LivePCs);
  result.Instructions = arena.InstructionsExecuted - executed;
  return result;
}

bool RunMatchesFrom(const TTournament& tournament, const std::vector<TMatchRecord>& plan, const TNextMatch& next,
                    unsigned threads, std::vector<TMatchResult>& results, const TTourControl& control) {
  uint64_t done = static_cast<uint64_t>(
      std::count_if(results.begin(), results.end(), [](const TMatchResult& r) { return r.Done; }));
  std::atomic<bool> cancelled{false};
  std::atomic<bool> failed{false};
  std::mutex lock;
  // Running out of memory fails the match in hand and stops the run as a
  // match that cannot be set up does, never with an abort. Only the id and
  // a fixed reason are kept here; the Error text, which needs memory, is
  // made once the threads are done.
  constexpr uint32_t NoMatch = UINT32_MAX;
  std::atomic<uint32_t> failedId{NoMatch};
  std::atomic<const char*> failedWhy{nullptr};
  const auto fail = [&](uint32_t id, const char* why) {
    uint32_t none = NoMatch;
    if (failedId.compare_exchange_strong(none, id)) failedWhy = why;
    failed = true;
  };
  const auto work = [&](TArena& arena) {
    for (;;) {
      if (failed.load() || (control.Cancel && control.Cancel->load(std::memory_order_relaxed))) break;
      const std::optional<uint32_t> id = next();
      if (!id) return;
      const TMatchRecord& record = plan[*id];
      TMatchResult result;
      try {
        result = PlayTourMatch(arena, tournament, record, control.Cancel);
      } catch (const std::bad_alloc&) {
        fail(record.Id, "ran out of memory");
        break;
      }
      if (!result.Done) {
        if (!result.Error.empty()) {
          failed = true;
          results[record.Id] = std::move(result);
        }
        break;
      }
      results[record.Id] = std::move(result);
      if (control.Finished || control.Progress) {
        const std::lock_guard<std::mutex> guard(lock);
        ++done;
        try {
          if (control.Finished) control.Finished(record, results[record.Id]);
          if (control.Progress) control.Progress(done, plan.size());
        } catch (const std::bad_alloc&) {
          fail(record.Id, "ran out of memory while it was being recorded");
          break;
        }
      }
    }
    cancelled = true;
  };

  // Each worker's arena is made before its thread starts, the calling
  // thread's first. Memory or threads the system will not give (a limit on
  // address space or processes) mean fewer workers, not a failed run: the
  // arena of a thread that could not start is given back for the others.
  threads = WorkerThreads(threads);
  std::vector<std::unique_ptr<TArena>> arenas;
  std::vector<std::thread> pool;
  try {
    arenas.reserve(threads);
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      arenas.push_back(std::make_unique<TArena>());
      arenas.back()->SetDefaults();
      if (t > 0) pool.emplace_back(work, std::ref(*arenas.back()));
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  if (arenas.size() > pool.size() + 1) arenas.pop_back();

  if (!arenas.empty()) {
    work(*arenas.front());
  } else if (const std::optional<uint32_t> id = next()) {
    fail(*id, "ran out of memory");
  }
  for (std::thread& thread : pool) thread.join();

  if (const char* why = failedWhy.load()) {
    TMatchResult& result = results[failedId.load()];
    result.Done = false;
    try {
      result.Error = "match " + std::to_string(failedId.load()) + " " + why;
    } catch (const std::bad_alloc&) {
      result.Error.assign("out of memory");  // short enough to need no allocation
    }
  }
  return !cancelled && !failed;
}

bool RunMatches(const TTournament& tournament, const std::vector<TMatchRecord>& plan, std::span<const uint32_t> ids,
                std::vector<TMatchResult>& results, const TTourControl& control) {
  results.resize(plan.size());
  std::vector<uint32_t> todo;
  for (uint32_t id : ids)
    if (!results[id].Done) todo.push_back(id);
  std::atomic<size_t> taken{0};
  const TNextMatch next = [&]() -> std::optional<uint32_t> {
    const size_t k = taken.fetch_add(1, std::memory_order_relaxed);
    if (k >= todo.size()) return std::nullopt;
    return todo[k];
  };
  RunMatchesFrom(tournament, plan, next, ThreadCount(tournament, todo.size()), results, control);
  for (uint32_t id : todo)
    if (!results[id].Done) return false;
  return true;
}

bool RunTournament(const TTournament& tournament, const std::vector<TMatchRecord>& plan,
                   std::vector<TMatchResult>& results, const TTourControl& control) {
  std::vector<uint32_t> ids(plan.size());
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  return RunMatches(tournament, plan, ids, results, control);
}

TStandings ComputeStandings(const TTournament& tournament, const std::vector<TMatchRecord>& plan,
                            const std::vector<TMatchResult>& results) {
  const size_t programs = tournament.Programs.size();
  const auto entrants = static_cast<size_t>(EntrantCount(tournament));
  TStandings standings;
  standings.Table.resize(programs);
  standings.Matrix.assign(programs, std::vector<double>(entrants, 0.0));
  standings.MatrixMatches.assign(programs, std::vector<uint64_t>(entrants, 0));
  std::vector<double> squares(programs, 0.0);

  for (size_t id = 0; id < plan.size() && id < results.size(); ++id) {
    const TMatchResult& result = results[id];
    if (!result.Done) continue;
    const std::vector<int>& players = plan[id].Players;
    const auto alive = std::count_if(result.LivePCs.begin(), result.LivePCs.end(), [](int n) { return n > 0; });
    for (size_t k = 0; k < players.size(); ++k) {
      if (!IsRanked(tournament, players[k])) continue;
      const auto i = static_cast<size_t>(players[k]);
      const double points = result.Points[k];
      TStanding& row = standings.Table[i];
      ++row.Matches;
      row.Points += points;
      squares[i] += points * points;
      if (result.LivePCs[k] == 0) {
        ++row.Losses;
      } else if (alive == 1) {
        ++row.Wins;
      } else {
        ++row.Ties;
      }
      for (size_t o = 0; o < players.size(); ++o) {
        if (o == k) continue;
        const auto j = static_cast<size_t>(players[o]);
        standings.Matrix[i][j] += points;
        ++standings.MatrixMatches[i][j];
      }
    }
  }

  for (size_t i = 0; i < programs; ++i) {
    TStanding& row = standings.Table[i];
    row.Program = static_cast<int>(i);
    if (row.Matches == 0) continue;
    const auto n = static_cast<double>(row.Matches);
    row.PointsPerMatch = row.Points / n;
    if (row.Matches > 1) {
      // The sample variance of the points per match, and the normal
      // approximation of the mean's interval (matches come by the hundred).
      const double variance = std::max(0.0, (squares[i] - n * row.PointsPerMatch * row.PointsPerMatch) / (n - 1));
      row.Ci95 = 1.96 * std::sqrt(variance / n);
    }
  }
  std::stable_sort(standings.Table.begin(), standings.Table.end(), [](const TStanding& a, const TStanding& b) {
    if (a.PointsPerMatch != b.PointsPerMatch) return a.PointsPerMatch > b.PointsPerMatch;
    if (a.Points != b.Points) return a.Points > b.Points;
    return a.Program < b.Program;
  });
  return standings;
}

}  // namespace kv

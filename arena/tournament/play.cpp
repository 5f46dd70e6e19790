// Threads take match ids from one shared source, so a thread that meets
// long matches does not hold the others back; each plays in its own arena
// and writes only its own matches' results.
#include "play.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "match.h"
#include "standings.h"

namespace kv {

namespace {

// Rounds played between two looks at the cancel flag: a few milliseconds
// even for a match of 15 players with 100 PCs each.
constexpr uint64_t CancelSlice = 2048;

}  // namespace

unsigned WorkerThreads(unsigned threads, uint64_t matches) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t wanted = threads ? std::min(threads, cores * MaxThreadsPerCore) : cores;
  return static_cast<unsigned>(std::max<uint64_t>(1, std::min(wanted, matches)));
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

namespace {

// One call of RunMatchesFrom: what its worker threads share.
class TWorkers {
 public:
  TWorkers(const TTournament& tournament, const TPlan& plan, const TNextMatch& next, TResults& results,
           const TTourControl& control)
      : Tournament(tournament), Plan(plan), Next(next), Results(results), Control(control),
        Done(results.DoneCount()) {}

  // Plays on up to `threads` threads, the calling one among them; false
  // when cancelled first or a match failed (its error then set).
  bool Run(unsigned threads) {
    // Each worker's arena is made before its thread starts, the calling
    // thread's first. Memory or threads the system will not give (a limit
    // on address space or processes) mean fewer workers, not a failed run:
    // the arena of a thread that could not start is given back.
    threads = std::max(threads, 1u);
    std::vector<std::unique_ptr<TArena>> arenas;
    std::vector<std::thread> pool;
    try {
      arenas.reserve(threads);
      pool.reserve(threads);
      for (unsigned t = 0; t < threads; ++t) {
        arenas.push_back(std::make_unique<TArena>());
        arenas.back()->SetDefaults();
        if (t > 0) pool.emplace_back([this, &arena = *arenas.back()] { Work(arena); });
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    if (arenas.size() > pool.size() + 1) arenas.pop_back();

    if (!arenas.empty()) {
      Work(*arenas.front());
    } else if (const std::optional<uint32_t> id = Next()) {
      Fail(*id, "ran out of memory");
    }
    for (std::thread& thread : pool) thread.join();
    KeepFailure();
    return !Cancelled && !Failed;
  }

 private:
  // Takes and plays matches until none is left, the run is cancelled or a
  // match fails.
  void Work(TArena& arena) {
    while (!Failed.load() && !(Control.Cancel && Control.Cancel->load(std::memory_order_relaxed))) {
      const std::optional<uint32_t> id = Next();
      if (!id) return;
      if (!Play(arena, *id)) break;
    }
    Cancelled = true;
  }

  // Plays match id and keeps its result; false when it was cancelled or
  // failed, which ends this thread's work.
  bool Play(TArena& arena, uint32_t id) {
    TMatchResult result;
    TMatchRecord record;
    try {
      record = Plan[id];
      result = PlayTourMatch(arena, Tournament, record, Control.Cancel);
    } catch (const std::bad_alloc&) {
      Fail(id, "ran out of memory");
      return false;
    }
    if (!result.Done) {
      if (!result.Error.empty()) {
        const std::lock_guard<std::mutex> guard(Lock);
        uint32_t none = NoMatch;
        if (FailedId.compare_exchange_strong(none, id)) SetupError = std::move(result.Error);
        Failed = true;
      }
      return false;
    }
    Results.Set(id, result);
    if (!Control.Finished && !Control.Progress) return true;
    const std::lock_guard<std::mutex> guard(Lock);
    ++Done;
    try {
      if (Control.Finished) Control.Finished(record, result);
      if (Control.Progress) Control.Progress(Done, Plan.size());
    } catch (const std::bad_alloc&) {
      Fail(id, "ran out of memory while it was being recorded");
      return false;
    }
    return true;
  }

  // Running out of memory fails the match in hand and stops the run as a
  // match that cannot be set up does, never with an abort. Only the id and
  // a fixed reason are kept here; the Error text, which needs memory, is
  // made once the threads are done.
  void Fail(uint32_t id, const char* why) {
    uint32_t none = NoMatch;
    if (FailedId.compare_exchange_strong(none, id)) FailedWhy = why;
    Failed = true;
  }

  // The first failure, into the results.
  void KeepFailure() {
    const uint32_t id = FailedId.load();
    if (id == NoMatch) return;
    try {
      if (const char* why = FailedWhy.load())
        Results.SetError(id, "match " + std::to_string(id) + " " + why);
      else
        Results.SetError(id, std::move(SetupError));
    } catch (const std::bad_alloc&) {
      Results.SetError(id, "out of memory");  // short enough to need no allocation
    }
  }

  static constexpr uint32_t NoMatch = UINT32_MAX;
  const TTournament& Tournament;
  const TPlan& Plan;
  const TNextMatch& Next;
  TResults& Results;
  const TTourControl& Control;
  std::mutex Lock;
  uint64_t Done;  // under Lock
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Failed{false};
  std::atomic<uint32_t> FailedId{NoMatch};
  std::atomic<const char*> FailedWhy{nullptr};
  std::string SetupError;  // under Lock
};

}  // namespace

bool RunMatchesFrom(const TTournament& tournament, const TPlan& plan, const TNextMatch& next, unsigned threads,
                    TResults& results, const TTourControl& control) {
  return TWorkers(tournament, plan, next, results, control).Run(threads);
}

bool RunTournament(const TTournament& tournament, const TPlan& plan, TResults& results, const TTourControl& control) {
  if (results.size() != plan.size()) results.Reset(plan);
  // The ids not yet done, handed out in order from one counter.
  std::atomic<size_t> cursor{0};
  const TNextMatch next = [&]() -> std::optional<uint32_t> {
    for (;;) {
      const size_t id = cursor.fetch_add(1, std::memory_order_relaxed);
      if (id >= plan.size()) return std::nullopt;
      if (!results.Done(id)) return static_cast<uint32_t>(id);
    }
  };
  uint64_t todo = plan.size() - results.DoneCount();
  RunMatchesFrom(tournament, plan, next, WorkerThreads(tournament.Threads, todo), results, control);
  return results.DoneCount() == plan.size();
}

}  // namespace kv

// Playing a plan: every match by the engine's one runner (kv::PlayMatch's
// rules), so that it can be replayed on its own with kravlon-run --at
// A1,A2,... --rounds R (RunCommand in words.h), on worker threads that each
// have their own arena.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "plan.h"
#include "results.h"

namespace kv {

// The worker threads a request of threads gives for matches to play: 0
// means one per core; never more than the matches, nor more than
// MaxThreadsPerCore per core, since more threads only share the same cores
// and each costs an arena.
inline constexpr unsigned MaxThreadsPerCore = 2;
unsigned WorkerThreads(unsigned threads, uint64_t matches = UINT64_MAX);

// Plays one match to its end in arena (a caller's arena per thread). The
// cancel flag is looked at every few thousand rounds; a cancelled match
// comes back not Done, one that cannot be set up not Done with its Error.
TMatchResult PlayTourMatch(TArena& arena, const TTournament& tournament, const TMatchRecord& record,
                           const std::atomic<bool>* cancel = nullptr);

struct TTourControl {
  // Set from anywhere to stop: every thread ends its current match early
  // (that match stays not Done) and takes no new one.
  const std::atomic<bool>* Cancel = nullptr;
  // Called after each finished match, from the worker thread that played it,
  // one call at a time (under a lock): the journal writes here.
  std::function<void(const TMatchRecord& record, const TMatchResult& result)> Finished;
  // Called after each finished match with the matches done (those Done
  // before the call included) and the total; one call at a time, from the
  // worker threads.
  std::function<void(uint64_t done, uint64_t total)> Progress;
};

// Plays the matches of plan whose results are not Done, on
// WorkerThreads(tournament.Threads) threads, each with its own arena.
// results is sized to the plan when it is not yet and filled in place.
// Returns true when every match is Done, false when cancelled first or when
// a match could not be set up (results.Error() then says why, and the
// threads take no new match). The results are the same for any number of
// threads.
bool RunTournament(const TTournament& tournament, const TPlan& plan, TResults& results,
                   const TTourControl& control = {});

// Where worker threads take their next match id from: the id, or nothing
// when no work is left. Called from several worker threads at once; it may
// block until work comes in (a caller that receives work from elsewhere).
using TNextMatch = std::function<std::optional<uint32_t>()>;

// Plays the matches next hands out on `threads` threads (as many as asked:
// the caller has already bounded them), each with its own arena; results
// must already hold the plan's size. Only the result of a handed-out id is
// written, by the thread that played it, before Finished is called.
// Returns false when cancelled first or a match could not be set up.
bool RunMatchesFrom(const TTournament& tournament, const TPlan& plan, const TNextMatch& next, unsigned threads,
                    TResults& results, const TTourControl& control = {});

}  // namespace kv

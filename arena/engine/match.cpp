/*
 * Drives a match round by round until it is over or a round cap is reached. PlayMatch and
 * RunMatchInSlices both go through RunMatch. The cap is compared with arena.Rounds, the total
 * since setup, so a later call carries on where the last one stopped.
 */
#include "match.h"

#include <algorithm>

namespace kv {

std::optional<int> Winner(const TArena& arena) {
  if (arena.PlayerCount < 2 || !arena.MatchOver()) return std::nullopt;
  for (int k = 0; k < arena.PlayerCount; ++k)
    if (arena.Players[static_cast<size_t>(k)].PCCount > 0) return k;
  return std::nullopt;
}

TMatchOutcome RunMatch(TArena& arena, std::optional<uint64_t> maxRounds) {
  TMatchOutcome outcome;
  for (;;) {
    if (arena.MatchOver()) {
      outcome.Over = true;
      break;
    }
    if (maxRounds && arena.Rounds >= *maxRounds) break;
    arena.RunRound();
  }
  outcome.Rounds = arena.Rounds;
  for (int k = 0; k < arena.PlayerCount; ++k) outcome.LivePCs.push_back(arena.Players[static_cast<size_t>(k)].PCCount);
  return outcome;
}

TMatchOutcome RunMatchInSlices(TArena& arena, std::optional<uint64_t> maxRounds, uint64_t every,
                               const std::function<bool(const TArena&)>& between) {
  every = std::max<uint64_t>(every, 1);
  for (;;) {
    // The next multiple of every above arena.Rounds: after 250 rounds with every at 100, (2 + 1) *
    // 100 = 300. Near the top of the range it becomes UINT64_MAX instead of wrapping.
    uint64_t next = arena.Rounds > UINT64_MAX - every ? UINT64_MAX : (arena.Rounds / every + 1) * every;
    if (maxRounds) next = std::min(next, *maxRounds);
    TMatchOutcome outcome = RunMatch(arena, next);
    if (outcome.Over || (maxRounds && outcome.Rounds >= *maxRounds) || !between(arena)) return outcome;
  }
}

TMatchOutcome PlayMatch(TArena& arena, const TMatch& match) {
  const TSetupResult setup = arena.SetUp(match);
  if (!setup.Ok) {
    TMatchOutcome failed;
    failed.Ok = false;
    failed.Message = setup.Message;
    return failed;
  }
  return RunMatch(arena, match.MaxRounds);
}

}  // namespace kv

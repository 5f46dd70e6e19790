/*
 * Keeps the outcomes of a plan's matches in flat arrays indexed by match id and rebuilds a full
 * result on request. Reset sizes the arrays and must come before Set or a lookup by id, neither of
 * which checks its range; points are derived at lookup from the stored live PCs.
 */
#include "results.h"

#include <algorithm>

#include "standings.h"

namespace kv {

void TResults::Reset(const TPlan& plan) {
  Players = plan.Players();
  DoneMarks.assign(plan.size(), 0);
  Rounds.assign(plan.size(), 0);
  LivePCs.assign(plan.size() * Players, 0);
  Failure.clear();
  FailureId = 0;
}

uint64_t TResults::DoneCount() const {
  return static_cast<uint64_t>(std::count(DoneMarks.begin(), DoneMarks.end(), uint8_t{1}));
}

TMatchResult TResults::operator[](size_t id) const {
  TMatchResult result;
  if (id == FailureId && !Failure.empty()) result.Error = Failure;
  if (!Done(id)) return result;
  result.Done = true;
  result.Rounds = Rounds[id];
  // With 3 players, match 2 owns elements 6 to 8.
  const auto first = LivePCs.begin() + static_cast<std::ptrdiff_t>(id * Players);
  result.LivePCs.assign(first, first + static_cast<std::ptrdiff_t>(Players));
  result.Points = MatchPoints(result.LivePCs);
  return result;
}

void TResults::Set(size_t id, uint64_t rounds, std::span<const int> livePCs) {
  Rounds[id] = rounds;
  std::copy_n(livePCs.begin(), std::min(livePCs.size(), Players), LivePCs.begin() + static_cast<std::ptrdiff_t>(id * Players));
  DoneMarks[id] = 1;
}

}  // namespace kv

// What the played matches of a plan ended with, kept in a few bytes per
// match: a done mark, the rounds and each player's live PCs. The points of
// a match follow from its live PCs and are worked out when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plan.h"

namespace kv {

// What a played match ended with.
struct TMatchResult {
  bool Done = false;          // false: not played (yet)
  uint64_t Rounds = 0;        // rounds run
  std::vector<int> LivePCs;   // per player, in player order
  std::vector<double> Points; // per player, in player order
  uint64_t Instructions = 0;  // executed in the match (illegal ones included); not kept by TResults
  std::string Error;          // why the match could not be set up (not Done); never after CheckTournament
};

// The results of a plan's matches, by id. Different threads may set
// different ids at the same time.
class TResults {
 public:
  TResults() = default;
  explicit TResults(const TPlan& plan) { Reset(plan); }
  // Every match not played, for plan.
  void Reset(const TPlan& plan);

  size_t size() const { return DoneMarks.size(); }
  bool Done(size_t id) const { return DoneMarks[id] != 0; }
  uint64_t DoneCount() const;
  // The result of match id, its points worked out; not Done when unplayed.
  TMatchResult operator[](size_t id) const;
  // Keeps a finished match (livePCs per player).
  void Set(size_t id, uint64_t rounds, std::span<const int> livePCs);
  void Set(size_t id, const TMatchResult& result) { Set(id, result.Rounds, result.LivePCs); }

  // Why the run could not play a match, with that match's id; "" when none.
  const std::string& Error() const { return Failure; }
  size_t ErrorId() const { return FailureId; }
  void SetError(size_t id, std::string error) {
    FailureId = id;
    Failure = std::move(error);
  }

  bool operator==(const TResults&) const = default;

  using TIterator = TIndexIterator<TResults, TMatchResult>;
  TIterator begin() const { return {this, 0}; }
  TIterator end() const { return {this, size()}; }

 private:
  size_t Players = 0;
  std::vector<uint8_t> DoneMarks;
  std::vector<uint64_t> Rounds;
  std::vector<int32_t> LivePCs;  // Players per match
  std::string Failure;
  size_t FailureId = 0;
};

}  // namespace kv

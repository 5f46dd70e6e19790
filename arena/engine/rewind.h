// Time travel: a bounded history of one match, to go back to any round
// played and to ask who wrote a cell.
//
// The engine is deterministic, so the history keeps only snapshots of the
// match state (cells, owners, every player's PCs and runs of illegal
// instructions, the round and instruction counts) and replays forward from
// the nearest one. A snapshot is taken between rounds whenever the match
// has run another Every instructions since the last, so that the copying
// costs a fixed share of the running whatever the number of PCs; when the
// snapshots outgrow the budget, those that leave the smallest gap for their
// distance from the round being played are dropped, so that rounds near it
// stay dense and distant ones grow sparse. The setup's snapshot and the
// latest one are always kept.
//
// Replays run plain rounds with no picture attached: breakpoints, hooks and
// the paced clock see nothing of them. The last write of a cell and the
// previous breakpoint stop are found in a scratch arena of the history's
// own, by the watching round of the engine (a Write breakpoint on the cell,
// or the match's own breakpoints), segment by segment backwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arena.h"
#include "result.h"

namespace kv {

inline constexpr size_t DefaultRewindBudget = size_t{64} << 20;
// Instructions between snapshots, some ten milliseconds of running: a
// snapshot's copy costs about as much as ten thousand instructions, its
// first allocation ten times that, so this keeps the history near one per
// cent of the running, and a replay to any round near the latest short.
inline constexpr uint64_t DefaultSnapshotEvery = uint64_t{1} << 22;

// "ADD_VAL 5 -7": the instruction of a write as the decoder shows it.
std::string WriteInstructionText(const TLastWrite& write);

// "written in round 17 by Ann's PC 3 at 1200: ADD_VAL 5 -7", or "nobody
// wrote it since setup"; the player's name as the arena holds it.
std::string LastWriteSentence(const TArena& arena, const std::optional<TLastWrite>& write);

// A stop a run would have made at a breakpoint: the round count then, the
// breakpoint, and whether it was a PC on an address (reported before the
// round rather than after it).
struct TEarlierStop {
  uint64_t Rounds = 0;
  int Index = -1;
  bool PcAt = false;
};

class TRewind {
 public:
  explicit TRewind(size_t budget = DefaultRewindBudget, uint64_t every = DefaultSnapshotEvery);
  ~TRewind();
  TRewind(const TRewind&) = delete;
  TRewind& operator=(const TRewind&) = delete;

  // Begins the history of the match set up in arena now (at round 0 or
  // later: the first snapshot is of the state as it is) and hooks into its
  // rounds. A history follows one arena; Start again for a new match.
  void Start(TArena& arena);
  // Unhooks and forgets every snapshot.
  void Stop();

  // Whether the history is of the match the arena holds (no setup since Start).
  bool Follows(const TArena& arena) const;
  // The first round the history reaches and the furthest round played.
  uint64_t FirstRound() const;
  uint64_t LastRound(const TArena& arena) const;

  // Puts the arena into its state after `round` rounds: restores the nearest
  // snapshot at or before it (or goes on from the arena's state when that is
  // nearer) and replays. The picture, when attached, is repainted from the
  // owners. A PcAt report is forgotten. Fails, changing nothing, for another
  // match or a round outside FirstRound()..LastRound(arena).
  TResult<> GoTo(TArena& arena, uint64_t round);

  // The last write of address in the rounds up to arena.Rounds; none when
  // nobody wrote it since the setup (the arena is not changed). Fails for a
  // cell not written since a history begun after the setup.
  TResult<std::optional<TLastWrite>> LastWrite(const TArena& arena, int32_t address);

  // The latest stop before the arena's round that a run with the arena's
  // breakpoints would have made; none when there is none in the history.
  TResult<std::optional<TEarlierStop>> PreviousStop(const TArena& arena);
  // Goes back to PreviousStop's round as a run stopped there: LastBreak
  // tells the breakpoint, and a PcAt stop counts as reported. Returns the
  // stop, or none (the arena unchanged) when there is none.
  TResult<std::optional<TEarlierStop>> ReverseContinue(TArena& arena);

  // Memory held by the snapshots, the budget, and the rounds they keep.
  size_t BytesUsed() const;
  size_t Budget() const { return budget_; }
  std::vector<uint64_t> SnapshotRounds() const;

 private:
  struct TSnapshot;
  static void TakeHook(void* context, TArena& arena);
  void Take(TArena& arena);
  std::unique_ptr<TSnapshot> MakeRoom(uint64_t focus, std::ptrdiff_t& place);
  size_t At(uint64_t round) const;  // the last snapshot at or before round
  void Restore(TArena& arena, const TSnapshot& snapshot) const;
  void Rehook(TArena& arena) const;
  TResult<> Usable(const TArena& arena) const;
  TArena& Scratch(const TArena& arena, const TSnapshot& snapshot);
  template <typename THit>
  void Scan(const TArena& arena, size_t from, uint64_t end, const std::vector<TBreakpoint>& breakpoints, THit&& hit);

  size_t budget_;
  uint64_t every_;
  TArena* arena_ = nullptr;
  uint64_t setups_ = 0;
  uint64_t last_ = 0;
  std::vector<std::unique_ptr<TSnapshot>> snapshots_;  // by round
  std::unique_ptr<TArena> scratch_;
};

}  // namespace kv

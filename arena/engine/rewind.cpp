#include "rewind.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "decode.h"
#include "numtext.h"

namespace kv {

// One match state. Owners fit a byte (NoOwner or a player of the table);
// every player of the table keeps all its PC slots, live or not, so that a
// restore gives back the arena exactly.
struct TRewind::TSnapshot {
  uint64_t Round = 0;
  uint64_t Instructions = 0;
  std::vector<int32_t> Cells;
  std::vector<int8_t> Owners;
  struct TPlayerState {
    std::array<int32_t, MaxPCs + 1> PC;
    std::array<int32_t, MaxPCs + 1> Illegal;
    uint8_t PCCount;
  };
  std::vector<TPlayerState> Players;

  size_t Bytes() const {
    return sizeof(*this) + Cells.capacity() * sizeof(int32_t) + Owners.capacity() +
           Players.capacity() * sizeof(TPlayerState);
  }
};

static_assert(MaxPlayers <= 127, "an owner fits a signed byte");

std::string WriteInstructionText(const TLastWrite& write) {
  return InstructionText(Decode(write.Instruction[0], write.Instruction[1], write.Instruction[2]));
}

std::string LastWriteSentence(const TArena& arena, const std::optional<TLastWrite>& write) {
  if (!write) return "nobody wrote it since setup";
  const std::string name = write->Player >= 0 && write->Player < MaxPlayers
                               ? arena.Players[static_cast<size_t>(write->Player)].Name
                               : std::string("?");
  return "written in round " + std::to_string(write->Round) + " by " + name + "'s PC " +
         std::to_string(write->Slot) + " at " + NumberText(write->Pc) + ": " + WriteInstructionText(*write);
}

TRewind::TRewind(size_t budget, uint64_t every) : budget_(budget), every_(std::max<uint64_t>(every, 1)) {}

TRewind::~TRewind() { Stop(); }

void TRewind::Start(TArena& arena) {
  Stop();
  arena_ = &arena;
  setups_ = arena.Setups;
  last_ = arena.Rounds;
  Take(arena);
}

void TRewind::Stop() {
  if (arena_ && arena_->SnapshotHook.Context == this) arena_->SnapshotHook = TSnapshotHook{};
  arena_ = nullptr;
  snapshots_.clear();
}

bool TRewind::Follows(const TArena& arena) const {
  return arena_ == &arena && arena.Setups == setups_ && !snapshots_.empty();
}

uint64_t TRewind::FirstRound() const { return snapshots_.empty() ? 0 : snapshots_.front()->Round; }

uint64_t TRewind::LastRound(const TArena& arena) const { return Follows(arena) ? std::max(last_, arena.Rounds) : 0; }

size_t TRewind::BytesUsed() const {
  size_t bytes = 0;
  for (const auto& s : snapshots_) bytes += s->Bytes();
  return bytes;
}

std::vector<uint64_t> TRewind::SnapshotRounds() const {
  std::vector<uint64_t> rounds;
  for (const auto& s : snapshots_) rounds.push_back(s->Round);
  return rounds;
}

void TRewind::TakeHook(void* context, TArena& arena) { static_cast<TRewind*>(context)->Take(arena); }

void TRewind::Rehook(TArena& arena) const {
  arena.SnapshotHook = TSnapshotHook{arena.InstructionsExecuted + every_, &TakeHook, const_cast<TRewind*>(this)};
}

void TRewind::Take(TArena& arena) {
  if (&arena != arena_ || arena.Setups != setups_) {
    // Another match: this history has nothing more to say about it.
    arena.SnapshotHook = TSnapshotHook{};
    return;
  }
  last_ = std::max(last_, arena.Rounds);
  const auto place = std::lower_bound(snapshots_.begin(), snapshots_.end(), arena.Rounds,
                                      [](const auto& s, uint64_t round) { return s->Round < round; });
  if (place == snapshots_.end() || (*place)->Round != arena.Rounds) {
    std::ptrdiff_t at = place - snapshots_.begin();
    std::unique_ptr<TSnapshot> s = MakeRoom(arena.InstructionsExecuted, at);
    s->Round = arena.Rounds;
    s->Instructions = arena.InstructionsExecuted;
    s->Cells.assign(arena.Cells.begin(), arena.Cells.end());
    s->Owners.resize(MemSize);
    for (size_t i = 0; i < MemSize; ++i) s->Owners[i] = static_cast<int8_t>(arena.Owners[i]);
    const int count = std::clamp(arena.PlayerCount, 0, MaxPlayers);
    s->Players.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      const TrPlayer& p = arena.Players[static_cast<size_t>(k)];
      s->Players[static_cast<size_t>(k)] = {p.PC, p.Illegal, p.PCCount};
    }
    snapshots_.insert(snapshots_.begin() + at, std::move(s));
  }
  Rehook(arena);
}

// Drops snapshots until one more of the size of the last fits the budget,
// each time the one whose removal leaves the smallest gap (in instructions,
// what a replay costs) for its distance from the focus, never the first or
// the last; the new one is to go in at place. The storage of one dropped is
// given back for the new one: a fresh allocation of this size costs the
// system's page faults, ten times the copy.
std::unique_ptr<TRewind::TSnapshot> TRewind::MakeRoom(uint64_t focus, ptrdiff_t& place) {
  std::unique_ptr<TSnapshot> spare;
  const size_t one = snapshots_.empty() ? 0 : snapshots_.back()->Bytes();
  while (snapshots_.size() > 2 && BytesUsed() + one > budget_) {
    size_t worst = 1;
    double best = 0;
    for (size_t i = 1; i + 1 < snapshots_.size(); ++i) {
      const double gap = static_cast<double>(snapshots_[i + 1]->Instructions - snapshots_[i - 1]->Instructions);
      const uint64_t at = snapshots_[i]->Instructions;
      const double distance = static_cast<double>(at > focus ? at - focus : focus - at) + 1;
      const double score = gap / distance;
      if (i == 1 || score < best) {
        best = score;
        worst = i;
      }
    }
    spare = std::move(snapshots_[worst]);
    snapshots_.erase(snapshots_.begin() + static_cast<std::ptrdiff_t>(worst));
    if (static_cast<ptrdiff_t>(worst) < place) --place;
  }
  return spare ? std::move(spare) : std::make_unique<TSnapshot>();
}

size_t TRewind::At(uint64_t round) const {
  const auto after = std::upper_bound(snapshots_.begin(), snapshots_.end(), round,
                                      [](uint64_t r, const auto& s) { return r < s->Round; });
  return static_cast<size_t>(after - snapshots_.begin()) - 1;
}

void TRewind::Restore(TArena& arena, const TSnapshot& s) const {
  std::copy(s.Cells.begin(), s.Cells.end(), arena.Cells.begin());
  for (size_t i = 0; i < MemSize; ++i) arena.Owners[i] = s.Owners[i];
  for (size_t k = 0; k < s.Players.size(); ++k) {
    TrPlayer& p = arena.Players[k];
    p.PC = s.Players[k].PC;
    p.Illegal = s.Players[k].Illegal;
    p.PCCount = s.Players[k].PCCount;
  }
  arena.Rounds = s.Round;
  arena.InstructionsExecuted = s.Instructions;
}

TResult<> TRewind::Usable(const TArena& arena) const {
  if (!Follows(arena)) return TResult<>::Fail("There is no history of this match.");
  if (arena.Rounds < FirstRound())
    return TResult<>::Fail("The history of this match begins at round " + std::to_string(FirstRound()) + ".");
  return {};
}

TResult<> TRewind::GoTo(TArena& arena, uint64_t round) {
  if (TResult<> usable = Usable(arena); !usable) return usable;
  const uint64_t last = last_ = LastRound(arena);
  if (round < FirstRound() || round > last)
    return TResult<>::Fail("Round " + std::to_string(round) + " is not in the history (rounds " +
                           std::to_string(FirstRound()) + " to " + std::to_string(last) + ").");
  const TSnapshot& from = *snapshots_[At(round)];
  if (arena.Rounds > round || arena.Rounds < from.Round) {
    Restore(arena, from);
    Rehook(arena);
  }
  // The replay paints nothing; the picture is made again from the owners.
  uint32_t* const pixels = std::exchange(arena.Pixels, nullptr);
  while (arena.Rounds < round && !arena.MatchOver()) arena.RunRound();
  arena.Pixels = pixels;
  if (pixels) {
    for (size_t i = 0; i < MemSize; ++i) {
      const int32_t owner = arena.Owners[i];
      const TColor color = owner >= 0 && owner < MaxPlayers ? arena.Players[static_cast<size_t>(owner)].Color : ColorBlack;
      pixels[i] = 0xFF000000u | color;
    }
    arena.PictureChanged = true;
  }
  arena.Rewound(false);
  arena.LastBreak = TBreakHit{};
  return {};
}

TArena& TRewind::Scratch(const TArena& arena, const TSnapshot& s) {
  if (!scratch_) scratch_ = std::make_unique<TArena>();
  TArena& scratch = *scratch_;
  scratch.Detach();
  scratch.SnapshotHook = TSnapshotHook{};
  scratch.PlayerCount = arena.PlayerCount;
  scratch.Players = arena.Players;
  scratch.Options = arena.Options;
  Restore(scratch, s);
  scratch.Rewound(false);
  return scratch;
}

// Runs the scratch arena from snapshot `from` to the round count end with
// the given breakpoints, calling hit(stop, scratch) at every stop a run
// would make on the way (a PcAt stop at the start and at end included).
template <typename THit>
void TRewind::Scan(const TArena& arena, size_t from, uint64_t end, const std::vector<TBreakpoint>& breakpoints,
                   THit&& hit) {
  TArena& scratch = Scratch(arena, *snapshots_[from]);
  scratch.SetBreakpoints(breakpoints);
  scratch.SetStopRound(end);
  for (;;) {
    scratch.Start();
    scratch.Run();
    const TBreakHit stop = scratch.LastBreak;
    if (stop.Reason != TBreakHit::TReason::Breakpoint) break;
    hit(stop, scratch);
    if (scratch.Rounds >= end) {
      // A write or a lost PC in the last round may be followed by a PC on
      // an address at the same count: one more run, stopped at once, finds it.
      if (scratch.Breakpoints()[static_cast<size_t>(stop.Index)].Kind == TBreakKind::PcAt) break;
      scratch.SetStopRound(end);
    }
  }
  scratch.SetStopRound(std::nullopt);
  scratch.SetBreakpoints({});
}

TResult<std::optional<TLastWrite>> TRewind::LastWrite(const TArena& arena, int32_t address) {
  if (TResult<> usable = Usable(arena); !usable) return usable.Error();
  address = Wrap(address);
  TBreakpoint watch;
  watch.Kind = TBreakKind::Write;
  watch.Address = address;
  const uint64_t now = arena.Rounds;
  for (size_t i = At(now) + 1; i-- > 0;) {
    const uint64_t end = i + 1 < snapshots_.size() ? std::min(snapshots_[i + 1]->Round, now) : now;
    std::optional<TLastWrite> found;
    if (end > snapshots_[i]->Round)
      Scan(arena, i, end, {watch}, [&](const TBreakHit&, const TArena& scratch) {
        const std::optional<TLastWrite>& note = scratch.WatchedWrite;
        if (note && note->Address == address && note->Round <= end) found = note;
      });
    if (found) return found;
  }
  // A history begun after the setup cannot tell what came before it.
  if (FirstRound() > 0)
    return TResult<>::Fail("The history of this match begins at round " + std::to_string(FirstRound()) +
                           ": who wrote the cell before is not known.")
        .Error();
  return std::optional<TLastWrite>{};
}

TResult<std::optional<TEarlierStop>> TRewind::PreviousStop(const TArena& arena) {
  if (TResult<> usable = Usable(arena); !usable) return usable.Error();
  const uint64_t now = arena.Rounds;
  if (now == 0 || arena.Breakpoints().empty()) return std::optional<TEarlierStop>{};
  for (size_t i = At(now - 1) + 1; i-- > 0;) {
    const uint64_t end = i + 1 < snapshots_.size() ? std::min(snapshots_[i + 1]->Round, now - 1) : now - 1;
    std::optional<TEarlierStop> found;
    Scan(arena, i, end, arena.Breakpoints(), [&](const TBreakHit& stop, const TArena&) {
      if (stop.Rounds >= now) return;
      const bool pcAt = arena.Breakpoints()[static_cast<size_t>(stop.Index)].Kind == TBreakKind::PcAt;
      // At one round count a PcAt stop comes after the stops of the round
      // before it, so the last one seen is the latest.
      if (!found || stop.Rounds >= found->Rounds) found = TEarlierStop{stop.Rounds, stop.Index, pcAt};
    });
    if (found) return found;
  }
  return std::optional<TEarlierStop>{};
}

TResult<std::optional<TEarlierStop>> TRewind::ReverseContinue(TArena& arena) {
  TResult<std::optional<TEarlierStop>> stop = PreviousStop(arena);
  if (!stop || !*stop) return stop;
  const TEarlierStop& at = **stop;
  if (TResult<> back = GoTo(arena, at.Rounds); !back) return back.Error();
  arena.Rewound(at.PcAt);
  arena.LastBreak = TBreakHit{TBreakHit::TReason::Breakpoint, at.Index, at.Rounds};
  return stop;
}

}  // namespace kv

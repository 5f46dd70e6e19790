/*
 * Numbers the matches of a tournament and computes the record of one from its id. CheckTournament
 * vets the counts, then builds a TPlan to see whether each pairing fits the memory. TPlan's
 * operator[] turns an id into pairing and index, those into the player order, and the order into
 * positions; MatchOf joins the record with its tournament for the engine. The draws are seeded
 * from seed, pairing and index, so no state passes from one match to the next.
 */
#include "plan.h"

#include <algorithm>

#include "placement.h"
#include "words.h"

namespace kv {

int EntrantCount(const TTournament& tournament) {
  return static_cast<int>(tournament.Programs.size() + tournament.Benchmarks.size());
}

// Unchecked: entrant must lie in 0..EntrantCount-1. With 4 programs, entrant 5 is Benchmarks[1].
const TTourProgram& Entrant(const TTournament& tournament, int entrant) {
  const auto e = static_cast<size_t>(entrant);
  return e < tournament.Programs.size() ? tournament.Programs[e] : tournament.Benchmarks[e - tournament.Programs.size()];
}

bool IsRanked(const TTournament& tournament, int entrant) {
  return entrant >= 0 && static_cast<size_t>(entrant) < tournament.Programs.size();
}

namespace {

uint64_t PairingsOf(const TTournament& tournament) {
  const uint64_t programs = tournament.Programs.size();
  switch (tournament.Mode) {
    case TTourMode::RoundRobin: return programs < 2 ? 0 : programs * (programs - 1) / 2;
    case TTourMode::Benchmark: return programs * tournament.Benchmarks.size();
    case TTourMode::FreeForAll: return 1;
  }
  return 0;
}

// The first round-robin pairing of program i among n: the pairs (k, j) of
// every k < i come before it.
uint64_t FirstPairingOf(uint64_t i, uint64_t n) { return i * n - i * (i + 1) / 2; }

}  // namespace

uint32_t PlayedPerPairing(const TTournament& tournament) {
  if (tournament.Placement == TPlacement::Equal)
    return tournament.Mode == TTourMode::FreeForAll ? static_cast<uint32_t>(tournament.Programs.size()) : 2;
  return tournament.MatchesPerPairing;
}

uint64_t PlannedMatches(const TTournament& tournament) {
  const uint64_t pairings = PairingsOf(tournament);
  // Saturates rather than wraps: a count that large is refused anyway.
  const uint64_t matches = PlayedPerPairing(tournament);
  // Dividing keeps the test itself from overflowing; the zero test in front keeps the division
  // defined.
  if (pairings != 0 && matches > UINT64_MAX / pairings) return UINT64_MAX;
  return pairings * matches;
}

// The order matters: only once the counts are in range is the plan's pairing count known to be
// uncut, so that the loop below covers each pairing. The first failure found is the one reported.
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
        return {false,
                "a free-for-all takes at most " + std::to_string(MaxGamePlayers) + " programs, " +
                    std::to_string(programs) + " given",
                {}};
      break;
  }
  if (tournament.MatchesPerPairing < 1) return {false, "at least one match per pairing is needed", {}};
  if (const uint64_t matches = PlannedMatches(tournament); matches > MaxTournamentMatches)
    return {false,
            "too many matches: " + std::to_string(matches) + ", at most " + std::to_string(MaxTournamentMatches) +
                " in one tournament",
            {}};
  const bool random = tournament.Placement == TPlacement::Random;
  if (random && (tournament.MinGap < MinGapOption.Min || tournament.MinGap > MinGapOption.Max))
    return {false, "the least gap must lie in " + OptionRange(MinGapOption), {}};
  const TPlan plan(tournament);
  for (uint32_t p = 0; p < plan.Pairings(); ++p) {
    const std::vector<int> pairing = plan.PairingEntrants(p);
    int64_t total = 0;
    for (int e : pairing) total += static_cast<int64_t>(Entrant(tournament, e).Cells.size());
    // The memory is a ring, so n programs have n gaps: 3 programs with MinGap 100 need 300 free
    // cells. The equal placement has no least gap.
    const int64_t gaps = random ? int64_t{tournament.MinGap} * static_cast<int64_t>(pairing.size()) : 0;
    if (total + gaps <= MemSize) continue;
    std::vector<int> entrants = pairing;
    std::stable_sort(entrants.begin(), entrants.end(), [&](int a, int b) {
      return Entrant(tournament, a).Cells.size() > Entrant(tournament, b).Cells.size();
    });
    std::vector<std::string> names;
    for (int e : entrants) names.push_back(Entrant(tournament, e).Name);
    const std::string reason =
        total > MemSize
            ? "do not fit into the memory together (" + std::to_string(total) + " cells of " +
                  std::to_string(MemSize) + ")"
            : "do not fit into the memory with at least " + std::to_string(tournament.MinGap) +
                  " free cells between any two (" + std::to_string(total) + " cells and " + std::to_string(gaps) +
                  " free make " + std::to_string(total + gaps) + " of " + std::to_string(MemSize) +
                  "); a smaller minimum gap lets them play";
    return {false, JoinNames(names) + " " + reason, entrants, reason};
  }
  return {};
}

// Copies what the records need, so the plan keeps no reference to the tournament. PerPairing is at
// least 1 because operator[] divides by it.
TPlan::TPlan(const TTournament& tournament)
    : Mode(tournament.Mode),
      Programs(static_cast<int>(tournament.Programs.size())),
      Benchmarks(static_cast<int>(tournament.Benchmarks.size())),
      PerPairing(std::max<uint32_t>(PlayedPerPairing(tournament), 1)),
      Seed(tournament.Seed),
      Placement(tournament.Placement),
      MinGap(tournament.MinGap) {
  for (int e = 0; e < EntrantCount(tournament); ++e)
    Sizes.push_back(static_cast<int64_t>(Entrant(tournament, e).Cells.size()));
  // A plan beyond 32-bit ids is refused by CheckTournament; one made anyway
  // stops at the last id it can number.
  const uint64_t pairings = std::min<uint64_t>(PairingsOf(tournament), MaxTournamentMatches);
  PairingCount = static_cast<uint32_t>(pairings);
  Matches = static_cast<size_t>(std::min<uint64_t>(PlannedMatches(tournament), MaxTournamentMatches));
  // With the equal placement the count above does not depend on MatchesPerPairing, so a zero is
  // turned into an empty plan here.
  if (tournament.MatchesPerPairing == 0) Matches = 0;
}

size_t TPlan::Players() const { return Mode == TTourMode::FreeForAll ? static_cast<size_t>(Programs) : 2; }

// Needs pairing < Pairings(), which also rules out the zero counts that would break the
// subtraction and the divisions below.
std::vector<int> TPlan::PairingEntrants(uint32_t pairing) const {
  switch (Mode) {
    case TTourMode::RoundRobin: {
      // The program i whose pairings hold this one: the last i whose first
      // pairing is not beyond it.
      const auto n = static_cast<uint64_t>(Programs);
      // Bisects for i. With n = 4 the programs' first pairings are 0, 3, 5 and 6; pairing 4 moves
      // lo to 1, then hi to 2, so i is 1 and its partner is 1 + 1 + (4 - 3) = 3.
      uint64_t lo = 0, hi = n - 1;
      while (hi - lo > 1) {
        const uint64_t mid = (lo + hi) / 2;
        (FirstPairingOf(mid, n) <= pairing ? lo : hi) = mid;
      }
      const uint64_t i = FirstPairingOf(hi, n) <= pairing ? hi : lo;
      return {static_cast<int>(i), static_cast<int>(i + 1 + (pairing - FirstPairingOf(i, n)))};
    }
    case TTourMode::Benchmark:
      // The benchmark changes fastest: with 4 programs and 3 benchmarks, pairing 7 is program 7 /
      // 3 = 2 against benchmark 7 % 3 = 1, which is entrant 4 + 1 = 5.
      return {static_cast<int>(pairing / static_cast<uint32_t>(Benchmarks)),
              Programs + static_cast<int>(pairing % static_cast<uint32_t>(Benchmarks))};
    case TTourMode::FreeForAll: {
      std::vector<int> all(static_cast<size_t>(Programs));
      for (int i = 0; i < Programs; ++i) all[static_cast<size_t>(i)] = i;
      return all;
    }
  }
  return {};
}

// Does not check id. With PerPairing 100, id 257 is pairing 2, index 57; in a two-player pairing
// that odd index makes the second entrant player 0.
TMatchRecord TPlan::operator[](size_t id) const {
  TMatchRecord record;
  record.Id = static_cast<uint32_t>(id);
  record.Pairing = static_cast<uint32_t>(id / PerPairing);
  record.Index = static_cast<uint32_t>(id % PerPairing);
  const std::vector<int> entrants = PairingEntrants(record.Pairing);
  const size_t count = entrants.size();
  record.Players.resize(count);
  // Rotation by the index: for two players that is the alternating order.
  for (size_t k = 0; k < count; ++k) record.Players[k] = entrants[(k + record.Index) % count];
  record.Start = MatchStart(Seed, record.Pairing, record.Index);
  std::vector<int64_t> sizes;
  for (int e : record.Players) sizes.push_back(Sizes[static_cast<size_t>(e)]);
  record.Positions = Placement == TPlacement::Equal
                         ? EqualPositions(sizes, record.Start)
                         : RandomPositions(sizes, MinGap, Seed, record.Pairing, record.Index);
  return record;
}

// The index fills both halves of a 64-bit word. Changing the mixing or the constant moves the
// starts, and MatchFromJson then refuses results recorded before.
int32_t MatchStart(uint64_t seed, uint32_t pairing, uint32_t index) {
  return DrawStart(Mix(Mix(seed ^ 0x6B7261766C6F6E00ull) + pairing) ^ (uint64_t{index} << 32 | index));
}

namespace {

// A stream of draws for one match, apart from the draw of its start.
class TMatchDraws {
 public:
  TMatchDraws(uint64_t seed, uint32_t pairing, uint32_t index)
      : State(Mix(Mix(seed ^ 0x6761707300000000ull) + pairing) ^ (uint64_t{index} << 32 | index)) {}
  // Uniform over 0..n-1 (n >= 1), rejecting the top, uneven part of the range.
  uint64_t Below(uint64_t n) {
    // top is a multiple of n, so below it each remainder is equally frequent. For n = 10,
    // UINT64_MAX % 10 is 5, and the 6 values from top upwards are drawn again.
    const uint64_t top = UINT64_MAX - UINT64_MAX % n;
    uint64_t x;
    do x = State = Mix(State);
    while (x >= top);
    return x % n;
  }

 private:
  uint64_t State;
};

}  // namespace

std::vector<int32_t> RandomPositions(std::span<const int64_t> sizes, int32_t minGap, uint64_t seed,
                                     uint32_t pairing, uint32_t index) {
  const size_t n = sizes.size();
  std::vector<int32_t> positions;
  if (n == 0) return positions;
  int64_t total = 0;
  for (int64_t size : sizes) total += size;
  // Clamped at 0 so that the ranges handed to Below start at 1 or more.
  const int64_t spare = std::max<int64_t>(MemSize - total - int64_t{minGap} * static_cast<int64_t>(n), 0);
  // Every way of sharing the spare cells among the n gaps is equally
  // likely: n - 1 distinct cuts among spare + n - 1 places (stars and
  // bars), drawn with Floyd's sampling so that the draws are as many as
  // the cuts.
  TMatchDraws draws(seed, pairing, index);
  const int64_t places = spare + static_cast<int64_t>(n) - 1;
  std::vector<int64_t> cuts;
  // j takes the n - 1 values from spare up. With spare 5 and n = 3 these are 5 and 6: drawing 2
  // and then 2 again stores 6 instead, which cannot be in cuts yet because earlier entries are at
  // most the earlier j.
  for (int64_t j = places - static_cast<int64_t>(n) + 1; j < places; ++j) {
    const auto t = static_cast<int64_t>(draws.Below(static_cast<uint64_t>(j) + 1));
    cuts.push_back(std::find(cuts.begin(), cuts.end(), t) == cuts.end() ? t : j);
  }
  std::sort(cuts.begin(), cuts.end());
  positions.push_back(MatchStart(seed, pairing, index));
  int64_t previous = -1;
  for (size_t k = 0; k + 1 < n; ++k) {
    // The places between neighbouring cuts are one gap's share, so unsorted cuts could make it
    // negative. Cuts 2 and 6 give shares 2 and 3; of 5 spare cells the last gap then gets 0.
    const int64_t share = cuts[k] - previous - 1;
    previous = cuts[k];
    // From 1000, a size of 50, minGap 100 and share 2 lead to 1152. The last program's gap is not
    // computed: it is what remains before player 0 on the ring.
    positions.push_back(Wrap(positions.back() + sizes[k] + minGap + share));
  }
  return positions;
}

// The record must come from a plan of this same tournament, as it holds entrant numbers and not
// programs. The tournament has to outlive the match, which borrows its cells.
TMatch MatchOf(const TTournament& tournament, const TMatchRecord& record) {
  TMatch match;
  match.Players.reserve(record.Players.size());
  for (int e : record.Players) {
    const TTourProgram& program = Entrant(tournament, e);
    match.Players.push_back({program.Name, program.Cells, ColorWhite, {}});
  }
  match.Start = record.Start;
  match.Positions = record.Positions;
  match.Options = tournament.Options;
  match.MaxRounds = tournament.MaxRounds;
  return match;
}

}  // namespace kv

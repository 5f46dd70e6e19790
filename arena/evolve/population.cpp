// The population: settings that can run, the first population, children
// chosen by tournament selection, the step that plays and keeps them, the
// hall of fame, the history, and islands' migrants and merged views.
#include <algorithm>
#include <unordered_set>

#include "evolveinternal.h"

namespace kv {

using evolve::Fitter;
using evolve::FnvBasis;
using evolve::FnvFold;
using evolve::Median;
using evolve::Mutations;
using evolve::RateFields;
using evolve::TRateField;

namespace {

// The value of a whole program's opcode cells (data as 0): two programs
// that differ only in operands have the same shape.
uint64_t ShapeHash(std::span<const int32_t> cells) {
  // One entry for each unit, not for each cell. A changed operand leaves the hash as it was, while
  // an added data cell changes it, because CellsHash folds in the number of entries.
  std::vector<int32_t> shape;
  for (const evolve::TUnit& u : evolve::Units(cells)) {
    const int32_t first = cells[static_cast<size_t>(u.Start)];
    shape.push_back(u.Length > 1 || IsOpcode(first) ? first : 0);
  }
  return CellsHash(shape);
}

}  // namespace

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 4, 9 gives 3. No values give 0.
double evolve::Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Sorting first makes the first program met of each hash or kind the fittest one. The sort is
// stable, so among equals the earlier entry stays, which favours a program already in the hall
// over one just appended.
void evolve::KeepBestDistinct(std::vector<TIndividual>& hall, size_t size) {
  std::stable_sort(hall.begin(), hall.end(), Fitter);
  // The best of each kind; a program whose kind was never measured (an
  // older state's) counts as a kind of its own.
  std::vector<TIndividual> kept;
  std::vector<std::string> kinds;
  for (TIndividual& i : hall) {
    if (std::any_of(kept.begin(), kept.end(), [&](const TIndividual& k) { return k.Hash == i.Hash; })) continue;
    const std::string kind = KindOf(i.Fitness);
    if (!kind.empty() && std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
    // An unmeasured kind goes in as an empty string, which the test above does not look up, so it
    // blocks nothing.
    kinds.push_back(kind);
    kept.push_back(std::move(i));
  }
  // Cut to size only after the copies are gone, so that they take no places from distinct
  // programs.
  if (kept.size() > size) kept.resize(size);
  hall = std::move(kept);
}

// Gives the first rule broken, in the order below. Later code leans on these rules without testing
// them again.
TResult<> CheckSettings(const TEvolveSettings& s) {
  if (s.Population < 2) return TResult<>::Fail("the population must be at least 2");
  if (s.Population > MaxEvolvePopulation)
    return TResult<>::Fail("the population must be at most " + std::to_string(MaxEvolvePopulation));
  if (s.MaxLength < 1) return TResult<>::Fail("the maximum length must be at least 1 cell");
  if (s.MaxLength > MaxEvolveLength)
    return TResult<>::Fail("the maximum length must be at most " + std::to_string(MaxEvolveLength) + " cells");
  if (s.Matches < 1) return TResult<>::Fail("at least 1 match per benchmark program is needed");
  // Children makes Population minus Elite programs in this mode. An equal elite would leave none
  // to make, and a larger one would wrap the unsigned difference. The steady-state mode does not
  // use the elite, so it is not tested there.
  if (s.Selection == TSelection::Generations && s.Elite >= s.Population)
    return TResult<>::Fail("the elite must be smaller than the population");
  if (s.TournamentSize < 1) return TResult<>::Fail("the selection tournament needs at least 1 program");
  // MigrationDue divides by this number.
  if (s.MigrateEvery < 1) return TResult<>::Fail("migrations need at least 1 generation between them");
  // The range test is negated as a whole so that a NaN rate is refused too: both comparisons are
  // false for it.
  for (const TRateField& f : RateFields)
    if (!(s.Rates.*f.Field >= 0 && s.Rates.*f.Field <= 1))
      return TResult<>::Fail("the rate of " + std::string(f.Name) + " must be between 0 and 1");
  double sum = 0;
  for (std::string_view m : Mutations) sum += GetRate(s.Rates, m);
  if (sum <= 0) return TResult<>::Fail("at least one mutation rate must be above 0");
  return {};
}

// The count goes in first, then each cell as 32 unsigned bits, so a negative cell is not widened
// with its sign. Saved states hold these hashes and are compared with them on loading, so a change
// here makes existing states unreadable.
uint64_t CellsHash(std::span<const int32_t> cells) {
  uint64_t hash = FnvFold(FnvBasis, cells.size());
  for (int32_t c : cells) hash = FnvFold(hash, static_cast<uint32_t>(c));
  return hash;
}

// Stores the settings and seeds the generator; nothing is checked or played yet. An island count
// below 1 becomes 1, while a bad island index is left for Check to refuse.
TEvolver::TEvolver(TEvolveSettings settings, std::vector<TTourProgram> benchmarks, std::vector<TTourProgram> seeds,
                   int island, int islands)
    : Settings_(std::move(settings)), Benchmarks_(std::move(benchmarks)), Seeds(std::move(seeds)),
      Island_(island), Islands_(std::max(1, islands)) {
  // Each island's generator starts from the seed and its index alone.
  const uint64_t start = Settings_.Seed ^ (0xA0761D6478BD642Full * static_cast<uint64_t>(Island_ + 1));
  // The index plus 1 keeps island 0 from multiplying by zero, so its start differs from the bare
  // seed as well.
  for (size_t n = 0; n < std::size(Rng.S); ++n) Rng.S[n] = SplitMixAt(start, n);
}

// The room check comes last because it builds tournaments from the settings and benchmarks tested
// before it.
TResult<> TEvolver::Check() const {
  if (TResult<> r = CheckSettings(Settings_); !r.Ok) return r;
  if (Benchmarks_.empty()) return TResult<>::Fail("no benchmark program given");
  if (Island_ < 0 || Island_ >= Islands_) return TResult<>::Fail("the island is not one of the run's");
  return evolve::CheckRoom(Settings_, Benchmarks_, Seeds);
}

// The hall can be empty while the population is not, since it takes only programs played to the
// end. The first of Pop is then the best, as Pop is kept sorted. Before the first step the
// reference is to a shared empty individual.
const TIndividual& TEvolver::Champion() const {
  static const TIndividual none;
  if (!Hall_.empty()) return Hall_.front();
  return Pop.empty() ? none : Pop.front();
}

// Draws TournamentSize programs, repeats allowed, and keeps the fittest. Equal fitness goes to the
// lower index, so the result does not depend on the order of the draws: from a sorted population,
// draws 7, 2 and 5 give index 2. The list must not be empty.
const TIndividual& TEvolver::Pick(const std::vector<TIndividual>& from) {
  size_t best = Rng.Below(from.size());
  for (uint32_t k = 1; k < Settings_.TournamentSize; ++k) {
    const size_t other = Rng.Below(from.size());
    if (Fitter(from[other], from[best]) || (!Fitter(from[best], from[other]) && other < best)) best = other;
  }
  return from[best];
}

// Seed programs come first, in their given order, and those beyond the population size are left
// out; random programs fill the rest.
std::vector<TIndividual> TEvolver::FirstPopulation() {
  std::vector<TIndividual> pop;
  std::unordered_set<uint64_t> seen;
  // Copies are refused while distinct programs can still be found: a
  // maximum length of a cell or two has too few of them for a population.
  int refused = 0;
  const auto add = [&](std::vector<int32_t> cells, const char* variation) {
    Trim(cells);
    const uint64_t hash = CellsHash(cells);
    // The first 999 copies are turned away. From the 1000th on they are let in, so that the
    // filling loop ends.
    if (!seen.insert(hash).second && ++refused < 1000) return;
    TIndividual i;
    i.Cells = std::move(cells);
    i.Hash = hash;
    i.Lineage.Variation = variation;
    pop.push_back(std::move(i));
  };
  for (const TTourProgram& s : Seeds)
    if (pop.size() < Settings_.Population && !s.Cells.empty()) add(s.Cells, "seeded");
  while (pop.size() < Settings_.Population) add(RandomProgram(), "random");
  // Ids and match seeds are drawn in a separate pass, so refused copies use up none.
  for (TIndividual& i : pop) {
    i.Lineage.Id = NewId();
    i.Fitness.Seed = MadeSeed(Rng.Next());
  }
  return pop;
}

// The children of a later step, none of them a copy of a program alive or
// already made (while distinct ones can still be found).
std::vector<TIndividual> TEvolver::Children(uint32_t generation) {
  // A population of 100 with an elite of 10 gives 90 children. In the steady state with no batch
  // size set it gives 25, and the lower bound of 1 serves populations of 2 or 3, where the quarter
  // rounds to 0.
  const uint32_t count = Settings_.Selection == TSelection::Generations
                             ? Settings_.Population - Settings_.Elite
                             : (Settings_.Batch ? Settings_.Batch : std::max(1u, Settings_.Population / 4));
  std::unordered_set<uint64_t> seen;
  for (const TIndividual& i : Pop) seen.insert(i.Hash);
  std::vector<TIndividual> batch;
  int refused = 0;
  while (batch.size() < count) {
    TIndividual child;
    // After 50 failed tries at a new child, a random program takes its place, without parents. If
    // that is a copy as well, the round is repeated until 1000 refusals in this call, after which
    // copies are accepted.
    for (int tries = 0; tries < 50; ++tries) {
      child = Child(Pop);
      child.Hash = CellsHash(child.Cells);
      if (!seen.count(child.Hash)) break;
    }
    if (seen.count(child.Hash)) {
      child.Cells = RandomProgram();
      child.Hash = CellsHash(child.Cells);
      child.Lineage.Parents.clear();
      child.Lineage.Variation = "random";
      if (seen.count(child.Hash) && ++refused < 1000) continue;
    }
    seen.insert(child.Hash);
    child.Lineage.Id = NewId();
    child.Lineage.Generation = generation;
    child.Fitness.Seed = MadeSeed(Rng.Next());
    batch.push_back(std::move(child));
  }
  return batch;
}

// The played batch into the population: the first population whole, a
// generation beside the elite, a steady-state batch each in place of the
// worst when fitter.
void TEvolver::Select(std::vector<TIndividual>& batch) {
  if (!Started() || Settings_.Selection == TSelection::Generations) {
    std::vector<TIndividual> next;
    // Pop is sorted, so its first Elite entries are the fittest. They keep the fitness they had
    // and are not played again.
    if (Started()) next.assign(Pop.begin(), Pop.begin() + Settings_.Elite);
    next.insert(next.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    std::stable_sort(next.begin(), next.end(), Fitter);
    Pop = std::move(next);
    return;
  }
  for (TIndividual& child : batch) {
    // Pop is sorted again after each replacement, so a child is compared with the worst that the
    // children before it left. On a tie the older program stays.
    if (!Fitter(child, Pop.back())) continue;
    Pop.back() = std::move(child);
    std::stable_sort(Pop.begin(), Pop.end(), Fitter);
  }
}

// Programs cut short are left out, because their points count unplayed matches as nothing.
void TEvolver::UpdateHall(const std::vector<TIndividual>& candidates) {
  for (const TIndividual& c : candidates)
    if (c.Evaluated && c.Fitness.Complete) Hall_.push_back(c);
  evolve::KeepBestDistinct(Hall_, Settings_.HallSize);
}

// Describes Gen and Pop as they stand, so Step calls it after Select and after setting the new
// generation.
void TEvolver::Record(const TStepControl& control, uint64_t evaluated, uint64_t matches) {
  THistoryRow row;
  row.Generation = Gen;
  std::vector<double> values;
  std::unordered_set<uint64_t> shapes;
  for (const TIndividual& i : Pop) {
    values.push_back(i.Fitness.PointsPerMatch);
    shapes.insert(ShapeHash(i.Cells));
  }
  row.Best = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  row.Median = Median(values);
  double sum = 0;
  for (double v : values) sum += v;
  row.Mean = values.empty() ? 0 : sum / static_cast<double>(values.size());
  // The share of distinct shapes: 100 programs of 40 shapes give 0.4.
  row.Diversity = Pop.empty() ? 0 : static_cast<double>(shapes.size()) / static_cast<double>(Pop.size());
  // Evaluations and matches are running totals, carried on from the last row.
  row.Evaluations = (History_.empty() ? 0 : History_.back().Evaluations) + evaluated;
  row.Matches = (History_.empty() ? 0 : History_.back().Matches) + matches;
  row.Seconds = control.Elapsed ? control.Elapsed() : 0;
  History_.push_back(row);
}

// Makes a batch, plays it and only then takes it over. On a cancel the generator and the id
// counter go back, so a repeated step starts from the same draws and ids. It also returns false
// when Check fails, so a caller that needs the reason has to ask Check.
bool TEvolver::Step(const TStepControl& control) {
  if (!Check().Ok) return false;
  const TRandom savedRng = Rng;
  const uint64_t savedId = NextId;
  const uint32_t generation = Started() ? Gen + 1 : 0;
  // The first population is played in full; later children against the
  // median of the population before them.
  double median = -1;
  std::vector<TIndividual> batch;
  if (!Started()) {
    batch = FirstPopulation();
  } else {
    std::vector<double> values;
    for (const TIndividual& i : Pop) values.push_back(i.Fitness.PointsPerMatch);
    median = Median(values);
    batch = Children(generation);
  }
  bool cancelled = false;
  Evaluate(batch, median, control, cancelled);
  if (cancelled) {
    Rng = savedRng;
    NextId = savedId;
    return false;
  }
  uint64_t matches = 0;
  for (const TIndividual& i : batch) matches += i.Fitness.Played;
  const uint64_t evaluated = batch.size();
  // The hall copies from the batch, so it has to come before Select, which moves programs out of
  // it.
  UpdateHall(batch);
  Select(batch);
  Gen = generation;
  Record(control, evaluated, matches);
  return true;
}

// With MigrateEvery at 5, migrations fall after generations 5, 10, 15 and so on; generation 0 has
// none.
bool TEvolver::MigrationDue() const {
  return Islands_ > 1 && Started() && Gen > 0 && Gen % Settings_.MigrateEvery == 0;
}

// Copies of the fittest, since Pop is sorted; the originals stay on their island.
std::vector<TIndividual> TEvolver::Emigrants() const {
  const size_t n = std::min<size_t>(Settings_.Migrants, Pop.size());
  return {Pop.begin(), Pop.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Each newcomer replaces the worst program without a comparison of fitness, unless its hash is
// already present. Because of the sort, the next one replaces whichever is worst by then, which
// may be the newcomer before it.
void TEvolver::Immigrate(const std::vector<TIndividual>& immigrants) {
  for (const TIndividual& i : immigrants) {
    if (Pop.empty() || i.Cells.empty() || i.Cells.size() > Settings_.MaxLength) continue;
    if (std::any_of(Pop.begin(), Pop.end(), [&](const TIndividual& p) { return p.Hash == i.Hash; })) continue;
    Pop.back() = i;
    std::stable_sort(Pop.begin(), Pop.end(), Fitter);
  }
  UpdateHall(immigrants);
}

// All emigrants are collected before any island takes some in, so a program moves one island at a
// time. With 3 islands, 0 receives from 2, 1 from 0 and 2 from 1. Adding the size before
// subtracting 1 keeps index 0 from wrapping.
void Migrate(std::span<TEvolver*> islands) {
  std::vector<std::vector<TIndividual>> out;
  for (TEvolver* e : islands) out.push_back(e->Emigrants());
  for (size_t k = 0; k < islands.size(); ++k) islands[k]->Immigrate(out[(k + islands.size() - 1) % islands.size()]);
}

// Rows are matched by index, up to the shortest history. Best and seconds are the largest of the
// islands, evaluations and matches are sums, and the rest are averages. The median is therefore a
// mean of medians: 0.4 and 0.6 give 0.5, whatever the median of all programs together.
std::vector<THistoryRow> MergedHistory(std::span<const TEvolver* const> islands) {
  if (islands.empty()) return {};
  if (islands.size() == 1) return islands.front()->History();
  size_t rows = SIZE_MAX;
  for (const TEvolver* e : islands) rows = std::min(rows, e->History().size());
  const double k = static_cast<double>(islands.size());
  std::vector<THistoryRow> merged;
  for (size_t r = 0; r < rows; ++r) {
    THistoryRow row = islands.front()->History()[r];
    row.Best = row.Median = row.Mean = row.Diversity = row.Seconds = 0;
    row.Evaluations = row.Matches = 0;
    bool first = true;
    for (const TEvolver* e : islands) {
      const THistoryRow& o = e->History()[r];
      // The first island's best is taken as it is, so the zero set above does not enter the
      // maximum.
      row.Best = first ? o.Best : std::max(row.Best, o.Best);
      row.Median += o.Median / k, row.Mean += o.Mean / k, row.Diversity += o.Diversity / k;
      row.Evaluations += o.Evaluations, row.Matches += o.Matches;
      row.Seconds = std::max(row.Seconds, o.Seconds);
      first = false;
    }
    merged.push_back(row);
  }
  return merged;
}

std::vector<TIndividual> MergedHall(std::span<const TEvolver* const> islands, size_t hallSize) {
  std::vector<TIndividual> hall;
  for (const TEvolver* e : islands) {
    // An island whose hall is empty is represented by its champion, here the first of its
    // population.
    if (e->Hall().empty() && !e->Population().empty()) hall.push_back(e->Champion());
    hall.insert(hall.end(), e->Hall().begin(), e->Hall().end());
  }
  evolve::KeepBestDistinct(hall, hallSize);
  return hall;
}

}  // namespace kv

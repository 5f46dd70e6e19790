// The evolver's rules: variation over whole instructions, selection,
// evaluation with early exit, islands and the state.
//
// A program is read as a row of units: an instruction whose opcode cell
// holds an opcode and whose operands all fit in the program, or else one
// cell of data. Every variation takes, moves or makes whole units, so a
// program made of instructions stays made of instructions, and no
// variation leaves a program empty or longer than MaxLength.
#include "evolve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace kv {

namespace {

using nlohmann::json;

// Every variation with a rate, in the order in which the mutations'
// chances are drawn; crossover makes a child, the others change one.
struct TRateField {
  std::string_view Name;
  // A pointer to the member lets setting, reading, checking and hashing the rates loop over one
  // table instead of naming each rate again.
  double TVariationRates::*Field;
  bool Mutation = true;
};

// The order is part of a run's behaviour: Mutate draws its chances in it, and RunKey hashes the
// rates in it. Reordering the entries changes what a seed produces and makes LoadState refuse
// states saved before.
constexpr std::array<TRateField, 7> RateFields{{
    {"opcode", &TVariationRates::Opcode},
    {"operand", &TVariationRates::Operand},
    {"insert", &TVariationRates::Insert},
    {"delete", &TVariationRates::Delete},
    {"duplicate", &TVariationRates::Duplicate},
    {"swap", &TVariationRates::Swap},
    {"crossover", &TVariationRates::Crossover, false},
}};

constexpr auto RateNameList = [] {
  std::array<std::string_view, RateFields.size()> names{};
  for (size_t k = 0; k < RateFields.size(); ++k) names[k] = RateFields[k].Name;
  return names;
}();

// Counted at compile time, since the array of Mutations needs its size as a constant; crossover is
// the one entry left out.
constexpr size_t MutationCount = [] {
  size_t n = 0;
  for (const TRateField& f : RateFields) n += f.Mutation ? 1 : 0;
  return n;
}();

constexpr auto Mutations = [] {
  std::array<std::string_view, MutationCount> names{};
  size_t n = 0;
  for (const TRateField& f : RateFields)
    if (f.Mutation) names[n++] = f.Name;
  return names;
}();

// The cells from Start up to, but not including, Start + Length.
struct TUnit {
  int Start = 0;
  int Length = 1;
};

// Reads from left to right, so the units cover every cell exactly once and in order; no cells give
// no units. If a three-cell instruction starts two cells before the end, its first cell becomes
// data and the last cell is then read afresh as a unit of its own.
std::vector<TUnit> Units(std::span<const int32_t> cells) {
  std::vector<TUnit> units;
  const int n = static_cast<int>(cells.size());
  for (int i = 0; i < n;) {
    int length = OpLength(cells[static_cast<size_t>(i)]);
    if (length == 0 || i + length > n) length = 1;
    units.push_back({i, length});
    i += length;
  }
  return units;
}

// The value of a whole program's opcode cells (data as 0): two programs
// that differ only in operands have the same shape.
uint64_t ShapeHash(std::span<const int32_t> cells) {
  std::vector<int32_t> shape;
  for (const TUnit& u : Units(cells)) {
    const int32_t first = cells[static_cast<size_t>(u.Start)];
    // The test for IsOpcode keeps one-cell instructions apart from data. It also keeps the code of
    // an opcode whose operands were cut off by the end, although Units treats that cell as data.
    shape.push_back(u.Length > 1 || IsOpcode(first) ? first : 0);
  }
  return CellsHash(shape);
}

// The next output of a SplitMix64 sequence (the engine's Mix) at x.
uint64_t SplitMix(uint64_t& x) {
  const uint64_t out = kv::Mix(x);
  // The step is odd, so x runs through all 64-bit values before it repeats, and successive calls
  // mix different inputs.
  x += 0x9E3779B97F4A7C15ull;
  return out;
}

// One FNV-1a round for each of the eight bytes of value, lowest first. Taking the bytes by shifts
// rather than from memory gives the same hash on any byte order, which matters because hashes are
// stored in saved states.
uint64_t Mix(uint64_t hash, uint64_t value) {
  for (int k = 0; k < 8; ++k) {
    hash ^= (value >> (8 * k)) & 0xFF;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Copies the bit pattern instead of converting, so that RunKey tells apart rates that differ only
// in their last digits.
uint64_t DoubleBits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Takes its own copy, as sorting must not disturb the caller's order. An even count gives the
// middle of the two central values: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Better first; equal fitness keeps the earlier one first (stable sorts).
bool Fitter(const TIndividual& a, const TIndividual& b) {
  return a.Fitness.PointsPerMatch > b.Fitness.PointsPerMatch;
}

// The best distinct programs of hall (the first of equal ones kept), at
// most size, best first.
void KeepBestDistinct(std::vector<TIndividual>& hall, size_t size) {
  std::vector<TIndividual> kept;
  // Programs count as equal by Hash alone. The earlier entry stays even if a later copy scored
  // better with another seed, so callers put the entries they want to keep in front.
  for (TIndividual& i : hall)
    if (std::none_of(kept.begin(), kept.end(), [&](const TIndividual& k) { return k.Hash == i.Hash; }))
      kept.push_back(std::move(i));
  std::stable_sort(kept.begin(), kept.end(), Fitter);
  if (kept.size() > size) kept.resize(size);
  hall = std::move(kept);
}

// The fitness of one program, its matches played in a fixed order that
// interleaves the benchmark programs (so that early exit comes soon for a
// program that beats only some), stopping when even the best score in
// every match left could not reach threshold.
TFitness Play(TArena& arena, const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
              std::span<const int32_t> cells, uint64_t seed, double threshold, const std::atomic<bool>* cancel,
              bool& stopped) {
  // FitnessTournament takes an individual, so the bare cells and the seed are wrapped in one for
  // the call.
  TIndividual probe;
  probe.Cells.assign(cells.begin(), cells.end());
  probe.Fitness.Seed = seed;
  const TTournament t = FitnessTournament(settings, benchmarks, probe);
  const TPlan plan(t);
  TResults results(plan);
  const double best = BestMatchPoints(t);
  const uint32_t planned = static_cast<uint32_t>(plan.size());
  const uint32_t perBenchmark = t.MatchesPerPairing;
  const uint32_t opponents = static_cast<uint32_t>(benchmarks.size());
  TFitness fitness;
  fitness.Seed = seed;
  fitness.Planned = planned;
  double points = 0;
  for (uint32_t played = 0; played < planned; ++played) {
    // The most this program can still reach, averaged over the planned matches. With 10 planned, 3
    // points as best, 6 played and 4 points won, that is (4 + 12) / 10 = 1.6: below a threshold of
    // 2, so play stops. Exactly reaching the threshold plays on. Callers pass -1 to have the whole
    // plan played.
    if ((points + (planned - played) * best) / planned < threshold) break;
    // The plan is indexed as perBenchmark matches in a row for each benchmark; this steps across
    // the blocks. With 3 benchmarks of 4 matches the ids run 0, 4, 8, 1, 5, 9 and so on, and each
    // id comes up once.
    const uint32_t id = (played % opponents) * perBenchmark + played / opponents;
    const TMatchRecord record = plan[id];
    const TMatchResult result = PlayTourMatch(arena, t, record, cancel);
    // A match that was not finished makes the whole evaluation void: the caller sees stopped and
    // must not use the partly filled fitness.
    if (!result.Done) {
      stopped = true;
      return fitness;
    }
    results.Set(id, result);
    // Index 0 is the program under test, the sole entry of the tournament's Programs. Its seat in
    // the match can differ, hence the search through the players.
    for (size_t p = 0; p < record.Players.size(); ++p)
      if (record.Players[p] == 0) points += result.Points[p];
    fitness.Played = played + 1;
  }
  fitness.Complete = fitness.Played == planned;
  const TStandings standings = ComputeStandings(t, plan, results);
  fitness.Ci95 = standings.Table.empty() ? 0 : standings.Table[0].Ci95;
  // After an early exit the points are divided by the planned matches, not the played ones, so
  // matches left out count as nothing: 4 points of 10 planned matches give 0.4. Such a value
  // serves to rank the program, not to compare it with complete ones, which is why UpdateHall asks
  // for Complete.
  fitness.PointsPerMatch = fitness.Complete && !standings.Table.empty() ? standings.Table[0].PointsPerMatch
                                                                         : points / planned;
  return fitness;
}

json IndividualJson(const TIndividual& i) {
  // IndividualFrom reads these same keys and requires each of them, so a key added, renamed or
  // dropped here has to change there too, along with StateVersion if old states are to be refused.
  return {{"cells", i.Cells},
          {"hash", i.Hash},
          {"id", i.Lineage.Id},
          {"generation", i.Lineage.Generation},
          {"parents", i.Lineage.Parents},
          {"variation", i.Lineage.Variation},
          {"points_per_match", i.Fitness.PointsPerMatch},
          {"ci95", i.Fitness.Ci95},
          {"played", i.Fitness.Played},
          {"planned", i.Fitness.Planned},
          {"complete", i.Fitness.Complete},
          {"seed", i.Fitness.Seed},
          {"evaluated", i.Evaluated}};
}

// Throws (json's own exceptions, or a message) on anything not an individual.
TIndividual IndividualFrom(const json& j, uint32_t maxLength) {
  TIndividual i;
  i.Cells = j.at("cells").get<std::vector<int32_t>>();
  i.Hash = j.at("hash").get<uint64_t>();
  i.Lineage.Id = j.at("id").get<uint64_t>();
  i.Lineage.Generation = j.at("generation").get<uint32_t>();
  i.Lineage.Parents = j.at("parents").get<std::vector<uint64_t>>();
  i.Lineage.Variation = j.at("variation").get<std::string>();
  i.Fitness.PointsPerMatch = j.at("points_per_match").get<double>();
  i.Fitness.Ci95 = j.at("ci95").get<double>();
  i.Fitness.Played = j.at("played").get<uint32_t>();
  i.Fitness.Planned = j.at("planned").get<uint32_t>();
  i.Fitness.Complete = j.at("complete").get<bool>();
  i.Fitness.Seed = j.at("seed").get<uint64_t>();
  i.Evaluated = j.at("evaluated").get<bool>();
  // The hash is worked out again from the cells, because duplicates are told by Hash alone. An
  // empty program is refused since the variations draw a unit from it and have nothing to draw
  // from.
  if (i.Cells.empty() || i.Cells.size() > maxLength || i.Hash != CellsHash(i.Cells))
    throw std::runtime_error("a program of the state is damaged");
  return i;
}

json HistoryJson(const THistoryRow& r) {
  // The counterpart of HistoryFrom, which needs all eight keys.
  return {{"generation", r.Generation}, {"best", r.Best},           {"median", r.Median},
          {"mean", r.Mean},             {"diversity", r.Diversity}, {"evaluations", r.Evaluations},
          {"matches", r.Matches},       {"seconds", r.Seconds}};
}

THistoryRow HistoryFrom(const json& j) {
  THistoryRow r;
  r.Generation = j.at("generation").get<uint32_t>();
  r.Best = j.at("best").get<double>();
  r.Median = j.at("median").get<double>();
  r.Mean = j.at("mean").get<double>();
  r.Diversity = j.at("diversity").get<double>();
  r.Evaluations = j.at("evaluations").get<uint64_t>();
  r.Matches = j.at("matches").get<uint64_t>();
  r.Seconds = j.at("seconds").get<double>();
  return r;
}

constexpr std::string_view StateFormat = "kravlon-evolve-state";
// The outer wrapping of a whole run: its body is an array of island states, each wrapped in
// StateFormat with a check of its own.
constexpr std::string_view IslandsFormat = "kravlon-evolve-islands";
constexpr int StateVersion = 1;

// The check of a state's body: a state cut short or edited by hand does not
// pass.
uint64_t TextHash(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  // Unsigned, so that bytes above 127 are not sign-extended into the upper bits of the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Parses a state text whose body is checked: the body, or a refusal.
TResult<> ParseChecked(std::string_view text, std::string_view format, json& body) {
  // The format and version are tested before the check, so that a foreign or differently versioned
  // file is named as such rather than called damaged.
  json whole;
  try {
    whole = json::parse(text);
  } catch (const json::exception&) {
    return TResult<>::Fail("the state is torn or not JSON (a save cut short?)");
  }
  if (!whole.is_object() || !whole.contains("format") || whole["format"] != format)
    return TResult<>::Fail("not a state of kravlon-evolve (format is not \"" + std::string(format) + "\")");
  if (!whole.contains("version") || whole["version"] != StateVersion)
    return TResult<>::Fail("a state of another version of kravlon-evolve");
  if (!whole.contains("body") || !whole.contains("check") || !whole["check"].is_number_unsigned())
    return TResult<>::Fail("the state is torn (its body or check is missing)");
  body = whole["body"];
  // The check covers the body as dump() writes it, not the bytes of the file. Spaces and the order
  // of keys in the file therefore do not matter, as the parsed object is written out with sorted
  // keys again. On this failure body is already filled, so callers must look at the result first.
  if (TextHash(body.dump()) != whole["check"].get<uint64_t>())
    return TResult<>::Fail("the state is damaged (its check does not match)");
  return {};
}

std::string WrapChecked(std::string_view format, const json& body) {
  // The same dump() form that ParseChecked hashes; hashing any other form, such as an indented
  // one, would make each saved state fail its check.
  const std::string text = body.dump();
  json whole{{"format", format}, {"version", StateVersion}, {"check", TextHash(text)}, {"body", body}};
  return whole.dump() + "\n";
}

}  // namespace

std::span<const std::string_view> RateNames() { return RateNameList; }

bool SetRate(TVariationRates& rates, std::string_view name, double value) {
  // Written as a negated test so that NaN, which fails both comparisons, is refused as well. On
  // false the rates are unchanged.
  if (!(value >= 0 && value <= 1)) return false;
  for (const TRateField& f : RateFields)
    if (f.Name == name) {
      rates.*f.Field = value;
      return true;
    }
  return false;
}

double GetRate(const TVariationRates& rates, std::string_view name) {
  for (const TRateField& f : RateFields)
    if (f.Name == name) return rates.*f.Field;
  // An unknown name reads as 0, which cannot be told from a rate that is switched off.
  return 0;
}

// Reports the first rule broken. The other methods build on these limits and do not test them
// again.
TResult<> CheckSettings(const TEvolveSettings& s) {
  if (s.Population < 2) return TResult<>::Fail("the population must be at least 2");
  if (s.Population > 100000) return TResult<>::Fail("the population must be at most 100000");
  if (s.MaxLength < 1) return TResult<>::Fail("the maximum length must be at least 1 cell");
  if (s.MaxLength > 10000) return TResult<>::Fail("the maximum length must be at most 10000 cells");
  if (s.Matches < 1) return TResult<>::Fail("at least 1 match per benchmark program is needed");
  // Step makes Population - Elite children in unsigned numbers, so this must stay above 0. The
  // other kind of selection does not use Elite.
  if (s.Selection == TSelection::Generations && s.Elite >= s.Population)
    return TResult<>::Fail("the elite must be smaller than the population");
  if (s.TournamentSize < 1) return TResult<>::Fail("the selection tournament needs at least 1 program");
  // MigrationDue divides by this value.
  if (s.MigrateEvery < 1) return TResult<>::Fail("migrations need at least 1 generation between them");
  for (const TRateField& f : RateFields)
    if (!(s.Rates.*f.Field >= 0 && s.Rates.*f.Field <= 1))
      return TResult<>::Fail("the rate of " + std::string(f.Name) + " must be between 0 and 1");
  // Mutate picks in proportion to these rates when no chance came up, which needs a sum above 0.
  // Crossover does not count: it is not among the mutations.
  double sum = 0;
  for (std::string_view m : Mutations) sum += GetRate(s.Rates, m);
  if (sum <= 0) return TResult<>::Fail("at least one mutation rate must be above 0");
  return {};
}

uint64_t CellsHash(std::span<const int32_t> cells) {
  // The length goes in first, then each cell as its 32-bit pattern, so that -1 enters as
  // 0xFFFFFFFF with zero bytes above it. The result is stored in states and compared on loading,
  // so a change here invalidates them.
  uint64_t hash = Mix(0xCBF29CE484222325ull, cells.size());
  for (int32_t c : cells) hash = Mix(hash, static_cast<uint32_t>(c));
  return hash;
}

// One step of xoshiro256**. The result comes from the state before it is advanced, and the order
// of the xor lines matters, as later ones use words already changed. The four words of S are the
// whole state, so copying them is enough to save or rewind the generator.
uint64_t TEvolver::TRandom::Next() {
  const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  const uint64_t result = rotl(S[1] * 5, 7) * 9;
  const uint64_t t = S[1] << 17;
  S[2] ^= S[0];
  S[3] ^= S[1];
  S[1] ^= S[2];
  S[0] ^= S[3];
  S[2] ^= t;
  S[3] = rotl(S[3], 45);
  return result;
}

// Gives 0 to n - 1; n must be at least 1. If the highest value were 15 and n 6, limit would be 12
// and 12 to 15 would be drawn again, leaving two full rounds of 0 to 5. One call may thus use more
// than one output.
uint64_t TEvolver::TRandom::Below(uint64_t n) {
  // Rejection keeps every value equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    const uint64_t x = Next();
    if (x < limit) return x % n;
  }
}

// The top 53 bits, as many as a double holds exactly, scaled to 0 up to but not including 1. A
// test Unit() < rate therefore always succeeds at rate 1 and never at rate 0.
double TEvolver::TRandom::Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

TTournament FitnessTournament(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                              const TIndividual& individual, const std::string& name) {
  TTournament t;
  // The individual is the only program and so has index 0, on which Play relies when it adds up
  // points.
  t.Programs = {{name, individual.Cells}};
  t.Benchmarks = benchmarks;
  t.Mode = TTourMode::Benchmark;
  t.MatchesPerPairing = settings.Matches;
  t.MaxRounds = settings.MaxRounds;
  t.Options = settings.Options;
  // The seed belongs to the individual, so the same program with the same seed and settings gets
  // the same tournament again, whichever thread plays it.
  t.Seed = individual.Fitness.Seed;
  t.Threads = 1;
  return t;
}

TFitness EvaluateProgram(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                         std::span<const int32_t> cells, uint64_t seed, const std::atomic<bool>* cancel) {
  auto arena = std::make_unique<TArena>();
  bool stopped = false;
  // A threshold of -1 asks for the full plan. When cancelled, the result has Complete false, and
  // stopped is not passed on.
  return Play(*arena, settings, benchmarks, cells, seed, -1, cancel, stopped);
}

TEvolver::TEvolver(TEvolveSettings settings, std::vector<TTourProgram> benchmarks,
                   std::vector<std::vector<int32_t>> seeds, int island, int islands)
    : Settings_(std::move(settings)), Benchmarks_(std::move(benchmarks)), Seeds(std::move(seeds)),
      Island_(island), Islands_(std::max(1, islands)) {
  // Each island's generator starts from the seed and its index alone.
  uint64_t x = Settings_.Seed ^ (0xA0761D6478BD642Full * static_cast<uint64_t>(Island_ + 1));
  // Four successive outputs fill the state. Islands + 1 in the line above keeps island 0 from
  // multiplying the constant by zero, so it too starts from a value other than the bare seed.
  for (uint64_t& s : Rng.S) s = SplitMix(x);
}

TResult<> TEvolver::Check() const {
  if (TResult<> r = CheckSettings(Settings_); !r.Ok) return r;
  if (Benchmarks_.empty()) return TResult<>::Fail("no benchmark program given");
  if (Island_ < 0 || Island_ >= Islands_) return TResult<>::Fail("the island is not one of the run's");
  TIndividual probe;
  // The longest program the settings allow, so that a tournament accepted here is accepted for the
  // length of any child made later.
  probe.Cells.assign(Settings_.MaxLength, 0);
  const TTourCheck check = CheckTournament(FitnessTournament(Settings_, Benchmarks_, probe));
  if (!check.Ok) return TResult<>::Fail(check.Message);
  return {};
}

// The hall comes first because it holds only completely played programs and outlives the
// population. Both lists are kept best first, so front() is the best. The reference lasts only
// until the next change to the evolver, except for the empty program returned before the start.
const TIndividual& TEvolver::Champion() const {
  static const TIndividual none;
  if (!Hall_.empty()) return Hall_.front();
  return Pop.empty() ? none : Pop.front();
}

int32_t TEvolver::RandomOperand(Operand kind) {
  const double r = Rng.Unit();
  // Both ends are included. The width is computed in 64 bits, so that hi - lo + 1 cannot overflow.
  const auto range = [&](int64_t lo, int64_t hi) {
    return static_cast<int32_t>(lo + static_cast<int64_t>(Rng.Below(static_cast<uint64_t>(hi - lo + 1))));
  };
  // Most addresses stay within about the program's own length, where its
  // own instructions are: jumps into empty memory only end a PC.
  const int64_t near = std::max<int64_t>(8, Span);
  if (kind == Operand::Address) {
    if (r < 0.6) return range(-near, near);
    if (r < 0.9) return range(-2000, 2000);
    return range(-MemSize / 2, MemSize / 2);
  }
  if (r < 0.4) return range(-10, 10);
  // Numbers in the range of the opcodes are favoured for operands that are not addresses: three in
  // ten are drawn from it.
  if (r < 0.7) return range(FirstOpcode, LastOpcode);
  return range(-MemSize / 2, MemSize / 2);
}

// Appends one random instruction of at most room cells (room >= 1), never
// one the match options leave without effect.
void TEvolver::RandomInstruction(std::vector<int32_t>& out, int room) {
  if (room < 1) return;
  // With a room of 1 only one-cell instructions qualify, so OpTable must hold at least one that
  // the options do not exclude; drawing from an empty list is not possible.
  std::vector<const TOpInfo*> fit;
  for (const TOpInfo& op : OpTable) {
    if (op.Length > room) continue;
    if (op.Code == Op::DUB && !Settings_.Options.Dub) continue;
    if (op.Code == Op::EXE && !Settings_.Options.Exe) continue;
    fit.push_back(&op);
  }
  const TOpInfo& op = *fit[Rng.Below(fit.size())];
  // The opcode, then A, then B. Mutate finds the operands again at Start + 1 and Start + 2 by this
  // order.
  out.push_back(static_cast<int32_t>(op.Code));
  if (op.A != Operand::None) out.push_back(RandomOperand(op.A));
  if (op.B != Operand::None) out.push_back(RandomOperand(op.B));
}

std::vector<int32_t> TEvolver::RandomProgram() {
  const int longest = static_cast<int>(Settings_.MaxLength);
  // Aims at 1 to 30 cells, or fewer if MaxLength is smaller. The last instruction may pass the
  // target by a cell or two but not MaxLength, because the loop hands over the room that is left.
  const int target = 1 + static_cast<int>(Rng.Below(static_cast<uint64_t>(std::min(longest, 30))));
  Span = target;
  std::vector<int32_t> cells;
  while (static_cast<int>(cells.size()) < target) RandomInstruction(cells, longest - static_cast<int>(cells.size()));
  return cells;
}

// Cuts cells to MaxLength at the last unit boundary that fits, and gives an
// empty program one instruction.
void TEvolver::Fit(std::vector<int32_t>& cells) {
  const int longest = static_cast<int>(Settings_.MaxLength);
  if (static_cast<int>(cells.size()) > longest) {
    // With a maximum of 10 and units ending at 3, 6, 9 and 12, the first 9 cells stay. If even the
    // first unit is too long, keep stays 0 and the program gets a new instruction below.
    int keep = 0;
    for (const TUnit& u : Units(cells))
      if (u.Start + u.Length <= longest) keep = u.Start + u.Length;
    cells.resize(static_cast<size_t>(keep));
  }
  if (cells.empty()) RandomInstruction(cells, longest);
}

void TEvolver::Mutate(std::vector<int32_t>& cells, std::string& variation) {
  // Fixed for the whole call: the mutations below may change the length, but the reach of near
  // addresses follows the length at entry.
  Span = static_cast<int>(cells.size());
  const auto note = [&](std::string_view name) {
    if (!variation.empty()) variation += '+';
    variation += name;
  };
  const int longest = static_cast<int>(Settings_.MaxLength);
  const auto apply = [&](std::string_view kind) {
    // Read anew for each mutation, as the one before may have moved or resized units. A false
    // return means that this kind cannot act on the program; nothing is then changed or noted.
    std::vector<TUnit> units = Units(cells);
    const auto unitCells = [&](const TUnit& u) {
      return std::vector<int32_t>(cells.begin() + u.Start, cells.begin() + u.Start + u.Length);
    };
    const auto boundary = [&]() -> int {  // a unit boundary, the end included
      const size_t k = Rng.Below(units.size() + 1);
      return k == units.size() ? static_cast<int>(cells.size()) : units[k].Start;
    };
    const int room = longest - static_cast<int>(cells.size());
    if (kind == "opcode") {
      const TUnit u = units[Rng.Below(units.size())];
      std::vector<int32_t> made;
      // The old unit is taken out, so its cells count as room too: with 99 of 100 cells used and a
      // unit of 2, the new instruction may have 3.
      RandomInstruction(made, longest - static_cast<int>(cells.size()) + u.Length);
      // The old operands stay where the new instruction has as many.
      for (int k = 1; k < std::min<int>(u.Length, static_cast<int>(made.size())); ++k)
        made[static_cast<size_t>(k)] = cells[static_cast<size_t>(u.Start + k)];
      cells.erase(cells.begin() + u.Start, cells.begin() + u.Start + u.Length);
      cells.insert(cells.begin() + u.Start, made.begin(), made.end());
    } else if (kind == "operand") {
      // Gathers the operand cells with their kind first, so that each operand is equally likely,
      // rather than each instruction.
      std::vector<std::pair<int, Operand>> slots;
      for (const TUnit& u : units) {
        if (u.Length == 1) continue;
        // The table is indexed by opcode minus 1. That holds only for units longer than one cell,
        // whose first cell is known to be an opcode.
        const TOpInfo& op = OpTable[static_cast<size_t>(cells[static_cast<size_t>(u.Start)] - 1)];
        slots.push_back({u.Start + 1, op.A});
        if (u.Length > 2) slots.push_back({u.Start + 2, op.B});
      }
      if (slots.empty()) return false;
      const auto [at, operandKind] = slots[Rng.Below(slots.size())];
      int32_t& cell = cells[static_cast<size_t>(at)];
      const double r = Rng.Unit();
      // Half of the changes are small steps of 1 to 8 either way, a quarter are new values, and a
      // quarter copy an operand of the program, perhaps the same one. With a single operand the
      // copy would change nothing, so a new value is made instead.
      if (r < 0.5) {
        const int32_t step = 1 + static_cast<int32_t>(Rng.Below(8));
        cell = Rng.Below(2) ? cell + step : cell - step;
        cell = std::clamp(cell, -MemSize, MemSize);
      } else if (r < 0.75 || slots.size() < 2) {
        cell = RandomOperand(operandKind);
      } else {
        cell = cells[static_cast<size_t>(slots[Rng.Below(slots.size())].first)];
      }
    } else if (kind == "insert") {
      if (room < 1) return false;
      const int at = boundary();
      std::vector<int32_t> made;
      RandomInstruction(made, room);
      cells.insert(cells.begin() + at, made.begin(), made.end());
    } else if (kind == "delete") {
      // The last unit is never deleted, which keeps the program from becoming empty.
      if (units.size() < 2) return false;
      const TUnit u = units[Rng.Below(units.size())];
      cells.erase(cells.begin() + u.Start, cells.begin() + u.Start + u.Length);
    } else if (kind == "duplicate") {
      const TUnit u = units[Rng.Below(units.size())];
      if (u.Length > room) return false;
      // Copied out before the insertion, since inserting moves the cells that u points to.
      const std::vector<int32_t> copy = unitCells(u);
      const int at = boundary();
      cells.insert(cells.begin() + at, copy.begin(), copy.end());
    } else if (kind == "swap") {
      if (units.size() < 2) return false;
      size_t a = Rng.Below(units.size());
      // Draws from one fewer and steps over a, so the two differ and each pair is equally likely.
      // With 5 units and a = 2, draws of 0 to 3 become 0, 1, 3 and 4.
      size_t b = Rng.Below(units.size() - 1);
      if (b >= a) ++b;
      if (a > b) std::swap(a, b);
      // The units can differ in length, so the program is put together again in the new order
      // instead of exchanging cells in place.
      std::vector<int32_t> made;
      for (size_t k = 0; k < units.size(); ++k) {
        const std::vector<int32_t> part = unitCells(units[k == a ? b : k == b ? a : k]);
        made.insert(made.end(), part.begin(), part.end());
      }
      cells = std::move(made);
    }
    return true;
  };
  bool any = false;
  // One number is drawn for each mutation, even at rate 0, and several may act on one child. Those
  // that did act are joined in the variation, such as insert+swap.
  for (std::string_view m : Mutations)
    if (Rng.Unit() < GetRate(Settings_.Rates, m) && apply(m)) {
      note(m);
      any = true;
    }
  // No mutation drawn: one, picked in proportion to the rates, so that a
  // child is never a plain copy by chance alone.
  for (int tries = 0; !any && tries < 8; ++tries) {
    double sum = 0;
    for (std::string_view m : Mutations) sum += GetRate(Settings_.Rates, m);
    double r = Rng.Unit() * sum;
    std::string_view pick = Mutations.back();
    for (std::string_view m : Mutations) {
      const double rate = GetRate(Settings_.Rates, m);
      // Walks through the rates, taking off each one passed. With opcode 0.1 and operand 0.3, r =
      // 0.25 is not below 0.1, becomes 0.15 and falls within operand.
      if (rate > 0 && r < rate) {
        pick = m;
        break;
      }
      r -= rate;
    }
    if (apply(pick)) {
      note(pick);
      any = true;
    }
  }
  Fit(cells);
}

const TIndividual& TEvolver::Pick(const std::vector<TIndividual>& from) {
  size_t best = Rng.Below(from.size());
  for (uint32_t k = 1; k < Settings_.TournamentSize; ++k) {
    const size_t other = Rng.Below(from.size());
    // Draws may repeat; the fittest wins, and a tie goes to the lower index, so the order of
    // drawing does not matter. A TournamentSize of 1 is a plain uniform choice.
    if (Fitter(from[other], from[best]) || (!Fitter(from[best], from[other]) && other < best)) best = other;
  }
  return from[best];
}

// Fills in cells, parents and variation only; Step adds the hash, id, generation and seed. Each
// program of from needs at least one cell.
TIndividual TEvolver::Child(const std::vector<TIndividual>& from) {
  const TIndividual& a = Pick(from);
  TIndividual child;
  child.Cells = a.Cells;
  child.Lineage.Parents = {a.Lineage.Id};
  if (from.size() > 1 && Rng.Unit() < Settings_.Rates.Crossover) {
    const TIndividual& b = Pick(from);
    const std::vector<TUnit> ua = Units(a.Cells);
    const std::vector<TUnit> ub = Units(b.Cells);
    const size_t ka = Rng.Below(ua.size() + 1);
    // The cut in a may lie at either end, but the one in b always leaves a unit to take, so the
    // child is not empty. If a is cut at 3 and the chosen unit of b starts at 5 of 8 cells, the
    // child has 3 + 3 = 6 cells.
    const size_t kb = Rng.Below(ub.size());
    const int cutA = ka == ua.size() ? static_cast<int>(a.Cells.size()) : ua[ka].Start;
    child.Cells.assign(a.Cells.begin(), a.Cells.begin() + cutA);
    child.Cells.insert(child.Cells.end(), b.Cells.begin() + ub[kb].Start, b.Cells.end());
    child.Lineage.Parents.push_back(b.Lineage.Id);
    child.Lineage.Variation = "crossover";
    // The head of one parent and the tail of the other can together exceed MaxLength, which Mutate
    // expects to be kept.
    Fit(child.Cells);
  }
  Mutate(child.Cells, child.Lineage.Variation);
  return child;
}

std::vector<TIndividual> TEvolver::FirstPopulation() {
  std::vector<TIndividual> pop;
  std::unordered_set<uint64_t> seen;
  // Copies are refused while distinct programs can still be found: a
  // maximum length of a cell or two has too few of them for a population.
  int refused = 0;
  const auto add = [&](std::vector<int32_t> cells, const char* variation) {
    Fit(cells);
    const uint64_t hash = CellsHash(cells);
    // The first 999 copies are refused; from the 1000th on they are let in, so that the filling
    // loop in FirstPopulation ends.
    if (!seen.insert(hash).second && ++refused < 1000) return;
    TIndividual i;
    i.Cells = std::move(cells);
    i.Hash = hash;
    i.Lineage.Variation = variation;
    pop.push_back(std::move(i));
  };
  // Seeds come first, in their given order; empty ones are passed over, and those beyond the
  // population's size are not used.
  for (const std::vector<int32_t>& s : Seeds)
    if (pop.size() < Settings_.Population && !s.empty()) add(s, "seeded");
  while (pop.size() < Settings_.Population) add(RandomProgram(), "random");
  // Ids and seeds are given out after the population is complete, so refused copies use up
  // neither.
  for (TIndividual& i : pop) {
    i.Lineage.Id = NewId();
    i.Fitness.Seed = MadeSeed(Rng.Next());
  }
  return pop;
}

void TEvolver::Evaluate(std::vector<TIndividual>& batch, double median, const TStepControl& control,
                        bool& cancelled) {
  // -1 turns the early exit off. The threshold is the same for the whole batch, so no result
  // depends on which program finished first.
  const double threshold = Settings_.EarlyExit ? median : -1;
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex lock;
  uint32_t done = 0;
  const auto work = [&] {
    auto arena = std::make_unique<TArena>();
    for (;;) {
      // The shared counter hands each index to one worker, which alone writes to that individual;
      // the batch itself therefore needs no lock.
      const size_t k = next++;
      if (k >= batch.size() || stopped.load()) return;
      TIndividual& i = batch[k];
      bool cut = false;
      i.Fitness = Play(*arena, Settings_, Benchmarks_, i.Cells, i.Fitness.Seed, threshold, control.Cancel, cut);
      if (cut) {
        // The other workers see this before they take their next program. Individuals already
        // played keep their results, but Step drops the whole batch.
        stopped = true;
        return;
      }
      i.Evaluated = true;
      // Progress is called under the lock, one call at a time and with a rising count, though from
      // different threads.
      std::lock_guard<std::mutex> hold(lock);
      ++done;
      if (control.Progress) control.Progress(done, static_cast<uint32_t>(batch.size()));
    }
  };
  const unsigned threads = WorkerThreads(Settings_.Threads, batch.size());
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does its share through work() below.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  // A cancellation that arrives after the last match also counts, so the caller cannot take the
  // step for finished.
  cancelled = stopped.load() || (control.Cancel && control.Cancel->load());
}

void TEvolver::UpdateHall(const std::vector<TIndividual>& candidates) {
  for (const TIndividual& c : candidates)
    if (c.Evaluated && c.Fitness.Complete) Hall_.push_back(c);
  KeepBestDistinct(Hall_, Settings_.HallSize);
}

void TEvolver::Record(const TStepControl& control, uint64_t evaluated, uint64_t matches) {
  THistoryRow row;
  // Gen and Pop must already be those of the new generation when this runs.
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
  // Distinct shapes divided by programs: 40 shapes among 50 programs give 0.8.
  row.Diversity = Pop.empty() ? 0 : static_cast<double>(shapes.size()) / static_cast<double>(Pop.size());
  // Evaluations and matches are running totals, carried on from the last row, and so continue
  // after a state is loaded.
  row.Evaluations = (History_.empty() ? 0 : History_.back().Evaluations) + evaluated;
  row.Matches = (History_.empty() ? 0 : History_.back().Matches) + matches;
  row.Seconds = control.Elapsed ? control.Elapsed() : 0;
  History_.push_back(row);
}

bool TEvolver::Step(const TStepControl& control) {
  if (!Check().Ok) return false;
  // Until the evaluation has ended only the generator and the id counter change, so restoring
  // these two undoes a cancelled step. A repeated step then makes the same children again.
  const TRandom savedRng = Rng;
  const uint64_t savedId = NextId;
  const auto undo = [&] {
    Rng = savedRng;
    NextId = savedId;
    return false;
  };
  std::vector<TIndividual> batch;
  double median = -1;  // the first population is played in full
  const uint32_t generation = Started() ? Gen + 1 : 0;
  if (!Started()) {
    batch = FirstPopulation();
  } else {
    std::vector<double> values;
    for (const TIndividual& i : Pop) values.push_back(i.Fitness.PointsPerMatch);
    // The median of the living population becomes the bar for the children: one that can no longer
    // reach it is not played to the end.
    median = Median(values);
    // A Batch of 0 means a quarter of the population, at least 1: 50 programs give 12 children, 3
    // give 1.
    const uint32_t children = Settings_.Selection == TSelection::Generations
                                  ? Settings_.Population - Settings_.Elite
                                  : (Settings_.Batch ? Settings_.Batch : std::max(1u, Settings_.Population / 4));
    // Exact copies of a program alive or already made are refused.
    std::unordered_set<uint64_t> seen;
    for (const TIndividual& i : Pop) seen.insert(i.Hash);
    int refused = 0;
    while (batch.size() < children) {
      TIndividual child;
      // Up to 50 attempts at a new child, then a random program takes its place and loses its
      // parents, as it does not descend from them.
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
        // As in the first population, copies are accepted after 999 refusals; otherwise a tiny
        // MaxLength could keep this loop going forever.
        if (seen.count(child.Hash) && ++refused < 1000) continue;
      }
      seen.insert(child.Hash);
      child.Lineage.Id = NewId();
      child.Lineage.Generation = generation;
      child.Fitness.Seed = MadeSeed(Rng.Next());
      batch.push_back(std::move(child));
    }
  }
  bool cancelled = false;
  Evaluate(batch, median, control, cancelled);
  if (cancelled) return undo();

  uint64_t matches = 0;
  for (const TIndividual& i : batch) matches += i.Fitness.Played;
  const uint64_t evaluated = batch.size();
  // Must come before the selection below, which moves the individuals out of the batch; the hall
  // takes copies.
  UpdateHall(batch);
  if (!Started() || Settings_.Selection == TSelection::Generations) {
    std::vector<TIndividual> next;
    // The population is sorted best first, so the elite is its front. It keeps its fitness without
    // new matches, and being placed ahead of the children it wins ties in the stable sort.
    if (Started()) next.assign(Pop.begin(), Pop.begin() + Settings_.Elite);
    next.insert(next.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    std::stable_sort(next.begin(), next.end(), Fitter);
    Pop = std::move(next);
  } else {
    for (TIndividual& child : batch) {
      // Only a strictly fitter child replaces the worst program. Sorting after each replacement
      // puts the new worst at the back for the next comparison.
      if (!Fitter(child, Pop.back())) continue;
      Pop.back() = std::move(child);
      std::stable_sort(Pop.begin(), Pop.end(), Fitter);
    }
  }
  Gen = generation;
  Record(control, evaluated, matches);
  return true;
}

bool TEvolver::MigrationDue() const {
  // With MigrateEvery 10 this holds after generations 10, 20 and so on, not after the first
  // population. Step does not migrate by itself; the caller asks here and calls Migrate.
  return Islands_ > 1 && Started() && Gen > 0 && Gen % Settings_.MigrateEvery == 0;
}

std::vector<TIndividual> TEvolver::Emigrants() const {
  // Copies of the best programs, which stay on this island as well.
  const size_t n = std::min<size_t>(Settings_.Migrants, Pop.size());
  return {Pop.begin(), Pop.begin() + static_cast<std::ptrdiff_t>(n)};
}

void TEvolver::Immigrate(const std::vector<TIndividual>& immigrants) {
  for (const TIndividual& i : immigrants) {
    if (Pop.empty() || i.Cells.empty() || i.Cells.size() > Settings_.MaxLength) continue;
    if (std::any_of(Pop.begin(), Pop.end(), [&](const TIndividual& p) { return p.Hash == i.Hash; })) continue;
    // The worst program gives way even to a less fit immigrant. The fitness is taken over as it
    // was measured on the other island, without new matches.
    Pop.back() = i;
    std::stable_sort(Pop.begin(), Pop.end(), Fitter);
  }
  UpdateHall(immigrants);
}

void Migrate(std::span<TEvolver*> islands) {
  std::vector<std::vector<TIndividual>> out;
  // All emigrants are gathered before any island changes, so no program travels two islands at
  // once.
  for (TEvolver* e : islands) out.push_back(e->Emigrants());
  // A ring: with 3 islands, island 0 receives from 2, 1 from 0 and 2 from 1.
  for (size_t k = 0; k < islands.size(); ++k) islands[k]->Immigrate(out[(k + islands.size() - 1) % islands.size()]);
}

std::vector<THistoryRow> MergedHistory(std::span<const TEvolver* const> islands) {
  if (islands.empty()) return {};
  if (islands.size() == 1) return islands.front()->History();
  // Only generations that all islands have finished are merged, so the shortest history sets the
  // length.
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
      // Best is the highest of the islands; median, mean and diversity are averages of theirs, so
      // the median is not that of all programs together. Counts are added up, and the time is that
      // of the slowest island.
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
    // An island whose hall is empty is represented by its champion, so that it is not left out of
    // the result.
    if (e->Hall().empty() && !e->Population().empty()) hall.push_back(e->Champion());
    hall.insert(hall.end(), e->Hall().begin(), e->Hall().end());
  }
  KeepBestDistinct(hall, hallSize);
  return hall;
}

// A fingerprint of what decides the course of a run, compared by LoadState. Threads is left out,
// so a run can go on with another number of threads; benchmark programs count by their cells, not
// their names.
uint64_t TEvolver::RunKey() const {
  const TEvolveSettings& s = Settings_;
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint64_t v : {uint64_t{s.Population}, uint64_t{s.MaxLength}, uint64_t{s.Matches},
                     static_cast<uint64_t>(s.Selection), uint64_t{s.Elite}, uint64_t{s.Batch},
                     uint64_t{s.TournamentSize}, uint64_t{s.Options.Dub}, uint64_t{s.Options.Exe},
                     uint64_t{s.Options.Limit}, s.MaxRounds, s.Seed, uint64_t{s.EarlyExit}, uint64_t{s.MigrateEvery},
                     uint64_t{s.Migrants}, uint64_t{s.HallSize}, static_cast<uint64_t>(Island_),
                     static_cast<uint64_t>(Islands_)})
    h = Mix(h, v);
  for (const TRateField& f : RateFields) h = Mix(h, DoubleBits(s.Rates.*f.Field));
  for (const TTourProgram& b : Benchmarks_) h = Mix(h, CellsHash(b.Cells));
  // Marks the end of the benchmarks, so that moving a program from that list to the seeds changes
  // the key.
  h = Mix(h, 0xFFFF);
  for (const std::vector<int32_t>& seed : Seeds) h = Mix(h, CellsHash(seed));
  return h;
}

std::string TEvolver::SaveState() const {
  json body;
  body["run"] = RunKey();
  body["seed"] = Settings_.Seed;
  body["island"] = Island_;
  body["islands"] = Islands_;
  body["generation"] = Gen;
  body["next_id"] = NextId;
  // With the generator's state a resumed run goes on drawing where it left off. Settings,
  // benchmarks and seeds are represented by the key alone and must be given again on loading.
  body["random"] = std::vector<uint64_t>(std::begin(Rng.S), std::end(Rng.S));
  body["population"] = json::array();
  for (const TIndividual& i : Pop) body["population"].push_back(IndividualJson(i));
  body["hall"] = json::array();
  for (const TIndividual& i : Hall_) body["hall"].push_back(IndividualJson(i));
  body["history"] = json::array();
  for (const THistoryRow& r : History_) body["history"].push_back(HistoryJson(r));
  return WrapChecked(StateFormat, body);
}

TResult<> TEvolver::LoadState(std::string_view text) {
  json body;
  if (TResult<> r = ParseChecked(text, StateFormat, body); !r.Ok) return r;
  try {
    // Tested before the programs are read, so that a state of another run is named as such instead
    // of failing on, say, a program longer than MaxLength.
    if (body.at("run").get<uint64_t>() != RunKey() || body.at("island").get<int>() != Island_ ||
        body.at("islands").get<int>() != Islands_)
      return TResult<>::Fail(
          "the state is of another run (other settings, benchmark programs, seed programs or islands)");
    // Read into locals first, so that a damaged program or row throws while the evolver's own
    // lists are still untouched.
    std::vector<TIndividual> pop, hall;
    for (const json& j : body.at("population")) pop.push_back(IndividualFrom(j, Settings_.MaxLength));
    for (const json& j : body.at("hall")) hall.push_back(IndividualFrom(j, Settings_.MaxLength));
    std::vector<THistoryRow> history;
    for (const json& j : body.at("history")) history.push_back(HistoryFrom(j));
    const std::vector<uint64_t> random = body.at("random").get<std::vector<uint64_t>>();
    // The generator needs its four words. A state saved before the first step has neither
    // population nor history; any other must have a full population.
    if (random.size() != 4 || (pop.size() != Settings_.Population && !history.empty()) ||
        (history.empty() != pop.empty()))
      return TResult<>::Fail("the state is damaged (its population does not match its settings)");
    Pop = std::move(pop);
    Hall_ = std::move(hall);
    History_ = std::move(history);
    std::copy(random.begin(), random.end(), Rng.S);
    Gen = body.at("generation").get<uint32_t>();
    NextId = body.at("next_id").get<uint64_t>();
  } catch (const std::exception& e) {
    // Takes in both json's exceptions for missing or mistyped values and the one thrown by
    // IndividualFrom.
    return TResult<>::Fail(std::string("the state is damaged (") + e.what() + ")");
  }
  return {};
}

std::string JoinIslandStates(const std::vector<std::string>& states) {
  json body = json::array();
  // Each state goes in as JSON, not as a quoted string, and keeps its own format, version and
  // check.
  for (const std::string& s : states) body.push_back(json::parse(s, nullptr, false));
  return WrapChecked(IslandsFormat, body);
}

TResult<> SplitIslandStates(std::string_view text, size_t islands, std::vector<std::string>& states) {
  json body;
  if (TResult<> r = ParseChecked(text, IslandsFormat, body); !r.Ok) return r;
  if (!body.is_array()) return TResult<>::Fail("the state is damaged (no islands in it)");
  if (body.size() != islands)
    return TResult<>::Fail("the state is of a run of " + std::to_string(body.size()) + " island" +
                         (body.size() == 1 ? "" : "s") + ", not " + std::to_string(islands));
  states.clear();
  // In the order of the islands. Writing a state out anew does not upset its inner check, which
  // covers the parsed body; LoadState tests it later. On failure states is left as it was.
  for (const json& j : body) states.push_back(j.dump());
  return {};
}

}  // namespace kv

namespace kv {

// Reads the seed from the first island's state without an evolver, since building a matching one
// already needs the seed. Both the outer and the inner check have to pass.
std::optional<uint64_t> StateSeed(std::string_view text) {
  json body;
  if (!ParseChecked(text, IslandsFormat, body).Ok || !body.is_array() || body.empty()) return std::nullopt;
  json island;
  if (!body[0].is_object() || !ParseChecked(body[0].dump(), StateFormat, island).Ok || !island.contains("seed") ||
      !island["seed"].is_number_unsigned())
    return std::nullopt;
  return island["seed"].get<uint64_t>();
}

}  // namespace kv

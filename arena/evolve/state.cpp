// The state as text: programs and history rows as JSON, the checked
// wrapper every state text has, an evolver's state and the islands' states
// joined, and the programs passed between islands.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "evolveinternal.h"
#include "evolvejson.h"
#include "placement.h"

namespace kv {

using evolve::FnvBasis;
using evolve::FnvFold;
using evolve::FnvPrime;
using nlohmann::json;

namespace {

// Turns programs, history rows and whole evolvers into JSON text and back. WrapChecked puts a
// format name, a version and a hash around each body, and ParseChecked tests all three before a
// caller reads any field. Joined states nest these wrappers: one for the whole and one inside it
// for each island. The readers of single programs and rows throw on a missing or mistyped field,
// and the functions that take a whole text turn that into a refusal. LoadState also compares the
// run key, so a state goes only into an evolver set up alike.
constexpr std::string_view StateFormat = "kravlon-evolve-state";
constexpr std::string_view IslandsFormat = "kravlon-evolve-islands";
constexpr std::string_view MigrantsFormat = "kravlon-evolve-migrants";
// ParseChecked wants exactly this number, so raising it turns away every state saved before.
constexpr int StateVersion = 1;

// RunKey hashes the bits, so two rates that differ only in their last digit give different keys.
// Copying with memcpy is the defined way to read them.
uint64_t DoubleBits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The check of a state's body: a state cut short or edited by hand does not
// pass.
uint64_t TextHash(std::string_view text) {
  // Works on unsigned bytes, so the result does not depend on whether char is signed on the
  // platform.
  uint64_t hash = FnvBasis;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= FnvPrime;
  }
  return hash;
}

// Parses a state text whose body is checked: the body, or a refusal.
TResult<> ParseChecked(std::string_view text, std::string_view format, json& body) {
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
  // Only an unsigned integer passes as the check, so reading it as 64 bits below loses nothing.
  if (!whole.contains("body") || !whole.contains("check") || !whole["check"].is_number_unsigned())
    return TResult<>::Fail("the state is torn (its body or check is missing)");
  // The body is handed over before its hash is compared, so a caller must not use it after a
  // refusal.
  body = whole["body"];
  // Hashes the body as written out again, not the bytes that were read. The library keeps object
  // keys sorted and writes doubles so that they read back exactly, so an intact body gives the
  // same text as when it was saved, even if the spacing around it has changed.
  if (TextHash(body.dump()) != whole["check"].get<uint64_t>())
    return TResult<>::Fail("the state is damaged (its check does not match)");
  return {};
}

// The hash is taken over the compact dump, the same form that ParseChecked produces again. Hashing
// any other form would make every text fail its check.
std::string WrapChecked(std::string_view format, const json& body) {
  const std::string text = body.dump();
  json whole{{"format", format}, {"version", StateVersion}, {"check", TextHash(text)}, {"body", body}};
  return whole.dump() + "\n";
}

// The first island's body of a joined state text, or none.
std::optional<json> FirstIslandBody(std::string_view text) {
  // Opens two wrappers, that of the joined text and that of its first island, and checks both.
  // Anything wrong on the way gives none, without a reason.
  json body;
  if (!ParseChecked(text, IslandsFormat, body).Ok || !body.is_array() || body.empty() || !body[0].is_object())
    return std::nullopt;
  json island;
  if (!ParseChecked(body[0].dump(), StateFormat, island).Ok || !island.is_object()) return std::nullopt;
  return island;
}

}  // namespace

const char* const OlderStateNote =
    "written by an older version, whose matches all started with equal gaps: it goes on with the equal placement";

// The keys are those IndividualFromJson looks up, so a name has to change in both places, and then
// older states no longer load. The hash is stored beside the cells to let the reader test them.
json IndividualJson(const TIndividual& i) {
  json j{{"cells", i.Cells},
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
  // How it plays, once measured (a state written before it was has none).
  if (i.Fitness.Measured) {
    j["pcs"] = i.Fitness.Pcs;
    j["reach"] = i.Fitness.Reach;
    // The kind is written for people and tools that read the text. Loading ignores it and KindOf
    // works it out again from the two numbers.
    j["kind"] = KindOf(i.Fitness);
  }
  return j;
}

// Throws on a missing field, a wrong type or a damaged program, so it has to be called inside a
// try block. The length limit is the caller's: the run's own when loading into an evolver, the
// general maximum when only programs are wanted.
TIndividual IndividualFromJson(const json& j, uint32_t maxLength) {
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
  // Without both numbers the program stays unmeasured. KindOf then gives an empty text and the
  // hall treats it as a kind of its own.
  if (j.contains("pcs") && j.contains("reach")) {
    i.Fitness.Pcs = j.at("pcs").get<double>();
    i.Fitness.Reach = j.at("reach").get<double>();
    i.Fitness.Measured = true;
  }
  // Checks each program by itself, on top of the check over the whole body. An empty program is
  // refused, as is one too long for this run.
  if (i.Cells.empty() || i.Cells.size() > maxLength || i.Hash != CellsHash(i.Cells))
    throw std::runtime_error("a program of the state is damaged");
  return i;
}

json HistoryJson(const THistoryRow& r) {
  return {{"generation", r.Generation}, {"best", r.Best},           {"median", r.Median},
          {"mean", r.Mean},             {"diversity", r.Diversity}, {"evaluations", r.Evaluations},
          {"matches", r.Matches},       {"seconds", r.Seconds}};
}

// Every field is required; a missing one throws, and LoadState reports the state as damaged.
THistoryRow HistoryFromJson(const json& j) {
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

// With no migrants the text is still complete, around an empty list, so the island that receives
// it reads it like any other.
std::string MigrantsText(const std::vector<TIndividual>& migrants) {
  json body = json::array();
  for (const TIndividual& i : migrants) body.push_back(IndividualJson(i));
  return WrapChecked(MigrantsFormat, body);
}

// All or nothing: the output is cleared at once and filled only after every program was read, so
// one damaged program leaves it empty.
TResult<> MigrantsFromText(std::string_view text, uint32_t maxLength, std::vector<TIndividual>& migrants) {
  migrants.clear();
  json body;
  if (TResult<> r = ParseChecked(text, MigrantsFormat, body); !r.Ok) return r;
  std::vector<TIndividual> read;
  try {
    for (const json& j : body) read.push_back(IndividualFromJson(j, maxLength));
  } catch (const std::exception& e) {
    return TResult<>::Fail(std::string("the programs are damaged (") + e.what() + ")");
  }
  migrants = std::move(read);
  return {};
}

// The fingerprint of a run: what a resumed run must share with the one
// that saved. The equal placement adds nothing, so that a state written
// before the placement was a setting is one of the equal placement.
uint64_t TEvolver::RunKey() const {
  // Threads, target and patience are not folded in, so a resumed run may change them. The order of
  // folding is part of the key: moving or inserting a value makes saved states look like those of
  // another run.
  const TEvolveSettings& s = Settings_;
  uint64_t h = FnvBasis;
  for (uint64_t v : {uint64_t{s.Population}, uint64_t{s.MaxLength}, uint64_t{s.Matches},
                     static_cast<uint64_t>(s.Selection), uint64_t{s.Elite}, uint64_t{s.Batch},
                     uint64_t{s.TournamentSize}, uint64_t{s.Options.Dub}, uint64_t{s.Options.Exe},
                     uint64_t{s.Options.Limit}, s.MaxRounds, s.Seed, uint64_t{s.EarlyExit}, uint64_t{s.MigrateEvery},
                     uint64_t{s.Migrants}, uint64_t{s.HallSize}, static_cast<uint64_t>(Island_),
                     static_cast<uint64_t>(Islands_)})
    h = FnvFold(h, v);
  for (const evolve::TRateField& f : evolve::RateFields) h = FnvFold(h, DoubleBits(s.Rates.*f.Field));
  for (const TTourProgram& b : Benchmarks_) h = FnvFold(h, CellsHash(b.Cells));
  // A mark between the two lists. Without it, benchmarks A, B with seed C would give the same key
  // as benchmark A with seeds B, C.
  h = FnvFold(h, 0xFFFF);
  for (const TTourProgram& seed : Seeds) h = FnvFold(h, CellsHash(seed.Cells));
  // The minimum gap counts only together with a placement other than the equal one.
  if (s.Placement != TPlacement::Equal) {
    h = FnvFold(h, static_cast<uint64_t>(s.Placement));
    h = FnvFold(h, static_cast<uint64_t>(s.MinGap));
  }
  return h;
}

// Holds what later steps build on: the generator's words, the id counter, the population, the hall
// and the history. The benchmark and seed programs appear only as hashes, so they must be given
// again to resume. RunGenerations also uses this text to take back a step when another island was
// cut short.
std::string TEvolver::SaveState() const {
  json body;
  body["run"] = RunKey();
  body["seed"] = Settings_.Seed;
  body["placement"] = PlacementWord(Settings_.Placement);
  body["min_gap"] = Settings_.MinGap;
  body["island"] = Island_;
  body["islands"] = Islands_;
  body["generation"] = Gen;
  body["next_id"] = NextId;
  body["random"] = std::vector<uint64_t>(std::begin(Rng.S), std::end(Rng.S));
  body["population"] = json::array();
  for (const TIndividual& i : Pop) body["population"].push_back(IndividualJson(i));
  body["hall"] = json::array();
  for (const TIndividual& i : Hall_) body["hall"].push_back(IndividualJson(i));
  body["history"] = json::array();
  for (const THistoryRow& r : History_) body["history"].push_back(HistoryJson(r));
  // The benchmark programs one by one, so that a changed file is named.
  body["benchmarks"] = json::array();
  for (const TTourProgram& b : Benchmarks_) body["benchmarks"].push_back(CellsHash(b.Cells));
  // Written only when set, so that LoadState can tell a missing rule from a given one.
  if (Settings_.Target) body["target"] = *Settings_.Target;
  if (Settings_.Patience) body["patience"] = *Settings_.Patience;
  return WrapChecked(StateFormat, body);
}

// Reads the programs, the history and the generator's words into locals, and tests them there
// before they replace the evolver's own. The evolver must already have the settings, programs and
// island number of the run that saved.
TResult<> TEvolver::LoadState(std::string_view text) {
  json body;
  if (TResult<> r = ParseChecked(text, StateFormat, body); !r.Ok) return r;
  try {
    // Tested before the run key, which would differ here too, so that the refusal names the
    // placement and not just another run.
    if (!body.contains("placement") && Settings_.Placement != TPlacement::Equal)
      return TResult<>::Fail(
          "the state was written by an older version, whose matches all started with equal gaps: it resumes only "
          "with the equal placement");
    if (body.at("run").get<uint64_t>() != RunKey() || body.at("island").get<int>() != Island_ ||
        body.at("islands").get<int>() != Islands_)
      return TResult<>::Fail(
          "the state is of another run (other settings, benchmark programs, seed programs or islands)");
    std::vector<TIndividual> pop, hall;
    for (const json& j : body.at("population")) pop.push_back(IndividualFromJson(j, Settings_.MaxLength));
    for (const json& j : body.at("hall")) hall.push_back(IndividualFromJson(j, Settings_.MaxLength));
    std::vector<THistoryRow> history;
    for (const json& j : body.at("history")) history.push_back(HistoryFromJson(j));
    const std::vector<uint64_t> random = body.at("random").get<std::vector<uint64_t>>();
    // Accepts two cases: a state saved before the first step, with neither population nor history,
    // or one with history and a full population. The generator must have exactly 4 words, because
    // they are copied over Rng.S below without another test.
    if (random.size() != 4 || (pop.size() != Settings_.Population && !history.empty()) ||
        (history.empty() != pop.empty()))
      return TResult<>::Fail("the state is damaged (its population does not match its settings)");
    // An older version gave the equal placement's copies of one match an
    // interval; every match of a pairing played once is exact.
    if (!body.contains("placement"))
      for (std::vector<TIndividual>* list : {&pop, &hall})
        for (TIndividual& i : *list) i.Fitness.Ci95 = 0;
    Pop = std::move(pop);
    Hall_ = std::move(hall);
    History_ = std::move(history);
    std::copy(random.begin(), random.end(), Rng.S);
    Gen = body.at("generation").get<uint32_t>();
    NextId = body.at("next_id").get<uint64_t>();
    // The stopping rules of the run, unless given again.
    if (!Settings_.Target && body.contains("target")) Settings_.Target = body["target"].get<double>();
    if (!Settings_.Patience && body.contains("patience")) Settings_.Patience = body["patience"].get<uint32_t>();
  } catch (const std::exception& e) {
    return TResult<>::Fail(std::string("the state is damaged (") + e.what() + ")");
  }
  return {};
}

// Finds which benchmark program differs, where the run key can only tell that something does.
// Gives the index of the first one. None means either that all agree or that it cannot be told, as
// with an unreadable text or another number of programs.
std::optional<size_t> TEvolver::ChangedBenchmark(std::string_view text) const {
  json body;
  if (!ParseChecked(text, StateFormat, body).Ok || !body.is_object() || !body.contains("benchmarks") ||
      !body["benchmarks"].is_array() || body["benchmarks"].size() != Benchmarks_.size())
    return std::nullopt;
  for (size_t k = 0; k < Benchmarks_.size(); ++k)
    if (!body["benchmarks"][k].is_number_unsigned() ||
        body["benchmarks"][k].get<uint64_t>() != CellsHash(Benchmarks_[k].Cells))
      return k;
  return std::nullopt;
}

// Collects the hall programs of all islands straight from a joined state, without an evolver or
// its settings. One damaged island refuses the whole text.
TResult<std::vector<std::vector<int32_t>>> StateHallPrograms(std::string_view text) {
  json islands;
  if (TResult<> r = ParseChecked(text, IslandsFormat, islands); !r.Ok) return TError{TErrorKind::Refused, r.Message};
  std::vector<TIndividual> hall;
  try {
    for (const json& state : islands) {
      json body;
      // The check of the joined text already covers the islands, but this also confirms that each
      // entry is an island's state before its body is used.
      if (TResult<> r = ParseChecked(state.dump(), StateFormat, body); !r.Ok) return TError{TErrorKind::Refused, r.Message};
      for (const json& j : body.at("hall")) hall.push_back(IndividualFromJson(j, MaxEvolveLength));
      // An island whose hall is still empty gives its population's best.
      if (body.at("hall").empty() && !body.at("population").empty())
        hall.push_back(IndividualFromJson(body.at("population")[0], MaxEvolveLength));
    }
  } catch (const std::exception& e) {
    return TError{TErrorKind::Refused, std::string("the state is damaged (") + e.what() + ")"};
  }
  // Sorted before copies are dropped, so a program found in several halls takes the place of its
  // best score.
  std::stable_sort(hall.begin(), hall.end(), [](const TIndividual& a, const TIndividual& b) {
    return a.Fitness.PointsPerMatch > b.Fitness.PointsPerMatch;
  });
  std::vector<std::vector<int32_t>> programs;
  std::vector<uint64_t> seen;
  for (const TIndividual& i : hall)
    if (std::find(seen.begin(), seen.end(), i.Hash) == seen.end()) {
      seen.push_back(i.Hash);
      programs.push_back(i.Cells);
    }
  return programs;
}

// Puts the states in as JSON values, not as quoted strings, each with its own wrapper. The parser
// is told not to throw, so the caller must pass intact SaveState texts. Their order is the order
// SplitIslandStates gives back.
std::string JoinIslandStates(const std::vector<std::string>& states) {
  json body = json::array();
  for (const std::string& s : states) body.push_back(json::parse(s, nullptr, false));
  return WrapChecked(IslandsFormat, body);
}

// Checks the outer wrapper and the number of islands only; each island's own check is made when
// LoadState reads it. On a refusal the output list is left as it was.
TResult<> SplitIslandStates(std::string_view text, size_t islands, std::vector<std::string>& states) {
  json body;
  if (TResult<> r = ParseChecked(text, IslandsFormat, body); !r.Ok) return r;
  if (!body.is_array()) return TResult<>::Fail("the state is damaged (no islands in it)");
  if (body.size() != islands)
    return TResult<>::Fail("the state is of a run of " + std::to_string(body.size()) + " island" +
                         (body.size() == 1 ? "" : "s") + ", not " + std::to_string(islands));
  states.clear();
  for (const json& j : body) states.push_back(j.dump());
  return {};
}

// Reads the seed without an evolver. The seed is part of the run key, so an evolver made to resume
// this state needs the same one.
std::optional<uint64_t> StateSeed(std::string_view text) {
  const std::optional<json> island = FirstIslandBody(text);
  if (!island || !island->contains("seed") || !(*island)["seed"].is_number_unsigned()) return std::nullopt;
  return (*island)["seed"].get<uint64_t>();
}

// SaveState writes the placement each time, so its absence marks an older state. An unreadable
// text also gives false, so false alone does not mean that the state can be loaded.
bool OlderState(std::string_view text) {
  const std::optional<json> island = FirstIslandBody(text);
  return island && !island->contains("placement");
}

}  // namespace kv

/*
 * Settles which programs stay on a hill of limited size once a new submission has played them.
 * EvaluationTournament describes the games, PlayEvaluation runs them and turns the finished ones
 * into records by program id, and RankAfter joins those with the stored records and ranks
 * everything through RankHill. Standings are rebuilt from match records at each count instead of
 * being adjusted in place. The functions share no state beyond their arguments, so the opponents
 * list must keep the same order from building the tournament to reading its results. The hill's
 * settings are also read, written, checked and compared here.
 */
#include "hill.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "options.h"
#include "placement.h"
#include "submission.h"

namespace kv::hill {

nlohmann::json SettingsJson(const THillSettings& settings) {
  nlohmann::json json = MatchSettingsJson(settings.Options, settings.Placement, settings.MinGap);
  json.update({{"size", settings.Size},
               {"matches", settings.Matches},
               {"max_rounds", settings.MaxRounds},
               {"seed", settings.Seed},
               {"older_version", settings.OlderVersion}});
  return json;
}

// Everything is read into a local copy first, so a false return leaves the caller's settings as
// they were. Upper bounds are checked here; a size of 0 or 1 still passes and is left to
// SettingsProblem.
bool SettingsFromJson(const nlohmann::json& json, THillSettings& settings) {
  if (!json.is_object()) return false;
  const auto number = [&](const char* key, uint64_t max, uint64_t& out) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return false;
    // A negative number must go before the unsigned read below, where -1 would turn into
    // 18446744073709551615 and pass a UINT64_MAX bound.
    if (!it->is_number_unsigned() && it->get<int64_t>() < 0) return false;
    if (it->get<uint64_t>() > max) return false;
    out = it->get<uint64_t>();
    return true;
  };
  const auto flag = [&](const char* key, bool& out) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  uint64_t size = 0, matches = 0, limit = 0, minGap = 0;
  THillSettings read;
  if (!number("size", UINT32_MAX, size) || !number("matches", UINT32_MAX, matches) ||
      !number("max_rounds", UINT64_MAX, read.MaxRounds) ||
      !number("limit", static_cast<uint64_t>(LimitOption.Max), limit) || !number("seed", UINT64_MAX, read.Seed) ||
      !flag("dub", read.Options.Dub) || !flag("exe", read.Options.Exe))
    return false;
  const auto placement = json.find("placement");
  // Without a placement key the settings count as an older version's: equal gaps, and neither
  // min_gap nor older_version is looked at. Once placement is there, both become required.
  if (placement == json.end()) {
    read.Placement = TPlacement::Equal;
    read.OlderVersion = true;
  } else {
    const std::optional<TPlacement> word =
        placement->is_string() ? PlacementFromWord(placement->get<std::string>()) : std::nullopt;
    if (!word || !number("min_gap", static_cast<uint64_t>(MinGapOption.Max), minGap) ||
        !flag("older_version", read.OlderVersion))
      return false;
    read.Placement = *word;
    read.MinGap = static_cast<int32_t>(minGap);
  }
  // These casts cannot cut anything off, since both numbers were held to UINT32_MAX above.
  read.Size = static_cast<uint32_t>(size);
  read.Matches = static_cast<uint32_t>(matches);
  read.Options.Limit = static_cast<uint8_t>(limit);
  settings = read;
  return true;
}

// The largest least gap two programs of the hill's largest size keep
// between them, going round the memory both ways.
constexpr int64_t MaxMinGap = (MemSize - 2 * static_cast<int64_t>(MaxProgramCells)) / 2;

// Gives the first problem found, or an empty string when there is none. The product of size and
// matches is worked out in 64 bits: 65536 times 65536 would wrap to 0 in 32 bits and slip under
// the limit.
std::string SettingsProblem(const THillSettings& settings) {
  if (settings.Size < 2) return "a hill keeps at least 2 programs (--size)";
  if (settings.Matches < 1) return "each pairing plays at least 1 match (--matches)";
  if (settings.MaxRounds < 1) return "a match runs at least 1 round (--max-rounds)";
  // One evaluation must be numberable by the plan's 32-bit ids.
  if (uint64_t{settings.Size} * settings.Matches > MaxTournamentMatches)
    return "size times matches is more than one evaluation can plan";
  if (settings.MinGap < 0 || settings.MinGap > MaxMinGap)
    return "two programs of " + std::to_string(MaxProgramCells) + " cells keep at most " +
           std::to_string(MaxMinGap) + " free cells between them (--min-gap)";
  return "";
}

// A setting that differs is reported only if isGiven says its option was given, so values merely
// left at a default raise no complaint. With a stored size of 20 and --size given as 30, the
// answer is "--size (20)"; an empty string means no conflict.
std::string ChangedSetting(const THillSettings& stored, const THillSettings& given,
                           const std::function<bool(std::string_view option)>& isGiven) {
  const auto option = [](const TOptionRow& row) { return "--" + std::string(row.Name); };
  // OlderVersion only adds to the text shown for the placement; a difference in it alone is not
  // reported.
  const std::string placement =
      std::string(PlacementWord(stored.Placement)) + (stored.OlderVersion ? ", as a hill made by an older version" : "");
  const struct {
    std::string Option;
    bool Differs;
    std::string Stored;
  } settings[] = {
      {"--size", stored.Size != given.Size, std::to_string(stored.Size)},
      {"--matches", stored.Matches != given.Matches, std::to_string(stored.Matches)},
      {"--max-rounds", stored.MaxRounds != given.MaxRounds, std::to_string(stored.MaxRounds)},
      {option(DubOption), stored.Options.Dub != given.Options.Dub, stored.Options.Dub ? "on" : "off"},
      {option(NoExeOption), stored.Options.Exe != given.Options.Exe, stored.Options.Exe ? "EXE on" : "EXE off"},
      {option(LimitOption), stored.Options.Limit != given.Options.Limit, std::to_string(stored.Options.Limit)},
      {option(PlacementOption), stored.Placement != given.Placement, placement},
      {option(MinGapOption), stored.MinGap != given.MinGap, std::to_string(stored.MinGap)},
      {"--seed", stored.Seed != given.Seed, std::to_string(stored.Seed)},
  };
  for (const auto& s : settings)
    if (s.Differs && isGiven(s.Option)) return s.Option + " (" + s.Stored + ")";
  return "";
}

uint64_t EvaluationSeed(uint64_t hillSeed, int64_t id) {
  // Neighbouring ids get unrelated seeds.
  return SplitMixAt(hillSeed, static_cast<uint64_t>(id));
}

namespace {

TTourProgram TourProgram(const THillProgram& program) { return {program.Name, program.Cells}; }

}  // namespace

// The submission is the one ranked program and the opponents are benchmarks in their given order.
// EvaluationMatches counts on this layout to get from entrant numbers back to ids.
TTournament EvaluationTournament(const THillSettings& settings, const THillProgram& submission,
                                 const std::vector<THillProgram>& opponents, uint64_t seed, unsigned threads) {
  TTournament tournament;
  tournament.Mode = TTourMode::Benchmark;
  tournament.Programs.push_back(TourProgram(submission));
  for (const THillProgram& p : opponents) tournament.Benchmarks.push_back(TourProgram(p));
  tournament.MatchesPerPairing = settings.Matches;
  tournament.MaxRounds = settings.MaxRounds;
  tournament.Options = settings.Options;
  tournament.Placement = settings.Placement;
  tournament.MinGap = settings.MinGap;
  tournament.Seed = seed;
  tournament.Threads = threads;
  return tournament;
}

std::vector<THillMatch> EvaluationMatches(const TTournament& tournament, const TPlan& plan, const TResults& results,
                                          int64_t submission, const std::vector<THillProgram>& opponents) {
  // Benchmarks are numbered after the ranked programs. With the submission as entrant 0, entrant 3
  // is opponents[2].
  const auto idOf = [&](int entrant) {
    return IsRanked(tournament, entrant) ? submission
                                         : opponents[static_cast<size_t>(entrant) - tournament.Programs.size()].Id;
  };
  std::vector<THillMatch> matches;
  for (size_t id = 0; id < plan.size() && id < results.size(); ++id) {
    // A run may leave matches unplayed; they have no result to record.
    if (!results.Done(id)) continue;
    const TMatchRecord record = plan[id];
    const TMatchResult result = results[id];
    THillMatch m;
    m.Player0 = idOf(record.Players[0]);
    m.Player1 = idOf(record.Players[1]);
    m.Index = record.Index;
    m.Positions = {record.Positions[0], record.Positions[1]};
    m.Rounds = result.Rounds;
    // Live PCs stay in the record's player order, so LivePCs0 belongs to Player0 whichever of the
    // two is the submission.
    m.LivePCs0 = result.LivePCs[0];
    m.LivePCs1 = result.LivePCs[1];
    matches.push_back(m);
  }
  return matches;
}

namespace {

// The standings of members (sorted ids) counted as a round robin by the
// tournament library: each stored match is put into the place of the
// plan's match of the same pair and index, its live PCs in the plan's
// player order (the points of a match do not depend on the order). With
// the equal placement a pair plays each order once: a hill made by an older
// version stored more matches of a pair, each a replay of one of those two,
// and only the first two count.
THillRanking Count(const THillSettings& settings, const std::vector<int64_t>& members,
                   const std::vector<THillMatch>& matches) {
  TTournament tournament;
  tournament.Mode = TTourMode::RoundRobin;
  tournament.MatchesPerPairing = settings.Matches;
  tournament.MaxRounds = settings.MaxRounds;
  tournament.Options = settings.Options;
  tournament.Placement = settings.Placement;
  tournament.MinGap = settings.MinGap;
  // The programs carry no cells because nothing is played here; the plan only supplies the
  // numbering of pairs and matches.
  for (int64_t id : members) tournament.Programs.push_back({std::to_string(id), {}});
  const TPlan plan(tournament);
  TResults results(plan);
  const uint32_t perPairing = PlayedPerPairing(tournament);

  std::map<int64_t, int> entrantOf;
  for (size_t i = 0; i < members.size(); ++i) entrantOf[members[i]] = static_cast<int>(i);
  std::map<std::pair<int, int>, uint32_t> pairingOf;
  for (uint32_t p = 0; p < plan.Pairings(); ++p) {
    const std::vector<int> e = plan.PairingEntrants(p);
    // The key holds the entrants as the plan lists them, while the lookup below puts the smaller
    // index first. A pair listed the other way round would not be found and its matches would be
    // skipped.
    pairingOf[{e[0], e[1]}] = p;
  }
  for (const THillMatch& m : matches) {
    const auto a = entrantOf.find(m.Player0), b = entrantOf.find(m.Player1);
    // Stored matches may name programs that are no longer members; those are passed over, which
    // lets RankHill count again with the same list after dropping someone.
    if (a == entrantOf.end() || b == entrantOf.end() || a->second == b->second || m.Index >= perPairing)
      continue;
    const auto pairing = pairingOf.find({std::min(a->second, b->second), std::max(a->second, b->second)});
    if (pairing == pairingOf.end()) continue;
    // Matches are numbered pairing by pairing: with 2 per pairing, index 1 of pairing 3 is match 3
    // * 2 + 1 = 7.
    const size_t id = size_t{pairing->second} * perPairing + m.Index;
    const TMatchRecord record = plan[id];
    // The plan may seat the pair the other way round from the stored match, so the counts are
    // swapped unless the plan's first player is this match's Player0.
    const int pcs[2] = {record.Players[0] == a->second ? m.LivePCs0 : m.LivePCs1,
                        record.Players[0] == a->second ? m.LivePCs1 : m.LivePCs0};
    results.Set(id, m.Rounds, pcs);
  }

  // With equal gaps the standings are exact, with no interval.
  const TStandings standings = ComputeStandings(tournament, plan, results);
  THillRanking ranking;
  for (size_t r = 0; r < standings.Table.size(); ++r) {
    const TStanding& s = standings.Table[r];
    // Program is an index into members, and the rank is the row's place in the table, starting at
    // 1.
    ranking.Standings.push_back({members[static_cast<size_t>(s.Program)], static_cast<int>(r + 1), s.PointsPerMatch,
                                 s.Ci95, s.Matches, s.Wins, s.Ties, s.Losses});
  }
  // Both directions of a pair are written and the diagonal is left out, so 3 members give 6
  // entries.
  for (size_t i = 0; i < members.size(); ++i)
    for (size_t j = 0; j < members.size(); ++j)
      if (i != j) ranking.Matrix.push_back({members[i], members[j], standings.Matrix[i][j], standings.MatrixMatches[i][j]});
  return ranking;
}

}  // namespace

THillRanking RankHill(const THillSettings& settings, std::vector<int64_t> members,
                      const std::vector<THillMatch>& matches) {
  // Count expects sorted ids, and an id listed twice would enter the tournament as two programs.
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  std::vector<int64_t> off;
  // Programs leave one at a time with a fresh count after each, because the matches against the
  // one dropped no longer count and the order of the rest can change.
  for (;;) {
    THillRanking ranking = Count(settings, members, matches);
    if (members.size() <= settings.Size) {
      ranking.PushedOff = std::move(off);
      return ranking;
    }
    const int64_t lowest = ranking.Standings.back().Id;
    // PushedOff keeps the order of leaving, so the first to fall comes first.
    off.push_back(lowest);
    members.erase(std::find(members.begin(), members.end(), lowest));
  }
}

TEvaluation PlayEvaluation(const TTournament& tournament, int64_t submission,
                           const std::vector<THillProgram>& opponents, const TTourControl& control) {
  TEvaluation evaluation;
  // The first program on a hill has no one to play: it is ranked at once.
  if (opponents.empty()) {
    evaluation.Fate = TFate::Ranked;
    return evaluation;
  }
  if (const TTourCheck check = CheckTournament(tournament); !check.Ok) {
    evaluation.Fate = TFate::Unplayable;
    evaluation.Problem = check.Message;
    return evaluation;
  }
  const TPlan plan = PlanTournament(tournament);
  TResults results(plan);
  // If the run returns false with no error text, neither branch applies: Fate keeps its initial
  // value and the matches already played are not handed on.
  if (RunTournament(tournament, plan, results, control)) {
    evaluation.Fate = TFate::Ranked;
    evaluation.Matches = EvaluationMatches(tournament, plan, results, submission, opponents);
  } else if (!results.Error().empty()) {
    evaluation.Fate = TFate::Unplayable;
    evaluation.Problem = results.Error();
  }
  return evaluation;
}

THillRanking RankAfter(const THillSettings& settings, const TEvaluation& evaluation, int64_t submission,
                       std::vector<int64_t> members, std::vector<THillMatch> stored) {
  // Any fate but Ranked keeps the submission out of the count. The other members are still ranked,
  // and the submission goes last on the pushed-off list.
  if (evaluation.Fate != TFate::Ranked) {
    THillRanking ranking = RankHill(settings, std::move(members), stored);
    ranking.PushedOff.push_back(submission);
    return ranking;
  }
  // The submission joins the members and its matches join the stored ones before the count. On a
  // full hill that makes one program too many, and the lowest leaves, which may be the submission
  // itself.
  members.push_back(submission);
  stored.insert(stored.end(), evaluation.Matches.begin(), evaluation.Matches.end());
  return RankHill(settings, std::move(members), stored);
}

}  // namespace kv::hill

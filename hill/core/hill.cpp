#include "hill.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kv::hill {

nlohmann::json SettingsJson(const THillSettings& settings) {
  return {{"size", settings.Size},          {"matches", settings.Matches},  {"max_rounds", settings.MaxRounds},
          {"dub", settings.Options.Dub},    {"exe", settings.Options.Exe}, {"limit", settings.Options.Limit},
          {"seed", settings.Seed}};
}

bool SettingsFromJson(const nlohmann::json& json, THillSettings& settings) {
  if (!json.is_object()) return false;
  const auto number = [&](const char* key, uint64_t max, uint64_t& out) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_unsigned() || it->get<uint64_t>() > max) return false;
    out = it->get<uint64_t>();
    return true;
  };
  const auto flag = [&](const char* key, bool& out) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  uint64_t size = 0, matches = 0, limit = 0;
  THillSettings read;
  if (!number("size", UINT32_MAX, size) || !number("matches", UINT32_MAX, matches) ||
      !number("max_rounds", UINT64_MAX, read.MaxRounds) || !number("limit", 255, limit) ||
      !number("seed", UINT64_MAX, read.Seed) || !flag("dub", read.Options.Dub) || !flag("exe", read.Options.Exe))
    return false;
  read.Size = static_cast<uint32_t>(size);
  read.Matches = static_cast<uint32_t>(matches);
  read.Options.Limit = static_cast<uint8_t>(limit);
  settings = read;
  return true;
}

std::string SettingsProblem(const THillSettings& settings) {
  if (settings.Size < 2) return "a hill keeps at least 2 programs (--size)";
  if (settings.Matches < 1) return "each pairing plays at least 1 match (--matches)";
  if (settings.MaxRounds < 1) return "a match runs at least 1 round (--max-rounds)";
  // One evaluation must be numberable by the plan's 32-bit ids.
  if (uint64_t{settings.Size} * settings.Matches > MaxTournamentMatches)
    return "size times matches is more than one evaluation can plan";
  return "";
}

uint64_t EvaluationSeed(uint64_t hillSeed, int64_t id) {
  // The id-th output of a SplitMix64 sequence from the hill's seed (the
  // engine's Mix): neighbouring ids get unrelated seeds.
  return Mix(hillSeed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(id));
}

namespace {

TTourProgram TourProgram(const THillProgram& program) { return {program.Name, program.Cells}; }

}  // namespace

TTournament EvaluationTournament(const THillSettings& settings, const THillProgram& submission,
                                 const std::vector<THillProgram>& opponents, uint64_t seed, unsigned threads) {
  TTournament tournament;
  tournament.Mode = TTourMode::Benchmark;
  tournament.Programs.push_back(TourProgram(submission));
  for (const THillProgram& p : opponents) tournament.Benchmarks.push_back(TourProgram(p));
  tournament.MatchesPerPairing = settings.Matches;
  tournament.MaxRounds = settings.MaxRounds;
  tournament.Options = settings.Options;
  tournament.Seed = seed;
  tournament.Threads = threads;
  return tournament;
}

std::vector<THillMatch> EvaluationMatches(const TTournament& tournament, const TPlan& plan, const TResults& results,
                                          int64_t submission, const std::vector<THillProgram>& opponents) {
  const auto idOf = [&](int entrant) {
    return IsRanked(tournament, entrant) ? submission
                                         : opponents[static_cast<size_t>(entrant) - tournament.Programs.size()].Id;
  };
  std::vector<THillMatch> matches;
  for (size_t id = 0; id < plan.size() && id < results.size(); ++id) {
    if (!results.Done(id)) continue;
    const TMatchRecord record = plan[id];
    const TMatchResult result = results[id];
    THillMatch m;
    m.Player0 = idOf(record.Players[0]);
    m.Player1 = idOf(record.Players[1]);
    m.Index = record.Index;
    m.Start = record.Start;
    m.Rounds = result.Rounds;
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
// player order (the points of a match do not depend on the order).
THillRanking Count(const THillSettings& settings, const std::vector<int64_t>& members,
                   const std::vector<THillMatch>& matches) {
  TTournament tournament;
  tournament.Mode = TTourMode::RoundRobin;
  tournament.MatchesPerPairing = settings.Matches;
  tournament.MaxRounds = settings.MaxRounds;
  tournament.Options = settings.Options;
  for (int64_t id : members) tournament.Programs.push_back({std::to_string(id), {}});
  const TPlan plan(tournament);
  TResults results(plan);

  std::map<int64_t, int> entrantOf;
  for (size_t i = 0; i < members.size(); ++i) entrantOf[members[i]] = static_cast<int>(i);
  std::map<std::pair<int, int>, uint32_t> pairingOf;
  for (uint32_t p = 0; p < plan.Pairings(); ++p) {
    const std::vector<int> e = plan.PairingEntrants(p);
    pairingOf[{e[0], e[1]}] = p;
  }
  for (const THillMatch& m : matches) {
    const auto a = entrantOf.find(m.Player0), b = entrantOf.find(m.Player1);
    if (a == entrantOf.end() || b == entrantOf.end() || a->second == b->second || m.Index >= settings.Matches)
      continue;
    const auto pairing = pairingOf.find({std::min(a->second, b->second), std::max(a->second, b->second)});
    if (pairing == pairingOf.end()) continue;
    const size_t id = size_t{pairing->second} * settings.Matches + m.Index;
    const TMatchRecord record = plan[id];
    const int pcs[2] = {record.Players[0] == a->second ? m.LivePCs0 : m.LivePCs1,
                        record.Players[0] == a->second ? m.LivePCs1 : m.LivePCs0};
    results.Set(id, m.Rounds, pcs);
  }

  const TStandings standings = ComputeStandings(tournament, plan, results);
  THillRanking ranking;
  for (size_t r = 0; r < standings.Table.size(); ++r) {
    const TStanding& s = standings.Table[r];
    ranking.Standings.push_back({members[static_cast<size_t>(s.Program)], static_cast<int>(r + 1), s.PointsPerMatch,
                                 s.Ci95, s.Matches, s.Wins, s.Ties, s.Losses});
  }
  for (size_t i = 0; i < members.size(); ++i)
    for (size_t j = 0; j < members.size(); ++j)
      if (i != j) ranking.Matrix.push_back({members[i], members[j], standings.Matrix[i][j], standings.MatrixMatches[i][j]});
  return ranking;
}

}  // namespace

THillRanking RankHill(const THillSettings& settings, std::vector<int64_t> members,
                      const std::vector<THillMatch>& matches) {
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  std::vector<int64_t> off;
  for (;;) {
    THillRanking ranking = Count(settings, members, matches);
    if (members.size() <= settings.Size) {
      ranking.PushedOff = std::move(off);
      return ranking;
    }
    const int64_t lowest = ranking.Standings.back().Id;
    off.push_back(lowest);
    members.erase(std::find(members.begin(), members.end(), lowest));
  }
}

}  // namespace kv::hill

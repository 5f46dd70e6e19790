// The standings are counted in plan order, so the sums (and their rounding)
// are the same however the matches were spread.
#include "standings.h"

#include <algorithm>
#include <cmath>

#include "results.h"

namespace kv {

// Splits a match's points equally among the players with a live PC; the others get 0. Of two
// players a sole survivor gets 3, and two survivors get 1 each. Any other count shares its square
// less 1: three players share 8, so one survivor gets 8 and two get 4 each.
std::vector<double> MatchPoints(std::span<const int> livePCs) {
  const size_t players = livePCs.size();
  const auto alive = static_cast<size_t>(std::count_if(livePCs.begin(), livePCs.end(), [](int n) { return n > 0; }));
  std::vector<double> points(players, 0.0);
  if (alive == 0) return points;
  const double share =
      players == 2 ? (alive == 1 ? 3.0 : 1.0) : static_cast<double>(players * players - 1) / static_cast<double>(alive);
  for (size_t k = 0; k < players; ++k)
    if (livePCs[k] > 0) points[k] = share;
  return points;
}

// Scores an imagined match that only the first player survives: 3 for two players, 15 for four.
double BestMatchPoints(const TTournament& tournament) {
  const size_t players = TPlan(tournament).Players();
  std::vector<int> alone(players, 0);
  alone[0] = 1;
  return MatchPoints(alone)[0];
}

// Columns are entrant numbers, benchmarks following the programs: 5 programs and 2 benchmarks give
// 5 and 6 in benchmark mode, 0 to 4 otherwise.
std::vector<int> MatrixColumns(const TTournament& tournament) {
  std::vector<int> columns;
  const int programs = static_cast<int>(tournament.Programs.size());
  if (tournament.Mode == TTourMode::Benchmark) {
    for (int b = 0; b < static_cast<int>(tournament.Benchmarks.size()); ++b) columns.push_back(programs + b);
  } else {
    for (int i = 0; i < programs; ++i) columns.push_back(i);
  }
  return columns;
}

TStandings ComputeStandings(const TTournament& tournament, const TPlan& plan, const TResults& results) {
  const size_t programs = tournament.Programs.size();
  const auto entrants = static_cast<size_t>(EntrantCount(tournament));
  TStandings standings;
  standings.Exact = tournament.Placement == TPlacement::Equal;
  standings.Table.resize(programs);
  standings.Matrix.assign(programs, std::vector<double>(entrants, 0.0));
  standings.MatrixMatches.assign(programs, std::vector<uint64_t>(entrants, 0));
  std::vector<double> squares(programs, 0.0);

  for (size_t id = 0; id < plan.size() && id < results.size(); ++id) {
    if (!results.Done(id)) continue;
    const TMatchResult result = results[id];
    const std::vector<int> players = plan[id].Players;
    const auto alive = std::count_if(result.LivePCs.begin(), result.LivePCs.end(), [](int n) { return n > 0; });
    for (size_t k = 0; k < players.size(); ++k) {
      // Table and squares have rows for programs only, so this test must precede their indexing.
      if (!IsRanked(tournament, players[k])) continue;
      const auto i = static_cast<size_t>(players[k]);
      const double points = result.Points[k];
      TStanding& row = standings.Table[i];
      ++row.Matches;
      row.Points += points;
      squares[i] += points * points;
      // A player without live PCs loses even when nobody survived; survivors tie unless there is
      // just one.
      if (result.LivePCs[k] == 0) {
        ++row.Losses;
      } else if (alive == 1) {
        ++row.Wins;
      } else {
        ++row.Ties;
      }
      // The full points count against each opponent, so with three players a matrix row sums to
      // twice the program's points.
      for (size_t o = 0; o < players.size(); ++o) {
        if (o == k) continue;
        const auto j = static_cast<size_t>(players[o]);
        standings.Matrix[i][j] += points;
        ++standings.MatrixMatches[i][j];
      }
    }
  }

  for (size_t i = 0; i < programs; ++i) {
    TStanding& row = standings.Table[i];
    // Set before the sort, after which a row's position is its rank; the matrix keeps program
    // order.
    row.Program = static_cast<int>(i);
    if (row.Matches == 0) continue;
    const auto n = static_cast<double>(row.Matches);
    row.PointsPerMatch = row.Points / n;
    // A single match would make n - 1 zero.
    if (row.Matches > 1 && !standings.Exact) {
      // The sample variance of the points per match, and the normal
      // approximation of the mean's interval (matches come by the hundred).
      // The matches are independent draws of the positions, so the interval
      // is that of the mean over every placement the draw can give.
      const double variance = std::max(0.0, (squares[i] - n * row.PointsPerMatch * row.PointsPerMatch) / (n - 1));
      // Points 3, 3, 0, 0 have mean 1.5 and squares 18: the variance is (18 - 9) / 3 = 3 and the
      // half-width 1.96 * sqrt(3 / 4), about 1.70. The floor at 0 keeps rounding from handing sqrt
      // a negative number.
      row.Ci95 = 1.96 * std::sqrt(variance / n);
    }
  }
  std::stable_sort(standings.Table.begin(), standings.Table.end(), [](const TStanding& a, const TStanding& b) {
    if (a.PointsPerMatch != b.PointsPerMatch) return a.PointsPerMatch > b.PointsPerMatch;
    if (a.Points != b.Points) return a.Points > b.Points;
    return a.Program < b.Program;
  });
  return standings;
}

}  // namespace kv

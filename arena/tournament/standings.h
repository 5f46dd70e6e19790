// Counting: the points of a match, the standings with their interval, and
// the matrix of points of each program against each opponent.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plan.h"

namespace kv {

class TResults;

// Points of each player from the live PC counts at the end of a match: two
// players score 3 for a win, 1 each for a tie (both alive), 0 for a loss;
// W > 2 players score (W*W - 1) / S each for the S still alive. A match
// nobody survives scores nothing.
std::vector<double> MatchPoints(std::span<const int> livePCs);

// The most one player can score in one match of tournament: 3 of two
// players, W*W - 1 as the only survivor of W.
double BestMatchPoints(const TTournament& tournament);

struct TStanding {
  int Program = 0;        // index in Programs
  uint64_t Matches = 0;
  double Points = 0;
  double PointsPerMatch = 0;
  uint64_t Wins = 0;      // the only one alive at the end
  uint64_t Ties = 0;      // alive at the end beside others
  uint64_t Losses = 0;    // not alive at the end
  // Half-width of the 95 % confidence interval of the points per match over
  // the matches the placement draws; 0 when the standings are Exact.
  double Ci95 = 0;
};

struct TStandings {
  // Sorted by points per match, best first; equal ones by points, then by
  // program index.
  std::vector<TStanding> Table;
  // The points are exact, not a sample: with the equal placement each
  // distinct match was played once, so there is no interval to give.
  bool Exact = false;
  // Matrix[i][j]: points program i scored in its matches with entrant j
  // (j over all entrants; a free-for-all counts every match in which both
  // played). MatrixMatches[i][j]: those matches.
  std::vector<std::vector<double>> Matrix;
  std::vector<std::vector<uint64_t>> MatrixMatches;
};

// Counts the Done results of plan into standings.
TStandings ComputeStandings(const TTournament& tournament, const TPlan& plan, const TResults& results);

// The entrants the matrix shows as columns: the benchmark programs in the
// benchmark mode, else the ranked programs. Its rows are the ranked programs.
std::vector<int> MatrixColumns(const TTournament& tournament);

}  // namespace kv

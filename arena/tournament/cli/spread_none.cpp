// A build without MPI: always a single process.
#include "spread.h"

namespace kvtour {

// Starting, sharing and ending do nothing here, so LeadRun plays the whole plan on this process's
// own threads.
TSpread StartSpread(int*, char***) { return {}; }
void EndSpread(const TSpread&, int, bool) {}
void ShareStart(const TSpread&, int&, std::string&) {}

TSpreadOutcome LeadRun(const TSpread&, const kv::TTournament& tournament, const std::vector<kv::TMatchRecord>& plan,
                       std::vector<kv::TMatchResult>& results, const kv::TTourControl& control) {
  // RunTournament's false means cancelled or a failed match, whose Error is then in results.
  return {kv::RunTournament(tournament, plan, results, control), ""};
}

// Takes no matches and never reads the cancel flag.
int ServeRun(const TSpread&, const kv::TTournament&, const std::vector<kv::TMatchRecord>&, std::atomic<bool>&) {
  return 0;
}

}  // namespace kvtour

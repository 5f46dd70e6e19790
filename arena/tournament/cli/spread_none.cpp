// A build without MPI: always a single process.
#include "spread.h"

namespace kv::tour {

// The default TSpread is rank 0 of 1 with Mpi false, so the caller takes the leading role and has
// no MPI to end.
TSpread StartSpread(int*, char***) { return {}; }
void EndSpread(const TSpread&, int, bool) {}
void ShareStart(const TSpread&, int&, std::vector<uint8_t>&) {}

TSpreadOutcome LeadRun(const TSpread&, const kv::TTournament& tournament, const kv::TPlan& plan, kv::TResults& results, const kv::TTourControl& control,
                       const std::function<void(const std::string&)>&) {
  // No rank can be lost here, so the failure text stays empty and Complete is just what
  // RunTournament returns.
  return {kv::RunTournament(tournament, plan, results, control), ""};
}

int ServeRun(const TSpread&, const kv::TTournament&, const kv::TPlan&, std::atomic<bool>&) {
  return 0;
}

}  // namespace kv::tour

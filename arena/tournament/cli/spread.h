// Spreading a tournament over the processes of an Open MPI run.
//
// Started by mpirun (and built with MPI), every process is a rank; rank 0
// reads the programs, settles the seed and hands the tournament to the
// others, which then ask it for chunks of matches whenever their threads
// run short of work and send every finished match back at once. Rank 0
// plays matches too, writes the journal and alone prints. The chunks shrink
// as the work runs out, so that no rank is left with a long tail.
//
// Started without mpirun the program is a single process and none of this
// runs. Without MPI at build time, every call here is that of a single
// process.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tournament.h"

namespace kv::tour {

struct TSpread {
  int Rank = 0;
  int Size = 1;
  bool Mpi = false;  // MPI was started (and must be ended)
};

// Starts MPI when the process was launched by mpirun; else a single process.
TSpread StartSpread(int* argc, char*** argv);
// Ends MPI. After a lost rank or a signal the others may be gone and MPI's
// orderly end could wait for them: the process then just leaves with code,
// its output flushed.
void EndSpread(const TSpread& spread, int code, bool orderly);

// Hands rank 0's blob to every rank. On rank 0 code is -1 to go on (blob
// then holds the tournament) or the exit status to end with (0 too, after
// --help or --version); the other ranks get both.
void ShareStart(const TSpread& spread, int& code, std::vector<uint8_t>& blob);

struct TSpreadOutcome {
  bool Complete = false;  // every match of the plan is done
  std::string Failure;    // a rank was lost (the run must not be reported as complete)
};

// Rank 0: plays the plan's undone matches on all ranks, on tournament.Threads
// threads here. control.Finished and control.Progress see every match
// whichever rank played it, one call at a time. Returns when every match is
// done, the run is cancelled or a rank is lost. A failure is handed to
// failed the moment it is known, before anything is waited for (mpirun may
// end this process soon after); no match is recorded after that call.
TSpreadOutcome LeadRun(const TSpread& spread, const kv::TTournament& tournament, const kv::TPlan& plan,
                       kv::TResults& results, const kv::TTourControl& control,
                       const std::function<void(const std::string& failure)>& failed);

// Every other rank: asks rank 0 for work and plays it on tournament.Threads
// threads (its own -j) until rank 0 has none left or says stop, or cancel is set. Returns the
// exit status.
int ServeRun(const TSpread& spread, const kv::TTournament& tournament, const kv::TPlan& plan,
             std::atomic<bool>& cancel);

}  // namespace kv::tour

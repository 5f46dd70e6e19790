// A process of a run under Open MPI's mpirun, as kravlon-tournament and
// kravlon-evolve start and end one. Only the main thread calls MPI
// (MPI_THREAD_FUNNELED), and failures come back as codes, so that rank 0
// can say what went wrong instead of being aborted mid-sentence.
#pragma once

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

namespace kv::tour {

inline bool LaunchedByMpirun() {
  return std::getenv("OMPI_COMM_WORLD_SIZE") || std::getenv("PMIX_RANK") || std::getenv("PMI_RANK");
}

// Starts MPI when mpirun started this process: true with rank and size set.
inline bool StartMpi(int* argc, char*** argv, int& rank, int& size) {
  if (!LaunchedByMpirun()) return false;
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return false;
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return true;
}

// Ends MPI in order, or, after a lost process or a stop (when the others
// may never come to MPI_Finalize), leaves at once with code.
inline void EndMpi(int code, bool orderly) {
  if (orderly) {
    MPI_Finalize();
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kv::tour

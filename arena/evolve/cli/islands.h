// The islands of kravlon-evolve over Open MPI: every rank evolves its own
// population and the ranks meet between generations only.
//
// Every meeting is a collective call made on every rank in the same order:
// agreeing whether to stop, the ring of migrants, rank 0 gathering the
// states to write, and rank 0 handing out the states to resume from. The
// waits poll, so that a stop is seen; a rank that does not answer within
// a moment of the stop is taken as lost (mpirun ends the others soon after
// one dies), and the meeting fails.
//
// Started without mpirun (or built without MPI) there is one island and
// every meeting is immediate.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace kv::evolve {

struct TIslands {
  int Rank = 0;
  int Size = 1;
  bool Mpi = false;
};

TIslands StartIslands(int* argc, char*** argv);
// Ends MPI; after a lost rank or a stop the process just leaves with code.
void EndIslands(const TIslands& islands, int code, bool orderly);

// Rank 0's exit status to every rank (-1: go on). False: a rank was lost.
bool ShareCode(const TIslands& islands, int& code, const std::atomic<bool>& stop);
// Whether any rank says yes. False: a rank was lost.
bool AnyOf(const TIslands& islands, bool mine, bool& any, const std::atomic<bool>& stop);
// Sends mine to the next rank, takes the previous one's.
bool Ring(const TIslands& islands, const std::string& mine, std::string& fromPrevious, const std::atomic<bool>& stop);
// Rank 0 gets every rank's text in rank order.
bool Gather(const TIslands& islands, const std::string& mine, std::vector<std::string>& all,
            const std::atomic<bool>& stop);
// Rank 0's texts, one to each rank.
bool Scatter(const TIslands& islands, const std::vector<std::string>& all, std::string& mine,
             const std::atomic<bool>& stop);

}  // namespace kv::evolve

// The islands over Open MPI: nonblocking collectives waited for by polling.
#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "islands.h"
#include "mpiprocess.h"

namespace kv::evolve {

namespace {

// Waits for request; once stop is set the others get a moment to answer,
// after which one of them is taken as lost. The moment is short: when a
// rank dies, mpirun sends the others SIGTERM and SIGKILL milliseconds
// later, and rank 0 must have said so by then; a living rank sees the
// same stop and comes to the meeting within a slice of rounds.
bool Wait(MPI_Request& request, const std::atomic<bool>& stop) {
  using TClock = std::chrono::steady_clock;
  TClock::time_point stoppedAt{};
  bool stopping = false;
  for (;;) {
    int done = 0;
    // MPI_Test does not block, and repeated calls also drive the operation forward.
    if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
    // Completion is tested before the stop, so a meeting that has finished succeeds even after a
    // signal.
    if (done) return true;
    // The moment counts from the first poll that sees the stop, so a meeting begun after the
    // signal still gets its full 3 ms.
    if (stop.load() && !stopping) {
      stopping = true;
      stoppedAt = TClock::now();
    }
    // The request is still pending here, so the caller must not read what the meeting was to
    // deliver.
    if (stopping && TClock::now() - stoppedAt > std::chrono::milliseconds(3)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

TIslands StartIslands(int* argc, char*** argv) {
  TIslands islands;
  islands.Mpi = kv::tour::StartMpi(argc, argv, islands.Rank, islands.Size);
  return islands;
}

void EndIslands(const TIslands& islands, int code, bool orderly) {
  if (islands.Mpi) kv::tour::EndMpi(code, orderly);
}

bool ShareCode(const TIslands& islands, int& code, const std::atomic<bool>& stop) {
  if (islands.Size < 2) return true;
  MPI_Request request;
  // Rank 0's code is sent and every other rank's is overwritten in place.
  if (MPI_Ibcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD, &request) != MPI_SUCCESS) return false;
  return Wait(request, stop);
}

bool AnyOf(const TIslands& islands, bool mine, bool& any, const std::atomic<bool>& stop) {
  // Callers may pass one variable as both mine and any: mine is a copy, so this assignment cannot
  // disturb it.
  any = mine;
  if (islands.Size < 2) return true;
  int in = mine ? 1 : 0;
  int out = 0;
  MPI_Request request;
  // The maximum of zeros and ones is a logical or: 0, 1, 0 gives 1 on every rank.
  if (MPI_Iallreduce(&in, &out, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &request) != MPI_SUCCESS) return false;
  if (!Wait(request, stop)) return false;
  any = out != 0;
  return true;
}

bool Ring(const TIslands& islands, const std::string& mine, std::string& fromPrevious, const std::atomic<bool>& stop) {
  if (islands.Size < 2) {
    fromPrevious = mine;
    return true;
  }
  const int next = (islands.Rank + 1) % islands.Size;
  // Size is added before the remainder so that rank 0 does not go negative: of 4 ranks, its
  // previous is (0 + 3) % 4 = 3.
  const int previous = (islands.Rank + islands.Size - 1) % islands.Size;
  long long size = static_cast<long long>(mine.size());
  long long theirs = 0;
  MPI_Request requests[2];
  // The length travels first, under its own tag, because the receiver must size its buffer before
  // the text comes. Sends and receives are both nonblocking, so the ring cannot lock up with every
  // rank waiting in a send.
  MPI_Isend(&size, 1, MPI_LONG_LONG, next, 11, MPI_COMM_WORLD, &requests[0]);
  MPI_Irecv(&theirs, 1, MPI_LONG_LONG, previous, 11, MPI_COMM_WORLD, &requests[1]);
  if (!Wait(requests[0], stop) || !Wait(requests[1], stop)) return false;
  fromPrevious.assign(static_cast<size_t>(theirs), '\0');
  // Both length requests are complete by now, so their slots can be reused. The two strings must
  // stay untouched until the waits return.
  MPI_Isend(mine.data(), static_cast<int>(mine.size()), MPI_CHAR, next, 12, MPI_COMM_WORLD, &requests[0]);
  MPI_Irecv(fromPrevious.data(), static_cast<int>(theirs), MPI_CHAR, previous, 12, MPI_COMM_WORLD, &requests[1]);
  return Wait(requests[0], stop) && Wait(requests[1], stop);
}

bool Gather(const TIslands& islands, const std::string& mine, std::vector<std::string>& all,
            const std::atomic<bool>& stop) {
  if (islands.Size < 2) {
    all = {mine};
    return true;
  }
  int size = static_cast<int>(mine.size());
  // Only rank 0 receives the sizes; elsewhere they stay 0, and so does the total below.
  std::vector<int> sizes(static_cast<size_t>(islands.Size));
  MPI_Request request;
  if (MPI_Igather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD, &request) != MPI_SUCCESS ||
      !Wait(request, stop))
    return false;
  std::vector<int> offsets(sizes.size(), 0);
  int total = 0;
  // Each text starts where the one before it ends: sizes 5, 0, 3 give offsets 0, 5, 5 and a total
  // of 8.
  for (size_t k = 0; k < sizes.size(); ++k) {
    offsets[k] = total;
    total += sizes[k];
  }
  std::string joined(islands.Rank == 0 ? static_cast<size_t>(total) : 0, '\0');
  if (MPI_Igatherv(mine.data(), size, MPI_CHAR, joined.data(), sizes.data(), offsets.data(), MPI_CHAR, 0,
                   MPI_COMM_WORLD, &request) != MPI_SUCCESS ||
      !Wait(request, stop))
    return false;
  all.clear();
  // Rank 0 gets one entry per rank, an empty one for an empty text; the other ranks are left with
  // an empty list.
  if (islands.Rank == 0)
    for (size_t k = 0; k < sizes.size(); ++k)
      all.push_back(joined.substr(static_cast<size_t>(offsets[k]), static_cast<size_t>(sizes[k])));
  return true;
}

bool Scatter(const TIslands& islands, const std::vector<std::string>& all, std::string& mine,
             const std::atomic<bool>& stop) {
  if (islands.Size < 2) {
    mine = all.empty() ? std::string() : all.front();
    return true;
  }
  // Sizes start at 0, so a rank for which rank 0 has no text receives an empty one.
  std::vector<int> sizes(static_cast<size_t>(islands.Size), 0), offsets(sizes.size(), 0);
  std::string joined;
  if (islands.Rank == 0)
    for (size_t k = 0; k < sizes.size() && k < all.size(); ++k) {
      offsets[k] = static_cast<int>(joined.size());
      sizes[k] = static_cast<int>(all[k].size());
      joined += all[k];
    }
  int size = 0;
  MPI_Request request;
  // Every rank learns its own length first, to make room in mine before the texts are handed out.
  if (MPI_Iscatter(sizes.data(), 1, MPI_INT, &size, 1, MPI_INT, 0, MPI_COMM_WORLD, &request) != MPI_SUCCESS ||
      !Wait(request, stop))
    return false;
  mine.assign(static_cast<size_t>(size), '\0');
  return MPI_Iscatterv(joined.data(), sizes.data(), offsets.data(), MPI_CHAR, mine.data(), size, MPI_CHAR, 0,
                       MPI_COMM_WORLD, &request) == MPI_SUCCESS &&
         Wait(request, stop);
}

}  // namespace kv::evolve

// The tournament over Open MPI ranks.
//
// Only each process's main thread calls MPI (MPI_THREAD_FUNNELED); its
// worker threads play matches and meet the main thread through a queue of
// ids to play and a list of finished ones. The conversation, all of it with
// rank 0:
//   Request (rank r -> 0, one int: how many ids it would like)
//   Work    (0 -> r, ids; none: no work is left, or the run stops)
//   Result  (r -> 0, id, rounds, then the live PCs of each player), one per
//           finished match, sent as soon as it finishes
//   Stop    (0 -> r): end the current matches, send what finished, say Bye
//   Bye     (r -> 0): r has sent everything and leaves
// Rank 0 counts the run complete only when it holds a result for every
// match. A rank that goes away without Bye while rank 0 waits for its
// matches is a lost rank: the run fails and nothing is reported as complete.
#include <mpi.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "printable.h"
#include "spread.h"
#include "tournament.h"

namespace kvtour {
namespace {

enum TTag : int { TagRequest = 1, TagWork = 2, TagResult = 3, TagStop = 4, TagBye = 5, TagAlive = 6 };

constexpr int MaxChunk = 4096;

// Every rank sends a sign of life at least this often...
constexpr auto AliveEvery = std::chrono::seconds(1);
// ... and one rank 0 has not heard from for this long is taken as lost.
constexpr auto SilenceLimit = std::chrono::seconds(60);

// "process 2 was lost", "processes 1 and 3 were lost": those not gone.
std::string LostRanks(const std::vector<char>& gone) {
  std::vector<std::string> lost;
  for (size_t r = 1; r < gone.size(); ++r)
    if (!gone[r]) lost.push_back(std::to_string(r));
  if (lost.empty()) return "";
  return (lost.size() == 1 ? "process " : "processes ") + kv::JoinNames(lost) +
         (lost.size() == 1 ? " was lost before its matches were done" : " were lost before their matches were done");
}

bool LaunchedByMpirun() {
  return std::getenv("OMPI_COMM_WORLD_SIZE") || std::getenv("PMIX_RANK") || std::getenv("PMI_RANK");
}

// Test hook: the rank named here ends abruptly as soon as its first chunk
// arrives, holding matches, as a crashed machine would.
int LosingRank() {
  const char* value = std::getenv("KV_TOURNAMENT_TEST_LOSE_RANK");
  return value ? std::atoi(value) : -1;
}

}  // namespace

TSpread StartSpread(int* argc, char*** argv) {
  TSpread spread;
  if (!LaunchedByMpirun()) return spread;
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return spread;
  spread.Mpi = true;
  // Failures come back as codes, so that rank 0 can say what went wrong
  // instead of being aborted mid-sentence.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &spread.Rank);
  MPI_Comm_size(MPI_COMM_WORLD, &spread.Size);
  return spread;
}

void EndSpread(const TSpread& spread, int code, bool orderly) {
  if (!spread.Mpi) return;
  if (orderly) {
    MPI_Finalize();
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void ShareStart(const TSpread& spread, int& code, std::vector<uint8_t>& blob) {
  if (spread.Size < 2) return;
  long long head[2] = {code, static_cast<long long>(blob.size())};
  MPI_Bcast(head, 2, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  code = static_cast<int>(head[0]);
  blob.resize(static_cast<size_t>(head[1]));
  if (!blob.empty()) MPI_Bcast(blob.data(), static_cast<int>(blob.size()), MPI_BYTE, 0, MPI_COMM_WORLD);
}

TSpreadOutcome LeadRun(const TSpread& spread, const kv::TTournament& tournament,
                       const kv::TPlan& plan, kv::TResults& results,
                       const kv::TTourControl& control) {
  if (spread.Size < 2) return {kv::RunTournament(tournament, plan, results, control), ""};

  // The matches still to hand out, to this rank's threads and to the others.
  std::mutex poolLock;
  std::vector<uint32_t> todo;
  for (uint32_t id = 0; id < plan.size(); ++id)
    if (!results.Done(id)) todo.push_back(id);
  size_t handed = 0;

  // Every finished match, whichever rank played it, is reported here.
  std::mutex reportLock;
  uint64_t done = plan.size() - todo.size();
  const auto finished = [&](const kv::TMatchRecord& record, const kv::TMatchResult& result) {
    const std::lock_guard<std::mutex> guard(reportLock);
    ++done;
    if (control.Finished) control.Finished(record, result);
    if (control.Progress) control.Progress(done, plan.size());
  };

  // This rank's threads stop when the caller cancels or the run fails.
  std::atomic<bool> halt{false};
  std::atomic<bool> localDone{false};
  std::atomic<bool> localFailed{false};
  kv::TTourControl local;
  local.Cancel = &halt;
  local.Finished = finished;
  const kv::TNextMatch next = [&]() -> std::optional<uint32_t> {
    const std::lock_guard<std::mutex> guard(poolLock);
    if (handed >= todo.size()) return std::nullopt;
    return todo[handed++];
  };
  std::thread workers([&] {
    // Stopped without a halt: a match could not be set up (its result says why).
    if (!kv::RunMatchesFrom(tournament, plan, next, kv::WorkerThreads(tournament.Threads, todo.size()), results, local) && !halt.load())
      localFailed = true;
    localDone = true;
  });

  const int others = spread.Size - 1;
  std::vector<char> gone(static_cast<size_t>(spread.Size), 0);
  std::vector<std::chrono::steady_clock::time_point> heard(static_cast<size_t>(spread.Size),
                                                           std::chrono::steady_clock::now());
  int goneCount = 0;
  std::vector<long long> in;
  std::string failure;
  bool stopping = false;
  std::chrono::steady_clock::time_point stopAt;
  const auto allDone = [&] {
    const std::lock_guard<std::mutex> guard(reportLock);
    return done == plan.size();
  };

  for (;;) {
    int flag = 0;
    MPI_Status status;
    if (MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status) != MPI_SUCCESS) {
      failure = "lost contact with the other processes";
      break;
    }
    if (flag) {
      const int from = status.MPI_SOURCE;
      heard[static_cast<size_t>(from)] = std::chrono::steady_clock::now();
      int count = 0;
      MPI_Get_count(&status, MPI_LONG_LONG, &count);
      in.resize(static_cast<size_t>(std::max(count, 1)));
      if (MPI_Recv(in.data(), count, MPI_LONG_LONG, from, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE) !=
          MPI_SUCCESS) {
        failure = "lost contact with process " + std::to_string(from);
        break;
      }
      if (status.MPI_TAG == TagRequest) {
        std::vector<unsigned> chunk;
        if (!stopping) {
          const std::lock_guard<std::mutex> guard(poolLock);
          // Guided: a share of what is left, so the chunks shrink towards the end.
          const size_t left = todo.size() - handed;
          const size_t want = static_cast<size_t>(std::clamp<long long>(in[0], 1, MaxChunk));
          const size_t size = std::min(left, std::clamp<size_t>(left / (2 * static_cast<size_t>(spread.Size)), 1, want));
          for (size_t k = 0; k < size; ++k) chunk.push_back(todo[handed++]);
        }
        if (MPI_Send(chunk.data(), static_cast<int>(chunk.size()), MPI_UNSIGNED, from, TagWork, MPI_COMM_WORLD) !=
            MPI_SUCCESS) {
          failure = "lost contact with process " + std::to_string(from);
          break;
        }
      } else if (status.MPI_TAG == TagResult) {
        const auto id = static_cast<size_t>(in[0]);
        if (count < 2 || id >= plan.size() || static_cast<size_t>(count - 2) != plan.Players() ||
            results.Done(id)) {
          failure = "a garbled message from process " + std::to_string(from);
          break;
        }
        const std::vector<int> pcs(in.begin() + 2, in.begin() + count);
        results.Set(id, static_cast<uint64_t>(in[1]), pcs);
        finished(plan[id], results[id]);
      } else if (status.MPI_TAG == TagAlive) {
        // heard from: nothing else to do
      } else if (status.MPI_TAG == TagBye) {
        if (!gone[static_cast<size_t>(from)]) ++goneCount;
        gone[static_cast<size_t>(from)] = 1;
      }
      continue;  // drain what is waiting before anything else
    }

    if (!stopping && control.Cancel && control.Cancel->load()) {
      halt = true;
      stopping = true;
      stopAt = std::chrono::steady_clock::now();
      for (int r = 1; r < spread.Size; ++r)
        if (!gone[static_cast<size_t>(r)]) MPI_Send(nullptr, 0, MPI_LONG_LONG, r, TagStop, MPI_COMM_WORLD);
    }
    if (localFailed) {
      failure = results.Error();
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (goneCount == others && localDone) {
      if (!allDone() && !stopping) failure = "a process left before its matches were done";
      break;
    }
    // Stopping: the others get a moment to send what they finished and say
    // Bye. One that does not was lost (mpirun ends the whole run with a
    // signal when one of its processes dies).
    if (stopping && localDone && now - stopAt > std::chrono::milliseconds(500)) {
      if (!allDone()) failure = LostRanks(gone);
      break;
    }
    // A rank that has said nothing for a long time while the run goes on
    // (they send a sign of life every second) is lost as well.
    if (!stopping) {
      std::vector<char> answering(gone);
      for (int r = 1; r < spread.Size; ++r)
        if (now - heard[static_cast<size_t>(r)] <= SilenceLimit) answering[static_cast<size_t>(r)] = 1;
      failure = LostRanks(answering);
      if (!failure.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  halt = true;  // after a failure: nothing more to play here either
  workers.join();
  TSpreadOutcome outcome;
  outcome.Failure = failure;
  outcome.Complete = failure.empty() && allDone();
  return outcome;
}

int ServeRun(const TSpread& spread, const kv::TTournament& tournament, const kv::TPlan& plan,
             std::atomic<bool>& cancel) {
  if (spread.Size < 2) return 0;
  const unsigned count = kv::WorkerThreads(tournament.Threads, plan.size());
  std::mutex lock;
  std::condition_variable wake;
  std::deque<uint32_t> queue;
  std::vector<uint32_t> outbox;
  bool noMore = false;
  bool workersDone = false;
  kv::TResults results(plan);

  kv::TTourControl control;
  control.Cancel = &cancel;
  control.Finished = [&](const kv::TMatchRecord& record, const kv::TMatchResult&) {
    const std::lock_guard<std::mutex> guard(lock);
    outbox.push_back(record.Id);
    wake.notify_all();
  };
  const kv::TNextMatch next = [&]() -> std::optional<uint32_t> {
    std::unique_lock<std::mutex> guard(lock);
    wake.wait(guard, [&] { return !queue.empty() || noMore || cancel.load(); });
    if (cancel.load() || queue.empty()) return std::nullopt;
    const uint32_t id = queue.front();
    queue.pop_front();
    return id;
  };
  std::thread workers([&] {
    kv::RunMatchesFrom(tournament, plan, next, count, results, control);
    const std::lock_guard<std::mutex> guard(lock);
    workersDone = true;
    wake.notify_all();
  });

  const bool losing = LosingRank() == spread.Rank;
  int status = 0;
  bool requested = false;
  MPI_Request request = MPI_REQUEST_NULL;
  std::vector<unsigned> incoming(MaxChunk);
  std::vector<long long> out;
  auto lastSent = std::chrono::steady_clock::now();

  for (;;) {
    std::vector<uint32_t> send;
    size_t queued = 0;
    bool finishedAll = false;
    {
      std::unique_lock<std::mutex> guard(lock);
      wake.wait_for(guard, std::chrono::milliseconds(1), [&] { return !outbox.empty() || workersDone; });
      send.swap(outbox);
      queued = queue.size();
      finishedAll = workersDone;
    }
    for (uint32_t id : send) {
      const kv::TMatchResult result = results[id];
      out.assign({static_cast<long long>(id), static_cast<long long>(result.Rounds)});
      for (int pcs : result.LivePCs) out.push_back(pcs);
      if (MPI_Send(out.data(), static_cast<int>(out.size()), MPI_LONG_LONG, 0, TagResult, MPI_COMM_WORLD) != MPI_SUCCESS) {
        status = 1;
        cancel = true;
        break;
      }
    }
    if (status) break;
    const auto now = std::chrono::steady_clock::now();
    if (!send.empty()) {
      lastSent = now;
    } else if (now - lastSent >= AliveEvery) {
      MPI_Send(nullptr, 0, MPI_LONG_LONG, 0, TagAlive, MPI_COMM_WORLD);
      lastSent = now;
    }

    int flag = 0;
    MPI_Iprobe(0, TagStop, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
    if (flag) {
      MPI_Recv(nullptr, 0, MPI_LONG_LONG, 0, TagStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      cancel = true;
    }
    if (cancel.load()) {
      const std::lock_guard<std::mutex> guard(lock);
      wake.notify_all();
    }
    if (finishedAll) {
      const std::lock_guard<std::mutex> guard(lock);
      if (outbox.empty()) break;
      continue;
    }

    if (requested) {
      int arrived = 0;
      MPI_Status got;
      if (MPI_Test(&request, &arrived, &got) != MPI_SUCCESS) {
        status = 1;
        cancel = true;
        break;
      }
      if (arrived) {
        requested = false;
        int n = 0;
        MPI_Get_count(&got, MPI_UNSIGNED, &n);
        const std::lock_guard<std::mutex> guard(lock);
        if (n == 0) noMore = true;
        for (int k = 0; k < n; ++k) queue.push_back(incoming[static_cast<size_t>(k)]);
        if (n > 0 && losing) std::_Exit(3);
        wake.notify_all();
      }
    } else if (!noMore && !cancel.load() && queued < count) {
      const long long want = std::min<unsigned>(2 * count, MaxChunk);
      if (MPI_Send(&want, 1, MPI_LONG_LONG, 0, TagRequest, MPI_COMM_WORLD) != MPI_SUCCESS ||
          MPI_Irecv(incoming.data(), MaxChunk, MPI_UNSIGNED, 0, TagWork, MPI_COMM_WORLD, &request) != MPI_SUCCESS) {
        status = 1;
        cancel = true;
        break;
      }
      requested = true;
    }
  }
  {
    const std::lock_guard<std::mutex> guard(lock);
    noMore = true;
    wake.notify_all();
  }
  workers.join();
  if (!results.Error().empty()) {
    std::fprintf(stderr, "kravlon-tournament: process %d: %s\n", spread.Rank, kv::Printable(results.Error()).c_str());
    status = 1;
  }
  if (requested) {
    MPI_Cancel(&request);
    MPI_Request_free(&request);
  }
  MPI_Send(nullptr, 0, MPI_LONG_LONG, 0, TagBye, MPI_COMM_WORLD);
  return status;
}

}  // namespace kvtour

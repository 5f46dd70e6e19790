// The tournament over Open MPI ranks.
//
// Only each process's main thread calls MPI (MPI_THREAD_FUNNELED); its
// worker threads play matches and meet the main thread through a queue of
// ids to play and a list of finished ones. The conversation, all of it with
// rank 0:
//   Request (rank r -> 0, a long long: how many ids it would like)
//   Work    (0 -> r, ids; none: no work is left, or the run stops)
//   Result  (r -> 0, the match's record and result as kv::MatchBytes), one
//           per finished match, sent as soon as it finishes
//   Alive   (r -> 0): a sign of life, every second when r sends nothing else,
//           and at once when a Stop arrives
//   Ask     (0 -> r): a roll call; r answers Alive at once and goes on
//   Stop    (0 -> r): end the current matches, send what finished, say Bye
//   Bye     (r -> 0): r has sent everything and leaves
// Rank 0 counts the run complete only when it holds a result for every
// match. A rank that goes away without Bye while rank 0 waits for its
// matches is a lost rank: the run fails and nothing is reported as complete.
//
// When one of its processes dies, mpirun wakes the others with SIGCONT,
// sends them SIGTERM a second later and SIGKILL a few milliseconds after
// that. So rank 0 takes the SIGCONT as the moment for a roll call, and a
// stop as the last moment to count the living (kv::TProcessWatch); either
// way it says the run's failure at once, before anything else is waited
// for. A SIGCONT for any other reason (a job resumed in the shell) only
// costs a roll call that everyone answers. Every message but the work is
// sent and received as bytes.
#include <mpi.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

#include "mpiprocess.h"
#include "printable.h"
#include "spread.h"
#include "tournament.h"

namespace kv::tour {
namespace {

enum TTag : int { TagRequest = 1, TagWork = 2, TagResult = 3, TagStop = 4, TagBye = 5, TagAlive = 6, TagAsk = 7 };

// Set by SIGCONT in rank 0; its main thread then holds a roll call.
std::atomic<bool> ContinueSeen{false};
extern "C" void OnContinue(int) { ContinueSeen.store(true); }

// Test hook: the rank named here ends abruptly as soon as its first chunk
// arrives, holding matches, as a crashed machine would.
int LosingRank() {
  const char* value = std::getenv("KV_TOURNAMENT_TEST_LOSE_RANK");
  return value ? std::atoi(value) : -1;
}

}  // namespace

TSpread StartSpread(int* argc, char*** argv) {
  TSpread spread;
  spread.Mpi = StartMpi(argc, argv, spread.Rank, spread.Size);
  if (spread.Mpi && spread.Rank == 0 && spread.Size > 1) {
    struct sigaction action {};
    action.sa_handler = OnContinue;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &action, nullptr);
  }
  return spread;
}

void EndSpread(const TSpread& spread, int code, bool orderly) {
  if (spread.Mpi) EndMpi(code, orderly);
}

void ShareStart(const TSpread& spread, int& code, std::vector<uint8_t>& blob) {
  if (spread.Size < 2) return;
  long long head[2] = {code, static_cast<long long>(blob.size())};
  MPI_Bcast(head, 2, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  code = static_cast<int>(head[0]);
  blob.resize(static_cast<size_t>(head[1]));
  if (!blob.empty()) MPI_Bcast(blob.data(), static_cast<int>(blob.size()), MPI_BYTE, 0, MPI_COMM_WORLD);
}

namespace {

using TClock = std::chrono::steady_clock;

// Rank 0's side of a run over several ranks: hands out ids, takes results
// and tells lost ranks. Its own worker threads play from the same pool.
class TLead {
 public:
  TLead(const TSpread& spread, const kv::TTournament& tournament, const kv::TPlan& plan, kv::TResults& results,
        const kv::TTourControl& control, const std::function<void(const std::string&)>& failed)
      : Spread(spread), Tournament(tournament), Plan(plan), Results(results), Control(control), Failed(failed),
        Pool(results), Watch(spread.Size, TClock::now()) {
    Done = Results.DoneCount();
  }

  TSpreadOutcome Run() {
    Local.Cancel = &Halt;
    Local.Finished = [this](const kv::TMatchRecord& record, const kv::TMatchResult& result) { Finish(record, result); };
    std::thread workers([this] {
      // Stopped without a halt: a match could not be set up (the results say why).
      if (!kv::RunMatchesFrom(Tournament, Plan, [this] { return NextLocal(); },
                              kv::WorkerThreads(Tournament.Threads, Plan.size() - Done), Results, Local) &&
          !Halt.load())
        LocalFailed = true;
      LocalDone = true;
    });
    while (Failure.empty() && !Over()) {
      if (!Receive()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    Halt = true;
    if (!Failure.empty()) Fail();
    workers.join();
    return {Failure.empty() && AllDone(), Failure};
  }

 private:
  std::optional<uint32_t> NextLocal() {
    const std::lock_guard<std::mutex> guard(PoolLock);
    return Pool.Take();
  }

  // Every finished match, whichever rank played it; none after a failure
  // was said, so that the count said is what the journal holds.
  void Finish(const kv::TMatchRecord& record, const kv::TMatchResult& result) {
    const std::lock_guard<std::mutex> guard(ReportLock);
    if (Sealed) return;
    ++Done;
    if (Control.Finished) Control.Finished(record, result);
    if (Control.Progress) Control.Progress(Done, Plan.size());
  }

  bool AllDone() {
    const std::lock_guard<std::mutex> guard(ReportLock);
    return Done == Plan.size();
  }

  // Takes one waiting message, if any; false when none was waiting.
  bool Receive() {
    int flag = 0;
    MPI_Status status;
    if (MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status) != MPI_SUCCESS) {
      Failure = "lost contact with the other processes";
      return true;
    }
    if (!flag) return false;
    const int from = status.MPI_SOURCE;
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    In.resize(static_cast<size_t>(count));
    if (MPI_Recv(In.data(), count, MPI_BYTE, from, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE) !=
        MPI_SUCCESS) {
      Failure = "lost contact with process " + std::to_string(from);
      return true;
    }
    using TSays = kv::TProcessWatch::TSays;
    const int tag = status.MPI_TAG;
    Watch.Heard(from, tag == TagBye ? TSays::Bye : tag == TagAlive ? TSays::Alive : TSays::Other, TClock::now());
    if (tag == TagRequest) {
      long long wanted = 1;
      if (In.size() == sizeof wanted) std::memcpy(&wanted, In.data(), sizeof wanted);
      SendWork(from, wanted);
    } else if (tag == TagResult) {
      TakeResult(from);
    }
    return true;
  }

  void SendWork(int to, long long wanted) {
    std::vector<uint32_t> chunk;
    if (!Watch.Stopping()) {
      const std::lock_guard<std::mutex> guard(PoolLock);
      chunk = Pool.Chunk(wanted, Spread.Size);
    }
    if (MPI_Send(chunk.data(), static_cast<int>(chunk.size()), MPI_UNSIGNED, to, TagWork, MPI_COMM_WORLD) !=
        MPI_SUCCESS)
      Failure = "lost contact with process " + std::to_string(to);
  }

  void TakeResult(int from) {
    uint32_t id = 0;
    kv::TMatchResult result;
    if (!kv::MatchFromBytes(In, Plan, Tournament.MaxRounds, id, result) || Results.Done(id)) {
      Failure = "a garbled message from process " + std::to_string(from);
      return;
    }
    Results.Set(id, result);
    Finish(Plan[id], Results[id]);
  }

  // Whether the run is over (Failure set when it failed).
  bool Over() {
    if (LocalFailed) {
      Failure = Results.Error();
      return true;
    }
    if (!Watch.Stopping() && Control.Cancel && Control.Cancel->load()) StopOthers();
    if (!Watch.Stopping() && ContinueSeen.exchange(false)) AskOthers();
    const kv::TProcessWatch::TVerdict verdict = Watch.Judge(TClock::now(), LocalDone, AllDone());
    Failure = verdict.Failure;
    return verdict.Over;
  }

  void StopOthers() {
    Halt = true;
    Watch.Stop(TClock::now());
    TellOthers(TagStop);
  }

  void AskOthers() {
    Watch.Ask(TClock::now());
    TellOthers(TagAsk);
  }

  // An empty message of tag to every rank that has not left, not waited
  // for: a lost rank never takes it.
  void TellOthers(int tag) {
    for (int r = 1; r < Spread.Size; ++r) {
      if (Watch.Left(r)) continue;
      MPI_Request request;
      if (MPI_Isend(nullptr, 0, MPI_BYTE, r, tag, MPI_COMM_WORLD, &request) == MPI_SUCCESS) MPI_Request_free(&request);
    }
  }

  // Says the failure with the matches done until now, and records no more.
  void Fail() {
    const std::lock_guard<std::mutex> guard(ReportLock);
    Sealed = true;
    if (Failed) Failed(Failure);
  }

  const TSpread& Spread;
  const kv::TTournament& Tournament;
  const kv::TPlan& Plan;
  kv::TResults& Results;
  const kv::TTourControl& Control;
  const std::function<void(const std::string&)>& Failed;
  kv::TTourControl Local;
  std::mutex PoolLock;
  kv::TMatchPool Pool;  // under PoolLock
  std::mutex ReportLock;
  uint64_t Done = 0;  // under ReportLock
  bool Sealed = false;
  std::atomic<bool> Halt{false}, LocalDone{false}, LocalFailed{false};
  kv::TProcessWatch Watch;
  std::vector<uint8_t> In;
  std::string Failure;
};

// Any other rank's side: asks rank 0 for work, plays it on its threads and
// sends every result back at once.
class TServe {
 public:
  TServe(const TSpread& spread, const kv::TTournament& tournament, const kv::TPlan& plan, std::atomic<bool>& cancel)
      : Spread(spread), Tournament(tournament), Plan(plan), Cancel(cancel), Results(plan),
        Threads(kv::WorkerThreads(tournament.Threads, plan.size())), Incoming(kv::MaxChunk) {}

  int Run() {
    kv::TTourControl control;
    control.Cancel = &Cancel;
    control.Finished = [this](const kv::TMatchRecord& record, const kv::TMatchResult&) {
      const std::lock_guard<std::mutex> guard(Lock);
      Outbox.push_back(record.Id);
      Wake.notify_all();
    };
    std::thread workers([&] {
      kv::RunMatchesFrom(Tournament, Plan, [this] { return Next(); }, Threads, Results, control);
      const std::lock_guard<std::mutex> guard(Lock);
      WorkersDone = true;
      Wake.notify_all();
    });
    while (Status == 0 && Step()) {
    }
    {
      const std::lock_guard<std::mutex> guard(Lock);
      NoMore = true;
      Wake.notify_all();
    }
    workers.join();
    if (!Results.Error().empty()) {
      std::fprintf(stderr, "kravlon-tournament: process %d: %s\n", Spread.Rank, kv::Printable(Results.Error()).c_str());
      Status = 1;
    }
    if (Requested) {
      MPI_Cancel(&Request);
      MPI_Request_free(&Request);
    }
    MPI_Send(nullptr, 0, MPI_BYTE, 0, TagBye, MPI_COMM_WORLD);
    return Status;
  }

 private:
  // The next id for a worker thread: waits until one comes, or no more will.
  std::optional<uint32_t> Next() {
    std::unique_lock<std::mutex> guard(Lock);
    Wake.wait(guard, [&] { return !Queue.empty() || NoMore || Cancel.load(); });
    if (Cancel.load() || Queue.empty()) return std::nullopt;
    const uint32_t id = Queue.front();
    Queue.pop_front();
    return id;
  }

  void Failed() {
    Status = 1;
    Cancel = true;
  }

  // One turn of the main thread; false when done.
  bool Step() {
    std::vector<uint32_t> send;
    size_t queued = 0;
    bool finishedAll = false;
    {
      std::unique_lock<std::mutex> guard(Lock);
      Wake.wait_for(guard, std::chrono::milliseconds(1), [&] { return !Outbox.empty() || WorkersDone; });
      send.swap(Outbox);
      queued = Queue.size();
      finishedAll = WorkersDone;
    }
    SendResults(send);
    if (Status) return false;
    HearStop();
    if (finishedAll) {
      const std::lock_guard<std::mutex> guard(Lock);
      return !Outbox.empty();
    }
    if (Requested) {
      TakeWork();
    } else if (!NoMore && !Cancel.load() && queued < Threads) {
      const long long want = std::min<size_t>(2 * Threads, kv::MaxChunk);
      if (MPI_Send(&want, sizeof want, MPI_BYTE, 0, TagRequest, MPI_COMM_WORLD) != MPI_SUCCESS ||
          MPI_Irecv(Incoming.data(), kv::MaxChunk, MPI_UNSIGNED, 0, TagWork, MPI_COMM_WORLD, &Request) != MPI_SUCCESS)
        Failed();
      else
        Requested = true;
    }
    return Status == 0;
  }

  void SendResults(const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids) {
      const std::vector<uint8_t> out = kv::MatchBytes(Plan[id], Results[id]);
      if (MPI_Send(out.data(), static_cast<int>(out.size()), MPI_BYTE, 0, TagResult, MPI_COMM_WORLD) !=
          MPI_SUCCESS)
        return Failed();
    }
    const auto now = TClock::now();
    if (!ids.empty()) {
      LastSent = now;
    } else if (now - LastSent >= kv::TProcessWatch::AliveEvery) {
      MPI_Send(nullptr, 0, MPI_BYTE, 0, TagAlive, MPI_COMM_WORLD);
      LastSent = now;
    }
  }

  // A roll call or a Stop from rank 0 is answered at once, so that rank 0
  // can tell the living from the lost while mpirun still lets it speak.
  void HearStop() {
    int asked = 0;
    MPI_Iprobe(0, TagAsk, MPI_COMM_WORLD, &asked, MPI_STATUS_IGNORE);
    if (asked) {
      MPI_Recv(nullptr, 0, MPI_BYTE, 0, TagAsk, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      MPI_Send(nullptr, 0, MPI_BYTE, 0, TagAlive, MPI_COMM_WORLD);
      LastSent = TClock::now();
    }
    int flag = 0;
    MPI_Iprobe(0, TagStop, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
    if (flag) {
      MPI_Recv(nullptr, 0, MPI_BYTE, 0, TagStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      MPI_Send(nullptr, 0, MPI_BYTE, 0, TagAlive, MPI_COMM_WORLD);
      Cancel = true;
    }
    if (Cancel.load()) {
      const std::lock_guard<std::mutex> guard(Lock);
      Wake.notify_all();
    }
  }

  void TakeWork() {
    int arrived = 0;
    MPI_Status got;
    if (MPI_Test(&Request, &arrived, &got) != MPI_SUCCESS) return Failed();
    if (!arrived) return;
    Requested = false;
    int n = 0;
    MPI_Get_count(&got, MPI_UNSIGNED, &n);
    const std::lock_guard<std::mutex> guard(Lock);
    if (n == 0) NoMore = true;
    for (int k = 0; k < n; ++k) Queue.push_back(Incoming[static_cast<size_t>(k)]);
    if (n > 0 && LosingRank() == Spread.Rank) std::_Exit(3);
    Wake.notify_all();
  }

  const TSpread& Spread;
  const kv::TTournament& Tournament;
  const kv::TPlan& Plan;
  std::atomic<bool>& Cancel;
  kv::TResults Results;
  const unsigned Threads;
  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<uint32_t> Queue;     // under Lock
  std::vector<uint32_t> Outbox;   // under Lock
  bool NoMore = false;            // under Lock
  bool WorkersDone = false;       // under Lock
  int Status = 0;
  bool Requested = false;
  MPI_Request Request = MPI_REQUEST_NULL;
  std::vector<unsigned> Incoming;
  TClock::time_point LastSent = TClock::now();
};

}  // namespace

TSpreadOutcome LeadRun(const TSpread& spread, const kv::TTournament& tournament, const kv::TPlan& plan,
                       kv::TResults& results, const kv::TTourControl& control,
                       const std::function<void(const std::string&)>& failed) {
  if (spread.Size < 2) return {kv::RunTournament(tournament, plan, results, control), ""};
  return TLead(spread, tournament, plan, results, control, failed).Run();
}

int ServeRun(const TSpread& spread, const kv::TTournament& tournament, const kv::TPlan& plan,
             std::atomic<bool>& cancel) {
  if (spread.Size < 2) return 0;
  return TServe(spread, tournament, plan, cancel).Run();
}

}  // namespace kv::tour

// The running hill: the request handlers, the submissions, withdrawals and
// the worker that plays the queue.
//
// Requests come in as plain values (TRequest) and go out as TResponse, so
// that the HTTP library, the tests and the fuzzer drive the same handlers.
// The routes are one table of (method, path, handler); a handler parses,
// asks the store or the rules, and answers. The JSON route and the page of
// one resource share the one function that makes its data, and the page is
// made from that JSON value through the one escaping function (pages.h).
// The worker takes the queued program whose turn it is (the client
// addresses are served in turn), plays it with the hill's rules (hill.h)
// on all cores and keeps the end of the evaluation in one transaction,
// trying a write the database refused again after a growing pause; changes
// to the hill (an evaluation's end, a withdrawal, a removal) happen one at
// a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hill.h"
#include "store.h"
#include "submission.h"

namespace kv::hill {

struct TRequest {
  std::string Method;  // GET, POST, ...
  std::string Path;    // decoded, without the query
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  std::map<std::string, std::string> Form;     // fields of a form body (never of the query)
  std::map<std::string, std::string> Query;    // fields of the query string
  std::string Remote;                          // the client's address
};

struct TResponse {
  int Status = 200;
  std::string ContentType = "text/html; charset=utf-8";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

struct THillOptions {
  unsigned Threads = 0;      // for the matches: 0, one per core
  size_t SubmitLimit = 10;   // submissions per address per minute, refused ones too
  size_t QueueLimit = 50;    // queued programs at most
  size_t QueuePerAddress = 5;  // queued programs of one address at most
  size_t AuthorLimit = 0;    // places (queued or ranked) of one author at most; 0: no limit
  // The operator's token (from --operator-token-file); "" when the hill has no operator.
  std::string OperatorToken;
  // When the database does not take an evaluation's end, the worker tries
  // the write again after First, then twice as long each time up to Cap.
  std::chrono::milliseconds BackoffFirst{1000};
  std::chrono::milliseconds BackoffCap{60000};
  std::string WebDir;        // the browser arena's page folder, served under /arena/
  // Behind a reverse proxy: the client's address is the last one the proxy
  // put into X-Forwarded-For, not the connection's (the proxy's own).
  bool BehindProxy = false;
};

// The operator's token from the file at path: its first line, of at least
// 16 characters. A missing, empty or short file is refused, and so is one
// that others than its owner may read or write.
TResult<std::string> ReadOperatorToken(const std::string& path);

// What a withdrawal came to.
enum class TWithdrawn {
  Withdrawn,  // also when it was withdrawn already
  NoProgram,
  WrongToken,
  Failed,  // the database did not take it
};

// What a submission came to, for the API and the submit page alike.
struct TSubmitOutcome {
  int Status = 202;
  int64_t Id = 0;
  std::string Token;
  std::vector<TWarning> Warnings;
  std::string Error;
};

// A submission checked and given its token (out.Token, shown once; the
// program keeps only the salted hash): out.Status 202 with program filled,
// or the refusal.
TSubmitOutcome PrepareProgram(const TSubmission& submission, TNewProgram& program);

class THill {
 public:
  THill(THillStore& store, const THillSettings& settings, const THillOptions& options);
  ~THill();
  THill(const THill&) = delete;
  THill& operator=(const THill&) = delete;

  // Starts and stops the worker; Stop cancels the evaluation being played
  // (it stays queued and is played again from its start next time).
  void Start();
  void Stop();

  TResponse Handle(const TRequest& request);

  // A submission as the API takes it; address "" is not limited. It takes
  // a slot of the address's rate limit first, whatever becomes of it.
  TSubmitOutcome Submit(const TSubmission& submission, const std::string& address);

  // Waits until nothing is queued nor being played; false at the timeout.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Evaluations played since the start, kept or not (a write that failed
  // is tried again without playing them again).
  uint64_t EvaluationsPlayed() const { return Played; }

  // The JSON values the API answers and the pages show.
  nlohmann::json StandingsJson();
  nlohmann::json QueueJson();
  // GET /api/health: "ok", the queue's length and whether the database answers.
  nlohmann::json HealthJson();
  std::optional<nlohmann::json> ProgramJson(int64_t id);
  // A page of a program's matches, newest first, older than before; "next"
  // is the before of the page after it, when there is one.
  std::optional<nlohmann::json> ProgramMatchesJson(int64_t id, int64_t before = INT64_MAX);
  std::optional<nlohmann::json> MatchJson(int64_t id);

 private:
  struct TRoutes;  // the handlers of the route table (hillserver.cpp)

  void Work();
  // The queued program whose turn it is: the oldest of the address served
  // longest ago.
  const TStoredProgram& NextInTurn(const std::vector<TStoredProgram>& queue);
  void Evaluate(const TStoredProgram& program);
  // Keeps the end of an evaluation over the hill as it is now (ChangeMutex held).
  TKeptEnd KeepEnd(const TStoredProgram& program, uint64_t seed, const TEvaluation& evaluation);
  // Takes a program off the hill with the new standings of the rest; with a
  // removal, the operator's.
  TWithdrawn TakeOff(int64_t id, const std::optional<std::string>& removal);
  TWithdrawn Withdraw(int64_t id, const std::string& token);
  // The operator removes a program: WrongToken without the operator's token.
  TWithdrawn Remove(int64_t id, const std::string& token, const std::string& reason);
  bool TakeSubmitSlot(const std::string& address);
  std::string SubmitLimitText() const;
  // A submission whose slot was taken: checked, limited by the queue and
  // the author's places, and kept.
  TSubmitOutcome Admit(const TSubmission& submission, const std::string& address);

  THillStore& Store;
  const THillSettings Settings;
  const THillOptions Options;

  std::mutex ChangeMutex;  // one change of the hill at a time

  struct TPlaying {
    int64_t Id = 0;
    std::string Name;
    uint64_t Done = 0;
    uint64_t Total = 0;
  };
  std::mutex StatusMutex;
  std::optional<TPlaying> Playing;

  std::mutex LimitMutex;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> Submits;

  // The address of each queued program, in memory only: addresses are not
  // kept in the database, and after a restart the queue left is served
  // oldest first. Turns counts the evaluations begun, LastTurn the turn an
  // address was served last.
  std::mutex TurnMutex;
  std::map<int64_t, std::string> QueuedFrom;
  std::map<std::string, uint64_t> LastTurn;
  uint64_t Turns = 0;

  std::atomic<uint64_t> Played{0};

  std::mutex WakeMutex;
  std::condition_variable Wake;
  bool Submitted = false;  // under WakeMutex: a submission came in since the worker last looked
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Cancel{false};
  std::thread Worker;
};

}  // namespace kv::hill

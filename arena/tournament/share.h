// Sharing a tournament's matches out among the processes of one run: the
// rules, without the messages that carry them. The process that leads
// hands out chunks of ids, takes every finished match back (MatchBytes)
// and tells a process that went away with matches from one that said
// goodbye.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results.h"

namespace kv {

// No chunk holds more ids than this, whatever a process asks for.
inline constexpr size_t MaxChunk = 4096;

// The ids not yet handed out and not done, in plan order. One caller at a
// time.
class TMatchPool {
 public:
  explicit TMatchPool(const TResults& results) : Results(results) {}
  std::optional<uint32_t> Take();
  // The next chunk for one of `processes` that would like `wanted` ids:
  // guided, a share of what is left, so that the chunks shrink towards the
  // end and no process is left with a long tail. Empty when none is left.
  std::vector<uint32_t> Chunk(long long wanted, int processes);

 private:
  const TResults& Results;
  size_t Cursor = 0;
};

// When the leading process takes another as lost. Every process sends a
// sign of life at least every AliveEvery; one not heard from for
// SilenceLimit is lost. After a stop, every process alive answers at once,
// even one busy with a match (only its main thread talks), and one that has
// not within StopAnswerLimit is lost: waiting longer would outlast
// mpirun's patience, which ends the others moments after one dies. The
// living then get ByeLimit to send what they finished and leave.
class TProcessWatch {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr auto AliveEvery = std::chrono::seconds(1);
  static constexpr auto SilenceLimit = std::chrono::seconds(30);
  static constexpr auto StopAnswerLimit = std::chrono::milliseconds(4);
  static constexpr auto ByeLimit = std::chrono::milliseconds(500);
  static constexpr auto AskAnswerLimit = std::chrono::milliseconds(300);

  // processes counts the leader, process 0.
  TProcessWatch(int processes, TClock::time_point now);

  // What a message from another process says beyond being one: a sign of
  // life (which also answers a stop) or a goodbye (it has sent everything
  // and leaves).
  enum class TSays { Other, Alive, Bye };
  void Heard(int process, TSays says, TClock::time_point now);
  // The run stops: every process not yet left is told so at now.
  void Stop(TClock::time_point now);
  bool Stopping() const { return Stopped; }
  // A roll call at now, the run going on: every process not yet left is
  // asked for a sign of life, and one that sends nothing within
  // AskAnswerLimit is lost. (The launcher wakes the survivors of a death a
  // second before it stops them: that second is when to ask.)
  void Ask(TClock::time_point now);
  bool Left(int process) const { return Gone[static_cast<size_t>(process)] != 0; }

  struct TVerdict {
    bool Over = false;
    std::string Failure;  // a process was lost (Over is then set)
  };
  // Whether the run is over at now, the leader's own threads being done
  // (localDone) and every match being done (allDone) or not.
  TVerdict Judge(TClock::time_point now, bool localDone, bool allDone) const;

 private:
  std::vector<char> Gone, Answered;
  std::vector<TClock::time_point> Last;
  int GoneCount = 0;
  bool Stopped = false;
  TClock::time_point StopAt;
  bool Asked = false;
  TClock::time_point AskAt;
};

// "process 2 was lost ...", "processes 1 and 3 were lost ...": the
// processes after the leader not accounted for; "" when none.
std::string LostProcesses(const std::vector<char>& accounted);

// A run that failed, in words: the failure, then the matches done of the
// total, then kept (where they are kept, or "").
std::string RunFailedWords(const std::string& failure, uint64_t done, uint64_t total, const std::string& kept);

}  // namespace kv

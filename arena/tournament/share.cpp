/*
 * Deals out the ids of undone matches and decides from message times whether the run may end. The
 * pool's cursor only moves forward, so no id is handed out twice. Heard, Stop and Ask record marks
 * and times; Judge only reads them, so it has to be called again as time passes.
 */
#include "share.h"

#include <algorithm>

#include "printable.h"
#include "words.h"

namespace kv {

std::optional<uint32_t> TMatchPool::Take() {
  while (Cursor < Results.size())
    if (const size_t id = Cursor++; !Results.Done(id)) return static_cast<uint32_t>(id);
  return std::nullopt;
}

std::vector<uint32_t> TMatchPool::Chunk(long long wanted, int processes) {
  const size_t left = Results.size() - std::min(Cursor, Results.size());
  const auto want = static_cast<size_t>(std::clamp<long long>(wanted, 1, MaxChunk));
  // Half of an even share of what is left, but at least 1: with 800 left, 4 processes and 500
  // wanted, 800 / 8 gives 100.
  const size_t size = std::clamp<size_t>(left / (2 * static_cast<size_t>(std::max(processes, 1))), 1, want);
  std::vector<uint32_t> chunk;
  while (chunk.size() < size)
    if (const std::optional<uint32_t> id = Take()) chunk.push_back(*id); else break;
  return chunk;
}

TProcessWatch::TProcessWatch(int processes, TClock::time_point now)
    : Gone(static_cast<size_t>(processes), 0), Answered(static_cast<size_t>(processes), 0),
      Last(static_cast<size_t>(processes), now) {}

void TProcessWatch::Heard(int process, TSays says, TClock::time_point now) {
  const auto p = static_cast<size_t>(process);
  Last[p] = now;
  if (Stopped && says != TSays::Other) Answered[p] = 1;
  // A repeated goodbye must not count twice, because Judge compares GoneCount with the number of
  // processes.
  if (says == TSays::Bye && !Gone[p]) {
    Gone[p] = 1;
    ++GoneCount;
  }
}

void TProcessWatch::Stop(TClock::time_point now) {
  Stopped = true;
  StopAt = now;
  // Those already gone owe no answer.
  Answered = Gone;
}

void TProcessWatch::Ask(TClock::time_point now) {
  Asked = true;
  AskAt = now;
}

TProcessWatch::TVerdict TProcessWatch::Judge(TClock::time_point now, bool localDone, bool allDone) const {
  if (GoneCount == static_cast<int>(Gone.size()) - 1 && localDone) {
    if (!allDone && !Stopped) return {true, "a process left before its matches were done"};
    return {true, ""};
  }
  if (Stopped) {
    // Once every match is done, a missing answer no longer fails the run.
    if (now - StopAt > StopAnswerLimit && !allDone)
      if (std::string lost = LostProcesses(Answered); !lost.empty()) return {true, std::move(lost)};
    if (!localDone || now - StopAt <= ByeLimit) return {};
    return {true, allDone ? "" : LostProcesses(Gone)};
  }
  // A process not gone needs a message within SilenceLimit and, once AskAnswerLimit has passed
  // since a roll call, one no older than AskAt. A last message 20 s old passes without a roll call
  // but fails 301 ms after one.
  std::vector<char> answering(Gone);
  const bool asking = Asked && now - AskAt > AskAnswerLimit;
  for (size_t p = 1; p < answering.size(); ++p)
    if (now - Last[p] <= SilenceLimit && (!asking || Last[p] >= AskAt)) answering[p] = 1;
  std::string lost = LostProcesses(answering);
  return {!lost.empty(), lost};
}

std::string LostProcesses(const std::vector<char>& accounted) {
  std::vector<std::string> lost;
  for (size_t p = 1; p < accounted.size(); ++p)
    if (!accounted[p]) lost.push_back(std::to_string(p));
  if (lost.empty()) return "";
  return (lost.size() == 1 ? "process " : "processes ") + JoinNames(lost) +
         (lost.size() == 1 ? " was lost before its matches were done" : " were lost before their matches were done");
}

std::string RunFailedWords(const std::string& failure, uint64_t done, uint64_t total, const std::string& kept) {
  return Printable(failure) + "; the run failed with " + std::to_string(done) + " of " + std::to_string(total) +
         " matches done" + kept;
}

}  // namespace kv

// The journal of a long tournament on disk: the file opened, locked
// against a second run, read (kv::ReadJournal says what its text holds),
// repaired and appended to, one whole line per write.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tournament.h"

namespace kv::tour {

// What an existing journal's header says, read before the seed is settled:
// a run without --seed takes the seed of the journal it resumes.
struct TJournalPeek {
  bool Ok = true;
  std::string Error;
  std::optional<uint64_t> Seed;  // none: no journal yet (missing or empty file)
};
TJournalPeek PeekJournal(const std::string& path);

class TJournal {
 public:
  // Opens the journal at path for tournament: a missing or empty file gets
  // the header; an existing journal must have the same key, and its matches
  // fill results (which must hold the plan's size). Returns "" or the reason
  // of the refusal.
  std::string Open(const std::string& path, const kv::TTournament& tournament,
                   const kv::TPlan& plan, kv::TResults& results);
  ~TJournal();

  // Appends one finished match; false when the write failed (Close then
  // says why).
  // Safe to call from several threads.
  bool Append(const kv::TMatchRecord& record, const kv::TMatchResult& result);

  // Flushes the journal to the disk; "" or the reason of a failure.
  std::string Close();

  uint64_t Resumed() const { return ResumedMatches; }
  // The matches the journal holds: those it was resumed with and those
  // appended whole since.
  uint64_t Held() const {
    const std::lock_guard<std::mutex> guard(Lock);
    return ResumedMatches + AppendedMatches;
  }

 private:
  mutable std::mutex Lock;
  int Fd = -1;
  std::string Path;
  std::string Failure;
  uint64_t ResumedMatches = 0;
  uint64_t AppendedMatches = 0;
};

}  // namespace kv::tour

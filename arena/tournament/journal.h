// The text of a tournament's journal: one JSON line per finished match, so
// that a run stopped by Ctrl-C, a kill or a crash can be started again and
// plays only what is missing.
//
// The first line is the header: the tournament's key (TournamentKey, with
// "journal" and "version") and a newline. Each further line is one match
// (MatchJson) and a newline. Every line is written in one go, so a process
// killed while writing leaves at most a torn last line without its newline:
// it is not a match, and is cut off before anything is appended. Opening,
// locking and writing the file is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "plan.h"
#include "results.h"

namespace kv {

// The key of a tournament as the journal's header holds it.
nlohmann::json JournalKey(const TTournament& tournament);

// The header line of a new journal, and the line of one finished match.
std::string JournalHeaderLine(const TTournament& tournament);
std::string JournalMatchLine(const TMatchRecord& record, const TMatchResult& result);

// The seed a journal's header holds, read from at least its first line
// before the run's seed is settled. No seed while the first line is not
// whole yet; an error (naming path) when it is not a journal's header.
struct TJournalSeed {
  std::string Error;
  std::optional<uint64_t> Seed;
};
TJournalSeed JournalSeed(const std::string& text, const std::string& path);

// What a journal's whole text gives for a run of tournament over plan.
struct TJournalRead {
  std::string Error;         // "" or why the journal is refused, naming path
  size_t Keep = 0;           // the bytes of whole lines; any after them are torn and cut off
  bool NeedsHeader = false;  // no header yet (an empty file or a torn header): one is written
  uint64_t Resumed = 0;      // matches of the journal that results did not hold before
};

// Checks text against the tournament's key and every whole match line
// against plan, and sets those matches in results (sized to plan). A first
// line without its newline that is not the start of this tournament's
// header means some other file, refused and left alone.
TJournalRead ReadJournal(const std::string& text, const std::string& path, const TTournament& tournament,
                         const TPlan& plan, TResults& results);

}  // namespace kv

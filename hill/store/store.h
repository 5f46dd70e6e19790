// The hill's database: the one place that speaks SQL.
//
// SQLite in WAL mode, every statement prepared with its values bound, every
// change one transaction. The database holds the settings and a schema
// version (meta), every program ever submitted with its state (pushed off
// and withdrawn programs stay, with their matches), one evaluation per
// program played with its seed, the matches of each evaluation with both
// players' first PCs, and the current standings and matrix of the programs
// on the hill. The queue is the queued programs in the order of their ids.
//
// A database of schema 1 (made before the placement was a setting) is
// brought to schema 2 when it is opened, in one transaction: its matches,
// all of them placed with equal gaps from their start, get player 1's first
// PC worked out by New Game's rule, and its settings, which
// name no placement, read as an older version's hill (hill.h). Schema 3
// adds the operator's removals (a removed program is withdrawn, with the
// reason beside it); a database of schema 2 gets the empty table.
//
// Opening refuses what cannot be served rather than serve it wrongly: a
// file that fails SQLite's integrity check, a database or folder that does
// not take a write (tried at once), a hill whose settings row is gone, and
// a database another store holds (an exclusive lock on the file for as
// long as the store is open, so two servers never play one queue).
// Commits are synced in full, so a submission answered is on the disk.
//
// An evaluation's matches, the states it changes and the new standings are
// written in one transaction when it ends, so a database is always either
// before or after an evaluation: after a crash the evaluation that was
// being played is simply still queued. One store may be used from many
// threads; calls are serialised on one connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hill.h"
#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv::hill {

inline constexpr int SchemaVersion = 3;

struct TStoredProgram {
  int64_t Id = 0;
  std::string Name;
  std::string Author;
  std::string Source;           // as submitted; "" for an image
  bool FromImage = false;
  std::vector<int32_t> Cells;
  std::string State;            // queued, ranked, off, withdrawn
  std::optional<THillStanding> Standing;  // while ranked
  int64_t Age = 0;              // evaluations of later submissions while it was on the hill
  int64_t Submitted = 0;        // seconds since 1970, from the server's clock
  std::string Salt;             // of the token's hash
  std::string TokenHash;
  std::optional<std::string> Removal;  // the operator's reason, when the operator removed it
};

// A new program as the server hands it in.
struct TNewProgram {
  std::string Name;
  std::string Author;
  std::string Source;
  bool FromImage = false;
  std::vector<int32_t> Cells;
  std::string Salt;
  std::string TokenHash;
  int64_t Submitted = 0;
};

// A stored match with its players' names (for lists).
struct TStoredMatch {
  THillMatch Match;
  int64_t Evaluation = 0;  // the program whose evaluation played it
  std::string Name0;
  std::string Name1;
};

// A cell of the matrix with the opponent's name.
struct TStoredPairing {
  THillPairing Pairing;
  std::string OpponentName;
};

// What keeping the end of an evaluation came to.
enum class TKept {
  Kept,
  NotQueued,  // the program was withdrawn meanwhile: nothing is kept
  Failed,     // the database did not take it (a full disk): nothing is kept
};
struct TKeptEnd {
  TKept Kind = TKept::Kept;
  std::string Message;  // when Failed
};

// The end of an evaluation, to be kept at once.
struct TEvaluationEnd {
  int64_t Program = 0;
  uint64_t Seed = 0;
  std::vector<THillMatch> Matches;
  THillRanking Ranking;  // over the hill with the program, pushed off ones named
};

class THillStore {
 public:
  ~THillStore();
  THillStore(const THillStore&) = delete;
  THillStore& operator=(const THillStore&) = delete;

  // Opens (creating when missing) the database at path. A file that is not
  // a hill's database, or one of another schema version, is refused, and
  // so is one that is damaged, read-only, without its settings while it
  // holds programs, or held by another store.
  static std::unique_ptr<THillStore> Open(const std::string& path, TResult<>& result);

  // Copies the database at from, which a server may be using, to a new
  // file at to with SQLite's online backup; the copy is checked before it
  // takes its name, so to is either a whole, sound copy or not there.
  static TResult<> Backup(const std::string& from, const std::string& to);

  // PRAGMA synchronous of the connection (2: FULL, every commit synced).
  int64_t SyncLevel();

  // A fault planted by the tests: called before every change, a failure
  // fails the change as a full disk would. Empty: no fault.
  void SetWriteFault(std::function<TResult<>()> fault);

  // The stored settings, or none on a new database.
  std::optional<THillSettings> Settings();
  TResult<> SetSettings(const THillSettings& settings);

  // A new hill: its settings and its first programs, queued, in one
  // transaction, so that a crash leaves either no hill or all of it.
  // Refused when the database holds settings already.
  TResult<> CreateHill(const THillSettings& settings, const std::vector<TNewProgram>& programs);
  int64_t AddProgram(const TNewProgram& program, TResult<>& result);
  std::optional<TStoredProgram> Program(int64_t id);
  // The queued programs, oldest first; without source and cells unless full.
  std::vector<TStoredProgram> Queue(bool full = false);
  size_t QueueLength();
  // The places an author holds: programs queued or ranked under that author.
  size_t PlacesOf(const std::string& author);
  // The ranked programs, best first.
  std::vector<TStoredProgram> Ranked(bool full = false);
  // Every match of which both players are among ids.
  std::vector<THillMatch> MatchesAmong(const std::vector<int64_t>& ids);
  // The matrix row of a ranked program: its points against each other one.
  std::vector<TStoredPairing> MatrixRow(int64_t id);
  // The matches a program played, newest first, at most limit, of those
  // older than the match before (the next page of a long list).
  std::vector<TStoredMatch> MatchesOf(int64_t id, size_t limit, int64_t before = INT64_MAX);
  std::optional<TStoredMatch> Match(int64_t id);
  uint64_t EvaluationSeed(int64_t program);

  // Keeps the end of an evaluation in one transaction: the evaluation and
  // its matches, the program ranked (or pushed off at once), the pushed off
  // ones off, the standings and the matrix replaced, the others' ages up by
  // one. Nothing is written when the program is no longer queued (it was
  // withdrawn meanwhile).
  TKeptEnd FinishEvaluation(const TEvaluationEnd& end);
  // Withdraws a program: its state withdrawn and, when it was ranked, the
  // new standings (over the rest) kept with it, in one transaction. With a
  // removal, the operator removed it, for that reason, kept beside it.
  TResult<> Withdraw(int64_t id, const THillRanking& rest, const std::optional<std::string>& removal = std::nullopt);

 private:
  THillStore() = default;
  sqlite3_stmt* Prepare(const char* sql, TResult<>& result);
  TResult<> Exec(const char* sql);
  // Runs change as one transaction: committed when it comes back Ok, else
  // rolled back, the database left as it was.
  TResult<> Transaction(const std::function<TResult<>()>& change);
  TResult<> Migrate();
  TResult<> MigrateFromSchema1();
  TResult<> MigrateFromSchema2();
  TResult<> CheckWhole();
  TResult<> CheckSettingsKept();
  TResult<> KeepRanking(const THillRanking& ranking);
  int64_t InsertProgram(const TNewProgram& program, TResult<>& result);

  std::mutex Mutex;
  sqlite3* Db = nullptr;
  int LockFd = -1;  // the file's exclusive lock, closed after the connection
  std::function<TResult<>()> WriteFault;
  std::vector<std::pair<const char*, sqlite3_stmt*>> Statements;
};

}  // namespace kv::hill

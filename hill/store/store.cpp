/*
 * Keeps a hill (its settings, programs, matches and ranking) in one SQLite file behind a single
 * connection. Open locks and checks the file and brings it to the current schema before it hands
 * out the store. Methods that answer callers take Mutex and then borrow a cached statement from
 * Prepare through a TBinder, which resets it at the end of its scope. Prepare, Exec, Transaction,
 * InsertProgram and KeepRanking take no lock, so their caller must hold Mutex, or be Open, whose
 * store nobody else has yet. Changes of several rows run inside Transaction, so a failure part way
 * leaves the earlier state. Backup needs no store and works on connections of its own.
 */
#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "arena.h"
#include "imageformat.h"

namespace kv::hill {
namespace {

// A program starts as 'queued', becomes 'ranked' or 'off' through KeepRanking, and 'withdrawn'
// through Withdraw; the columns from rank to losses are NULL unless it has a standing. An
// evaluation is keyed by the program it was played for, so a program has at most one. The two
// player indexes end in id, which lets MatchesOf read one side's matches newest first without a
// sort. A change here also needs a migration step for files that exist already.
constexpr const char* Schema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE programs(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  author TEXT NOT NULL,
  source TEXT NOT NULL,
  from_image INTEGER NOT NULL,
  image BLOB NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('queued', 'ranked', 'off', 'withdrawn')),
  salt BLOB NOT NULL,
  token_hash BLOB NOT NULL,
  submitted INTEGER NOT NULL,
  age INTEGER NOT NULL DEFAULT 0,
  rank INTEGER,
  points_per_match REAL,
  ci95 REAL,
  matches INTEGER,
  wins INTEGER,
  ties INTEGER,
  losses INTEGER);
CREATE INDEX programs_state ON programs(state, rank, id);
CREATE TABLE evaluations(program INTEGER PRIMARY KEY REFERENCES programs(id), seed INTEGER NOT NULL);
CREATE TABLE matches(
  id INTEGER PRIMARY KEY,
  evaluation INTEGER NOT NULL REFERENCES evaluations(program),
  player0 INTEGER NOT NULL,
  player1 INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  pos0 INTEGER NOT NULL,
  pos1 INTEGER NOT NULL,
  rounds INTEGER NOT NULL,
  pcs0 INTEGER NOT NULL CHECK (pcs0 BETWEEN 0 AND 100),
  pcs1 INTEGER NOT NULL CHECK (pcs1 BETWEEN 0 AND 100));
CREATE INDEX matches_evaluation ON matches(evaluation);
CREATE INDEX matches_player0 ON matches(player0, id);
CREATE INDEX matches_player1 ON matches(player1, id);
CREATE TABLE matrix(
  program INTEGER NOT NULL,
  opponent INTEGER NOT NULL,
  points REAL NOT NULL,
  matches INTEGER NOT NULL,
  PRIMARY KEY(program, opponent));
CREATE TABLE removals(program INTEGER PRIMARY KEY REFERENCES programs(id), reason TEXT NOT NULL);
)sql";

// The same table as in Schema, for files that MigrateFromSchema2 upgrades; the two texts must stay
// alike, or new and upgraded hills would differ.
constexpr const char* RemovalsTable =
    "CREATE TABLE removals(program INTEGER PRIMARY KEY REFERENCES programs(id), reason TEXT NOT NULL);";

// The order is a contract with ProgramFrom, which reads these columns by number, from id at 0 to
// losses at 17. A column put in the middle shifts all the numbers after it.
constexpr const char* ProgramColumns =
    "id, name, author, source, from_image, image, state, salt, token_hash, submitted, age, rank, points_per_match, "
    "ci95, matches, wins, ties, losses";

// The text is fetched before its length: sqlite3_column_text may convert the value, and
// sqlite3_column_bytes then gives the length of the converted form. NULL becomes an empty string,
// and taking the length from SQLite keeps embedded zero bytes.
std::string Text(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// SQLite returns a null pointer for a blob of length zero as well as for NULL, so both come back
// as an empty string.
std::string Blob(sqlite3_stmt* s, int column) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// Binds values to a prepared statement in order and resets it when done.
class TBinder {
 public:
  // s may be null, which is what Prepare returns on failure: the binds then do nothing, and Step
  // answers SQLITE_ERROR. Callers can therefore chain binds and check only the result of Step.
  explicit TBinder(sqlite3_stmt* s) : S(s) {}
  // Statements are cached and shared, so they must go back clean. One left in the middle of its
  // rows would keep a read transaction open and refuse the next user's binds. For the same reason
  // two binders must not be alive on one statement at a time.
  ~TBinder() {
    if (S) {
      sqlite3_reset(S);
      sqlite3_clear_bindings(S);
    }
  }
  // SQLite numbers parameters from 1, hence the increment before use: the first call binds
  // parameter 1, the second parameter 2. The calls must follow the order of the question marks in
  // the SQL.
  TBinder& Int(int64_t v) {
    sqlite3_bind_int64(S, ++N, v);
    return *this;
  }
  TBinder& Real(double v) {
    sqlite3_bind_double(S, ++N, v);
    return *this;
  }
  TBinder& Str(const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. InsertProgram needs that: the
    // temporary string from BytesFromCells is gone before Step runs.
    sqlite3_bind_text(S, ++N, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TBinder& Bytes(const std::string& v) {
    // An empty string still has a non-null data pointer, so it is stored as a blob of length zero
    // and not as NULL, which the NOT NULL columns would refuse.
    sqlite3_bind_blob(S, ++N, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TBinder& Null() {
    sqlite3_bind_null(S, ++N);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return S ? sqlite3_step(S) : SQLITE_ERROR; }
  sqlite3_stmt* operator*() const { return S; }

 private:
  // Borrowed: the store's Statements own it and the store's destructor finalizes it.
  sqlite3_stmt* S;
  // The number of parameters bound so far.
  int N = 0;
};

// The source and the cells, the large columns, are read only when full.
TStoredProgram ProgramFrom(sqlite3_stmt* s, bool full) {
  // The statement must select exactly ProgramColumns and stand on a row. With full false, Source
  // and Cells stay empty, which must not be taken for a program without them.
  TStoredProgram p;
  p.Id = sqlite3_column_int64(s, 0);
  p.Name = Text(s, 1);
  p.Author = Text(s, 2);
  if (full) p.Source = Text(s, 3);
  p.FromImage = sqlite3_column_int(s, 4) != 0;
  if (full) p.Cells = CellsFromBytes(Blob(s, 5));
  p.State = Text(s, 6);
  p.Salt = Blob(s, 7);
  p.TokenHash = Blob(s, 8);
  p.Submitted = sqlite3_column_int64(s, 9);
  p.Age = sqlite3_column_int64(s, 10);
  // rank stands for the whole group: KeepRanking writes the seven standing columns together and
  // clears them together. When it is NULL, Standing is left unset, as for a queued or withdrawn
  // program.
  if (sqlite3_column_type(s, 11) != SQLITE_NULL) {
    THillStanding st;
    st.Id = p.Id;
    st.Rank = sqlite3_column_int(s, 11);
    st.PointsPerMatch = sqlite3_column_double(s, 12);
    st.Ci95 = sqlite3_column_double(s, 13);
    st.Matches = static_cast<uint64_t>(sqlite3_column_int64(s, 14));
    st.Wins = static_cast<uint64_t>(sqlite3_column_int64(s, 15));
    st.Ties = static_cast<uint64_t>(sqlite3_column_int64(s, 16));
    st.Losses = static_cast<uint64_t>(sqlite3_column_int64(s, 17));
    p.Standing = st;
  }
  return p;
}

// Reads the columns id, player0, player1, idx, pos0, pos1, rounds, pcs0,
// pcs1 from column first on.
THillMatch MatchFrom(sqlite3_stmt* s, int first) {
  // first is 0 where the match columns start the row, as in MatchesAmong, and 1 for MatchSelect,
  // which puts the evaluation in front of them.
  THillMatch m;
  m.Id = sqlite3_column_int64(s, first);
  m.Player0 = sqlite3_column_int64(s, first + 1);
  m.Player1 = sqlite3_column_int64(s, first + 2);
  m.Index = static_cast<uint32_t>(sqlite3_column_int64(s, first + 3));
  m.Positions = {static_cast<int32_t>(sqlite3_column_int64(s, first + 4)),
                 static_cast<int32_t>(sqlite3_column_int64(s, first + 5))};
  m.Rounds = static_cast<uint64_t>(sqlite3_column_int64(s, first + 6));
  m.LivePCs0 = sqlite3_column_int(s, first + 7);
  m.LivePCs1 = sqlite3_column_int(s, first + 8);
  return m;
}

// The schema version the meta table names, "" when there is none.
std::string SchemaOf(sqlite3* db) {
  // Prepared by hand and finalized here, not through the store's cache, because Backup also asks
  // this of a connection that belongs to no store. In a file without a meta table the prepare
  // itself fails, which gives the same "" as a missing row.
  sqlite3_stmt* version = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'schema'", -1, &version, nullptr) != SQLITE_OK)
    return "";
  std::string v;
  if (sqlite3_step(version) == SQLITE_ROW) v = Text(version, 0);
  sqlite3_finalize(version);
  return v;
}

}  // namespace

THillStore::~THillStore() {
  // Statements go first: sqlite3_close refuses with SQLITE_BUSY, and leaves the connection open,
  // while any statement is not finalized.
  for (auto& [sql, s] : Statements) sqlite3_finalize(s);
  if (Db) sqlite3_close(Db);
  // Only now: closing any descriptor of the file drops SQLite's own locks
  // on it, which the connection needed until it was closed.
  if (LockFd >= 0) ::close(LockFd);
}

void THillStore::SetWriteFault(std::function<TResult<>()> fault) {
  std::lock_guard lock(Mutex);
  // Transaction calls the function before each BEGIN, and a failure it returns is handed back as
  // the transaction's own, with the database untouched. An empty function turns this off.
  WriteFault = std::move(fault);
}

int64_t THillStore::SyncLevel() {
  std::lock_guard lock(Mutex);
  TResult<> r;
  TBinder b(Prepare("PRAGMA synchronous", r));
  // Gives SQLite's number for the setting, 2 for the FULL that Open asks for, or -1 when it cannot
  // be read.
  return b.Step() == SQLITE_ROW ? sqlite3_column_int64(*b, 0) : -1;
}

// Returns a statement the store owns, so callers must not finalize it. result is written only on
// failure, and an earlier error in it is not cleared. The lookup compares pointers and not texts:
// SQL put together at run time must live in a static string, as in Program or Queue, or a reused
// address could find another query's statement.
sqlite3_stmt* THillStore::Prepare(const char* sql, TResult<>& result) {
  // Statements are kept by their text's address: every caller passes a literal.
  for (auto& [text, s] : Statements)
    if (text == sql) return s;
  sqlite3_stmt* s = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept for long and used
  // often.
  if (sqlite3_prepare_v3(Db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    result = TResult<>::Fail(std::string("the database refuses a query: ") + sqlite3_errmsg(Db));
    return nullptr;
  }
  Statements.emplace_back(sql, s);
  return s;
}

// Runs one or several statements separated by semicolons and stops at the first that fails. Those
// before it stay in effect unless a transaction around the call is rolled back.
TResult<> THillStore::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    TResult<> r = TResult<>::Fail(std::string("the database: ") + (error ? error : sqlite3_errmsg(Db)));
    // The message is SQLite's allocation and must be freed with sqlite3_free, after r has copied
    // it.
    sqlite3_free(error);
    return r;
  }
  return {};
}

// Returns null with the reason in result, or a store that is locked, checked and migrated. On each
// failure the local store is destroyed, which closes whatever was opened up to then, including the
// handle SQLite may give out even when its open fails.
std::unique_ptr<THillStore> THillStore::Open(const std::string& path, TResult<>& result) {
  std::unique_ptr<THillStore> store(new THillStore);
  const std::string where = "cannot open the hill's database \"" + path + "\": ";
  const auto fail = [&](const std::string& why) {
    result = TResult<>::Fail(where + why);
    return nullptr;
  };
  // NOMUTEX turns off SQLite's own locking of the connection, so the store's Mutex is what keeps
  // two threads from using it at once.
  if (sqlite3_open_v2(path.c_str(), &store->Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return fail(store->Db ? sqlite3_errmsg(store->Db) : "out of memory");
  // One store a file: a second server on the same database would play every
  // evaluation again. The lock is the kernel's, so a killed server leaves
  // none behind; it is flock's, apart from the byte locks SQLite takes.
  store->LockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // This open has no O_CREAT: it relies on SQLite having made the file just above.
  if (store->LockFd < 0) return fail(std::strerror(errno));
  // LOCK_NB fails at once instead of waiting for the other server to end. flock locks belong to
  // the open file and not to the process, so a second store opened in this same process is refused
  // as well.
  if (::flock(store->LockFd, LOCK_EX | LOCK_NB) != 0)
    return fail(errno == EWOULDBLOCK ? "another kravlon-hill (or a store of this one) is using it"
                                     : std::string("cannot lock it: ") + std::strerror(errno));
  // In milliseconds. The flock keeps out other stores but not other connections, such as the one
  // Backup opens, so a lock can still be met and is waited for up to five seconds.
  sqlite3_busy_timeout(store->Db, 5000);
  // WAL: readers never wait for the one writer, and a crash leaves either
  // the state before or after the last commit. FULL syncing puts every
  // commit on the disk before it returns, so a submission answered 202 is
  // kept across a power cut too.
  if (TResult<> r = store->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !r.Ok) {
    const int code = sqlite3_errcode(store->Db);
    if (code == SQLITE_NOTADB) return fail("it is not an SQLite database (" + r.Message + ")");
    if (code == SQLITE_CORRUPT) return fail("it is damaged (" + r.Message + "); restore it from a backup");
    // The primary code is SQLITE_READONLY in these cases too, so the extended codes must be tested
    // before the general read-only answer below.
    if (sqlite3_extended_errcode(store->Db) == SQLITE_READONLY_DIRECTORY ||
        sqlite3_extended_errcode(store->Db) == SQLITE_READONLY_CANTINIT)
      return fail("its folder is read-only, and the database keeps its log files (-wal, -shm) beside it (" +
                  r.Message + ")");
    if (code == SQLITE_READONLY)
      return fail("it is read-only (" + r.Message + "); the hill writes every submission and evaluation into it");
    if (code == SQLITE_FULL) return fail("the disk is full (" + r.Message + ")");
    return fail(r.Message + " (the disk may be full, or the database or its folder not writable: it keeps its log "
                            "files, -wal and -shm, beside it)");
  }
  if (sqlite3_db_readonly(store->Db, "main") == 1)
    return fail("it is read-only; the hill writes every submission and evaluation into it");
  // The check comes before Migrate so that no schema change is written into a damaged file.
  if (TResult<> r = store->CheckWhole(); !r.Ok) return fail(r.Message);
  if (TResult<> r = store->Migrate(); !r.Ok) return fail(r.Message);
  result = {};
  return store;
}

TResult<> THillStore::CheckWhole() {
  // quick_check reads every page and tells a damaged b-tree or a torn
  // file, without the index comparisons of integrity_check, whose time
  // grows with the matches stored.
  sqlite3_stmt* check = nullptr;
  // The argument ends the check after five problems. A sound file gives a single row, "ok".
  if (sqlite3_prepare_v2(Db, "PRAGMA quick_check(5)", -1, &check, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(Db);
    return TResult<>::Fail(sqlite3_errcode(Db) == SQLITE_NOTADB ? "it is not an SQLite database (" + why + ")"
                                                                : "it is damaged (" + why + "); restore it from a backup");
  }
  std::string problems;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(check)) == SQLITE_ROW) {
    const std::string line = Text(check, 0);
    if (line != "ok") problems += (problems.empty() ? "" : "; ") + line;
  }
  // The check can also break off with an error before it has reported a row; without this line
  // that would pass as a sound file.
  if (step != SQLITE_DONE && problems.empty()) problems = sqlite3_errmsg(Db);
  sqlite3_finalize(check);
  if (!problems.empty())
    return TResult<>::Fail("it fails SQLite's integrity check (" + problems + "); restore it from a backup");
  return {};
}

// Copies into "to.part" and renames it onto to only after the copy is checked and closed, so an
// earlier backup under that name stays whole until a good one replaces it. It does not take the
// store's flock and can run beside a server. why holds the first failure, and each later step runs
// only while it is empty.
TResult<> THillStore::Backup(const std::string& from, const std::string& to) {
  const std::string where = "cannot back up \"" + from + "\" to \"" + to + "\": ";
  // Without CREATE: a mistyped name is not a new, empty hill to copy.
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string why = source ? sqlite3_errmsg(source) : "out of memory";
    sqlite3_close(source);
    return TResult<>::Fail(where + why);
  }
  sqlite3_busy_timeout(source, 5000);
  if (SchemaOf(source).empty()) {
    sqlite3_close(source);
    return TResult<>::Fail(where + "it is not a hill's database");
  }
  const std::string partial = to + ".part";
  // A part file left by an interrupted backup would otherwise be opened as the target.
  std::remove(partial.c_str());
  sqlite3* copy = nullptr;
  std::string why;
  if (sqlite3_open_v2(partial.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    why = copy ? sqlite3_errmsg(copy) : "out of memory";
  } else if (sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main"); !backup) {
    why = sqlite3_errmsg(copy);
  } else {
    // Pages a step, with a pause when the server writes meanwhile: a
    // write restarts the copy from the start in the other process, and a
    // busy hill would otherwise never let it end.
    int step = SQLITE_OK;
    // Each step copies up to 256 pages. SQLITE_OK means more are left, SQLITE_BUSY and
    // SQLITE_LOCKED mean try again after 50 ms, and anything else ends the loop: SQLITE_DONE when
    // the copy is complete, another code as the error.
    while ((step = sqlite3_backup_step(backup, 256)) == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED)
      if (step != SQLITE_OK) sqlite3_sleep(50);
    // Must come before copy is used again or closed, since an unfinished backup still holds the
    // connection.
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) why = sqlite3_errstr(step);
  }
  if (why.empty()) {
    char* error = nullptr;
    // The copy is a file of its own, out of WAL mode, ready to be opened.
    if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &error) != SQLITE_OK)
      why = error ? error : sqlite3_errmsg(copy);
    sqlite3_free(error);
  }
  if (why.empty()) {
    sqlite3_stmt* check = nullptr;
    // The copy is checked, not the source, so damage that came over from the source is found as
    // well. The tests run left to right, and Text is reached only when there is a row.
    if (sqlite3_prepare_v2(copy, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK ||
        sqlite3_step(check) != SQLITE_ROW || Text(check, 0) != "ok")
      why = "the copy fails SQLite's integrity check";
    sqlite3_finalize(check);
  }
  // The close stands before the test of why, so it runs after a failure too, while its own error
  // is kept only when there is no earlier one. It has to come before the rename, so that
  // everything is in the file by then.
  if (copy && sqlite3_close(copy) != SQLITE_OK && why.empty()) why = "the copy cannot be closed";
  sqlite3_close(source);
  if (why.empty() && std::rename(partial.c_str(), to.c_str()) != 0) why = std::strerror(errno);
  if (!why.empty()) {
    std::remove(partial.c_str());
    return TResult<>::Fail(where + why);
  }
  return {};
}

// Runs change between BEGIN and COMMIT and rolls back when either change or the commit fails,
// returning that first error and not the rollback's. The caller holds Mutex, and change must not
// call Transaction again, since SQLite does not nest BEGIN.
TResult<> THillStore::Transaction(const std::function<TResult<>()>& change) {
  if (WriteFault)
    if (TResult<> fault = WriteFault(); !fault.Ok) return fault;
  // IMMEDIATE takes the write lock at the start. What change reads cannot be altered by another
  // connection before the commit, and waiting for the lock happens here and not half way through.
  if (TResult<> r = Exec("BEGIN IMMEDIATE"); !r.Ok) return r;
  TResult<> r = change();
  if (r.Ok) r = Exec("COMMIT");
  if (!r.Ok) Exec("ROLLBACK");
  return r;
}

// Brings the file to SchemaVersion one step at a time, reading the version anew after each: a file
// at "1" goes through both blocks below. A version still different at the end, such as one from a
// newer server, is refused rather than guessed at.
TResult<> THillStore::Migrate() {
  TResult<> r;
  sqlite3_stmt* tables = Prepare("SELECT count(*) FROM sqlite_master", r);
  if (!tables) return r;
  int64_t count = 0;
  {
    TBinder b(tables);
    if (b.Step() != SQLITE_ROW) return TResult<>::Fail(std::string("it is not an SQLite database: ") + sqlite3_errmsg(Db));
    count = sqlite3_column_int64(tables, 0);
  }
  // No tables at all means a file that was just created. The tables and the version row are made
  // in one transaction, so a crash leaves an empty file again and not a half-made hill.
  // CheckSettingsKept is not needed, as there are neither programs nor settings yet.
  if (count == 0) {
    return Transaction([&]() -> TResult<> {
      if (TResult<> made = Exec(Schema); !made.Ok) return made;
      sqlite3_stmt* s = Prepare("INSERT INTO meta(key, value) VALUES ('schema', ?)", r);
      if (!s) return r;
      // The column has TEXT affinity, so the bound integer is stored as its digits, the form that
      // the comparison with std::to_string below expects.
      if (TBinder(s).Int(SchemaVersion).Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
      return {};
    });
  }
  std::string v = SchemaOf(Db);
  if (v == "1") {
    if (TResult<> migrated = MigrateFromSchema1(); !migrated.Ok)
      return TResult<>::Fail("it cannot be brought from schema version 1 to " + std::to_string(SchemaVersion) + ": " +
                           migrated.Message);
    v = SchemaOf(Db);
  }
  if (v == "2") {
    if (TResult<> migrated = MigrateFromSchema2(); !migrated.Ok)
      return TResult<>::Fail("it cannot be brought from schema version 2 to " + std::to_string(SchemaVersion) + ": " +
                           migrated.Message);
    v = SchemaOf(Db);
  }
  if (v != std::to_string(SchemaVersion))
    return TResult<>::Fail(v.empty() ? "it is not a hill's database"
                                   : "its schema version is " + v + ", this server knows " +
                                         std::to_string(SchemaVersion));
  return CheckSettingsKept();
}

TResult<> THillStore::CheckSettingsKept() {
  // A hill's programs were played under its settings: settings made up
  // anew would rank them by other rules, so a hill without its own is not
  // served. Programs and settings are only ever created together.
  TResult<> r;
  int64_t programs = 0;
  {
    TBinder b(Prepare("SELECT count(*) FROM programs", r));
    if (b.Step() == SQLITE_ROW) programs = sqlite3_column_int64(*b, 0);
  }
  bool readable = false, present = false;
  {
    TBinder b(Prepare("SELECT value FROM meta WHERE key = 'settings'", r));
    if (b.Step() == SQLITE_ROW) {
      present = true;
      THillSettings settings;
      // With exceptions turned off, broken JSON parses to a discarded value instead of throwing,
      // and SettingsFromJson decides whether that counts as readable.
      readable = SettingsFromJson(nlohmann::json::parse(Text(*b, 0), nullptr, false), settings);
    }
  }
  // A file with neither settings nor programs passes: its tables were made, but CreateHill has not
  // filled them yet.
  if (present && !readable) return TResult<>::Fail("its settings cannot be read; restore it from a backup");
  if (!present && programs > 0)
    return TResult<>::Fail("it holds " + std::to_string(programs) +
                           " programs but no settings; restore it from a backup (a hill's settings are never made up anew)");
  // The database must take a write now, not after the first submission was
  // answered: a read-only file or folder, or a full disk, is told at start.
  return Transaction([&]() -> TResult<> {
    // A write that has to change the file each time. The first one stores '1'; the next casts it
    // to the integer 1, adds 1 and stores '2', and so on.
    TBinder b(Prepare("INSERT INTO meta(key, value) VALUES ('opened', '1') "
                      "ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1",
                      r));
    if (b.Step() != SQLITE_DONE) return TResult<>::Fail(std::string("it does not take a write: ") + sqlite3_errmsg(Db));
    return {};
  });
}

TResult<> THillStore::MigrateFromSchema2() {
  return Transaction([&]() -> TResult<> {
    // Asked again under the write lock, because the version Migrate read came from before the
    // transaction. If the file has moved on, nothing is done, and Migrate reads the new version
    // afterwards.
    if (SchemaOf(Db) != "2") return {};
    if (TResult<> r = Exec(RemovalsTable); !r.Ok) return r;
    TResult<> r;
    // Names '3' and not SchemaVersion, since this step leads to 3 whatever the current version is.
    TBinder b(Prepare("UPDATE meta SET value = '3' WHERE key = 'schema'", r));
    if (b.Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
    return {};
  });
}

// Schema 1 kept one position for each match, in the column start. This renames it to pos0 and
// works out player 1's position from it and the sizes of the two programs. It all happens in one
// transaction, so a file never shows version 2 with positions missing.
TResult<> THillStore::MigrateFromSchema1() {
  return Transaction([&]() -> TResult<> {
    // Another server may have brought it to schema 2 a moment ago.
    if (SchemaOf(Db) != "1") return {};
    // SQLite accepts a new NOT NULL column only with a default, so pos1 is 0 in all rows until the
    // loop below fills it.
    if (TResult<> r = Exec("ALTER TABLE matches RENAME COLUMN start TO pos0; "
                         "ALTER TABLE matches ADD COLUMN pos1 INTEGER NOT NULL DEFAULT 0;");
        !r.Ok)
      return r;
    TResult<> r;
    // Program id to number of cells, read once so that images are not decoded again for each
    // match.
    std::map<int64_t, int64_t> sizes;
    {
      TBinder b(Prepare("SELECT id, image FROM programs", r));
      while (b.Step() == SQLITE_ROW)
        sizes[sqlite3_column_int64(*b, 0)] = static_cast<int64_t>(CellsFromBytes(Blob(*b, 1)).size());
    }
    // Gathered first and written afterwards, so that the table is not updated while a SELECT is
    // still walking through it.
    std::vector<std::pair<int64_t, int32_t>> second;  // match id, player 1's first PC
    {
      TBinder b(Prepare("SELECT id, player0, player1, pos0 FROM matches", r));
      while (b.Step() == SQLITE_ROW) {
        const int64_t players[2] = {sizes[sqlite3_column_int64(*b, 1)], sizes[sqlite3_column_int64(*b, 2)]};
        const auto start = static_cast<int32_t>(sqlite3_column_int64(*b, 3));
        second.emplace_back(sqlite3_column_int64(*b, 0), EqualPositions(players, start)[1]);
      }
    }
    for (const auto& [id, position] : second) {
      TBinder b(Prepare("UPDATE matches SET pos1 = ? WHERE id = ?", r));
      if (b.Int(position).Int(id).Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
    }
    TBinder b(Prepare("UPDATE meta SET value = '2' WHERE key = 'schema'", r));
    if (b.Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
    return {};
  });
}

// Gives nullopt both when there are no settings and when they cannot be read. Open refuses a file
// in the second state, so after it nullopt normally means that CreateHill or SetSettings has yet
// to run.
std::optional<THillSettings> THillStore::Settings() {
  std::lock_guard lock(Mutex);
  TResult<> r;
  TBinder b(Prepare("SELECT value FROM meta WHERE key = 'settings'", r));
  if (b.Step() != SQLITE_ROW) return std::nullopt;
  THillSettings settings;
  const nlohmann::json json = nlohmann::json::parse(Text(*b, 0), nullptr, false);
  if (!SettingsFromJson(json, settings)) return std::nullopt;
  return settings;
}

TResult<> THillStore::SetSettings(const THillSettings& settings) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  // A single statement, which SQLite makes atomic by itself. It does not go through Transaction,
  // so WriteFault is not consulted.
  TBinder b(Prepare("INSERT OR REPLACE INTO meta(key, value) VALUES ('settings', ?)", r));
  if (b.Str(SettingsJson(settings).dump()).Step() != SQLITE_DONE)
    return TResult<>::Fail(std::string("cannot keep the settings: ") + sqlite3_errmsg(Db));
  return {};
}

// Must run inside a Transaction with Mutex held. The age takes its default of 0, and the standing
// columns stay NULL until a ranking is kept. Returns 0 on failure, which is never an id here,
// since SQLite starts numbering at 1.
int64_t THillStore::InsertProgram(const TNewProgram& p, TResult<>& result) {
  TBinder b(Prepare("INSERT INTO programs(name, author, source, from_image, image, state, salt, token_hash, submitted) "
                    "VALUES (?, ?, ?, ?, ?, 'queued', ?, ?, ?)",
                    result));
  b.Str(p.Name).Str(p.Author).Str(p.Source).Int(p.FromImage ? 1 : 0).Bytes(BytesFromCells(p.Cells));
  b.Bytes(p.Salt).Bytes(p.TokenHash).Int(p.Submitted);
  if (b.Step() != SQLITE_DONE) {
    result = TResult<>::Fail(std::string("cannot keep the submission: ") + sqlite3_errmsg(Db));
    return 0;
  }
  result = {};
  // The rowid belongs to the connection's latest insert, so it is this program's only because
  // Mutex keeps other inserts away.
  return sqlite3_last_insert_rowid(Db);
}

int64_t THillStore::AddProgram(const TNewProgram& p, TResult<>& result) {
  std::lock_guard lock(Mutex);
  int64_t id = 0;
  result = Transaction([&]() -> TResult<> {
    TResult<> r;
    id = InsertProgram(p, r);
    return r;
  });
  // The insert may have set id and the commit still have failed, so the outcome of the whole
  // transaction decides.
  return result.Ok ? id : 0;
}

// Stores the settings and the first programs together or not at all; CheckSettingsKept counts on
// this when it refuses programs without settings. The programs enter as 'queued', like any
// submission.
TResult<> THillStore::CreateHill(const THillSettings& settings, const std::vector<TNewProgram>& programs) {
  std::lock_guard lock(Mutex);
  return Transaction([&]() -> TResult<> {
    TResult<> r;
    {
      TBinder exists(Prepare("SELECT count(*) FROM meta WHERE key = 'settings'", r));
      // Tested inside the transaction, so two callers cannot both find the hill missing and create
      // it.
      if (exists.Step() != SQLITE_ROW || sqlite3_column_int64(*exists, 0) != 0) return TResult<>::Fail("the hill exists already");
    }
    {
      TBinder b(Prepare("INSERT INTO meta(key, value) VALUES ('settings', ?)", r));
      if (b.Str(SettingsJson(settings).dump()).Step() != SQLITE_DONE)
        return TResult<>::Fail(std::string("cannot keep the settings: ") + sqlite3_errmsg(Db));
    }
    for (const TNewProgram& p : programs) {
      InsertProgram(p, r);
      if (!r.Ok) return TResult<>::Fail(r.Message);
    }
    return {};
  });
}

std::optional<TStoredProgram> THillStore::Program(int64_t id) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  // Static because Prepare looks statements up by address: a local string would have a new address
  // on each call, or the old address of another query.
  static const std::string sql = std::string("SELECT ") + ProgramColumns + " FROM programs WHERE id = ?";
  TStoredProgram program;
  {
    TBinder b(Prepare(sql.c_str(), r));
    if (b.Int(id).Step() != SQLITE_ROW) return std::nullopt;
    program = ProgramFrom(*b, true);
  }
  TBinder removal(Prepare("SELECT reason FROM removals WHERE program = ?", r));
  // Most fields come from the programs row, but the reason has a table of its own; without a row
  // there, Removal is left as it was constructed.
  if (removal.Int(id).Step() == SQLITE_ROW) program.Removal = Text(*removal, 0);
  return program;
}

// Oldest submission first: ids grow with each insert, because rows of programs are not deleted,
// only given another state.
std::vector<TStoredProgram> THillStore::Queue(bool full) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  static const std::string sql =
      std::string("SELECT ") + ProgramColumns + " FROM programs WHERE state = 'queued' ORDER BY id";
  TBinder b(Prepare(sql.c_str(), r));
  std::vector<TStoredProgram> out;
  while (b.Step() == SQLITE_ROW) out.push_back(ProgramFrom(*b, full));
  return out;
}

size_t THillStore::QueueLength() {
  std::lock_guard lock(Mutex);
  TResult<> r;
  TBinder b(Prepare("SELECT count(*) FROM programs WHERE state = 'queued'", r));
  return b.Step() == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(*b, 0)) : 0;
}

// Counts the programs that take up a place, so one that is pushed off or withdrawn frees it. The
// author must match exactly, upper and lower case included.
size_t THillStore::PlacesOf(const std::string& author) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  TBinder b(Prepare("SELECT count(*) FROM programs WHERE author = ? AND state IN ('queued', 'ranked')", r));
  return b.Str(author).Step() == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(*b, 0)) : 0;
}

std::vector<TStoredProgram> THillStore::Ranked(bool full) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  static const std::string sql =
      std::string("SELECT ") + ProgramColumns + " FROM programs WHERE state = 'ranked' ORDER BY rank, id";
  TBinder b(Prepare(sql.c_str(), r));
  std::vector<TStoredProgram> out;
  while (b.Step() == SQLITE_ROW) out.push_back(ProgramFrom(*b, full));
  return out;
}

// ids should hold no duplicates, or that program's matches would be returned twice. For ids 3 and
// 7, the matches between them come from evaluation 7, while those in evaluation 3 against program
// 2 are read and dropped.
std::vector<THillMatch> THillStore::MatchesAmong(const std::vector<int64_t>& ids) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  std::vector<THillMatch> out;
  // Every pair's matches belong to the evaluation of its newer program, so
  // reading each program's own evaluation finds them all.
  for (int64_t id : ids) {
    TBinder b(Prepare("SELECT id, player0, player1, idx, pos0, pos1, rounds, pcs0, pcs1 FROM matches WHERE evaluation = ?",
                      r));
    b.Int(id);
    while (b.Step() == SQLITE_ROW) {
      THillMatch m = MatchFrom(*b, 0);
      const int64_t other = m.Player0 == id ? m.Player1 : m.Player0;
      if (std::find(ids.begin(), ids.end(), other) != ids.end()) out.push_back(m);
    }
  }
  return out;
}

// One program's results against each opponent, the best-ranked opponent first. The matrix covers
// only the latest ranking kept, so a program outside it gives an empty list.
std::vector<TStoredPairing> THillStore::MatrixRow(int64_t id) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  TBinder b(Prepare("SELECT m.opponent, m.points, m.matches, p.name FROM matrix m JOIN programs p ON p.id = m.opponent "
                    "WHERE m.program = ? ORDER BY p.rank, p.id",
                    r));
  std::vector<TStoredPairing> out;
  b.Int(id);
  while (b.Step() == SQLITE_ROW)
    out.push_back({{id, sqlite3_column_int64(*b, 0), sqlite3_column_double(*b, 1),
                    static_cast<uint64_t>(sqlite3_column_int64(*b, 2))},
                   Text(*b, 3)});
  return out;
}

namespace {
// Column 0 is the evaluation, 1 to 9 are the match in MatchFrom's order, and 10 and 11 are the
// names; StoredMatchFrom relies on these numbers. Callers append their WHERE clause, for which the
// text ends in a space.
constexpr const char* MatchSelect =
    "SELECT m.evaluation, m.id, m.player0, m.player1, m.idx, m.pos0, m.pos1, m.rounds, m.pcs0, m.pcs1, a.name, b.name "
    "FROM matches m JOIN programs a ON a.id = m.player0 JOIN programs b ON b.id = m.player1 ";

TStoredMatch StoredMatchFrom(sqlite3_stmt* s) {
  TStoredMatch m;
  m.Evaluation = sqlite3_column_int64(s, 0);
  m.Match = MatchFrom(s, 1);
  m.Name0 = Text(s, 10);
  m.Name1 = Text(s, 11);
  return m;
}
}  // namespace

// before is exclusive: passing the last id of one page gives the next page, and the first page
// needs a value above every id.
std::vector<TStoredMatch> THillStore::MatchesOf(int64_t id, size_t limit, int64_t before) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  // The newest of each side, each read backwards along its index, then
  // merged: a long-lived program may have played a million matches.
  static const std::string first = std::string(MatchSelect) + "WHERE m.player0 = ? AND m.id < ? ORDER BY m.id DESC LIMIT ?";
  static const std::string second = std::string(MatchSelect) + "WHERE m.player1 = ? AND m.id < ? ORDER BY m.id DESC LIMIT ?";
  std::vector<TStoredMatch> out;
  // Each side may give up to limit rows, because the newest ones may all be on one side. With a
  // limit of 50, up to 100 rows are read, sorted by id and cut to the newest 50.
  for (const std::string* sql : {&first, &second}) {
    TBinder b(Prepare(sql->c_str(), r));
    b.Int(id).Int(before).Int(static_cast<int64_t>(limit));
    while (b.Step() == SQLITE_ROW) out.push_back(StoredMatchFrom(*b));
  }
  std::sort(out.begin(), out.end(), [](const TStoredMatch& a, const TStoredMatch& b) { return a.Match.Id > b.Match.Id; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::optional<TStoredMatch> THillStore::Match(int64_t id) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  static const std::string sql = std::string(MatchSelect) + "WHERE m.id = ?";
  TBinder b(Prepare(sql.c_str(), r));
  if (b.Int(id).Step() != SQLITE_ROW) return std::nullopt;
  return StoredMatchFrom(*b);
}

// Seeds are unsigned but SQLite integers are signed, so FinishEvaluation stores the same 64 bits
// and this casts them back: a seed of 2^64 - 1 is kept as -1. An unevaluated program gives 0,
// which cannot be told from a seed of 0.
uint64_t THillStore::EvaluationSeed(int64_t program) {
  std::lock_guard lock(Mutex);
  TResult<> r;
  TBinder b(Prepare("SELECT seed FROM evaluations WHERE program = ?", r));
  if (b.Int(program).Step() != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(sqlite3_column_int64(*b, 0));
}

// Replaces the kept ranking with this one, inside the caller's transaction. Standings and
// PushedOff must together name every program that is ranked now: one in neither would stay
// 'ranked' with its rank cleared.
TResult<> THillStore::KeepRanking(const THillRanking& ranking) {
  TResult<> r;
  {
    // Runs while the programs about to be pushed off still count as 'ranked', so their standings
    // are cleared too; the later change to 'off' touches only the state.
    TBinder clear(Prepare("UPDATE programs SET rank = NULL, points_per_match = NULL, ci95 = NULL, matches = NULL, "
                          "wins = NULL, ties = NULL, losses = NULL WHERE state = 'ranked'",
                          r));
    if (clear.Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
  }
  for (const THillStanding& s : ranking.Standings) {
    TBinder b(Prepare("UPDATE programs SET state = 'ranked', rank = ?, points_per_match = ?, ci95 = ?, matches = ?, "
                      "wins = ?, ties = ?, losses = ? WHERE id = ?",
                      r));
    b.Int(s.Rank).Real(s.PointsPerMatch).Real(s.Ci95).Int(static_cast<int64_t>(s.Matches));
    b.Int(static_cast<int64_t>(s.Wins)).Int(static_cast<int64_t>(s.Ties)).Int(static_cast<int64_t>(s.Losses)).Int(s.Id);
    if (b.Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
  }
  for (int64_t id : ranking.PushedOff) {
    TBinder b(Prepare("UPDATE programs SET state = 'off' WHERE id = ?", r));
    if (b.Int(id).Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
  }
  {
    // The matrix is rewritten whole, so no pair with a program that has left the ranking remains.
    TBinder clear(Prepare("DELETE FROM matrix", r));
    if (clear.Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
  }
  for (const THillPairing& p : ranking.Matrix) {
    TBinder b(Prepare("INSERT INTO matrix(program, opponent, points, matches) VALUES (?, ?, ?, ?)", r));
    if (b.Int(p.Id).Int(p.Opponent).Real(p.Points).Int(static_cast<int64_t>(p.Matches)).Step() != SQLITE_DONE)
      return TResult<>::Fail(sqlite3_errmsg(Db));
  }
  return {};
}

// Keeps an evaluation's seed, matches and resulting ranking in one transaction. After a crash or
// failure the program is still 'queued' with nothing stored, so it can be evaluated again. The
// ranking must place the program or push it off, since that is what takes it out of the queue.
TKeptEnd THillStore::FinishEvaluation(const TEvaluationEnd& end) {
  std::lock_guard lock(Mutex);
  // Starts as true so that a failure before the state is read, such as a WriteFault or a refused
  // BEGIN, is reported as Failed and not as NotQueued.
  bool queued = true;
  const TResult<> kept = Transaction([&]() -> TResult<> {
    TResult<> r;
    {
      TBinder state(Prepare("SELECT state FROM programs WHERE id = ?", r));
      // The program may have been withdrawn while its matches were being played; the results are
      // then dropped.
      queued = state.Int(end.Program).Step() == SQLITE_ROW && Text(*state, 0) == "queued";
      if (!queued) return TResult<>::Fail("the program is no longer queued");
    }
    {
      // Must come before the matches, whose evaluation column refers to this row while foreign
      // keys are on.
      TBinder b(Prepare("INSERT INTO evaluations(program, seed) VALUES (?, ?)", r));
      if (b.Int(end.Program).Int(static_cast<int64_t>(end.Seed)).Step() != SQLITE_DONE)
        return TResult<>::Fail(sqlite3_errmsg(Db));
    }
    for (const THillMatch& m : end.Matches) {
      TBinder b(Prepare("INSERT INTO matches(evaluation, player0, player1, idx, pos0, pos1, rounds, pcs0, pcs1) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        r));
      b.Int(end.Program).Int(m.Player0).Int(m.Player1).Int(m.Index).Int(m.Positions[0]).Int(m.Positions[1]);
      b.Int(static_cast<int64_t>(m.Rounds)).Int(m.LivePCs0).Int(m.LivePCs1);
      if (b.Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
    }
    {
      // Must come before KeepRanking: the newcomer is still 'queued' here and keeps age 0, while
      // each program ranked until now gains one, including those this ranking pushes off.
      TBinder b(Prepare("UPDATE programs SET age = age + 1 WHERE state = 'ranked'", r));
      if (b.Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
    }
    if (r = KeepRanking(end.Ranking); !r.Ok) return TResult<>::Fail(r.Message);
    return {};
  });
  if (kept.Ok) return {};
  if (!queued) return {TKept::NotQueued, ""};
  return {TKept::Failed, kept.Message};
}

// Takes a program out for good but keeps its row and its matches. rest is the ranking without it
// and is used only when the program was ranked; it must not contain id, or KeepRanking would set
// the program back to 'ranked'. Withdrawing a queued program makes a later FinishEvaluation for it
// answer NotQueued.
TResult<> THillStore::Withdraw(int64_t id, const THillRanking& rest, const std::optional<std::string>& removal) {
  std::lock_guard lock(Mutex);
  return Transaction([&]() -> TResult<> {
    TResult<> r;
    bool wasRanked = false;
    {
      TBinder state(Prepare("SELECT state FROM programs WHERE id = ?", r));
      if (state.Int(id).Step() != SQLITE_ROW) return TResult<>::Fail("no such program");
      // Read before the update below overwrites the state.
      wasRanked = Text(*state, 0) == "ranked";
    }
    {
      TBinder b(Prepare("UPDATE programs SET state = 'withdrawn', rank = NULL, points_per_match = NULL, ci95 = NULL, "
                        "matches = NULL, wins = NULL, ties = NULL, losses = NULL WHERE id = ?",
                        r));
      if (b.Int(id).Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
    }
    // removal carries a reason to keep with the program, and a second one replaces the first.
    // Without it no row is written, and an earlier one stays.
    if (removal) {
      TBinder b(Prepare("INSERT OR REPLACE INTO removals(program, reason) VALUES (?, ?)", r));
      if (b.Int(id).Str(*removal).Step() != SQLITE_DONE) return TResult<>::Fail(sqlite3_errmsg(Db));
    }
    if (wasRanked)
      if (r = KeepRanking(rest); !r.Ok) return TResult<>::Fail(r.Message);
    return {};
  });
}

}  // namespace kv::hill

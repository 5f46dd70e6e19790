// What the hill does with a database it cannot serve or cannot write: it
// refuses to start on a damaged, read-only, settings-less or already used
// file, syncs every commit, backs off from failing writes without playing
// an evaluation again, keeps a withdrawal whole or not at all, and copies
// itself while it runs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "filebytes.h"
#include "hillfixture.h"
#include "runprogram.h"

namespace kv::hill::test {
namespace {

namespace fs = std::filesystem;

void Sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TNewProgram Program(const std::string& name, size_t sourceBytes = 10) {
  TNewProgram p;
  p.Name = name;
  p.Author = "author";
  p.Source = "DUB 0 3 %" + std::string(sourceBytes, 'x');
  p.Cells = {18, 0, 3};
  p.Salt = "salt";
  p.TokenHash = "hash";
  return p;
}

std::string OpenProblem(const std::string& path) {
  TResult<> r;
  auto store = THillStore::Open(path, r);
  return store ? "" : r.Message;
}

class StoreFaults : public HillFixture {
 protected:
  // A closed hill of a few pages: its settings and programs.
  void MakeHill(size_t programs = 40) {
    TResult<> r;
    auto store = THillStore::Open(DbPath, r);
    ASSERT_TRUE(store) << r.Message;
    std::vector<TNewProgram> first;
    for (size_t k = 0; k < programs; ++k) first.push_back(Program("p" + std::to_string(k), 1000));
    ASSERT_TRUE(store->CreateHill({}, first).Ok);
  }
};

TEST_F(StoreFaults, RefusesADamagedFile) {
  MakeHill();
  // Bytes of a page header of the programs' table and of the schema's page
  // overwritten, as a torn write or a bad sector leaves them.
  for (const size_t offset : {size_t(4096) * 3, size_t(100)}) {
    fs::copy_file(DbPath, DbPath + ".good", fs::copy_options::overwrite_existing);
    {
      std::fstream file(DbPath, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(offset));
      file.write("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 8);
    }
    const std::string problem = OpenProblem(DbPath);
    EXPECT_NE(problem.find("restore it from a backup"), std::string::npos) << offset << ": " << problem;
    fs::copy_file(DbPath + ".good", DbPath, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(OpenProblem(DbPath), "");
}

// Opens the database in a child without the right to write (as nobody when
// the test runs as root, whose writes no mode bit stops) and exits 3 with
// the refusal on its error output, or 0 when it opened.
void OpenWithoutWriting(const std::string& path) {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
  const std::string problem = OpenProblem(path);
  std::fprintf(stderr, "%s\n", problem.c_str());
  ::_exit(problem.empty() ? 0 : 3);
}

TEST_F(StoreFaults, RefusesAReadOnlyDatabaseOrFolder) {
  // The child is forked from this test, not run again from its start, so
  // that it makes no folder of its own that its _exit would leave behind.
  GTEST_FLAG_SET(death_test_style, "fast");
  MakeHill(2);
  // Each child starts from the database alone: what SQLite left beside it
  // in the last child (owned by nobody) goes first.
  const auto modes = [&](fs::perms dir, fs::perms file) {
    fs::permissions(Dir, fs::perms::all);
    fs::remove(DbPath + "-wal");
    fs::remove(DbPath + "-shm");
    fs::permissions(Dir, dir);
    fs::permissions(DbPath, file);
  };
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms readOnlyFolder = readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  modes(fs::perms::all, readOnly);
  EXPECT_EXIT(OpenWithoutWriting(DbPath), ::testing::ExitedWithCode(3), "read-only");
  // The file may be written, its folder not: no log file can be made.
  modes(readOnlyFolder, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  EXPECT_EXIT(OpenWithoutWriting(DbPath), ::testing::ExitedWithCode(3), "its folder is read-only");
  modes(fs::perms::all, fs::perms::all);
  EXPECT_EXIT(OpenWithoutWriting(DbPath), ::testing::ExitedWithCode(0), "");
}

TEST_F(StoreFaults, RefusesAHillWhoseSettingsAreGoneAndNeverWritesNewOnes) {
  MakeHill(3);
  Sql(DbPath, "DELETE FROM meta WHERE key = 'settings'");
  EXPECT_NE(OpenProblem(DbPath).find("holds 3 programs but no settings"), std::string::npos) << OpenProblem(DbPath);
  const kvtest::TRunResult run =
      kvtest::RunProgram(KRAVLON_HILL, {"--db", DbPath, "--listen", "127.0.0.1:0", "--size", "4"}, Dir.string());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("no settings"), std::string::npos) << run.Err;
  Sql(DbPath, "INSERT INTO meta(key, value) VALUES ('settings', '{\"size\": \"garbage\"}')");
  EXPECT_NE(OpenProblem(DbPath).find("its settings cannot be read"), std::string::npos) << OpenProblem(DbPath);
}

// A disk with no room left (a file size limit below what the log needs)
// is told at start, not by the first submission's 500.
TEST_F(StoreFaults, RefusesToStartOnAFullDisk) {
  MakeHill(3);
  const kvtest::TRunResult run =
      kvtest::RunProgram(KRAVLON_HILL, {"--db", DbPath, "--listen", "127.0.0.1:0"}, Dir.string(), 2048);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("cannot open the hill's database"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("full"), std::string::npos) << run.Err;
  EXPECT_TRUE(run.Out.empty()) << run.Out;
  EXPECT_EQ(OpenProblem(DbPath), "");  // nothing was damaged
}

TEST_F(StoreFaults, OneStoreAFileAndEveryCommitSynced) {
  MakeHill(1);
  TResult<> r;
  auto first = THillStore::Open(DbPath, r);
  ASSERT_TRUE(first) << r.Message;
  EXPECT_EQ(first->SyncLevel(), 2);  // FULL
  EXPECT_NE(OpenProblem(DbPath).find("another kravlon-hill"), std::string::npos);
  // A second server is refused at once, before it listens.
  const kvtest::TRunResult run =
      kvtest::RunProgram(KRAVLON_HILL, {"--db", DbPath, "--listen", "127.0.0.1:0"}, Dir.string());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("another kravlon-hill"), std::string::npos) << run.Err;
  EXPECT_TRUE(run.Out.empty());
  first.reset();
  EXPECT_EQ(OpenProblem(DbPath), "");
}

TEST_F(StoreFaults, BacksUpWhileTheHillWrites) {
  MakeHill(5);
  TResult<> r;
  auto store = THillStore::Open(DbPath, r);
  ASSERT_TRUE(store) << r.Message;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int k = 0; writing && k < 2000; ++k) {
      TResult<> added;
      store->AddProgram(Program("w" + std::to_string(k), 500), added);
      ASSERT_TRUE(added.Ok) << added.Message;
    }
  });
  const std::string copy = (Dir / "copy.db").string();
  const kvtest::TRunResult run = kvtest::RunProgram(KRAVLON_HILL, {"--db", DbPath, "--backup", copy}, Dir.string());
  writing = false;
  writer.join();
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("backed up"), std::string::npos);
  EXPECT_FALSE(fs::exists(copy + ".part"));
  // The copy is a hill of its own, whole, with at least what was there
  // before the copy began.
  auto restored = THillStore::Open(copy, r);
  ASSERT_TRUE(restored) << r.Message;
  EXPECT_TRUE(restored->Settings());
  EXPECT_GE(restored->QueueLength(), 5u);
  EXPECT_LE(restored->QueueLength(), store->QueueLength());

  const struct {
    std::string From, To, Says;
  } refused[] = {
      {(Dir / "missing.db").string(), (Dir / "c1.db").string(), "unable to open"},
      {DbPath, (Dir / "no" / "folder.db").string(), "cannot back up"},
  };
  for (const auto& c : refused) {
    const TResult<> failed = THillStore::Backup(c.From, c.To);
    EXPECT_FALSE(failed.Ok) << c.From;
    EXPECT_NE(failed.Message.find(c.Says), std::string::npos) << failed.Message;
    EXPECT_FALSE(fs::exists(c.To));
    EXPECT_FALSE(fs::exists(c.To + ".part"));
    EXPECT_FALSE(fs::exists(c.From) && c.From.find("missing") != std::string::npos);
  }
}

// A hill made before the operator's removals gets their table when it is
// opened, and keeps what it held.
TEST_F(StoreFaults, BringsASchema2HillTo3) {
  MakeHill(2);
  Sql(DbPath, "DROP TABLE removals; UPDATE meta SET value = '2' WHERE key = 'schema'");
  TResult<> r;
  auto store = THillStore::Open(DbPath, r);
  ASSERT_TRUE(store) << r.Message;
  EXPECT_EQ(store->QueueLength(), 2u);
  ASSERT_TRUE(store->Withdraw(1, {}, "spam").Ok);
  EXPECT_EQ(store->Program(1)->Removal, "spam");
  store.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'schema'", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "3");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// The worker with a database that refuses its writes for a while.
class WorkerFaults : public HillFixture {};

TEST_F(WorkerFaults, BacksOffFromAFailingWriteAndGoesOnWhenItWorks) {
  THillOptions options;
  options.BackoffFirst = std::chrono::milliseconds(20);
  options.BackoffCap = std::chrono::milliseconds(80);
  OpenHill(options, false);
  ASSERT_GT(Submit("crawler", "DUB 0 3"), 0);

  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> tries;
  std::atomic<bool> failing{true};
  Store->SetWriteFault([&]() -> TResult<> {
    if (!failing) return {};
    std::lock_guard lock(mutex);
    tries.push_back(std::chrono::steady_clock::now());
    return TResult<>::Fail("database or disk is full", TErrorKind::FullDisk);
  });
  std::stringstream log;
  std::streambuf* const cerr = std::cerr.rdbuf(log.rdbuf());
  Hill->Start();
  const auto tried = [&] {
    std::lock_guard lock(mutex);
    return tries.size();
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tried() < 7 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lock(mutex);
    // Pauses of 20, 40, 80, 80, 80, 80 ms: each at least as long as the
    // one before, up to the cap (without it the sixth would be 640 ms).
    ASSERT_GE(tries.size(), 7u);
    const auto gap = [&](size_t k) { return tries[k + 1] - tries[k]; };
    EXPECT_GE(gap(0), std::chrono::milliseconds(20));
    EXPECT_GE(gap(1), std::chrono::milliseconds(40));
    for (size_t k = 2; k < 6; ++k) {
      EXPECT_GE(gap(k), std::chrono::milliseconds(80)) << k;
      EXPECT_LT(gap(k), std::chrono::milliseconds(400)) << k;
    }
  }
  EXPECT_EQ(Hill->EvaluationsPlayed(), 1u);
  EXPECT_EQ(Store->QueueLength(), 1u);
  failing = false;
  const bool idle = Hill->WaitIdle(std::chrono::seconds(5));
  Hill->Stop();
  std::cerr.rdbuf(cerr);
  ASSERT_TRUE(idle);
  EXPECT_EQ(Hill->EvaluationsPlayed(), 1u);
  ASSERT_EQ(Store->Ranked().size(), 1u);
  const std::string said = log.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;  // once when it fails, once when it works
  EXPECT_NE(said.find("database or disk is full"), std::string::npos) << said;
  EXPECT_NE(said.find("takes writes again"), std::string::npos) << said;
}

TEST_F(WorkerFaults, AStopDuringTheBackOffEndsAtOnceAndKeepsTheProgramQueued) {
  THillOptions options;
  options.BackoffFirst = std::chrono::seconds(30);
  OpenHill(options, false);
  ASSERT_GT(Submit("crawler", "DUB 0 3"), 0);
  Store->SetWriteFault([] { return TResult<>::Fail("attempt to write a readonly database"); });
  std::stringstream log;
  std::streambuf* const cerr = std::cerr.rdbuf(log.rdbuf());
  Hill->Start();
  while (Hill->EvaluationsPlayed() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto before = std::chrono::steady_clock::now();
  Hill->Stop();
  std::cerr.rdbuf(cerr);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  Store->SetWriteFault({});
  EXPECT_EQ(Store->QueueLength(), 1u);
}

// A withdrawal whose new standings the database refuses half-way (a pair
// of the matrix twice, after the state and the standings were written)
// leaves every table as it was.
TEST_F(StoreFaults, AWithdrawalThatFailsHalfWayChangesNothing) {
  OpenHill();
  for (const char* name : {"a", "b", "c"}) ASSERT_GT(Submit(name, std::string("DUB 0 3 % ") + name), 0);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  Hill->Stop();
  const auto dump = [&] {
    std::ostringstream out;
    for (const TStoredProgram& p : Store->Ranked())
      out << p.Id << ' ' << p.State << ' ' << p.Standing->Rank << ' ' << p.Standing->PointsPerMatch << ' '
          << p.Standing->Matches << ' ' << p.Age << ';';
    for (int64_t id : {1, 2, 3}) {
      out << Store->Program(id)->State << ' ' << Store->Program(id)->Removal.value_or("-") << ':';
      for (const TStoredPairing& cell : Store->MatrixRow(id)) out << cell.Pairing.Opponent << '=' << cell.Pairing.Points << ',';
    }
    return out.str();
  };
  const std::string before = dump();
  ASSERT_EQ(Store->Ranked().size(), 3u);
  const std::vector<int64_t> rest{1, 3};
  THillRanking broken = RankHill(Settings, rest, Store->MatchesAmong(rest));
  ASSERT_FALSE(broken.Matrix.empty());
  broken.Matrix.push_back(broken.Matrix.front());
  EXPECT_FALSE(Store->Withdraw(2, broken).Ok);
  EXPECT_FALSE(Store->Withdraw(2, broken, "spam").Ok);
  EXPECT_EQ(dump(), before);
}

}  // namespace
}  // namespace kv::hill::test

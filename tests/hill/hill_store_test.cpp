// The hill's database: what goes in comes out, after reopening too; a change
// that fails half-way leaves nothing behind; foreign files are refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "store.h"
#include "tempdir.h"

namespace kv::hill {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  // Each call opens its own store on the same file, so a test can close one and look at what the
  // file kept. EXPECT is used because gtest's ASSERT macros only work in functions returning void;
  // after a failed open the caller therefore gets a null pointer.
  std::unique_ptr<THillStore> Open() {
    TResult<> r;
    auto store = THillStore::Open(Path, r);
    EXPECT_TRUE(store) << r.Message;
    return store;
  }

  static bool Kept(const TKeptEnd& end) { return end.Kind == TKept::Kept; }

  static int64_t Add(THillStore& store, const std::string& name) {
    TNewProgram p;
    p.Name = name;
    p.Author = "author of " + name;
    p.Source = "DUB 0 3 % " + name;
    p.Cells = {18, 0, 3};
    // The length is given because the string holds a zero byte: built from the literal alone it
    // would stop after "salt", 4 bytes instead of 7, and the test could not tell whether the store
    // cuts it there.
    p.Salt = std::string("salt\0ed", 7);
    p.TokenHash = "hash";
    p.Submitted = 1700000000;
    TResult<> r;
    const int64_t id = store.AddProgram(p, r);
    EXPECT_TRUE(r.Ok) << r.Message;
    return id;
  }

  // Ranks b against a: two matches, b wins the first.
  static TEvaluationEnd Evaluation(int64_t a, int64_t b) {
    TEvaluationEnd end;
    end.Program = b;
    end.Seed = 1234;
    // The first match ends 2 to 0 for b, worth 3 points; the second ends 1 to 1, worth 1 point to
    // each. So b has 4 points and a has 1. The ids are 0 here; the tests read the real ones back
    // from the store.
    end.Matches = {{0, b, a, 0, {17, 40017}, 900, 2, 0}, {0, a, b, 1, {40000, 12}, 1000, 1, 1}};
    THillSettings settings;
    settings.Matches = 2;
    // The ranking is worked out from the same matches that are handed over with it, so the
    // standings and the match rows agree.
    end.Ranking = RankHill(settings, {a, b}, end.Matches);
    return end;
  }

  kvtest::TTempDir Temp{"kv-hill-store"};
  // Members are initialised in the order they are declared: Temp makes the folder, Dir takes its
  // path and Path is built from Dir. Reordering them would read a member before it is set.
  const fs::path Dir = Temp.Path();
  const std::string Path = (Dir / "hill.db").string();
};

TEST_F(StoreTest, KeepsProgramsAndSettingsAcrossReopening) {
  // Declared outside the inner block because that block ends the first store's life; the second
  // store then has to find everything in the file.
  int64_t id = 0;
  THillSettings settings;
  settings.Size = 7;
  settings.Seed = 99;
  {
    auto store = Open();
    EXPECT_FALSE(store->Settings().has_value());
    ASSERT_TRUE(store->SetSettings(settings).Ok);
    // The quotes and the semicolon would end or alter a statement that had the name pasted into
    // its text, so the name comes back whole only if it is handled as data.
    id = Add(*store, "it's \"quoted\"; DROP TABLE programs; --");
    // WAL mode: the log file sits beside the database while it is open.
    EXPECT_TRUE(fs::exists(Path + "-wal"));
  }
  auto store = Open();
  ASSERT_TRUE(store->Settings().has_value());
  EXPECT_EQ(*store->Settings(), settings);
  const auto p = store->Program(id);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "it's \"quoted\"; DROP TABLE programs; --");
  EXPECT_EQ(p->Author, "author of " + p->Name);
  EXPECT_EQ(p->Cells, (std::vector<int32_t>{18, 0, 3}));
  EXPECT_EQ(p->Salt, std::string("salt\0ed", 7));
  EXPECT_EQ(p->State, "queued");
  EXPECT_FALSE(p->Standing);
  EXPECT_EQ(store->QueueLength(), 1u);
  EXPECT_FALSE(store->Program(id + 1));
}

TEST_F(StoreTest, KeepsAnEvaluationWithItsMatchesAndStandings) {
  auto store = Open();
  const int64_t a = Add(*store, "a"), b = Add(*store, "b");
  TEvaluationEnd first;
  first.Program = a;
  // A lone program is ranked without any match. This puts a on the hill first, so that b's
  // evaluation has a standing program to age and to pass.
  first.Ranking = RankHill({}, {a}, {});
  ASSERT_TRUE(Kept(store->FinishEvaluation(first)));
  ASSERT_TRUE(Kept(store->FinishEvaluation(Evaluation(a, b))));

  const std::vector<TStoredProgram> ranked = store->Ranked();
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].Id, b);  // 3 + 1 against 0 + 1
  EXPECT_EQ(ranked[0].Standing->Rank, 1);
  // 4 points over 2 matches.
  EXPECT_DOUBLE_EQ(ranked[0].Standing->PointsPerMatch, 2.0);
  // a was on the hill when b came in, so its age went from 0 to 1, while the newcomer starts at 0.
  EXPECT_EQ(ranked[1].Age, 1);
  EXPECT_EQ(ranked[0].Age, 0);
  EXPECT_EQ(store->EvaluationSeed(b), 1234u);
  EXPECT_EQ(store->QueueLength(), 0u);

  const std::vector<THillMatch> among = store->MatchesAmong({a, b});
  ASSERT_EQ(among.size(), 2u);
  // These positions belong to the second match of the evaluation, so MatchesAmong gives the oldest
  // first, the other way round from MatchesOf.
  EXPECT_EQ(among[1].Positions, (std::array<int32_t, 2>{40000, 12}));
  // Both players of a match must be in the set, and a has only played b.
  EXPECT_TRUE(store->MatchesAmong({a}).empty());
  const std::vector<TStoredMatch> ofA = store->MatchesOf(a, 10);
  ASSERT_EQ(ofA.size(), 2u);
  EXPECT_GT(ofA[0].Match.Id, ofA[1].Match.Id);  // newest first
  // Pages of a long list: each older than the last of the one before.
  const std::vector<TStoredMatch> newest = store->MatchesOf(a, 1);
  ASSERT_EQ(newest.size(), 1u);
  const std::vector<TStoredMatch> older = store->MatchesOf(a, 1, newest[0].Match.Id);
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0].Match.Id, ofA[1].Match.Id);
  EXPECT_TRUE(store->MatchesOf(a, 1, older[0].Match.Id).empty());
  const auto match = store->Match(ofA[1].Match.Id);
  ASSERT_TRUE(match);
  // The older of a's two matches is the first one in Evaluation, where b is player 0 and ends with
  // 2 live PCs.
  EXPECT_EQ(match->Name0, "b");
  EXPECT_EQ(match->Match.LivePCs0, 2);
  EXPECT_EQ(match->Evaluation, b);
  const std::vector<TStoredPairing> row = store->MatrixRow(b);
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].Pairing.Opponent, a);
  EXPECT_EQ(row[0].OpponentName, "a");
  // b's row adds up both matches against a: 3 for the win and 1 for the draw.
  EXPECT_DOUBLE_EQ(row[0].Pairing.Points, 4.0);
}

TEST_F(StoreTest, AFailedEvaluationLeavesTheDatabaseAsItWas) {
  auto store = Open();
  const int64_t a = Add(*store, "a"), b = Add(*store, "b");
  TEvaluationEnd first;
  first.Program = a;
  first.Ranking = RankHill({}, {a}, {});
  ASSERT_TRUE(Kept(store->FinishEvaluation(first)));
  TEvaluationEnd broken = Evaluation(a, b);
  broken.Matches.push_back({0, a, b, 1, {5, 500}, 5, -1, 0});  // refused by the table, after the first rows
  EXPECT_EQ(store->FinishEvaluation(broken).Kind, TKept::Failed);
  // The checks from here look at each thing a finished evaluation changes: the program's state,
  // its seed, the matches, and the standings and ages. A seed of 0 stands for no evaluation kept,
  // as Evaluation uses 1234.
  EXPECT_EQ(store->Program(b)->State, "queued");
  EXPECT_EQ(store->EvaluationSeed(b), 0u);
  EXPECT_TRUE(store->MatchesOf(a, 10).empty());
  ASSERT_EQ(store->Ranked().size(), 1u);
  // An age of 1 would mean that the ageing of the ranked programs had outlived the failure.
  EXPECT_EQ(store->Ranked()[0].Age, 0);
  // The same evaluation, whole, goes in afterwards.
  EXPECT_TRUE(Kept(store->FinishEvaluation(Evaluation(a, b))));
  EXPECT_EQ(store->Ranked().size(), 2u);
}

TEST_F(StoreTest, AnEvaluationOfAWithdrawnProgramIsNotKept) {
  auto store = Open();
  const int64_t a = Add(*store, "a"), b = Add(*store, "b");
  TEvaluationEnd first;
  first.Program = a;
  first.Ranking = RankHill({}, {a}, {});
  ASSERT_TRUE(Kept(store->FinishEvaluation(first)));
  // Withdraw takes the ranking that is to hold afterwards. b was still queued, so that is a alone,
  // as before.
  ASSERT_TRUE(store->Withdraw(b, RankHill({}, {a}, {})).Ok);
  // The evaluation is sound in itself and differs from the one kept in other tests only in that b
  // has left the queue meanwhile. That gets its own answer, NotQueued, rather than Failed.
  EXPECT_EQ(store->FinishEvaluation(Evaluation(a, b)).Kind, TKept::NotQueued);
  EXPECT_EQ(store->Program(b)->State, "withdrawn");
  EXPECT_TRUE(store->MatchesOf(a, 10).empty());
  // Withdrawing a ranked program keeps the standings of the rest with it.
  ASSERT_TRUE(store->Withdraw(a, RankHill({}, {}, {})).Ok);
  EXPECT_TRUE(store->Ranked().empty());
  EXPECT_FALSE(store->Program(a)->Standing);
}

TEST_F(StoreTest, CreatesAHillWithItsFirstProgramsAtOnce) {
  auto store = Open();
  TNewProgram p;
  p.Name = "first";
  p.Author = "kravlon";
  p.Cells = {1};
  THillSettings settings;
  settings.Size = 4;
  // The same program twice is accepted and makes two entries in the queue.
  ASSERT_TRUE(store->CreateHill(settings, {p, p}).Ok);
  EXPECT_EQ(store->Settings(), settings);
  EXPECT_EQ(store->QueueLength(), 2u);
  // A second creation changes nothing, not even in part.
  EXPECT_FALSE(store->CreateHill(THillSettings{}, {p}).Ok);
  EXPECT_EQ(store->Settings(), settings);
  EXPECT_EQ(store->QueueLength(), 2u);
}

TEST_F(StoreTest, RefusesFilesThatAreNoHillsDatabase) {
  {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before Open reads it.
    std::ofstream(Path) << "this is a text file, not a database at all, but long enough to look like one";
  }
  TResult<> r;
  EXPECT_FALSE(THillStore::Open(Path, r));
  EXPECT_NE(r.Message.find("cannot open the hill's database"), std::string::npos) << r.Message;

  fs::remove(Path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
  // This file is a proper SQLite database, so it gets past the check that stopped the text file
  // and is refused for its tables instead, with another message.
  sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_FALSE(THillStore::Open(Path, r));
  EXPECT_NE(r.Message.find("not a hill's database"), std::string::npos) << r.Message;

  EXPECT_FALSE(THillStore::Open((Dir / "no" / "such" / "folder.db").string(), r));
  EXPECT_FALSE(r.Message.empty());
}

TEST_F(StoreTest, RefusesAnotherSchemaVersion) {
  { Open(); }
  // The store opened above is already destroyed, leaving a complete database whose schema entry
  // can be changed through a plain connection.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "UPDATE meta SET value = '99' WHERE key = 'schema'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  TResult<> r;
  EXPECT_FALSE(THillStore::Open(Path, r));
  EXPECT_NE(r.Message.find("schema version is 99"), std::string::npos) << r.Message;
}

}  // namespace
}  // namespace kv::hill

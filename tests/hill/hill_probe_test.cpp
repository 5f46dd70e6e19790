// Faults the other hill tests would let through: a stop in the middle of
// an evaluation after matches were played and stored, the standings after
// a withdrawal checked against the stored matches counted here, a body one
// byte over the limit with a small source, hostile names on the match page,
// and the values of the evaluation seeds and of the placements drawn from
// them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cmath>
#include <thread>

#include "filebytes.h"
#include "hillfixture.h"
#include "hillprocess.h"
#include "http.h"

namespace kv::hill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Example(const std::string& name) { return kvtest::ReadFile(KV_SOURCE_DIR "/examples/" + name + ".kvs"); }

class Probe : public HillFixture {};

// The seeds and the first PCs of an evaluation are part of what a stored
// hill means: a change to either would make every stored match differ
// from a replay of the same submission.
TEST_F(Probe, EvaluationSeedsAndTheirPlacementsKeepTheirValues) {
  EXPECT_EQ(EvaluationSeed(0, 1), 7960286522194355700u);
  EXPECT_EQ(EvaluationSeed(0, 2), 487617019471545679u);
  EXPECT_EQ(EvaluationSeed(12345, 7), 7959005890829367068u);
  OpenHill();
  ASSERT_GT(Submit("crawler", "DUB 0 3"), 0);
  ASSERT_GT(Submit("bomber", Example("bomber")), 0);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(Store->EvaluationSeed(2), EvaluationSeed(Settings.Seed, 2));
  const json matches = GetJson("/api/programs/2/matches")["matches"];
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[1]["positions"], json::parse("[44889, 60667]"));  // the older match, index 0
  EXPECT_EQ(matches[0]["positions"], json::parse("[10605, 36412]"));
}

// After a withdrawal, the standings, the matrix and the match counts of the
// rest are what their stored matches among themselves give, counted here
// from each match's live PCs: 3 points for the only one alive, 1 each when
// both are.
TEST_F(Probe, AWithdrawalRanksTheRestByTheirOwnMatches) {
  OpenHill();
  std::map<int64_t, std::string> tokens;
  for (const char* name : {"bomber", "scanner", "spawner", "guardian"}) {
    const TSubmitOutcome out = Hill->Submit({name, "tester", Example(name), std::nullopt}, "");
    ASSERT_EQ(out.Status, 202) << out.Error;
    tokens[out.Id] = out.Token;
  }
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  const json before = GetJson("/api/standings")["standings"];
  ASSERT_EQ(before.size(), 4u);
  const int64_t gone = before[1]["id"];
  const TResponse withdrawn = Call("DELETE", "/api/programs/" + std::to_string(gone), "",
                                   {{"authorization", "Bearer " + tokens[gone]}});
  ASSERT_EQ(withdrawn.Status, 204) << withdrawn.Body;

  std::map<int64_t, double> points;
  std::map<int64_t, int> played, wins, ties, losses;
  std::map<std::pair<int64_t, int64_t>, double> cell;
  for (const auto& [id, token] : tokens) {
    if (id == gone) continue;
    const json list = GetJson("/api/programs/" + std::to_string(id) + "/matches");
    for (const json& m : list["matches"]) {
      const int64_t a = m["players"][0]["id"], b = m["players"][1]["id"];
      if (a == gone || b == gone || (a != id && b != id)) continue;
      const bool mine0 = a == id;
      const bool alive[2] = {m["live_pcs"][0] > 0, m["live_pcs"][1] > 0};
      const bool me = alive[mine0 ? 0 : 1], other = alive[mine0 ? 1 : 0];
      const double p = me && !other ? 3 : (me && other ? 1 : 0);
      points[id] += p;
      cell[{id, mine0 ? b : a}] += p;
      ++played[id];
      (p == 3 ? wins : p == 1 ? ties : losses)[id]++;
    }
  }
  const json after = GetJson("/api/standings")["standings"];
  ASSERT_EQ(after.size(), 3u);
  for (size_t k = 0; k < after.size(); ++k) {
    const json& row = after[k];
    const int64_t id = row["id"];
    EXPECT_EQ(row["rank"], k + 1);
    EXPECT_EQ(row["matches"], played[id]) << id;
    EXPECT_EQ(played[id], static_cast<int>(2 * Settings.Matches));  // two opponents, Matches each
    EXPECT_NEAR(row["points_per_match"].get<double>(), points[id] / played[id], 1e-9) << id;
    EXPECT_EQ(row["wins"], wins[id]);
    EXPECT_EQ(row["ties"], ties[id]);
    EXPECT_EQ(row["losses"], losses[id]);
    if (k > 0) EXPECT_LE(row["points_per_match"].get<double>(), after[k - 1]["points_per_match"].get<double>());
    const json program = GetJson("/api/programs/" + std::to_string(id));
    ASSERT_EQ(program["row"].size(), 2u);
    for (const json& c : program["row"]) {
      EXPECT_NE(c["opponent"], gone);
      EXPECT_NEAR(c["points"].get<double>(), (cell[{id, c["opponent"].get<int64_t>()}]), 1e-9);
      EXPECT_EQ(c["matches"], Settings.Matches);
    }
  }
}

TEST_F(Probe, HostileNamesAreEscapedOnTheMatchPage) {
  OpenHill();
  const std::string hostile[] = {"<script>alert(1)</script>", "\"'><img src=x onerror=alert(2)>"};
  ASSERT_GT(Submit(hostile[0], "DUB 0 3"), 0);
  ASSERT_GT(Submit(hostile[1], "DUB 0 3 % b"), 0);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  const json matches = GetJson("/api/programs/2/matches")["matches"];
  ASSERT_FALSE(matches.empty());
  const std::string id = matches[0]["id"].dump();
  const TResponse page = Call("GET", "/matches/" + id);
  ASSERT_EQ(page.Status, 200);
  EXPECT_EQ(page.Body.find("<script"), std::string::npos);
  EXPECT_EQ(page.Body.find("<img"), std::string::npos);
  EXPECT_EQ(page.Body.find("\"'>"), std::string::npos);
  EXPECT_NE(page.Body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.Body.find("&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  // The API keeps them as they were given (the newest match is an odd
  // one: the opponent plays first).
  const json match = GetJson("/api/matches/" + id);
  EXPECT_EQ(match["players"][0]["name"], hostile[0]);
  EXPECT_EQ(match["players"][1]["name"], hostile[1]);
}

// The limit of a request body, taken from its constant, on a body padded
// round a small source: one byte more is refused, the limit itself is not.
TEST_F(Probe, ABodyOneByteOverTheLimitIsRefused) {
  OpenHill({}, false);
  THttpServer server(*Hill, THttpOptions{});
  const int port = server.Bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.Run(); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20, 0);
  const auto body = [](size_t size) {
    const std::string head = R"({"name": "small", "author": "me", "source": "DUB 0 3", "padding": ")";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  auto over = client.Post("/api/programs", body(MaxBodyBytes + 1), "application/json");
  auto at = client.Post("/api/programs", body(MaxBodyBytes), "application/json");
  server.Stop();
  listener.join();
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->status, 202) << at->body;
}

// SIGTERM while an evaluation is half played on a hill with matches stored
// already: after the restart the standings and the program's matches are
// those of a hill never stopped, with no match kept twice or lost.
// (Seen half played, it is almost always cancelled; on a loaded machine it
// may end before the stop reaches the worker, and is kept whole.)
TEST_F(Probe, ASigtermHalfWayThroughAnEvaluationLosesAndDoublesNothing) {
  const std::vector<std::string> settings{"--matches", "20", "--max-rounds", "10000", "-j", "2"};
  std::vector<std::string> args{"--db", DbPath, "--listen", "127.0.0.1:0"};
  args.insert(args.end(), settings.begin(), settings.end());
  std::vector<std::string> first = args;
  for (const char* name : {"bomber", "scanner", "spawner"})
    first.insert(first.end(), {"--add", std::string(KV_SOURCE_DIR "/examples/") + name + ".kvs"});
  const json late{{"name", "guardian"}, {"author", "tester"}, {"source", Example("guardian")}};
  json stopped;
  {
    THillProcess hill(first);
    const int port = hill.ReadPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    const auto queue = [&] {
      auto res = client.Get("/api/queue");
      return res ? json::parse(res->body, nullptr, false) : json();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !(queue()["queued"].empty() && queue()["playing"].is_null()))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(json::parse(client.Get("/api/programs/3/matches")->body)["matches"].size(), 0u);
    auto res = client.Post("/api/programs", late.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 202);
    json playing;
    while (std::chrono::steady_clock::now() < until) {
      playing = queue()["playing"];
      if (playing.is_object() && playing["done"] > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(playing.is_object() && playing["done"] > 0 && playing["done"] < playing["total"]) << playing;
    EXPECT_EQ(hill.Terminate(), 0);
  }
  {
    // Nothing of the half-played evaluation was kept, or all of it, when
    // it ended before the stop reached the worker (a loaded machine).
    TResult<> r;
    auto store = THillStore::Open(DbPath, r);
    ASSERT_TRUE(store) << r.Message;
    const std::string state = store->Program(4)->State;
    const size_t kept = store->MatchesOf(4, 1000).size();
    if (state == "queued") {
      EXPECT_EQ(kept, 0u);
      EXPECT_EQ(store->MatchesOf(3, 1000).size(), 2u * 20u);
    } else {
      EXPECT_EQ(state, "ranked");
      EXPECT_EQ(kept, 3u * 20u);
    }
  }
  {
    THillProcess hill(args);
    const int port = hill.ReadPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until &&
           json::parse(client.Get("/api/programs/4")->body)["state"] != "ranked")
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopped = json::parse(client.Get("/api/standings")->body);
    EXPECT_EQ(json::parse(client.Get("/api/programs/4/matches")->body)["matches"].size(), 3u * 20u);
    EXPECT_EQ(hill.Terminate(), 0);
  }
  // The same hill in this process, never stopped.
  fs::rename(DbPath, Dir / "stopped.db");
  TResult<> r;
  Store = THillStore::Open(DbPath, r);
  ASSERT_TRUE(Store) << r.Message;
  Settings = {};
  Settings.Matches = 20;
  Settings.MaxRounds = 10000;
  std::vector<TNewProgram> added;
  for (const char* name : {"bomber", "scanner", "spawner"}) {
    TNewProgram p;
    ASSERT_EQ(PrepareProgram({name, "kravlon", Example(name), std::nullopt}, p).Status, 202);
    added.push_back(std::move(p));
  }
  ASSERT_TRUE(Store->CreateHill(Settings, added).Ok);
  THillOptions options;
  options.Threads = 2;
  Hill = std::make_unique<THill>(*Store, Settings, options);
  Hill->Start();
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  ASSERT_GT(Submit("guardian", Example("guardian")), 0);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(stopped, GetJson("/api/standings"));
}

}  // namespace
}  // namespace kv::hill::test

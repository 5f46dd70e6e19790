// The hill's handlers through a real HTTP client on 127.0.0.1 (a server on
// a free port in this process), and kravlon-hill's command line.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>

#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "arena.h"
#include "codec.h"
#include "compiletext.h"
#include "filebytes.h"
#include "hillserver.h"
#include "hillprocess.h"
#include "http.h"
#include "imageformat.h"
#include "match.h"
#include "runprogram.h"
#include "tempdir.h"

namespace kv::hill {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kvtest::ReadFile;

// Runs the hill's web server inside the test process on a free loopback port, over a store in a
// temporary folder, and talks to it through an HTTP client. A test posts programs, waits with
// WaitIdle until the worker has ranked them, then reads the JSON and the pages back; a few call
// Hill or Store directly for what a loopback client cannot send or see. Start builds store, hill,
// server, listener thread and client in that order, and StopServer must run before Start is called
// again. MakeOlderHill writes an older database through raw SQLite for the migration tests. The
// HillCommandLine tests run the kravlon-hill program itself and check its exit codes and output.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  void TearDown() override { StopServer(); }

  // A server on a new hill's database, or (fresh false) on the database
  // already in Dir with its stored settings.
  void Start(THillOptions options, bool worker = true, bool fresh = true) {
    // Deletes the database together with the page folder, so any earlier server must have been
    // stopped by then. With fresh false, a hill.db that the test put in Dir beforehand survives,
    // while the two web files are written again in both cases.
    if (fresh) fs::remove_all(Dir);
    fs::create_directories(Dir / "page");
    kvtest::WriteFile(Dir / "page" / "index.html", "<!DOCTYPE html><title>arena</title>");
    // Lies one level above WebDir, where a path such as /arena/../secret.txt would lead. Because
    // the file exists, a 404 in the traversal rows of the route table means the path was refused,
    // not that there was nothing to find.
    kvtest::WriteFile(Dir / "secret.txt", "not to be served");
    options.WebDir = (Dir / "page").string();
    // Overrides whatever thread count the caller's options carried, as the line above does for the
    // web folder.
    options.Threads = 2;
    TResult<> r;
    Store = THillStore::Open((Dir / "hill.db").string(), r);
    ASSERT_TRUE(Store) << r.Message;
    // The counts expected further down follow from these values: three places on the hill and two
    // matches a pairing give a ranked program 2 opponents x 2 matches = 4. What is not set here,
    // such as the placement and the smallest gap, keeps its default.
    if (fresh) {
      Settings = {};
      Settings.Size = 3;
      Settings.Matches = 2;
      Settings.MaxRounds = 3000;
      Settings.Options.Dub = true;
      ASSERT_TRUE(Store->SetSettings(Settings).Ok);
    }
    // The settings are read back from the store even when they were just written, so that the hill
    // runs on what is stored. With fresh false this is the one source of Settings, and tests look
    // there for what an older database was taken to mean.
    ASSERT_TRUE(Store->Settings());
    Settings = *Store->Settings();
    Hill = std::make_unique<THill>(*Store, Settings, options);
    // Without the worker, submissions stay queued, which lets a test count the queue or fill it to
    // its limit without racing against evaluations.
    if (worker) Hill->Start();
    Server = std::make_unique<THttpServer>(*Hill, THttpOptions{});
    // Port 0 asks the system for a free port. Binding comes before the listener thread starts, so
    // the number is known here when the client is made; Run then occupies its own thread until
    // Stop.
    Port = Server->Bind("127.0.0.1", 0);
    ASSERT_GT(Port, 0);
    Listener = std::thread([this] { Server->Run(); });
    Client = std::make_unique<httplib::Client>("127.0.0.1", Port);
    Client->set_read_timeout(20, 0);
  }

  // Requests end first: the server is stopped and its thread joined before the hill's worker
  // stops. The objects then go in the reverse of their making, since the server holds the hill and
  // the hill holds the store. The checks let it run after a Start that failed half way, and a
  // second time from TearDown when a test has already called it.
  void StopServer() {
    if (Server) Server->Stop();
    if (Listener.joinable()) Listener.join();
    if (Hill) Hill->Stop();
    Client.reset();
    Server.reset();
    Hill.reset();
    Store.reset();
  }

  httplib::Result Post(const json& body) {
    // By default dump throws on a string that is not valid UTF-8; with replace it writes the
    // replacement character instead. A test that wants broken bytes to reach the server therefore
    // has to post raw text and not go through here.
    return Client->Post("/api/programs", body.dump(-1, ' ', false, json::error_handler_t::replace),
                        "application/json");
  }

  // Submits a program and gives the answer's JSON.
  json Submit(const std::string& name, const std::string& source, int status = 202) {
    // The status is checked with EXPECT, so the answer is still parsed and returned when it
    // differs, and callers can pass 429 and then read the error text. Parsing with exceptions off
    // gives a discarded value for text that is not JSON, and no answer at all gives null.
    auto res = Post({{"name", name}, {"author", "tester"}, {"source", source}});
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, status) << res->body;
    return json::parse(res->body, nullptr, false);
  }

  json Get(const std::string& path) {
    auto res = Client->Get(path.c_str());
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? json::parse(res->body, nullptr, false) : json();
  }

  // Plays a match of GET /api/matches/ID again, its images at its
  // positions, and expects its stored end.
  static void ExpectReplays(const json& m) {
    // The ASSERTs in this helper end the helper alone; the calling test goes on with its next
    // match.
    ASSERT_EQ(m["players"].size(), 2u);
    std::vector<std::vector<int32_t>> cells;
    // The images come from the API's answer and not from the store, so the replay uses just what
    // an outside client could fetch: base64 to bytes, bytes to cells.
    for (const json& p : m["players"]) cells.push_back(CellsFromBytes(*FromBase64(p["image"].get<std::string>())));
    TMatch match;
    for (size_t k = 0; k < cells.size(); ++k)
      match.Players.push_back({.Name = m["players"][k]["name"], .Cells = cells[k], .ProgramPath = ""});
    match.Positions = m["positions"].get<std::vector<int32_t>>();
    // The answer gives the first player's place twice, as start and as the first entry of
    // positions, and the two must agree.
    EXPECT_EQ(match.Positions[0], m["start"]);
    match.Options.Dub = m["dub"];
    match.Options.Exe = m["exe"];
    match.Options.Limit = m["limit"];
    match.MaxRounds = m["max_rounds"].get<uint64_t>();
    auto arena = std::make_unique<TArena>();
    const TMatchOutcome outcome = PlayMatch(*arena, match);
    ASSERT_TRUE(outcome.Ok) << outcome.Message;
    // The rounds and the live PCs are the outcome that a hill stores for a match. They come out
    // the same only if the images, positions, options and round limit in the answer are the ones
    // the match was played with.
    EXPECT_EQ(outcome.Rounds, m["rounds"].get<uint64_t>()) << m["id"];
    EXPECT_EQ(outcome.LivePCs, m["live_pcs"].get<std::vector<int>>()) << m["id"];
  }

  // Must stay above Dir, which is initialised from it. Members are destroyed in reverse order, so
  // the folder also outlives the store whose database lies in it.
  kvtest::TTempDir Temp{"kv-hill-server"};
  const fs::path Dir = Temp.Path();
  THillSettings Settings;
  std::unique_ptr<THillStore> Store;
  std::unique_ptr<THill> Hill;
  std::unique_ptr<THttpServer> Server;
  std::unique_ptr<httplib::Client> Client;
  // Has to be joined before it is assigned again or destroyed, as a std::thread that is still
  // joinable ends the process in both cases. StopServer does this.
  std::thread Listener;
  int Port = 0;
};

// One row of the route table: the request to send and the answer expected. ContentType is compared
// as a prefix, so a charset after it is accepted, and it also decides which further checks the row
// gets.
struct TRoute {
  const char* Label;
  const char* Method;
  const char* Path;
  int Status;
  const char* ContentType;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the row in a failure;
// otherwise it would print the struct's raw bytes.
void PrintTo(const TRoute& r, std::ostream* os) { *os << r.Label; }

// Each row gets a server on an empty hill from SetUp. That is why ids such as 7 and 12345 are
// known to be missing.
class Routes : public ServerTest, public ::testing::WithParamInterface<TRoute> {};

TEST_P(Routes, AnswerWithTheirStatusAndForm) {
  const TRoute& route = GetParam();
  // The request is built by hand so that one call can send whatever method the row names.
  httplib::Request req;
  req.method = route.Method;
  req.path = route.Path;
  // An empty object is well-formed JSON without any of the fields of a submission. POST
  // /api/programs must therefore answer 400 for what is missing, and the other rows with a body
  // must still fail on their method.
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    req.body = "{}";
    req.set_header("Content-Type", "application/json");
  }
  auto res = Client->send(req);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, route.Status) << res->body;
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  // The policy is expected on the hill's own HTML, error pages included. Paths under /arena are
  // left out of this check, their 404 pages too.
  if (std::string(route.ContentType) == "text/html" && std::string(route.Path).rfind("/arena", 0) != 0) {
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  }
  EXPECT_EQ(res->get_header_value("Content-Type").rfind(route.ContentType, 0), 0u)
      << res->get_header_value("Content-Type");
  if (std::string(route.ContentType) == "application/json") {
    const json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    if (route.Status >= 400) {
      EXPECT_TRUE(body["error"].is_string()) << res->body;
    }
  }
  // HTTP requires a 405 answer to list the methods that the path does take.
  if (route.Status == 405) {
    EXPECT_FALSE(res->get_header_value("Allow").empty());
  }
}

// A wrong method gives 405 even where the id does not exist, as PATCH on program 1 shows. An id in
// the path that is no usable number is a 404, but a bad before in the query is a 400. The encoded
// rows try one escape each: %252e decodes once to the text %2e, so a server that decoded twice
// would arrive at the dots. The label becomes part of the test's name, so it must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Routes,
    ::testing::Values(
        TRoute{"Standings", "GET", "/", 200, "text/html"},
        TRoute{"StandingsApi", "GET", "/api/standings", 200, "application/json"},
        TRoute{"QueueApi", "GET", "/api/queue", 200, "application/json"},
        TRoute{"QueuePage", "GET", "/queue", 200, "text/html"},
        TRoute{"SubmitPage", "GET", "/submit", 200, "text/html"},
        TRoute{"ArenaFolder", "GET", "/arena/", 200, "text/html"},
        TRoute{"ArenaIndex", "GET", "/arena/index.html", 200, "text/html"},
        TRoute{"UnknownPage", "GET", "/nowhere", 404, "text/html"},
        TRoute{"UnknownApi", "GET", "/api/nowhere", 404, "application/json"},
        TRoute{"NoProgram", "GET", "/api/programs/12345", 404, "application/json"},
        TRoute{"NoProgramPage", "GET", "/programs/12345", 404, "text/html"},
        TRoute{"IdNotANumber", "GET", "/api/programs/1x", 404, "application/json"},
        TRoute{"IdSql", "GET", "/api/programs/1%20OR%201=1", 404, "application/json"},
        TRoute{"IdNegative", "GET", "/api/programs/-1", 404, "application/json"},
        TRoute{"IdHuge", "GET", "/api/programs/99999999999999999999999", 404, "application/json"},
        TRoute{"NoMatch", "GET", "/api/matches/7", 404, "application/json"},
        TRoute{"BeforeNotAnId", "GET", "/api/programs/1/matches?before=x", 400, "application/json"},
        TRoute{"NoMatchPage", "GET", "/matches/7", 404, "text/html"},
        TRoute{"PostStandings", "POST", "/api/standings", 405, "application/json"},
        TRoute{"PutStandings", "PUT", "/api/standings", 405, "application/json"},
        TRoute{"DeleteQueue", "DELETE", "/api/queue", 405, "application/json"},
        TRoute{"GetPrograms", "GET", "/api/programs", 405, "application/json"},
        TRoute{"PatchProgram", "PATCH", "/api/programs/1", 405, "application/json"},
        TRoute{"PostPage", "POST", "/", 405, "text/html"},
        TRoute{"DeleteSubmit", "DELETE", "/submit", 405, "text/html"},
        TRoute{"EmptyJson", "POST", "/api/programs", 400, "application/json"},
        TRoute{"Traversal", "GET", "/arena/../secret.txt", 404, "text/html"},
        TRoute{"EncodedTraversal", "GET", "/arena/..%2fsecret.txt", 404, "text/html"},
        TRoute{"EncodedDots", "GET", "/arena/%2e%2e%2fsecret.txt", 404, "text/html"},
        TRoute{"DoubleEncoded", "GET", "/arena/%252e%252e%252fsecret.txt", 404, "text/html"},
        TRoute{"Backslash", "GET", "/arena/..%5csecret.txt", 404, "text/html"},
        TRoute{"HiddenFile", "GET", "/arena/.hidden", 404, "text/html"},
        TRoute{"NulByte", "GET", "/arena/index.html%00.js", 404, "text/html"},
        TRoute{"Subfolder", "GET", "/arena/page/index.html", 404, "text/html"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(ServerTest, EscapesHostileNamesOnEveryPageAndKeepsThemInJson) {
  const std::string name = "<script>alert('x')</script>&\"";
  const json accepted = Submit(name, "DUB 0 3");
  // Once idle, the program is ranked, so its name stands on the standings page as well as on its
  // own.
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  const std::string id = std::to_string(accepted["id"].get<int64_t>());
  EXPECT_EQ(Get("/api/programs/" + id)["name"], name);
  EXPECT_EQ(Get("/api/standings")["standings"][0]["name"], name);
  for (const std::string& page : std::vector<std::string>{"/", "/programs/" + id, "/queue"}) {
    auto res = Client->Get(page.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("<script>"), std::string::npos) << page;
    EXPECT_EQ(res->body.find("alert('x')"), std::string::npos) << page;
    // The idle hill's queue no longer lists the program, so on that page the test can ask for the
    // absence of the raw name but not for its escaped form.
    if (page != "/queue") {
      EXPECT_NE(res->body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;"), std::string::npos)
          << page;
    }
  }
}

TEST_F(ServerTest, RefusesBadSubmissionsWithTheReason) {
  struct {
    json Body;
    int Status;
    const char* Error;
  } cases[] = {
      {{{"name", "x"}, {"author", "a"}, {"source", "JMP (x"}}, 400, "1:5"},
      {{{"name", "x"}, {"author", "a"}, {"source", "% nothing"}}, 400, "empty"},
      {{{"name", "x\x01"}, {"author", "a"}, {"source", "DUB 0 3"}}, 400, "control"},
      {{{"name", "x"}, {"author", 5}, {"source", "DUB 0 3"}}, 400, "author"},
      {{{"name", "x"}, {"author", "a"}, {"image", "not base64!"}}, 400, "base64"},
      {{{"name", "x"}, {"author", "a"}, {"source", std::string(70000, ' ')}}, 413, "64 KB"},
      {json::array({1, 2}), 400, "JSON object"},
  };
  for (const auto& c : cases) {
    auto res = Post(c.Body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.Status) << c.Body.dump();
    const json body = json::parse(res->body, nullptr, false);
    EXPECT_NE(body.value("error", "").find(c.Error), std::string::npos) << res->body;
  }
  // Invalid UTF-8 in the JSON text itself, and a body over the limit.
  auto res = Client->Post("/api/programs", "{\"name\": \"\xff\", \"author\": \"a\", \"source\": \"DUB 0 3\"}",
                          "application/json");
  ASSERT_TRUE(res);
  // The broken byte was sent as raw text, because Post would have replaced it with a valid
  // character and the server would have had nothing to refuse.
  EXPECT_EQ(res->status, 400);
  res = Client->Post("/api/programs", std::string(MaxBodyBytes + 1, ' '), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_TRUE(json::parse(res->body, nullptr, false)["error"].is_string()) << res->body;
  // None of the refused submissions may leave a trace, neither in the queue nor in the standings.
  EXPECT_EQ(Store->QueueLength(), 0u);
  EXPECT_TRUE(Get("/api/standings")["standings"].empty());
}

TEST_F(ServerTest, WithdrawsOnlyWithTheToken) {
  const json accepted = Submit("mine", "DUB 0 3");
  const std::string path = "/api/programs/" + std::to_string(accepted["id"].get<int64_t>());
  const std::string token = accepted["token"];
  ASSERT_EQ(token.size(), 64u);
  // Waiting first makes the state ranked for certain, so the checks after each refusal cannot meet
  // a program that is still queued.
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  // Four ways to fail: no header, a wrong token of the right length, the right token without the
  // word Bearer, and the right token with one character added. The last would pass if only the
  // beginning were compared.
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer " + std::string(64, '0')}},
        httplib::Headers{{"Authorization", token}}, httplib::Headers{{"Authorization", "Bearer " + token + "x"}}}) {
    auto res = Client->Delete(path.c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(Get(path)["state"], "ranked");
  }
  // The token is not stored: only its salted hash.
  const auto stored = Store->Program(accepted["id"]);
  EXPECT_EQ(stored->TokenHash.find(token), std::string::npos);
  // The hash is kept as 32 raw bytes, half the length of the token's text.
  EXPECT_EQ(stored->TokenHash.size(), 32u);

  // The program page's form refuses a wrong token too.
  const std::string form = "/programs/" + std::to_string(accepted["id"].get<int64_t>()) + "/withdraw";
  auto res = Client->Post(form.c_str(), "token=" + std::string(64, 'f'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(Get(path)["state"], "ranked");

  res = Client->Delete(path.c_str(), {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // A withdrawn program keeps its record and can still be looked up by id; it is the standings
  // that drop it.
  EXPECT_EQ(Get(path)["state"], "withdrawn");
  EXPECT_TRUE(Get("/api/standings")["standings"].empty());
  // An id that does not exist is answered with 404 before the token matters, here with a token
  // that belonged to another program.
  res = Client->Delete("/api/programs/999", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(ServerTest, ProgramPageWithdrawsWithTheToken) {
  const json accepted = Submit("mine", "DUB 0 3");
  const std::string id = std::to_string(accepted["id"].get<int64_t>());
  auto page = Client->Get(("/programs/" + id).c_str());
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("action=\"/programs/" + id + "/withdraw\""), std::string::npos);
  auto res = Client->Post(("/programs/" + id + "/withdraw").c_str(), "token=" + accepted["token"].get<std::string>(),
                          "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  // The form answers with a page that tells the result, where the DELETE of the API gives 204 and
  // no body.
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("<p id=\"result\">"), std::string::npos);
  EXPECT_EQ(Get("/api/programs/" + id)["state"], "withdrawn");
  // The worker runs and the test does not wait for it, so the withdrawal may meet the program
  // queued, in play or already ranked. In each case it must be gone from the queue afterwards.
  EXPECT_TRUE(Get("/api/queue")["queued"].empty());
}

TEST_F(ServerTest, TakesAnImageAndShowsItsDisassembly) {
  const int32_t cells[] = {18, 0, 3};  // DUB 0 3
  auto res = Post({{"name", "imaged"}, {"author", "a"}, {"image", Base64(BytesFromCells(cells))}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202) << res->body;
  const json program = Get("/api/programs/" + std::to_string(json::parse(res->body)["id"].get<int64_t>()));
  EXPECT_EQ(program["from_image"], true);
  // The count is of cells, not bytes: the three 32-bit values above travel as 12 bytes.
  EXPECT_EQ(program["cells"], 3);
  // No source was sent with the image, so the text shown here has to come from disassembling it.
  EXPECT_NE(program["source"].get<std::string>().find("DUB"), std::string::npos) << program["source"];
}

TEST_F(ServerTest, SubmitPageTakesAFormAndShowsTheTokenOnce) {
  httplib::MultipartFormDataItems items = {
      {"name", "Form <i>", "", ""}, {"author", "Page", "", ""}, {"source", "DUB 0 3\nXYZ\n", "", ""}};
  auto res = Client->Post("/submit", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("<p id=\"result\">"), std::string::npos);
  EXPECT_NE(res->body.find("<ul id=\"warnings\"><li>2:1: "), std::string::npos) << res->body;
  EXPECT_EQ(res->body.find("<i>"), std::string::npos);
  // Index 2 is the source field. A lone bracket does not compile, so the same form now comes back
  // with 400 and the error paragraph.
  items[2].content = "(";
  res = Client->Post("/submit", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("<p id=\"error\">"), std::string::npos);
}

TEST_F(ServerTest, LimitsSubmissionsPerAddressAndTheQueue) {
  StopServer();
  fs::remove_all(Dir);
  THillOptions options;
  options.SubmitLimit = 2;
  options.QueueLimit = 50;
  // No worker, so that nothing leaves the queue while the limits are tried.
  Start(options, false);
  Submit("a", "DUB 0 3");
  Submit("b", "DUB 0 3");
  // The first two submissions used up the limit of 2 for this address, so the third is refused
  // while the queue still has room for 50.
  const json refused = Submit("c", "DUB 0 3", 429);
  EXPECT_NE(refused.value("error", "").find("at most 2 a minute"), std::string::npos);
  auto res = Post({{"name", "d"}, {"author", "tester"}, {"source", "DUB 0 3"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Retry-After"), "60");
  // Another address is not limited by this one's submissions.
  TRequest other;
  other.Method = "POST";
  other.Path = "/api/programs";
  other.Body = R"({"name": "e", "author": "x", "source": "DUB 0 3"})";
  other.Remote = "192.0.2.7";
  // Handed straight to the hill, as a client on this machine could not appear under another
  // address.
  EXPECT_EQ(Hill->Handle(other).Status, 202);
  // Not behind a proxy, a forwarded address changes nothing.
  other.Headers["x-forwarded-for"] = "198.51.100.1";
  other.Remote = "127.0.0.1";
  EXPECT_EQ(Hill->Handle(other).Status, 429);

  StopServer();
  fs::remove_all(Dir);
  options.BehindProxy = true;
  Start(options, false);
  other.Remote = "127.0.0.1";  // the proxy
  // The last address is the one the proxy saw; what the client wrote before it counts for nothing.
  for (const char* client : {"198.51.100.1", "198.51.100.1", "198.51.100.1, 198.51.100.2"}) {
    other.Headers["x-forwarded-for"] = client;
    EXPECT_EQ(Hill->Handle(other).Status, 202) << client;
  }
  other.Headers["x-forwarded-for"] = "198.51.100.1";
  EXPECT_EQ(Hill->Handle(other).Status, 429);
  // The client's own requests carry no forwarded address, so the last part goes back to counting
  // by the connection. The limit per address is raised to 100 so that the queue's limit of 2 is
  // the one that is reached.
  options.BehindProxy = false;

  StopServer();
  fs::remove_all(Dir);
  options.SubmitLimit = 100;
  options.QueueLimit = 2;
  Start(options, false);
  Submit("a", "DUB 0 3");
  Submit("b", "DUB 0 3");
  EXPECT_NE(Submit("c", "DUB 0 3", 429).value("error", "").find("queue is full"), std::string::npos);
  const json queue = Get("/api/queue");
  EXPECT_TRUE(queue["playing"].is_null());
  ASSERT_EQ(queue["queued"].size(), 2u);
  // The oldest submission comes first.
  EXPECT_EQ(queue["queued"][0]["name"], "a");
}

// A tiny hill end to end: three submissions ranked, one pushed off by a
// fourth, and a stored match that replays to its stored outcome.
TEST_F(ServerTest, RanksSubmissionsAndEveryMatchReplays) {
  const std::string crawler = "DUB 0 3";
  const std::string bomber = ReadFile(KV_SOURCE_DIR "/examples/bomber.kvs");
  const std::string spawner = ReadFile(KV_SOURCE_DIR "/examples/spawner.kvs");
  const std::string squares = ReadFile(KV_SOURCE_DIR "/examples/squares.kvs");
  std::vector<int64_t> ids;
  for (const auto& [name, source] : std::vector<std::pair<std::string, std::string>>{
           {"crawler", crawler}, {"bomber", bomber}, {"spawner", spawner}, {"squares", squares}})
    ids.push_back(Submit(name, source)["id"]);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));

  const json standings = Get("/api/standings");
  EXPECT_EQ(standings["settings"]["size"], 3);
  ASSERT_EQ(standings["standings"].size(), 3u);
  int off = 0;
  for (int64_t id : ids) {
    const json p = Get("/api/programs/" + std::to_string(id));
    if (p["state"] == "off") {
      ++off;
      EXPECT_TRUE(p["rank"].is_null());
    } else {
      EXPECT_EQ(p["state"], "ranked");
      // The count covers matches among the programs still on the hill. Those against the one
      // pushed off no longer enter it, though they stay stored.
      EXPECT_EQ(p["matches"], 4);  // two opponents, two matches each
      EXPECT_EQ(p["row"].size(), 2u);
    }
  }
  EXPECT_EQ(off, 1);

  // The last program's matches: against each of the three it met.
  const json matches = Get("/api/programs/" + std::to_string(ids.back()) + "/matches");
  // The hill already held three programs when the last one came, so it met all three before one of
  // the four had to go: 3 opponents x 2 matches = 6.
  ASSERT_EQ(matches["matches"].size(), 6u);
  // Collects the pairs of positions; a set drops duplicates, so its size falls below the number of
  // matches if two of them began alike.
  std::set<std::vector<int32_t>> placements;
  for (const json& listed : matches["matches"]) {
    const json m = Get("/api/matches/" + std::to_string(listed["id"].get<int64_t>()));
    EXPECT_EQ(m["positions"], listed["positions"]);
    EXPECT_EQ(m["placement"], "random");
    ExpectReplays(m);
    placements.insert(m["positions"].get<std::vector<int32_t>>());
  }
  // At random, no two of the matches start alike.
  EXPECT_EQ(placements.size(), matches["matches"].size());
  EXPECT_EQ(standings["settings"]["placement"], "random");
  EXPECT_EQ(standings["settings"]["min_gap"], 100);
  EXPECT_EQ(standings["settings"]["older_version"], false);

  // The match page embeds the arena with a link the page decodes.
  const std::string first = std::to_string(matches["matches"][0]["id"].get<int64_t>());
  auto page = Client->Get(("/matches/" + first).c_str());
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<iframe id=\"arena\""), std::string::npos);
  EXPECT_NE(page->body.find("src=\"/arena/index.html#match="), std::string::npos);
  // The link's ampersand stands inside an HTML attribute, so it must appear in its escaped form.
  EXPECT_NE(page->body.find("&amp;arena\""), std::string::npos);
  EXPECT_NE(page->body.find("<p id=\"outcome\">"), std::string::npos);
  const json shown = Get("/api/matches/" + first);
  // The replay command names both positions, not just the first, because with random placement the
  // second cannot be worked out from it. The --dub at its end follows from the option that Start
  // sets.
  const std::string at = shown["positions"][0].dump() + "," + shown["positions"][1].dump();
  EXPECT_NE(page->body.find("<code id=\"replay\">kravlon-run --at " + at + " --rounds " + shown["rounds"].dump() +
                            " --dub</code>"),
            std::string::npos)
      << page->body;
  auto programPage = Client->Get(("/programs/" + std::to_string(ids.back())).c_str());
  ASSERT_TRUE(programPage);
  EXPECT_NE(programPage->body.find("<pre id=\"source\">"), std::string::npos);
  EXPECT_NE(programPage->body.find("href=\"/matches/" + first + "\""), std::string::npos);
}

// The schema of the hill's database before the placement was a setting,
// as that version made it: a match knew only player 0's first PC.
constexpr const char* SchemaOne = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE programs(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, author TEXT NOT NULL, source TEXT NOT NULL,
  from_image INTEGER NOT NULL, image BLOB NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('queued', 'ranked', 'off', 'withdrawn')),
  salt BLOB NOT NULL, token_hash BLOB NOT NULL, submitted INTEGER NOT NULL, age INTEGER NOT NULL DEFAULT 0,
  rank INTEGER, points_per_match REAL, ci95 REAL, matches INTEGER, wins INTEGER, ties INTEGER, losses INTEGER);
CREATE INDEX programs_state ON programs(state, rank, id);
CREATE TABLE evaluations(program INTEGER PRIMARY KEY REFERENCES programs(id), seed INTEGER NOT NULL);
CREATE TABLE matches(
  id INTEGER PRIMARY KEY, evaluation INTEGER NOT NULL REFERENCES evaluations(program),
  player0 INTEGER NOT NULL, player1 INTEGER NOT NULL, idx INTEGER NOT NULL, start INTEGER NOT NULL,
  rounds INTEGER NOT NULL,
  pcs0 INTEGER NOT NULL CHECK (pcs0 BETWEEN 0 AND 100), pcs1 INTEGER NOT NULL CHECK (pcs1 BETWEEN 0 AND 100));
CREATE INDEX matches_evaluation ON matches(evaluation);
CREATE INDEX matches_player0 ON matches(player0, id);
CREATE INDEX matches_player1 ON matches(player1, id);
CREATE TABLE matrix(program INTEGER NOT NULL, opponent INTEGER NOT NULL, points REAL NOT NULL,
  matches INTEGER NOT NULL, PRIMARY KEY(program, opponent));
INSERT INTO meta VALUES ('schema', '1');
INSERT INTO meta VALUES ('settings', '{"dub":true,"exe":true,"limit":10,"matches":4,"max_rounds":3000,"seed":0,"size":3}');
)sql";

// A hill as the older version left it: bomber (1) and spawner (2) ranked,
// spawner's evaluation of four matches, each from its own start with equal
// gaps, as that version played them.
void MakeOlderHill(const fs::path& path) {
  // Index 0 is bomber and index 1 is spawner. Their database ids are one higher, which is where
  // the k + 1 and first + 1 below come from.
  const std::vector<int32_t> programs[2] = {CompileText(ReadFile(KV_SOURCE_DIR "/examples/bomber.kvs")).Cells,
                                            CompileText(ReadFile(KV_SOURCE_DIR "/examples/spawner.kvs")).Cells};
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, SchemaOne, nullptr, nullptr, nullptr), SQLITE_OK);
  std::string sql = "BEGIN;";
  for (int k = 0; k < 2; ++k)
    sql += "INSERT INTO programs(id, name, author, source, from_image, image, state, salt, token_hash, submitted, "
           "rank) VALUES (" + std::to_string(k + 1) + ", '" + (k ? "spawner" : "bomber") + "', 'kravlon', '', 1, x'" +
           Hex(BytesFromCells(programs[k])) + "', 'ranked', x'00', x'00', 0, " + std::to_string(k + 1) + ");";
  // Bomber came first and had nobody to meet, so its evaluation has a row but no matches; the four
  // matches below belong to evaluation 2.
  sql += "INSERT INTO evaluations VALUES (1, 0), (2, 0);";
  for (uint32_t index = 0; index < 4; ++index) {
    // With index 0, first is 1: player0 is first + 1 = 2, the spawner, and player1 is 2 - first =
    // 1, the bomber. With index 1 the two change places.
    const int first = index % 2 == 0 ? 1 : 0;  // the evaluated spawner opens the even matches
    TMatch match;
    match.Players = {{.Name = "a", .Cells = programs[first], .ProgramPath = ""},
                     {.Name = "b", .Cells = programs[1 - first], .ProgramPath = ""}};
    // Gives the starts 1000, 21011, 41022 and 61033. Positions is left empty, so the match is
    // placed from Start alone, which is all that the old schema can store.
    match.Start = static_cast<int32_t>(1000 + 20011 * index);
    match.Options.Dub = true;
    // This limit and the DUB option above repeat the settings row in SchemaOne. The replay takes
    // its rules from those settings, so a difference would give other outcomes.
    match.MaxRounds = 3000;
    auto arena = std::make_unique<TArena>();
    // The matches are really played, since made-up rounds and PC counts would not survive the
    // replay that the migration test does.
    const TMatchOutcome played = PlayMatch(*arena, match);
    ASSERT_TRUE(played.Ok) << played.Message;
    sql += "INSERT INTO matches(evaluation, player0, player1, idx, start, rounds, pcs0, pcs1) VALUES (2, " +
           std::to_string(first + 1) + ", " + std::to_string(2 - first) + ", " + std::to_string(index) + ", " +
           std::to_string(match.Start) + ", " + std::to_string(played.Rounds) + ", " +
           std::to_string(played.LivePCs[0]) + ", " + std::to_string(played.LivePCs[1]) + ");";
  }
  sql += "COMMIT;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A database of the older version opens as a hill with equal gaps, says
// so, and every match it stored replays; what it plays from now on too.
TEST_F(ServerTest, AnOlderVersionsHillKeepsEqualGapsAndItsMatchesReplay) {
  // SetUp has already opened a new hill in Dir, so it must be closed before its files are
  // replaced.
  StopServer();
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  MakeOlderHill(Dir / "hill.db");
  Start({}, true, false);
  // The old settings row has no placement at all, and its absence must be read as equal gaps, not
  // as today's default of random.
  EXPECT_EQ(Settings.Placement, TPlacement::Equal);
  EXPECT_TRUE(Settings.OlderVersion);

  const json settings = Get("/api/standings")["settings"];
  EXPECT_EQ(settings["placement"], "equal");
  EXPECT_EQ(settings["older_version"], true);
  auto page = Client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<p id=\"older\">This hill was made by an older version"), std::string::npos);
  EXPECT_NE(page->body.find("one match in each player order per pairing, the programs placed with equal gaps"),
            std::string::npos)
      << page->body;

  // The ids 1 to 4 are those SQLite gave the four rows inserted into the empty table.
  for (int id = 1; id <= 4; ++id) {
    const json m = Get("/api/matches/" + std::to_string(id));
    EXPECT_EQ(m["placement"], "equal");
    ExpectReplays(m);
  }
  // A new submission plays each player order once against each, with equal gaps.
  const int64_t crawler = Submit("crawler", "DUB 0 3")["id"];
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  const json listed = Get("/api/programs/" + std::to_string(crawler) + "/matches");
  // The stored setting of four matches a pairing would give 8 against two opponents. With equal
  // gaps one match in each player order is played: 2 x 2 = 4.
  ASSERT_EQ(listed["matches"].size(), 4u);
  for (const json& match : listed["matches"]) ExpectReplays(Get("/api/matches/" + match["id"].dump()));
  // The older matches of a pair beyond its two player orders are replays of those: only two count.
  const json standings = Get("/api/standings");
  // Bomber, for instance, has four stored matches against spawner and two against the crawler.
  // Counting them all would give 6, but the four count as two.
  for (const json& row : standings["standings"]) EXPECT_EQ(row["matches"], 4) << row;
}

// The standings after a stop in the middle of an evaluation and a restart
// equal those of a hill never stopped.
TEST_F(ServerTest, AnEvaluationStoppedHalfWayIsPlayedAgainToTheSameStandings) {
  const std::string bomber = ReadFile(KV_SOURCE_DIR "/examples/bomber.kvs");
  const std::string spawner = ReadFile(KV_SOURCE_DIR "/examples/spawner.kvs");
  Submit("crawler", "DUB 0 3");
  Submit("bomber", bomber);
  Submit("spawner", spawner);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  const json whole = Get("/api/standings");

  // The same submissions on a new hill whose worker is stopped during the
  // last evaluation; what it had played is not kept.
  StopServer();
  fs::remove_all(Dir);
  // Starting without the worker gets all three programs into the queue before any of them is
  // played, so there is still work left when the hill is stopped.
  Start({}, false);
  Submit("crawler", "DUB 0 3");
  Submit("bomber", bomber);
  Submit("spawner", spawner);
  Hill->Start();
  Hill->Stop();  // whatever it was playing stays queued
  // Shows that the stop did come before the work was done; if it had not, the comparison at the
  // end would prove nothing about stopping.
  EXPECT_GT(Store->QueueLength(), 0u);
  Hill->Start();
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  // The whole answers can be compared because both hills began empty and took the same programs in
  // the same order. The ids agree, and with them the evaluation seeds, which depend on the hill's
  // seed and the id.
  EXPECT_EQ(Get("/api/standings"), whole);
}

TEST(HillCommandLine, RefusesChangedSettingsAndForeignDatabases) {
  const kvtest::TTempDir temp{"kv-hill-cli"};
  const fs::path dir = temp.Path();
  const std::string db = (dir / "h.db").string();
  // A database with its settings, as a first start leaves it.
  {
    // The store lives in this block alone, so the database is closed before kravlon-hill opens it.
    TResult<> r;
    auto store = THillStore::Open(db, r);
    ASSERT_TRUE(store);
    THillSettings s;
    s.Size = 5;
    ASSERT_TRUE(store->SetSettings(s).Ok);
  }
  kvtest::TRunResult run;
  MakeOlderHill(dir / "older.db");
  // Each row asks for a value that differs from the stored one, and the refusal must name the
  // option with the stored value in brackets. The first database stores a size of 5 and defaults
  // for the rest; the last row uses the older one, whose placement was never written down.
  const struct {
    std::string Db;
    std::vector<std::string> Options;
    const char* Named;
  } changes[] = {
      {db, {"--size", "6"}, "another --size (5)"},
      {db, {"--min-gap", "50"}, "another --min-gap (100)"},
      {db, {"--placement", "equal"}, "another --placement (random)"},
      {(dir / "older.db").string(), {"--placement", "random"},
       "another --placement (equal, as a hill made by an older version)"},
  };
  for (const auto& change : changes) {
    std::vector<std::string> args{"--db", change.Db, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), change.Options.begin(), change.Options.end());
    run = kvtest::RunProgram(KRAVLON_HILL, args, dir.string());
    // Exit code 1 means that a well-formed command could not be carried out, 2 that the command
    // line itself was wrong. The checks below keep to the same split.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find(change.Named), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty());
  }
  // A bad value is told as every tool tells it.
  run = kvtest::RunProgram(KRAVLON_HILL, {"--db", db, "--limit", "300"}, dir.string());
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Err, "kravlon-hill: bad value for --limit: '300' (0..255)\nTry kravlon-hill --help.\n");

  // Begins like a real SQLite file, so the refusal has to come from trying to open it and not from
  // a glance at its first words.
  kvtest::WriteFile(dir / "foreign.db", "SQLite format 3 but not really");
  run = kvtest::RunProgram(KRAVLON_HILL, {"--db", (dir / "foreign.db").string()}, dir.string());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("cannot open the hill's database"), std::string::npos) << run.Err;

  run = kvtest::RunProgram(KRAVLON_HILL, {"--db", db, "--listen", "nowhere"}, dir.string());
  EXPECT_EQ(run.ExitCode, 2);
  run = kvtest::RunProgram(KRAVLON_HILL, {"--bogus"}, dir.string());
  EXPECT_EQ(run.ExitCode, 2);
  run = kvtest::RunProgram(KRAVLON_HILL, {"--db", db, "--add", (dir / "missing.kvs").string()}, dir.string());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("missing.kvs"), std::string::npos);
}

TEST(HillCommandLine, PrintsItsAddressServesAndEndsCleanlyOnSigterm) {
  const kvtest::TTempDir temp{"kv-hill-life"};
  const fs::path dir = temp.Path();
  const std::string db = (dir / "h.db").string();
  THillProcess hill({"--db", db, "--listen", "127.0.0.1:0", "--matches", "1", "--max-rounds", "100", "--add",
                     KV_SOURCE_DIR "/examples/crawler.kvs"});
  const std::string line = hill.Read(10000);
  const std::string prefix = "Kravlon hill: http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // stoi stops at the slash after the port. The next check puts the line together again from that
  // number, so anything extra on it would show.
  const int port = std::stoi(line.substr(prefix.size()));
  EXPECT_EQ(line, prefix + std::to_string(port) + "/\n");

  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api/programs/1");
  ASSERT_TRUE(res);
  // A program given with --add gets the author kravlon, as the command line names none.
  EXPECT_EQ(json::parse(res->body)["author"], "kravlon");

  // A second server on the same port is refused.
  kvtest::TRunResult second = kvtest::RunProgram(
      KRAVLON_HILL, {"--db", (dir / "other.db").string(), "--listen", "127.0.0.1:" + std::to_string(port)},
      dir.string());
  // The second server had a database of its own, so the port is the one thing the two can quarrel
  // over.
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_NE(second.Err.find("cannot listen"), std::string::npos) << second.Err;

  ::kill(hill.Pid, SIGTERM);
  // The signal must lead to an orderly end with code 0; a process killed by SIGTERM itself would
  // not have exited normally.
  EXPECT_EQ(hill.Exit(10000), 0);
  EXPECT_EQ(hill.Read(100), "");  // nothing more than the one line
}

}  // namespace
}  // namespace kv::hill

// The hill's HTTP layer against hostile clients, through raw sockets on
// 127.0.0.1 (a server on a free port in this process): bodies and heads
// over their limits however they are sent, requests of other sites,
// trickling and idle connections, and the request log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "filebytes.h"
#include "guard.h"
#include "hillserver.h"
#include "http.h"
#include "runprogram.h"
#include "tempdir.h"

namespace kv::hill {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One client connection that writes and reads bytes as they are.
class TRaw {
 public:
  // A failed connect is only noted in Connected, so a test can say so with its own EXPECT; nothing
  // is thrown here. Port and address must be turned into network byte order before connect reads
  // them.
  explicit TRaw(int port) {
    Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The object is the sole owner of its descriptor, so copying is deleted: a copy would close the
  // same descriptor a second time, perhaps after it had been given to another connection.
  ~TRaw() { ::close(Fd); }
  TRaw(const TRaw&) = delete;
  TRaw& operator=(const TRaw&) = delete;

  // send may take only a part of the bytes, so the view is shortened by what went out until it is
  // empty. MSG_NOSIGNAL matters because several tests write to a connection the server has already
  // closed: without it the SIGPIPE would end the whole test process, with it send fails and the
  // caller gets false.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Whether the server said something (or closed) within the time.
  bool Answered(std::chrono::milliseconds within = 0ms) {
    // poll also reports a closed or broken connection as ready, so true does not mean that there
    // are bytes to read. With the default of 0ms it looks once and returns at once.
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
  }

  // Sends chunk after chunk, up to total bytes, until the server answers;
  // how many bytes went out.
  size_t SendUntilAnswered(std::string_view chunk, size_t total) {
    // Counts whole chunks only, and a chunk whose sending failed is left out. The server is looked
    // at before each chunk, so the count also holds bytes that still sit in socket buffers and
    // that the server has not read.
    size_t sent = 0;
    while (sent < total && !Answered()) {
      if (!Send(chunk)) break;
      sent += chunk.size();
    }
    return sent;
  }

  // What arrives until the server closes, or the time is up.
  std::string ReadToClose(std::chrono::milliseconds within = 5s) {
    std::string out;
    // One deadline covers the whole read, so a server that sends a little at a time cannot stretch
    // it.
    const auto until = Clock::now() + within;
    char buffer[65536];
    while (Clock::now() < until) {
      if (!Answered(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) break;
      const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
      // Zero means that the server closed in good order and a negative value an error such as a
      // reset. Either way the bytes gathered so far are the result.
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  // One answer: its head and a body of its Content-Length.
  std::string ReadAnswer(std::chrono::milliseconds within = 5s) {
    std::string out;
    const auto until = Clock::now() + within;
    char buffer[65536];
    // Completeness is checked before waiting for more, so the answer is returned as soon as its
    // last byte is in, even on a connection the server keeps open.
    while (Clock::now() < until) {
      const size_t headEnd = out.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const std::regex lengthRe("\r\ncontent-length: *([0-9]+)", std::regex::icase);
        std::smatch m;
        const std::string head = out.substr(0, headEnd);
        // An answer without a Content-Length counts as having an empty body and is complete with
        // its head. With a head of 100 bytes and a length of 20, for example, 124 bytes must be
        // there, the four being the blank line's "\r\n\r\n".
        const size_t length = std::regex_search(head, m, lengthRe) ? std::stoul(m[1]) : 0;
        if (out.size() >= headEnd + 4 + length) return out;
      }
      if (!Answered(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) break;
      const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    // Time up, closed or failed: whatever part has arrived is returned, possibly nothing, which
    // StatusOf turns into 0.
    return out;
  }

  bool Connected = false;

 private:
  int Fd = -1;
};

// In "HTTP/1.1 200" the status takes the places 9 to 11, hence the least length of 12. An empty or
// foreign answer gives 0, which no expected status equals, so the comparison fails with the answer
// printed.
int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The name goes into the pattern as it is, so it must hold no characters special to a regex;
// letters and hyphens are fine. The leading line break ties the match to the start of a header
// line. A header that is absent gives the same empty string as one with an empty value.
std::string HeaderOf(const std::string& answer, const std::string& name) {
  const std::regex re("\r\n" + name + ": *([^\r]*)", std::regex::icase);
  std::smatch m;
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  return std::regex_search(head, m, re) ? std::string(m[1]) : std::string();
}

// Everything after the first blank line, so with several answers in one string the later ones
// would be part of the body.
std::string BodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// SetUp only lays out the folder and the times. Each test calls Start itself, which lets it change
// Http first, since the server is built from Http there.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "page");
    kvtest::WriteFile(Dir / "page" / "index.html", "<!DOCTYPE html><title>arena</title>");
    kvtest::WriteFile(Dir / "secret.txt", "not to be served");
    // Two links in the served folder: one leads out of it, the other stays inside, so a test can
    // tell a refusal of the target from a refusal of links as such.
    fs::create_symlink(Dir / "secret.txt", Dir / "page" / "leak.txt");
    fs::create_symlink(Dir / "page" / "index.html", Dir / "page" / "inside.html");
    // Short times, so that the tests that wait for a deadline end within seconds.
    Http.RequestTimeout = 1500ms;
    Http.IdleTimeout = 1000ms;
  }
  void TearDown() override { Stop(); }

  // Builds store, hill and server in this order because each is made from the one before. An
  // ASSERT that fails here leaves Start but not the test that called it.
  void Start() {
    TResult<> r;
    Store = THillStore::Open((Dir / "hill.db").string(), r);
    ASSERT_TRUE(Store) << r.Message;
    THillSettings settings;
    settings.Size = 3;
    settings.Matches = 2;
    settings.MaxRounds = 3000;
    ASSERT_TRUE(Store->SetSettings(settings).Ok);
    THillOptions options;
    options.WebDir = (Dir / "page").string();
    options.Threads = 1;
    Hill = std::make_unique<THill>(*Store, settings, options);
    Server = std::make_unique<THttpServer>(*Hill, Http);
    // OpenLog returns the error as text, so an empty string is success.
    ASSERT_EQ(Server->OpenLog(), "");
    // Port 0 lets the system choose a free port, and Bind gives back its number. It is called
    // before the thread starts, so Port is set by the time a client connects.
    Port = Server->Bind("127.0.0.1", 0);
    ASSERT_GT(Port, 0);
    Listener = std::thread([this] { Server->Run(); });
  }

  // The server must be told to stop before the join, or the join would wait for a Run that goes
  // on. The objects then go in the reverse order of Start, users before what they use. The checks
  // for null and joinable make a second call harmless, as when a test stops the server itself and
  // TearDown does it again.
  void Stop() {
    if (Server) Server->Stop();
    if (Listener.joinable()) Listener.join();
    Server.reset();
    Hill.reset();
    Store.reset();
  }

  // One request on a connection of its own; the whole answer.
  std::string Ask(const std::string& request) {
    // The client lives as long as this call, so its connection is closed on return and holds no
    // place among the server's connections afterwards.
    TRaw client(Port);
    EXPECT_TRUE(client.Connected);
    client.Send(request);
    return client.ReadAnswer();
  }

  // Must stay declared before Dir, which is initialised from it. Being first it is also destroyed
  // last, after the server and the store whose files lie in it.
  kvtest::TTempDir Temp{"kv-hill-http"};
  const fs::path Dir = Temp.Path();
  THttpOptions Http;
  std::unique_ptr<THillStore> Store;
  std::unique_ptr<THill> Hill;
  std::unique_ptr<THttpServer> Server;
  std::thread Listener;
  int Port = 0;
};

// A request refused from its head, whatever its body would have been.
struct TRefusal {
  const char* Label;
  std::string Request;
  int Status;
};

// GoogleTest finds this by argument lookup and prints the row's label; without it a parameter
// would be shown as the raw bytes of its object.
void PrintTo(const TRefusal& r, std::ostream* os) { *os << r.Label; }

class Refusals : public HttpTest, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(Refusals, AnswerWithTheirStatusInTheSitesForm) {
  Start();
  const std::string answer = Ask(GetParam().Request);
  EXPECT_EQ(StatusOf(answer), GetParam().Status) << answer.substr(0, 300);
  // The form of the error follows the path: JSON with an error string under /api/, an HTML page
  // elsewhere. The space in front makes the search hit the request line's target.
  const bool api = GetParam().Request.find(" /api/") != std::string::npos;
  if (api) {
    EXPECT_TRUE(json::parse(BodyOf(answer), nullptr, false)["error"].is_string()) << BodyOf(answer);
  } else {
    EXPECT_NE(BodyOf(answer).find("<html"), std::string::npos) << BodyOf(answer);
  }
}

// The doubled backslash leaves a JSON escape in the text, so the source has its line break only
// once the JSON is parsed.
const std::string Json = "{\"name\": \"a\", \"author\": \"b\", \"source\": \"DUB 0 3\\n\"}";
// The length is taken from the body itself, so it is right for a body with zero bytes too. The
// head must end with a line break and must not have its blank line yet, as both the length line
// and the blank line are added here.
std::string WithBody(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each row differs from an acceptable request in the one point its label names. The gzip body is
// built with an explicit length of 10, as its zero bytes would otherwise end the string early.
// LengthOverLimit announces 600000 bytes and sends one, so the 413 must come from the announced
// length.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        // A gzip body is refused before a byte of it is inflated.
        TRefusal{"GzipBody",
                 WithBody("POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                          "Content-Encoding: gzip\r\n",
                          std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)),
                 415},
        TRefusal{"DeflateTransfer",
                 "POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                 "Transfer-Encoding: deflate, chunked\r\n\r\n0\r\n\r\n",
                 415},
        TRefusal{"Trace", "TRACE / HTTP/1.1\r\nHost: h\r\n\r\n", 405},
        TRefusal{"TraceApi", "TRACE /api/standings HTTP/1.1\r\nHost: h\r\n\r\n", 405},
        TRefusal{"Connect", "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n", 405},
        TRefusal{"TextPlainJson",
                 WithBody("POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n", Json), 415},
        TRefusal{"NoTypeJson", WithBody("POST /api/programs HTTP/1.1\r\nHost: h\r\n", Json), 415},
        TRefusal{"ForeignOrigin",
                 WithBody("POST /submit HTTP/1.1\r\nHost: h:1\r\nOrigin: http://elsewhere.example\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n",
                          "name=a&author=b&source=DUB+0+3"),
                 403},
        TRefusal{"NullOrigin",
                 WithBody("POST /submit HTTP/1.1\r\nHost: h:1\r\nOrigin: null\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n",
                          "name=a&author=b&source=DUB+0+3"),
                 403},
        TRefusal{"OtherPort",
                 WithBody("POST /submit HTTP/1.1\r\nHost: h:1\r\nOrigin: http://h:2\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n",
                          "name=a&author=b&source=DUB+0+3"),
                 403},
        TRefusal{"CrossSiteFetch",
                 WithBody("POST /submit HTTP/1.1\r\nHost: h:1\r\nSec-Fetch-Site: cross-site\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n",
                          "name=a&author=b&source=DUB+0+3"),
                 403},
        TRefusal{"ForeignApiDelete",
                 "DELETE /api/programs/1 HTTP/1.1\r\nHost: h:1\r\nOrigin: https://elsewhere.example\r\n"
                 "Authorization: Bearer 00\r\n\r\n",
                 403},
        TRefusal{"TokenInQuery",
                 WithBody("POST /programs/1/withdraw?token=00ff HTTP/1.1\r\nHost: h\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n",
                          ""),
                 400},
        TRefusal{"LengthOverLimit",
                 "POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                 "Content-Length: 600000\r\n\r\n{",
                 413},
        TRefusal{"HeadersOverLimit", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
                 431},
        TRefusal{"ManyHeaderLines",
                 [] {
                   std::string r = "GET /api/standings HTTP/1.1\r\nHost: h\r\n";
                   // Short lines that are large in sum: 80 + 810 + 9000 + 11000 = 20890 bytes for
                   // the numbers of one to four digits, about the size of the single header in the
                   // row before.
                   for (int k = 0; k < 2000; ++k) r += "X-" + std::to_string(k) + ": 1\r\n";
                   return r + "\r\n";
                 }(),
                 431}));

// The same origin, or a client that names none, may post.
TEST_F(HttpTest, TheHillsOwnFormsAndPlainClientsMayPost) {
  Start();
  const std::string form = "name=crawler&author=b&source=DUB+0+3";
  // Host without a port, as a proxy passes its server name: the origin's
  // host name is compared alone.
  for (const char* origin : {"Host: h:1\r\nOrigin: http://h:1\r\n", "Host: h:1\r\nSec-Fetch-Site: same-origin\r\n",
                             "Host: h:1\r\n", "Host: h\r\nOrigin: https://h:8443\r\n"}) {
    const std::string answer =
        Ask(WithBody(std::string("POST /submit HTTP/1.1\r\n") + origin +
                         "Content-Type: application/x-www-form-urlencoded\r\n",
                     form));
    EXPECT_EQ(StatusOf(answer), 200) << origin << answer.substr(0, 400);
  }
  // The charset parameter must not spoil the match of the content type. The API answers 202 for a
  // program taken into the queue, where the form answers with a page and 200.
  const std::string api = Ask(WithBody(
      "POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: application/json; charset=utf-8\r\n", Json));
  EXPECT_EQ(StatusOf(api), 202) << api;
}

// The first chunks are read, and the 413 comes once the limit is passed:
// the rest of a body of many megabytes is never read.
TEST_F(HttpTest, AChunkedBodyStopsAtTheLimit) {
  Start();
  TRaw client(Port);
  ASSERT_TRUE(client.Send("POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n"));
  // The size line of a chunk is hexadecimal, so 10000 stands for 65536 bytes. Spaces may stand
  // before any JSON value, so what has arrived is not yet malformed JSON when the limit is passed.
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  const size_t sent = client.SendUntilAnswered(chunk, 64u << 20);
  const std::string answer = client.ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 413) << answer.substr(0, 300);
  // Of the 64 MiB on offer less than 8 MiB may go out. The bound is far above the body limit
  // because the socket buffers on both sides take in bytes that the server does not read.
  EXPECT_LT(sent, 8u << 20);
  // A body under the limit, chunked, is taken as with a length.
  TRaw small(Port);
  // The chunk's size has to be written in hexadecimal here as well: the 51 bytes of Json become
  // "33". The chunk of size 0 at the end closes the body; without it the server would go on
  // waiting.
  small.Send("POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
               std::ostringstream hex;
               hex << std::hex << Json.size();
               return hex.str();
             }() +
             "\r\n" + Json + "\r\n0\r\n\r\n");
  EXPECT_EQ(StatusOf(small.ReadAnswer()), 202);
}

// A head that never ends is cut off at its limit, not read on.
TEST_F(HttpTest, AnEndlessHeadStopsAtTheLimit) {
  Start();
  TRaw client(Port);
  // The value of X-Long gets no line break, so the server never sees a finished line, let alone
  // the end of the head, and has to count bytes as they come.
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\nX-Long: "));
  const size_t sent = client.SendUntilAnswered(std::string(4096, 'a'), 96u << 20);
  EXPECT_EQ(StatusOf(client.ReadAnswer()), 431);
  EXPECT_LT(sent, 4u << 20);
}

TEST_F(HttpTest, PipelinedRequestsAreAllAnswered) {
  Start();
  TRaw client(Port);
  // All three go out in one write, so the later ones are likely to be in the server's hands while
  // it works on the first. The last asks for a close, which lets ReadToClose return without using
  // up its five seconds.
  client.Send(
      "GET /api/health HTTP/1.1\r\nHost: h\r\n\r\nGET /api/queue HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /api/standings HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const std::string all = client.ReadToClose();
  size_t answers = 0;
  // Counting the status line with its 200 checks both that an answer came and that it was a
  // success.
  for (size_t at = all.find("HTTP/1.1 200"); at != std::string::npos; at = all.find("HTTP/1.1 200", at + 1)) ++answers;
  EXPECT_EQ(answers, 3u) << all;
}

// A range is not honoured: the whole body, once, with 200.
TEST_F(HttpTest, RangesGetTheWholeBodyOnce) {
  Start();
  const std::string plain = Ask("GET /api/standings HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string ranges = "bytes=0-";
  // Together with the first this makes 501 ranges, each covering the whole body. Honoured one by
  // one they would multiply the answer by 501.
  for (int k = 0; k < 500; ++k) ranges += ",0-";
  const std::string ranged = Ask("GET /api/standings HTTP/1.1\r\nHost: h\r\nRange: " + ranges + "\r\n\r\n");
  EXPECT_EQ(StatusOf(ranged), 200);
  // Empty here means that the header is absent, so the server does not offer ranges either.
  EXPECT_EQ(HeaderOf(ranged, "Accept-Ranges"), "");
  EXPECT_EQ(BodyOf(ranged), BodyOf(plain));
}

TEST_F(HttpTest, NoPageMayBeFramedByAnotherSite) {
  Start();
  struct TCase {
    const char* Path;
    const char* Ancestors;
    const char* Frame;
  };
  // The error page for an unknown path must carry the headers like any other. The files of the web
  // folder are the exception to the ban, as pages of the same origin may frame them.
  for (const TCase& c : {TCase{"/", "frame-ancestors 'none'", "DENY"}, TCase{"/api/standings", "frame-ancestors 'none'", "DENY"},
                         TCase{"/nothing", "frame-ancestors 'none'", "DENY"},
                         TCase{"/arena/index.html", "frame-ancestors 'self'", "SAMEORIGIN"}}) {
    const std::string answer = Ask(std::string("GET ") + c.Path + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_NE(HeaderOf(answer, "Content-Security-Policy").find(c.Ancestors), std::string::npos) << c.Path;
    EXPECT_EQ(HeaderOf(answer, "X-Frame-Options"), c.Frame) << c.Path;
    EXPECT_EQ(HeaderOf(answer, "X-Content-Type-Options"), "nosniff") << c.Path;
  }
  // The server's pages keep their own policy too.
  EXPECT_NE(HeaderOf(Ask("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), "Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
}

TEST_F(HttpTest, ALinkOutOfTheWebFolderIsNotServed) {
  Start();
  // The link's target lies outside the served folder, and the answer is the same 404 as for a
  // missing file. The next request shows that a link whose target stays inside is followed.
  EXPECT_EQ(StatusOf(Ask("GET /arena/leak.txt HTTP/1.1\r\nHost: h\r\n\r\n")), 404);
  EXPECT_EQ(StatusOf(Ask("GET /arena/inside.html HTTP/1.1\r\nHost: h\r\n\r\n")), 200);
  EXPECT_EQ(StatusOf(Ask("GET /arena/ HTTP/1.1\r\nHost: h\r\n\r\n")), 200);
}

TEST_F(HttpTest, TheBearerSchemeIsMatchedInAnyCase) {
  Start();
  for (const char* scheme : {"bearer", "BEARER", "Bearer"}) {
    // Each round needs a program of its own, since a successful delete uses it up. It is handed to
    // the hill directly, which gives the id and the token without parsing an answer.
    const TSubmitOutcome out = Hill->Submit({"crawler", "b", std::string("DUB 0 3\n"), std::nullopt}, "");
    ASSERT_EQ(out.Status, 202) << out.Error;
    const std::string answer = Ask("DELETE /api/programs/" + std::to_string(out.Id) +
                                   " HTTP/1.1\r\nHost: h\r\nAuthorization: " + scheme + " " + out.Token + "\r\n\r\n");
    EXPECT_EQ(StatusOf(answer), 204) << scheme << answer;
  }
}

TEST_F(HttpTest, HealthSaysTheQueueAndTheDatabase) {
  Start();
  // The fixture does not call Start on the hill, so nothing is played and the program is still
  // queued when health is asked: the count is exactly 1.
  ASSERT_EQ(Hill->Submit({"crawler", "b", std::string("DUB 0 3\n"), std::nullopt}, "").Status, 202);
  const std::string answer = Ask("GET /api/health HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(StatusOf(answer), 200);
  // The whole object is compared, so a field added to the health answer makes this fail.
  EXPECT_EQ(json::parse(BodyOf(answer), nullptr, false), json({{"ok", true}, {"queue", 1}, {"database", true}}));
}

// A crowd that trickles its heads, and one that idles between requests,
// more of each than the old server had threads: a new client is answered
// at once all the same, and the trickling ones are cut off at the
// request's deadline, the idle ones at the idle time.
TEST_F(HttpTest, TricklingAndIdleCrowdsKeepNoOneWaiting) {
  Start();
  std::vector<std::unique_ptr<TRaw>> trickling, idle;
  for (int k = 0; k < 150; ++k) {
    trickling.push_back(std::make_unique<TRaw>(Port));
    // The blank line is missing, so the server has to keep the request open as unfinished.
    ASSERT_TRUE(trickling.back()->Send("GET / HTTP/1.1\r\nHost: h\r\n"));
    idle.push_back(std::make_unique<TRaw>(Port));
    idle.back()->Send("GET /api/queue HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  // Each answer is read in full, so from here on these connections are idle between requests and
  // not in the middle of one.
  for (auto& c : idle) ASSERT_EQ(StatusOf(c->ReadAnswer()), 200);
  // Taken after the last of the 300 connections was opened, so a deadline reckoned from it is
  // later than the real one of each.
  const auto began = Clock::now();
  // Three rounds with a pause of 300ms take about 0.9s, less than the request timeout of 1.5s, so
  // the new client is asking while the crowd is still there.
  for (int round = 0; round < 3; ++round) {
    for (auto& c : trickling) c->Send("X: y\r\n");
    const auto asked = Clock::now();
    EXPECT_EQ(StatusOf(Ask("GET /api/standings HTTP/1.1\r\nHost: h\r\n\r\n")), 200);
    EXPECT_LT(Clock::now() - asked, 1s);
    std::this_thread::sleep_for(300ms);
  }
  // Past the deadlines every one of them is closed by the server.
  for (auto& c : trickling) {
    // After 0.9s, for example, 1.5s + 1s - 0.9s = 1.6s are left. As the loop goes on this can fall
    // below zero, and it is raised to zero because poll takes a negative time as no limit at all.
    const auto left = Http.RequestTimeout + 1s - (Clock::now() - began);
    EXPECT_TRUE(c->Answered(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(left, Clock::duration(0)))));
    // Answered has just shown the connection to be ready, so an empty read means it was ended
    // without a single byte of answer.
    EXPECT_EQ(c->ReadToClose(100ms), "");
  }
  for (auto& c : idle) EXPECT_EQ(c->ReadToClose(1s), "");
}

TEST_F(HttpTest, ConnectionsOverTheLimitAreTurnedAway) {
  Http.MaxConnections = 4;
  Start();
  std::vector<std::unique_ptr<TRaw>> open;
  // Reading each answer before the next connect makes sure that the server has taken all four in.
  // They stay open in the vector and hold their places.
  for (int k = 0; k < 4; ++k) {
    open.push_back(std::make_unique<TRaw>(Port));
    open.back()->Send("GET /api/queue HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(StatusOf(open.back()->ReadAnswer()), 200);
  }
  TRaw extra(Port);
  // The client sends nothing: the 503 is for the connection itself and does not wait for a
  // request.
  const std::string answer = extra.ReadToClose(2s);
  EXPECT_EQ(StatusOf(answer), 503) << answer;
  EXPECT_EQ(HeaderOf(answer, "Connection"), "close");
  // Closes one connection. The pause gives the server time to notice, since the place is free only
  // once it has handled the close.
  open.pop_back();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(StatusOf(Ask("GET /api/queue HTTP/1.1\r\nHost: h\r\n\r\n")), 200);
}

TEST_F(HttpTest, TheRequestLogIsInCombinedLogFormat) {
  Http.AccessLog = (Dir / "access.log").string();
  Start();
  // Picked for what the log does with it: the query is dropped from the logged request line, and
  // the quotes in the agent are escaped with backslashes so that the fields can still be told
  // apart.
  Ask("GET /api/programs/7?before=3 HTTP/1.1\r\nHost: h\r\nReferer: http://h/\r\nUser-Agent: a \"quoted\" agent\r\n\r\n");
  Ask("GET /api/standings HTTP/1.0\r\n\r\n");
  // Only the head is sent. The length in it is enough for the 413, and a request refused so early
  // must still leave its line in the log.
  Ask("POST /api/programs HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: 900000\r\n\r\n");
  // The server has to be gone before the file is read, so that no line is still on its way.
  Stop();
  const std::string log = kvtest::ReadFile(Dir / "access.log");
  // The quoted fields allow a backslash with any character after it, which is how an escaped quote
  // stays inside its field. The size may be a dash in place of a number.
  const std::regex line(
      R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "([^"\\]|\\.)*" \d{3} (\d+|-) "([^"\\]|\\.)*" "([^"\\]|\\.)*")");
  std::istringstream lines(log);
  std::vector<std::string> all;
  for (std::string l; std::getline(lines, l);) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    all.push_back(l);
  }
  ASSERT_EQ(all.size(), 3u) << log;
  // The lines can be looked up by position because each Ask waits for its answer before the next
  // one begins.
  EXPECT_NE(all[0].find("\"GET /api/programs/7 HTTP/1.1\" 404 "), std::string::npos) << all[0];
  EXPECT_NE(all[0].find("\"http://h/\" \"a \\\"quoted\\\" agent\""), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("\"GET /api/standings HTTP/1.0\" 200 "), std::string::npos) << all[1];
  EXPECT_NE(all[2].find("\" 413 "), std::string::npos) << all[2];
}

TEST_F(HttpTest, AnUnwritableLogIsToldAtStart) {
  Http.AccessLog = (Dir / "no" / "such" / "access.log").string();
  TResult<> r;
  // Built by hand because Start asserts that the log opens. No thread runs here, and TearDown
  // copes with the Server member being null.
  Store = THillStore::Open((Dir / "hill.db").string(), r);
  Hill = std::make_unique<THill>(*Store, THillSettings{}, THillOptions{});
  THttpServer server(*Hill, Http);
  EXPECT_NE(server.OpenLog().find("cannot open the request log"), std::string::npos);
}

// The server's own options, refused as every tool refuses a bad value, and
// a log that cannot be written told before anything is served.
TEST(HttpCommandLine, RefusesWhatCannotBeServed) {
  const kvtest::TTempDir temp{"kv-hill-http-cli"};
  const std::string db = (temp.Path() / "h.db").string();
  struct TCase {
    std::vector<std::string> Options;
    int Exit;
    const char* Told;
  };
  // The exit codes keep two cases apart: 2 for an option value that cannot be accepted, 1 for a
  // good value that fails when it is used.
  for (const TCase& c : {TCase{{"--access-log", (temp.Path() / "no" / "log").string()}, 1, "cannot open the request log"},
                         TCase{{"--request-timeout", "0"}, 2, "--request-timeout"},
                         TCase{{"--idle-timeout", "soon"}, 2, "--idle-timeout"},
                         TCase{{"--max-connections", "0"}, 2, "--max-connections"}}) {
    std::vector<std::string> args{"--db", db, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const kvtest::TRunResult run = kvtest::RunProgram(KRAVLON_HILL, args, temp.Path().string());
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Options[0] << run.Err;
    EXPECT_NE(run.Err.find(c.Told), std::string::npos) << run.Err;
    // Nothing on standard output shows that the program gave up before it announced anything.
    EXPECT_TRUE(run.Out.empty()) << run.Out;
  }
}

}  // namespace
}  // namespace kv::hill

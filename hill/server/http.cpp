#include "http.h"

#include <sched.h>
#include <sys/resource.h>

#include <utility>  // Boost 1.74's asio uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "guard.h"
#include "hillserver.h"

namespace kv::hill {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// What one connection's reading buffer may hold: a whole head, or a chunk
// line, never more (the body itself goes to the parser's string).
constexpr size_t ReadBufferBytes = 64 * 1024;
// After a refusal that leaves a body unread, what is read and dropped
// before the socket closes, so that the client reads the answer instead of
// a reset; no more, and not for longer.
constexpr size_t DrainBytes = 1024 * 1024;
constexpr auto DrainTime = std::chrono::seconds(1);
constexpr int ListenQueue = 1024;

// The threads that serve: the given number, or four for each core this
// process may run on, at least 16. A handler runs on the thread that read
// its request and often waits for the database, which answers one request
// at a time; more threads than cores keep the cores busy meanwhile (on 4
// cores, 4 threads served a large page at 40 % of the rate 16 did).
unsigned Threads(unsigned given) {
  if (given) return given;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::max(16u, 4 * static_cast<unsigned>(cores));
}

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; '+' is a space only in a query or a form body. A '%' not
// followed by two hex digits stays as it is.
std::string Decode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// name=value&... as fields; the first of a name repeated counts.
std::map<std::string, std::string> FieldsOf(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const size_t amp = std::min(text.find('&'), text.size());
    const std::string_view pair = text.substr(0, amp);
    const size_t eq = std::min(pair.find('='), pair.size());
    if (!pair.empty())
      out.emplace(Decode(pair.substr(0, eq), true), eq < pair.size() ? Decode(pair.substr(eq + 1), true) : "");
    text.remove_prefix(std::min(amp + 1, text.size()));
  }
  return out;
}

// A parameter of a header value ("multipart/form-data; boundary=x"), unquoted.
std::string Parameter(const std::string& value, const std::string& name) {
  const std::string lower = Lower(value);
  size_t at = 0;
  while ((at = lower.find(name + "=", at)) != std::string::npos) {
    if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ') break;
    at += name.size();
  }
  if (at == std::string::npos) return "";
  std::string v = value.substr(at + name.size() + 1);
  if (!v.empty() && v[0] == '"') return v.substr(1, v.find('"', 1) - 1);
  return v.substr(0, v.find(';'));
}

// The fields of a multipart/form-data body: each part's content under the
// name of its Content-Disposition.
std::map<std::string, std::string> PartsOf(const std::string& body, const std::string& boundary) {
  std::map<std::string, std::string> out;
  if (boundary.empty()) return out;
  const std::string delimiter = "--" + boundary;
  size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    at += delimiter.size();
    if (body.compare(at, 2, "--") == 0) break;
    const size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) break;
    const std::string head = body.substr(at, headEnd - at);
    const size_t start = headEnd + 4;
    const size_t end = body.find("\r\n" + delimiter, start);
    if (end == std::string::npos) break;
    std::string name;
    for (size_t line = 0; line < head.size();) {
      const size_t next = std::min(head.find("\r\n", line), head.size());
      const std::string text = head.substr(line, next - line);
      if (Lower(text).rfind("content-disposition:", 0) == 0) name = Parameter(text, "name");
      line = next + 2;
    }
    if (!name.empty()) out.emplace(name, body.substr(start, end - start));
    at = end + 2;
  }
  return out;
}

// The request line's and the headers' parts of a TRequest.
TRequest HeadOf(const http::request<http::string_body>& message, const std::string& remote) {
  TRequest r;
  r.Method = std::string(message.method_string());
  const std::string_view target = View(message.target());
  const size_t question = std::min(target.find('?'), target.size());
  r.Path = Decode(target.substr(0, question), false);
  if (question < target.size()) r.Query = FieldsOf(target.substr(question + 1));
  for (const auto& field : message) {
    std::string name = Lower(View(field.name_string()));
    const auto [it, fresh] = r.Headers.emplace(std::move(name), std::string(field.value()));
    if (!fresh) it->second += ", " + std::string(field.value());
  }
  r.Remote = remote;
  return r;
}

// The fields of a form body, from the body alone.
void ReadForm(TRequest& r) {
  const auto type = r.Headers.find("content-type");
  if (type == r.Headers.end()) return;
  const std::string media = Lower(type->second.substr(0, type->second.find(';')));
  if (media.find("application/x-www-form-urlencoded") != std::string::npos) r.Form = FieldsOf(r.Body);
  if (media.find("multipart/form-data") != std::string::npos) r.Form = PartsOf(r.Body, Parameter(type->second, "boundary"));
}

// A text of the request log: quotes, backslashes and bytes that are not
// printable ASCII written as escapes, so that a line is one line.
std::string LogText(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

struct THttpServer::TImpl {
  TImpl(THill& hill, const THttpOptions& options) : Hill(hill), Options(options) {}

  THill& Hill;
  const THttpOptions Options;
  std::atomic<size_t> Open{0};

  std::mutex LogMutex;
  FILE* Log = nullptr;
  bool LogFailed = false;

  // One event loop per serving thread, each with the connections it was
  // handed, so that no two threads share a loop's queue. The first, Io,
  // also accepts; it goes before the others, since an accept waiting in it
  // holds a socket of one of them.
  std::vector<std::unique_ptr<asio::io_context>> Loops;
  asio::io_context Io;
  size_t NextLoop = 0;
  std::mutex StopMutex;
  bool Stopped = false;  // under StopMutex, as is the making of Loops
  tcp::acceptor Acceptor{Io};
  asio::steady_timer Pause{Io};

  void Accept();
  void TurnAway(tcp::socket& socket);
  // One line of Combined Log Format.
  void Record(const TRequest& request, int version, int status, size_t bytes);
};

namespace {

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(THttpServer::TImpl& server, tcp::socket socket) : Server(server), Stream(std::move(socket)) {
    error_code ec;
    const tcp::endpoint peer = Stream.socket().remote_endpoint(ec);
    Remote = ec ? "-" : peer.address().to_string();
    Stream.socket().set_option(tcp::no_delay(true), ec);
  }
  ~TSession() { --Server.Open; }

  void Start() { ReadHead(); }
  beast::tcp_stream::executor_type Executor() { return Stream.get_executor(); }

 private:
  void ReadHead() {
    Parser.emplace();
    Parser->header_limit(static_cast<std::uint32_t>(MaxHeadBytes));
    Parser->body_limit(MaxBodyBytes);
    Request = {};
    Version = 11;
    Began = Clock::now();
    // A kept-alive connection with nothing waiting gets the idle time for
    // its next head, a fresh one (or one with bytes waiting) the request's.
    const bool idle = Served > 0 && Buffer.size() == 0;
    Stream.expires_at(Began + (idle ? std::min(Server.Options.IdleTimeout, Server.Options.RequestTimeout)
                                    : Server.Options.RequestTimeout));
    http::async_read_header(Stream, Buffer, *Parser,
                            [self = shared_from_this()](error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(error_code ec) {
    if (ec) return Failed(ec, true);
    const auto& message = Parser->get();
    Version = message.version();
    KeepAlive = message.keep_alive();
    Request = HeadOf(message, Remote);
    if (std::optional<TResponse> refusal = RefuseHead(Request)) return Answer(std::move(*refusal), true);
    if (Parser->is_done()) return OnBody({});
    if (Lower(View(message[http::field::expect])) == "100-continue") {
      static const std::string Continue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(Stream, asio::buffer(Continue), [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
    }
    ReadBody();
  }

  void ReadBody() {
    Stream.expires_at(Began + Server.Options.RequestTimeout);
    http::async_read(Stream, Buffer, *Parser, [self = shared_from_this()](error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(error_code ec) {
    if (ec) return Failed(ec, false);
    Request.Body = Parser->release().body();
    ReadForm(Request);
    TResponse response;
    try {
      response = Server.Hill.Handle(Request);
    } catch (const std::exception&) {
      response = ErrorAnswer(Request.Path, 500, "the server failed on this request");
    }
    Answer(std::move(response), false);
  }

  // What the HTTP layer refuses by itself. A connection that sent nothing
  // of a request, or ran out of time, is closed without a word.
  void Failed(error_code ec, bool inHead) {
    const bool nothingRead = inHead && Parser->get().method_string().empty() && Buffer.size() == 0;
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset || nothingRead)
      return Close();
    const auto& message = Parser->get();
    if (Request.Path.empty()) Request = HeadOf(message, Remote);
    Version = message.version() == 10 ? 10 : 11;
    if (ec == http::error::body_limit)
      return Answer(ErrorAnswer(Request.Path, 413,
                                "the request body is larger than " + std::to_string(MaxBodyBytes / 1024) + " KB"),
                    true);
    if (inHead && (ec == http::error::header_limit || ec == http::error::buffer_overflow))
      return Answer(ErrorAnswer(Request.Path, 431,
                                "the request's headers are larger than " + std::to_string(MaxHeadBytes / 1024) + " KB"),
                    true);
    Answer(ErrorAnswer(Request.Path, 400, "the request cannot be answered"), true);
  }

  void Answer(TResponse response, bool close) {
    Protect(Request.Path, response);
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.Status),
                                                                   Version == 10 ? 10 : 11);
    for (const auto& [name, value] : response.Headers) res->insert(name, value);
    const bool bodyless = response.Status == 204 || response.Status == 304;
    if (!bodyless && !response.ContentType.empty()) res->set(http::field::content_type, response.ContentType);
    ++Served;
    const bool keep = !close && KeepAlive && Served < Server.Options.KeepAliveRequests;
    const size_t bytes = bodyless ? 0 : response.Body.size();
    if (Request.Method == "HEAD") {
      res->content_length(bytes);
    } else if (!bodyless) {
      res->body() = std::move(response.Body);
      res->prepare_payload();
    }
    res->keep_alive(keep);
    Server.Record(Request, Version, response.Status, Request.Method == "HEAD" ? 0 : bytes);
    Stream.expires_after(Server.Options.WriteTimeout);
    http::async_write(Stream, *res, [self = shared_from_this(), res, keep, close](error_code ec, size_t) {
      if (ec) return self->Close();
      if (keep) return self->ReadHead();
      if (close) return self->Drain();
      self->Close();
    });
  }

  // Ends a connection whose client may still be sending: no more is
  // answered, what arrives within a moment is read and dropped.
  void Drain() {
    error_code ignored;
    Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    Stream.expires_after(DrainTime);
    Scratch.resize(16 * 1024);
    DrainOn();
  }

  void DrainOn() {
    Stream.async_read_some(asio::buffer(Scratch), [self = shared_from_this()](error_code ec, size_t n) {
      self->Drained += n;
      if (ec || self->Drained > DrainBytes) return self->Close();
      self->DrainOn();
    });
  }

  void Close() {
    error_code ignored;
    Stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    Stream.close();
  }

  THttpServer::TImpl& Server;
  beast::tcp_stream Stream;
  beast::flat_buffer Buffer{ReadBufferBytes};
  std::optional<http::request_parser<http::string_body>> Parser;
  TRequest Request;
  std::string Remote;
  unsigned Version = 11;
  bool KeepAlive = true;
  size_t Served = 0;
  Clock::time_point Began;
  std::vector<char> Scratch;
  size_t Drained = 0;
};

}  // namespace

void THttpServer::TImpl::Accept() {
  asio::io_context& loop = NextLoop % (Loops.size() + 1) == 0 ? Io : *Loops[NextLoop % (Loops.size() + 1) - 1];
  ++NextLoop;
  Acceptor.async_accept(loop, [this](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !Acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a little rather than spin on
      // an accept that fails again at once.
      Pause.expires_after(std::chrono::milliseconds(50));
      Pause.async_wait([this](error_code) { Accept(); });
      return;
    }
    if (Open.load() >= Options.MaxConnections) {
      TurnAway(socket);
    } else {
      ++Open;
      // The session starts on its own loop's thread, where all its work runs.
      auto session = std::make_shared<TSession>(*this, std::move(socket));
      asio::post(session->Executor(), [session] { session->Start(); });
    }
    Accept();
  });
}

// A connection over the limit is told so in one write and closed, rather
// than queued behind the others.
void THttpServer::TImpl::TurnAway(tcp::socket& socket) {
  static const std::string Busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 5\r\n"
      "Connection: close\r\nContent-Length: 51\r\n\r\n{\"error\": \"the hill has too many connections open\"}";
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.send(asio::buffer(Busy), 0, ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void THttpServer::TImpl::Record(const TRequest& request, int version, int status, size_t bytes) {
  if (!Log) return;
  char when[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S %z", &local);
  std::string target = request.Path.empty() ? "" : request.Path;
  const auto header = [&](const char* name) {
    const auto it = request.Headers.find(name);
    return it == request.Headers.end() ? std::string("-") : LogText(it->second);
  };
  // The query is left out of the log: whatever a client put there stays
  // off the disk.
  const std::string line = LogText(request.Remote) + " - - [" + when + "] \"" + LogText(request.Method) + " " +
                           LogText(target) + (version == 10 ? " HTTP/1.0" : " HTTP/1.1") + "\" " +
                           std::to_string(status) + " " + (bytes ? std::to_string(bytes) : "-") + " \"" +
                           header("referer") + "\" \"" + header("user-agent") + "\"\n";
  std::lock_guard lock(LogMutex);
  if (std::fputs(line.c_str(), Log) < 0 || std::fflush(Log) != 0) {
    if (!LogFailed) std::cerr << "kravlon-hill: cannot write the request log: " << std::strerror(errno) << "\n";
    LogFailed = true;
    std::clearerr(Log);
  } else {
    LogFailed = false;
  }
}

THttpServer::THttpServer(THill& hill, const THttpOptions& options) : Impl(std::make_unique<TImpl>(hill, options)) {}

THttpServer::~THttpServer() {
  Stop();
  if (Impl->Log && Impl->Log != stdout) std::fclose(Impl->Log);
}

std::string THttpServer::OpenLog() {
  const std::string& path = Impl->Options.AccessLog;
  if (path.empty()) return "";
  if (path == "-") {
    Impl->Log = stdout;
    return "";
  }
  Impl->Log = std::fopen(path.c_str(), "a");
  if (!Impl->Log) return "cannot open the request log \"" + path + "\": " + std::strerror(errno);
  return "";
}

int THttpServer::Bind(const std::string& host, int port) {
  error_code ec;
  tcp::resolver resolver(Impl->Io);
  const auto found = resolver.resolve(host, std::to_string(port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return -1;
  const tcp::endpoint endpoint = found.begin()->endpoint();
  tcp::acceptor& acceptor = Impl->Acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return -1;
  // SO_REUSEADDR lets a restarted hill take its port back at once; no
  // SO_REUSEPORT, which would let a second server listen on it unnoticed.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(ListenQueue, ec);
  if (ec) {
    acceptor.close(ec);
    return -1;
  }
  return acceptor.local_endpoint().port();
}

void THttpServer::Run() {
  // Each open connection is a descriptor: the soft limit (often 1024) is
  // raised towards the hard one, so that the connection limit is reached
  // before the descriptors run out.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted = static_cast<rlim_t>(Impl->Options.MaxConnections) + 256;
    if (files.rlim_cur < wanted) {
      files.rlim_cur = std::min(wanted, files.rlim_max);
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(Impl->StopMutex);
    if (Impl->Stopped) return;
    for (unsigned k = 1; k < Threads(Impl->Options.Workers); ++k) Impl->Loops.push_back(std::make_unique<asio::io_context>());
  }
  Impl->Accept();
  for (auto& loop : Impl->Loops)
    threads.emplace_back([&loop] {
      const auto busy = asio::make_work_guard(*loop);
      loop->run();
    });
  Impl->Io.run();
  for (std::thread& t : threads) t.join();
}

void THttpServer::Stop() {
  std::lock_guard lock(Impl->StopMutex);
  Impl->Stopped = true;
  Impl->Io.stop();
  for (auto& loop : Impl->Loops) loop->stop();
}

}  // namespace kv::hill

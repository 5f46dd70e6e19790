// hill_load: many HTTP clients on one thread, for the hill's load figures.
//
//   hill_load --port P [--path /a --path /b] [--clients 500] [--seconds 20]
//             [--slow 100] [--idle 0] [--fresh] [--timeout-ms 5000] [--trickle-ms 1000]
//
// --clients connections read the paths in turn, each sending its next
// request when the last answer is whole, kept alive (--fresh: a new
// connection for every request). Beside them --slow connections trickle a
// request head that never ends, one header line every --trickle-ms (a
// slowloris), and --idle connections ask once and then idle; both open
// again when the server closes them. A request unanswered after
// --timeout-ms counts as a timeout and its connection is opened anew.
// Prints one JSON object: requests, errors, timeouts, the answers' p50,
// p99 and max in milliseconds, the first answers' of each connection, and
// how often the server cut off the slow and the idle connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class TKind { Reader, Slow, Idle };

struct TConn {
  TKind Kind = TKind::Reader;
  int Fd = -1;
  bool Connected = false;
  std::string Out;
  size_t Sent = 0;
  std::string In;
  bool Waiting = false;        // a request is out and its answer not whole
  bool Answered = false;       // the connection had its first answer
  Clock::time_point Opened, Asked, LastTrickle;
  size_t Next = 0;             // the path to ask next
};

struct TConfig {
  int Port = 0;
  std::vector<std::string> Paths;
  int Clients = 500, Slow = 0, Idle = 0, Seconds = 20, TimeoutMs = 5000, TrickleMs = 1000;
  bool Fresh = false;
};

struct TCounts {
  long Requests = 0, Errors = 0, Timeouts = 0, SlowCut = 0, IdleCut = 0, Refused = 0, Bytes = 0;
  std::vector<double> Latency, First;  // ms
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class TLoad {
 public:
  explicit TLoad(const TConfig& config) : Config(config) { Epoll = epoll_create1(0); }

  void Run() {
    for (int k = 0; k < Config.Clients; ++k) Open(TKind::Reader);
    for (int k = 0; k < Config.Slow; ++k) Open(TKind::Slow);
    for (int k = 0; k < Config.Idle; ++k) Open(TKind::Idle);
    const auto end = Clock::now() + std::chrono::seconds(Config.Seconds);
    epoll_event events[256];
    while (Clock::now() < end) {
      const int n = epoll_wait(Epoll, events, 256, 50);
      for (int k = 0; k < n; ++k) {
        auto it = Conns.find(events[k].data.fd);
        if (it == Conns.end()) continue;
        Event(*it->second, events[k].events);
      }
      Tick();
    }
  }

  void Print() const {
    std::printf(
        "{\"requests\": %ld, \"per_second\": %.0f, \"errors\": %ld, \"timeouts\": %ld, \"refused\": %ld, "
        "\"p50_ms\": %.2f, \"p99_ms\": %.2f, \"max_ms\": %.1f, \"first_p50_ms\": %.2f, \"first_p99_ms\": %.2f, "
        "\"first_max_ms\": %.1f, \"slow_cut\": %ld, \"idle_cut\": %ld, \"mean_bytes\": %.0f}\n",
        Counts.Requests, static_cast<double>(Counts.Requests) / Config.Seconds, Counts.Errors, Counts.Timeouts,
        Counts.Refused, Percentile(Counts.Latency, 0.5), Percentile(Counts.Latency, 0.99),
        Counts.Latency.empty() ? 0.0 : *std::max_element(Counts.Latency.begin(), Counts.Latency.end()),
        Percentile(Counts.First, 0.5), Percentile(Counts.First, 0.99),
        Counts.First.empty() ? 0.0 : *std::max_element(Counts.First.begin(), Counts.First.end()),
        Counts.SlowCut, Counts.IdleCut, Counts.Requests ? static_cast<double>(Counts.Bytes) / Counts.Requests : 0.0);
  }

 private:
  void Open(TKind kind) {
    auto c = std::make_unique<TConn>();
    c->Kind = kind;
    c->Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(c->Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Config.Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c->Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    c->Opened = c->Asked = c->LastTrickle = Clock::now();
    if (kind == TKind::Slow) {
      c->Out = "GET / HTTP/1.1\r\nHost: hill\r\n";
    } else {
      Ask(*c);
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT;
    e.data.fd = c->Fd;
    epoll_ctl(Epoll, EPOLL_CTL_ADD, c->Fd, &e);
    Conns[c->Fd] = std::move(c);
  }

  void Ask(TConn& c) {
    const std::string& path = Config.Paths[c.Next++ % Config.Paths.size()];
    const bool fresh = Config.Fresh && c.Kind == TKind::Reader;
    c.Out += "GET " + path + " HTTP/1.1\r\nHost: hill\r\n" + (fresh ? "Connection: close\r\n" : "") + "\r\n";
    c.Waiting = true;
    c.Asked = Clock::now();
  }

  void Reopen(TConn& c) {
    const TKind kind = c.Kind;
    epoll_ctl(Epoll, EPOLL_CTL_DEL, c.Fd, nullptr);
    ::close(c.Fd);
    Conns.erase(c.Fd);  // c is gone from here on
    Open(kind);
  }

  void Flush(TConn& c) {
    while (c.Sent < c.Out.size()) {
      const ssize_t n = ::send(c.Fd, c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      c.Sent += static_cast<size_t>(n);
    }
    if (c.Sent == c.Out.size()) {
      c.Out.clear();
      c.Sent = 0;
    }
  }

  void Event(TConn& c, uint32_t events) {
    if (events & EPOLLOUT) {
      Flush(c);
      if (c.Out.empty()) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = c.Fd;
        epoll_ctl(Epoll, EPOLL_CTL_MOD, c.Fd, &e);
      }
    }
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
    char buffer[65536];
    bool closed = false;
    for (;;) {
      const ssize_t n = ::recv(c.Fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.In.append(buffer, static_cast<size_t>(n));
        continue;
      }
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    for (;;) {
      const TTaken taken = Whole(c);
      if (taken == TTaken::Reopened) return;  // c is gone
      if (taken == TTaken::None) break;
    }
    if (closed) {
      if (c.Kind == TKind::Slow) ++Counts.SlowCut;
      if (c.Kind == TKind::Idle && !c.Waiting) ++Counts.IdleCut;
      if (c.Kind == TKind::Reader && c.Waiting) ++Counts.Errors;
      if (!c.Answered && c.Kind == TKind::Reader) ++Counts.Refused;
      Reopen(c);
    }
  }

  enum class TTaken { None, One, Reopened };

  // Takes one whole answer off the connection's input, if there is one.
  TTaken Whole(TConn& c) {
    const size_t head = c.In.find("\r\n\r\n");
    if (head == std::string::npos) return TTaken::None;
    size_t length = 0;
    std::string lower = c.In.substr(0, head);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    if (c.In.size() < head + 4 + length) return TTaken::None;
    const int status = std::atoi(c.In.c_str() + 9);
    const bool close = lower.find("\r\nconnection: close") != std::string::npos;
    c.In.erase(0, head + 4 + length);
    if (!c.Waiting) return TTaken::One;
    const auto now = Clock::now();
    ++Counts.Requests;
    Counts.Bytes += static_cast<long>(length);
    if (status != 200) ++Counts.Errors;
    Counts.Latency.push_back(Ms(now - c.Asked));
    if (!c.Answered) Counts.First.push_back(Ms(now - c.Opened));
    c.Answered = true;
    c.Waiting = false;
    if (c.Kind == TKind::Reader) {
      if (close || Config.Fresh) {  // Fresh readers open anew for every request
        Reopen(c);
        return TTaken::Reopened;
      }
      Ask(c);
      Flush(c);
    }
    return TTaken::One;
  }

  void Tick() {
    const auto now = Clock::now();
    std::vector<int> late, trickle;
    for (auto& [fd, c] : Conns) {
      if (c->Waiting && now - c->Asked > std::chrono::milliseconds(Config.TimeoutMs)) late.push_back(fd);
      if (c->Kind == TKind::Slow && now - c->LastTrickle > std::chrono::milliseconds(Config.TrickleMs))
        trickle.push_back(fd);
    }
    for (int fd : late) {
      ++Counts.Timeouts;
      Reopen(*Conns[fd]);
    }
    for (int fd : trickle) {
      TConn& c = *Conns[fd];
      c.LastTrickle = now;
      c.Out += "X-Trickle: 1\r\n";
      Flush(c);
    }
  }

  const TConfig Config;
  int Epoll = -1;
  std::map<int, std::unique_ptr<TConn>> Conns;
  TCounts Counts;
};

}  // namespace

int main(int argc, char** argv) {
  TConfig config;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    const auto value = [&]() -> std::string {
      if (k + 1 >= argc) {
        std::fprintf(stderr, "hill_load: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++k];
    };
    if (a == "--port") config.Port = std::stoi(value());
    else if (a == "--path") config.Paths.push_back(value());
    else if (a == "--clients") config.Clients = std::stoi(value());
    else if (a == "--slow") config.Slow = std::stoi(value());
    else if (a == "--idle") config.Idle = std::stoi(value());
    else if (a == "--seconds") config.Seconds = std::stoi(value());
    else if (a == "--timeout-ms") config.TimeoutMs = std::stoi(value());
    else if (a == "--trickle-ms") config.TrickleMs = std::stoi(value());
    else if (a == "--fresh") config.Fresh = true;
    else {
      std::fprintf(stderr, "hill_load: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (config.Port <= 0) {
    std::fprintf(stderr, "hill_load: --port is needed\n");
    return 2;
  }
  if (config.Paths.empty()) config.Paths = {"/", "/api/standings"};
  TLoad load(config);
  load.Run();
  load.Print();
  return 0;
}

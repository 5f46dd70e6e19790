// The hill on Boost.Beast: every request of every method goes through the
// guard (guard.h) to THill::Handle as a TRequest, and what the HTTP layer
// refuses by itself (a body or head over its limit, a request it cannot
// parse) answers in the form of the site's errors. This file and http.cpp
// are the only ones that know the library.
//
// The network side is event-driven: each serving thread has an event loop
// of its own and the connections handed to it, and reads each of them
// against a deadline, so a connection that trickles its request, or idles
// between requests, costs a socket and a buffer but holds up no one. A
// request once read is handled on the thread that read it; while one
// thread waits for the database, the others go on serving.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kv::hill {

class THill;

// The largest request body taken, however it is sent (with a length or
// chunked): a 64 KB source in JSON, escaped, or a base64 image of 64 KB,
// with room to spare.
inline constexpr size_t MaxBodyBytes = 512 * 1024;
// The request line and headers together at most (431 past it).
inline constexpr size_t MaxHeadBytes = 16 * 1024;

struct THttpOptions {
  // The head and body of one request arrive within this, from the moment
  // the server waits for it; a slower one is cut off.
  std::chrono::milliseconds RequestTimeout{10000};
  // A kept-alive connection sends its next request's head within this.
  std::chrono::milliseconds IdleTimeout{5000};
  std::chrono::milliseconds WriteTimeout{10000};
  size_t KeepAliveRequests = 1000;  // requests on one connection at most
  size_t MaxConnections = 4096;     // open at once; one more is answered 503 and closed
  unsigned Workers = 0;             // serving threads; 0: four per core this process may run on, at least 16
  std::string AccessLog;            // the request log in Combined Log Format: a file, "-" standard output, "" none
};

class THttpServer {
 public:
  THttpServer(THill& hill, const THttpOptions& options);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Opens the request log; "" or why it cannot be written.
  std::string OpenLog();
  // Binds to host and port (0: a free one); the port bound, or -1.
  int Bind(const std::string& host, int port);
  // Serves until Stop, which any thread may call, also before Run.
  void Run();
  void Stop();

  struct TImpl;  // the library's side (http.cpp)

 private:
  std::unique_ptr<TImpl> Impl;
};

}  // namespace kv::hill

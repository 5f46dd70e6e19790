#include "http.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "hillserver.h"
#include "pages.h"

namespace kv::hill {
namespace {

constexpr int ListenQueue = 1024;

// The socket the last bind on this thread made, for Bind to widen its queue.
thread_local int BoundSocket = -1;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TRequest RequestOf(const httplib::Request& req) {
  TRequest r;
  r.Method = req.method;
  r.Path = req.path;
  for (const auto& [name, value] : req.headers) r.Headers[Lower(name)] = value;
  r.Body = req.body;
  for (const auto& [name, value] : req.params) r.Form[name] = value;
  for (const auto& [name, file] : req.files) r.Form[name] = file.content;
  r.Remote = req.remote_addr;
  return r;
}

void Answer(const TResponse& response, httplib::Response& res) {
  res.status = response.Status;
  res.set_header("X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : response.Headers) res.set_header(name, value);
  if (response.Status != 204) res.set_content(response.Body, response.ContentType);
}

}  // namespace

void Route(httplib::Server& server, THill& hill) {
  // Readers of a page keep their connections open: enough threads that 50
  // such clients never wait for a free one.
  server.new_task_queue = [] { return new httplib::ThreadPool(96); };
  server.set_payload_max_length(MaxBodyBytes);
  // The library's default takes SO_REUSEPORT, which lets a second server
  // listen on the same port unnoticed; SO_REUSEADDR alone still lets a
  // restarted hill take its port back at once.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    BoundSocket = sock;
  });
  // Answers are small and go out in two writes: without this, every answer
  // on a kept-alive connection waits for the client's delayed ACK (~40 ms).
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  const auto handler = [&hill](const httplib::Request& req, httplib::Response& res) {
    Answer(hill.Handle(RequestOf(req)), res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // What the library refuses by itself (413, 400, an unknown method) gets a
  // body in the site's form.
  server.set_error_handler(httplib::Server::HandlerWithResponse([&hill](const httplib::Request& req,
                                                                        httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    // The library refuses a PUT or PATCH without a length before routing
    // it; the route still decides, as for any method it does not take.
    static const char* const known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    const bool knownMethod = std::find(std::begin(known), std::end(known), req.method) != std::end(known);
    if (res.status == 400 && !req.path.empty() && !req.has_header("Content-Length") &&
        (req.method == "PUT" || req.method == "PATCH" || req.method == "POST")) {
      Answer(hill.Handle(RequestOf(req)), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (res.status == 400 && !req.method.empty() && !knownMethod) res.status = 405;
    const std::string message = res.status == 413   ? "the request body is larger than " +
                                                         std::to_string(MaxBodyBytes / 1024) + " KB"
                                : res.status == 405 ? "this method is not taken here"
                                                    : "the request cannot be answered";
    if (req.path == "/api" || req.path.rfind("/api/", 0) == 0) {
      res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
    } else {
      res.set_content(ErrorPage(res.status, message), "text/html; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(nlohmann::json{{"error", "the server failed on this request"}}.dump(), "application/json");
  });
}

int Bind(httplib::Server& server, const std::string& host, int port) {
  BoundSocket = -1;
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    bound = -1;
  }
  // Listening again on a listening socket only changes its queue's length.
  if (bound > 0 && BoundSocket >= 0) ::listen(BoundSocket, ListenQueue);
  return bound;
}

}  // namespace kv::hill

/*
 * Judges requests by their head, adds browser protection headers to answers and tests whether a
 * file lies inside a folder. RefuseHead returns the first refusal that applies, or nothing when
 * the request may go on; it reads headers and query but not the body. Its refusals are built by
 * ErrorAnswer, which picks JSON or a page from the path. ErrorAnswer does not call Protect, so a
 * refusal carries those headers only once it is passed through there too.
 */
#include "guard.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "pages.h"

namespace kv::hill {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t from = s.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

std::string Header(const TRequest& request, const char* name) {
  const auto it = request.Headers.find(name);
  return it == request.Headers.end() ? std::string() : it->second;
}

bool IsApi(const std::string& path) { return path == "/api" || path.rfind("/api/", 0) == 0; }

// The host[:port] of an origin ("https://hill.example.org:8443"), in lower case.
std::string HostOfOrigin(const std::string& origin) {
  const size_t scheme = origin.find("://");
  // An origin without a scheme separator, such as the word null that browsers send for an opaque
  // origin, gives an empty host, which SameHost takes as no match.
  return scheme == std::string::npos ? std::string() : Lower(origin.substr(scheme + 3));
}

// host[:port] without its port ("[::1]:8740" gives "[::1]").
std::string WithoutPort(const std::string& host) {
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  const size_t colon = host.find(':');
  // Only a single colon marks a port: localhost:8740 becomes localhost, while an IPv6 address
  // without brackets has several colons and stays whole.
  return colon != std::string::npos && host.find(':', colon + 1) == std::string::npos ? host.substr(0, colon) : host;
}

// Whether an Origin names the host the request was sent to. A Host without
// a port (a proxy that passes its server name alone) is compared with the
// origin's host name alone.
bool SameHost(const std::string& origin, const std::string& hostHeader) {
  std::string from = HostOfOrigin(origin);
  const std::string host = Lower(Trim(hostHeader));
  if (from.empty() || host.empty()) return false;
  // A Host of localhost thus matches an origin at localhost:8740, but a Host of localhost:8741
  // does not, since a port that is given must agree.
  if (WithoutPort(host) == host) from = WithoutPort(from);
  return from == host;
}

bool ChangesSomething(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace

TResponse ErrorAnswer(const std::string& path, int status, const std::string& message) {
  TResponse r;
  r.Status = status;
  if (IsApi(path)) {
    r.ContentType = "application/json";
    // The replace handler matters when the message holds malformed UTF-8: dump would throw by
    // default, and here puts a replacement character instead.
    r.Body = nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    r.Body = ErrorPage(status, message);
  }
  return r;
}

std::optional<TResponse> RefuseHead(const TRequest& head) {
  if (head.Method == "TRACE" || head.Method == "CONNECT") {
    TResponse r = ErrorAnswer(head.Path, 405, "this method is not taken here");
    r.Headers.emplace_back("Allow", "GET, HEAD, POST, DELETE");
    return r;
  }
  const std::string encoding = Lower(Trim(Header(head, "content-encoding")));
  const std::string transfer = Lower(Trim(Header(head, "transfer-encoding")));
  // Chunked only frames the body and does not compress it, so it passes; a list such as "gzip,
  // chunked" differs from the single word and is refused.
  if ((!encoding.empty() && encoding != "identity") || (!transfer.empty() && transfer != "chunked"))
    return ErrorAnswer(head.Path, 415, "compressed request bodies are not taken: send the body as it is");
  if (head.Query.count("token"))
    return ErrorAnswer(head.Path, 400,
                       "a token goes in the request's body or its Authorization header, never in the address");
  if (ChangesSomething(head.Method)) {
    const std::string site = Lower(Trim(Header(head, "sec-fetch-site")));
    const auto origin = head.Headers.find("origin");
    // Either header alone is enough to refuse. A client that sends neither, as programs other than
    // browsers usually do, is not foreign, and "none" stands for a request the user started
    // directly. "same-site" is refused, because a sibling subdomain is another origin. An Origin
    // without a Host also counts as foreign.
    const bool foreign = (!site.empty() && site != "same-origin" && site != "none") ||
                         (origin != head.Headers.end() && !SameHost(Trim(origin->second), Header(head, "host")));
    if (foreign) return ErrorAnswer(head.Path, 403, "a page of another site cannot send this here");
    if (head.Method == "POST" && (head.Path == "/api/programs" || head.Path == "/api/programs/")) {
      std::string type = Header(head, "content-type");
      // Parameters are cut off, so "application/json; charset=utf-8" passes. Without a semicolon
      // find gives npos and substr keeps the whole value; a missing header leaves an empty type,
      // which is refused.
      type = Lower(Trim(type.substr(0, type.find(';'))));
      if (type != "application/json") return ErrorAnswer(head.Path, 415, "the API takes a body as application/json");
    }
  }
  return std::nullopt;
}

void Protect(const std::string& path, TResponse& response) {
  // The slash in the prefix keeps a path such as /arenas out of the exception.
  const bool arena = path == "/arena" || path.rfind("/arena/", 0) == 0;
  const char* ancestors = arena ? "frame-ancestors 'self'" : "frame-ancestors 'none'";
  bool hasPolicy = false;
  for (auto& [name, value] : response.Headers) {
    if (Lower(name) != "content-security-policy") continue;
    // The directive joins a policy already set, so the page's own rules stay in force; a separate
    // header is added only when there was none.
    value += std::string("; ") + ancestors;
    hasPolicy = true;
  }
  if (!hasPolicy) response.Headers.emplace_back("Content-Security-Policy", ancestors);
  response.Headers.emplace_back("X-Frame-Options", arena ? "SAMEORIGIN" : "DENY");
  response.Headers.emplace_back("X-Content-Type-Options", "nosniff");
}

bool FileInFolder(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  // canonical resolves symbolic links and ".." and fails for a path that does not exist, so the
  // comparison below is about where the file really lies. An absolute name replaces the folder in
  // the join and must pass the same comparison.
  const fs::path file = fs::canonical(fs::path(folder) / name, ec);
  if (ec || !fs::is_regular_file(file, ec)) return false;
  // Paths are compared by component, not by character: with the root /srv/a, the file /srv/ab/x
  // stops at the second name and is refused, while /srv/a/x uses up the whole root.
  const auto [end, ignored] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return end == root.end();
}

}  // namespace kv::hill

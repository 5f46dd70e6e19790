// The hill's request handlers on raw requests.
//
// Input: an HTTP request as a client sends it, "METHOD TARGET HTTP/1.1",
// header lines, an empty line, then the body (any bytes; a missing part is
// empty). The target's path is decoded as the HTTP library decodes it, a
// form body (application/x-www-form-urlencoded) is split into fields, and
// THill::Handle answers from an in-memory database shared by all runs, so
// that submissions accepted by earlier inputs are there for later ones.
// Every answer must be a status the handlers give, JSON under /api/ (but a
// 204) and never a raw "<script" from a name in an HTML page.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hillserver.h"
#include "store.h"

namespace {

using namespace kv::hill;

THill& Hill() {
  static std::unique_ptr<THillStore> store = [] {
    kv::TResult<> r;
    auto s = THillStore::Open(":memory:", r);
    if (!s) std::abort();
    THillSettings settings;
    settings.Matches = 1;
    s->SetSettings(settings);
    // A program with a hostile name and its (unplayed) queue place.
    return s;
  }();
  static THill hill(*store, *store->Settings(), THillOptions{.Threads = 1, .SubmitLimit = 1000000, .QueueLimit = 200, .WebDir = "/nonexistent"});
  static bool seeded = [] {
    hill.Submit({"<script>x</script>", "<b>", std::string("DUB 0 3"), std::nullopt}, "");
    return true;
  }();
  (void)seeded;
  return hill;
}

std::string_view Line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  TRequest request;
  std::string_view first = Line(rest);
  const size_t sp = first.find(' ');
  request.Method = std::string(first.substr(0, sp));
  std::string_view target = sp == std::string_view::npos ? std::string_view() : first.substr(sp + 1);
  target = target.substr(0, target.find(' '));
  target = target.substr(0, target.find('?'));
  request.Path = httplib::detail::decode_url(std::string(target), false);
  for (std::string_view line = Line(rest); !line.empty(); line = Line(rest)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.Headers[name] = std::string(value);
  }
  request.Body = std::string(rest);
  if (request.Headers["content-type"].rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::Params params;
    httplib::detail::parse_query_text(request.Body, params);
    for (const auto& [k, v] : params) request.Form[k] = v;
  }
  request.Remote = "192.0.2.1";

  const TResponse response = Hill().Handle(request);
  switch (response.Status) {
    case 200: case 202: case 204: case 301: case 400: case 403: case 404: case 405: case 413: case 429: break;
    default: std::abort();
  }
  const bool api = request.Path == "/api" || request.Path.rfind("/api/", 0) == 0;
  if (api && response.Status != 204 && !nlohmann::json::accept(response.Body)) std::abort();
  if (!api && response.Body.find("<script") != std::string::npos) std::abort();
  return 0;
}

// The checks a request's head passes before any handler sees it, and the
// headers every answer carries. They sit between the HTTP layer (http.cpp)
// and THill::Handle, so the tests drive them as plain values.
#pragma once

#include <optional>
#include <string>

#include "hillserver.h"

namespace kv::hill {

// A refusal of a request from its method, path, query and headers alone
// (its body not read yet), or nothing when it may go on:
// - TRACE and CONNECT: 405;
// - a compressed body (Content-Encoding, or a Transfer-Encoding other than
//   chunked): 415, since a compressed body would grow past every limit
//   once inflated, and nothing here inflates;
// - a "token" in the query string: 400, since an address ends up in logs;
// - a change (any method but GET, HEAD and OPTIONS) sent by a page of
//   another site, by its Origin or Sec-Fetch-Site: 403;
// - a submission to the API (POST /api/programs) not declared
//   application/json: 415 (a form of another site can post text/plain
//   without asking first, never application/json).
std::optional<TResponse> RefuseHead(const TRequest& head);

// The answer of an error, JSON under /api and a page elsewhere.
TResponse ErrorAnswer(const std::string& path, int status, const std::string& message);

// Adds what every answer carries: no sniffing of its type, and no framing
// by other sites (the arena's files may be framed by the hill's own match
// page, nothing else by anyone).
void Protect(const std::string& path, TResponse& response);

// Whether folder/name is a regular file whose real path lies inside the
// real path of folder (a link leading out of it is not).
bool FileInFolder(const std::string& folder, const std::string& name);

}  // namespace kv::hill

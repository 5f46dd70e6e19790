// The hill on cpp-httplib: every request of every method goes to
// THill::Handle as a TRequest; the library's own refusals (a body over the
// limit, a request it cannot parse) answer in the form of the site's errors.
#pragma once

#include <cstddef>
#include <string>

namespace httplib {
class Server;
}

namespace kv::hill {

class THill;

// The largest request body taken: a 64 KB source in JSON, escaped, or a
// base64 image of 64 KB, with room to spare.
inline constexpr size_t MaxBodyBytes = 512 * 1024;

void Route(httplib::Server& server, THill& hill);

// Binds a routed server to host and port (0: a free one) with a queue of
// waiting connections long enough for a room full of players who all open
// the standings at once (the library's own is 5). The port bound, or -1.
int Bind(httplib::Server& server, const std::string& host, int port);

}  // namespace kv::hill

// The hill on cpp-httplib: every request of every method goes to
// THill::Handle as a TRequest; the library's own refusals (a body over the
// limit, a request it cannot parse) answer in the form of the site's errors.
#pragma once

#include <cstddef>

namespace httplib {
class Server;
}

namespace kv::hill {

class THill;

// The largest request body taken: a 64 KB source in JSON, escaped, or a
// base64 image of 64 KB, with room to spare.
inline constexpr size_t MaxBodyBytes = 512 * 1024;

void Route(httplib::Server& server, THill& hill);

}  // namespace kv::hill

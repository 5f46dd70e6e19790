// Base64 (RFC 4648), pure: bytes to text and back in the standard alphabet
// (the hill's JSON carries images in it) and in the URL's alphabet (the
// browser arena's links). The two alphabets differ only in their last two
// characters, "+/" against "-_"; this is the one table of both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Standard base64, padded with "=" to whole groups of four.
std::string Base64(std::string_view bytes);
// The bytes of standard base64 text, the padding optional; none for a text
// with any other character, "=" anywhere but at its end, or a length no
// bytes have.
std::optional<std::string> FromBase64(std::string_view text);

// Base64 in the URL's alphabet, without padding ("base64url").
std::string Base64Url(std::string_view bytes);
// The bytes of base64url text (no padding); none as FromBase64 refuses.
std::optional<std::string> FromBase64Url(std::string_view text);

}  // namespace kv

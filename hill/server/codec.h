// The server's byte codecs, on Debian's libraries: raw deflate for the
// browser arena's match links (zlib), random tokens from the operating
// system and their salted SHA-256 hashes (OpenSSL's EVP). Base64, in both
// of its alphabets, is the pure kv::Base64 and its kin (base64.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base64.h"

namespace kv::hill {

// Raw deflate (no zlib header), as the browser's "deflate-raw" stream reads it.
std::string RawDeflate(std::string_view bytes);

// count random bytes from the operating system (getrandom); none when it fails.
std::optional<std::string> RandomBytes(size_t count);
std::string Hex(std::string_view bytes);
// SHA-256 of salt followed by token.
std::string TokenHash(std::string_view salt, std::string_view token);
// Compares two hashes in time that does not depend on where they differ.
bool SameHash(std::string_view a, std::string_view b);

}  // namespace kv::hill

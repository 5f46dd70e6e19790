// The server's byte codecs, on Debian's libraries: base64 (OpenSSL), raw
// deflate for the browser arena's match links (zlib), random tokens from the
// operating system and their salted SHA-256 hashes (OpenSSL's EVP).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::hill {

std::string Base64(std::string_view bytes);
// The bytes of standard base64 text (padding optional, no other
// characters), or none.
std::optional<std::string> FromBase64(std::string_view text);
// base64url without padding, as the arena's links write it.
std::string Base64Url(std::string_view bytes);
// Base64 text in the URL's alphabet, without padding.
std::string UrlBase64(std::string base64);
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

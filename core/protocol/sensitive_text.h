#pragma once
// Screening of free texts before they are sent or kept: refuses texts that
// look like credentials, renter data, addresses or identifiers.

#include <array>
#include <cstddef>
#include <string_view>

namespace bw {

// True when `text` passes the screen: valid UTF-8, not empty, at most `limit`
// Unicode scalar values, no control characters, none of the credential or
// renter words (ASCII case-insensitive), and no piece shaped like an IPv4
// address, a UUID or an e-mail address.
bool is_free_of_sensitive_text(std::string_view text, std::size_t limit);

// The same screen under the name the context and status checks use.
inline bool is_safe_free_text(std::string_view text, std::size_t limit) {
  return is_free_of_sensitive_text(text, limit);
}

// The characters the screen splits free text at (the separators and Unicode
// White_Space), and those a screened token may carry; the redaction of
// outside texts splits and trims by the same two rules.
bool is_sensitive_scan_separator(char32_t c);
bool is_sensitive_token_char(char32_t c);

// The credential and renter words the screen refuses, in lower case: a text
// is searched for them with ASCII capitals folded.
inline constexpr std::array<std::string_view, 13> kSensitiveWords = {
    "password", "passwd",  "api_secret", "api_key",   "api-key",     "api key",    "authorization",
    "bearer ",  "secret=", "token=",     "renter_id", "renter name", "renter_name"};

// A token, already trimmed to its token characters, shaped like an IPv4
// address, a UUID (braces at either end aside) or an e-mail address.
bool has_sensitive_shape(std::string_view token);

// 1 to 20 ASCII digits, not beginning with 0, whose value fits 64 bits.
bool is_positive_u64_text(std::string_view text);

}  // namespace bw

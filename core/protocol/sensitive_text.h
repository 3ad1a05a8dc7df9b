#pragma once
// Screening of free texts before they are sent or kept: refuses texts that
// look like credentials, renter data, addresses or identifiers.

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

// 1 to 20 ASCII digits, not beginning with 0, whose value fits 64 bits.
bool is_positive_u64_text(std::string_view text);

}  // namespace bw

#pragma once
// Lowercase hexadecimal texts: digests, identifiers and key dumps.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret_bytes.h"

namespace bw {

std::string to_lower_hex(std::span<const std::uint8_t> bytes);
// The same into wiping storage, for signatures and keys.
SecretText to_lower_hex_secret(std::span<const std::uint8_t> bytes);

// True when `text` has exactly `length` characters, each 0-9 or a-f.
bool is_lower_hex(std::string_view text, std::size_t length);
inline bool is_lower_hex_text(std::string_view text, std::size_t length) {
  return is_lower_hex(text, length);
}

// A 64-character lowercase hex digest.
inline bool is_digest_text(std::string_view text) { return is_lower_hex(text, 64); }

}  // namespace bw

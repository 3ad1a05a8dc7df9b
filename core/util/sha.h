#pragma once
// SHA-2 hashes and the lowercase hex digest text.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace bw {

using Sha256 = std::array<std::uint8_t, 32>;
using Sha512 = std::array<std::uint8_t, 64>;

Sha256 sha256(std::string_view bytes);
Sha512 sha512(std::string_view bytes);

// SHA-512 of the parts one after the other, without copying them together
// (the memo keys hash a tag, keys and a message that may be large).
Sha512 sha512_of_parts(std::initializer_list<std::span<const std::uint8_t>> parts);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// 64 lowercase hexadecimal characters of SHA-256(bytes).
std::string sha256_hex(std::string_view bytes);
inline std::string digest_hex_sha256(std::string_view bytes) { return sha256_hex(bytes); }

}  // namespace bw

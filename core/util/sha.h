#pragma once
// SHA-2 hashes and the lowercase hex digest text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw {

using Sha256 = std::array<std::uint8_t, 32>;
using Sha512 = std::array<std::uint8_t, 64>;

Sha256 sha256(std::string_view bytes);
Sha512 sha512(std::string_view bytes);

// 64 lowercase hexadecimal characters of SHA-256(bytes).
std::string sha256_hex(std::string_view bytes);

}  // namespace bw

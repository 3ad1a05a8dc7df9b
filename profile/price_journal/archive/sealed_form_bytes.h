#pragma once
// The byte-level pieces the sealed cell forms spell alike: an unsigned
// little-endian base-128 number (seven bits a byte, the high bit set on
// every byte but the last) and a raw SHA-256 kept as a key. Each form passes
// the bound of its own numbers: a longer one is malformed there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

void put_sealed_varint(std::string& out, std::uint64_t value);

// The number at `in[at]`, `at` moved past it; nothing when the input ends
// inside it or it runs past `max_bits` (a multiple of 7 up to 63: at most
// max_bits / 7 bytes).
std::optional<std::uint64_t> read_sealed_varint(std::string_view in, std::size_t& at, unsigned max_bits);

// SHA-256 of the bytes, as its 32 raw bytes.
std::string sealed_digest(std::string_view bytes);

}  // namespace bw

/*
 * Encodes and decodes the variable-length numbers and makes the raw digest keys that the packed
 * and reference forms both build on.
 */
#include "profile/price_journal/archive/sealed_form_bytes.h"

#include "core/util/sha.h"

namespace bw {

void put_sealed_varint(std::string& out, std::uint64_t value) {
  // 127 fits in the single byte 7F, while 128 becomes 80 01; zero skips the loop and still writes
  // one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::optional<std::uint64_t> read_sealed_varint(std::string_view in, std::size_t& at, unsigned max_bits) {
  std::uint64_t value = 0;
  for (unsigned shift = 0; shift < max_bits; shift += 7) {
    if (at >= in.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(in[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::string sealed_digest(std::string_view bytes) {
  const Sha256 digest = sha256(bytes);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace bw

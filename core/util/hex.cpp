/*
 * Maps each half of a byte through one digit table, and checks texts against the same alphabet.
 */
#include "core/util/hex.h"

namespace bw {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}  // namespace

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

SecretText to_lower_hex_secret(std::span<const std::uint8_t> bytes) {
  SecretText out;
  for (std::uint8_t byte : bytes) {
    const char pair[2] = {kDigits[byte >> 4], kDigits[byte & 0x0f]};
    // Growth happens inside the wiping allocator, so an outgrown buffer is wiped as it is freed.
    out.append(std::string_view(pair, 2));
  }
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    // Uppercase A to F is refused, so a value has one accepted spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace bw

#include "core/util/hex.h"

#include <sodium.h>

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
    out.append(std::string_view(pair, 2));
  }
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// libsodium's decoder has exactly this rule when given no characters to skip
// and no end pointer: either case, a whole number of pairs, nothing else.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  // An empty text is no bytes; libsodium must not be handed null buffers.
  if (text.empty()) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> out(text.size() / 2);
  std::size_t length = 0;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace bw

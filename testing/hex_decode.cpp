#include "testing/hex_decode.h"

#include <sodium.h>

namespace bw {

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

#pragma once
// Hex texts decoded to bytes: the fixed seeds, keys and signatures the tests
// write down.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bw {

// Decodes hex of either case; nothing for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace bw

#pragma once
// Bytes read as text and text as bytes, without a copy: the views many
// readers of stored and received bytes take (the same bytes, another type).

#include <cstdint>
#include <span>
#include <string_view>

namespace bw {

inline std::string_view text_of_bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const std::uint8_t> bytes_of_text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace bw

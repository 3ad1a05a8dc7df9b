#pragma once
// The body of a refused reply of the maker's service: a JSON object whose
// `detail` member, a string, holds the service's error code.

#include <optional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw {

// The `detail` text, or nothing when the bytes are not exactly one JSON
// object (white space around it allowed) with one string member `detail`.
// Other members are ignored.
std::optional<std::string> decode_rejection(std::string_view bytes);
std::optional<std::string> decode_rejection(std::span<const std::uint8_t> bytes);

}  // namespace bw

/*
 * Both overloads end in parse_bounded_json, the byte form viewing its bytes as text without a
 * copy, so they cannot read one reply differently.
 */
#include "core/pricing/pricing_reply_text.h"

#include "core/json/strict_json.h"

namespace bw {

std::optional<Json> read_pricing_reply_text(std::string_view text) { return parse_bounded_json(text); }

std::optional<Json> read_pricing_reply_text(std::span<const std::uint8_t> bytes) {
  return read_pricing_reply_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace bw

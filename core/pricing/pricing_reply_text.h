#pragma once
// The one reader of a pricing-protocol reply's text, whether it has just
// arrived or is read back from the profile: the ordinary reader's rules (a
// repeated member keeps its last value, fractions kept, at most 127 levels),
// under which the reply's signature was checked. A reply read back by other
// rules could mean something else than what was verified, or not read at
// all, and break the step that relies on it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/json.h"

namespace bw {

std::optional<Json> read_pricing_reply_text(std::string_view text);
std::optional<Json> read_pricing_reply_text(std::span<const std::uint8_t> bytes);

}  // namespace bw

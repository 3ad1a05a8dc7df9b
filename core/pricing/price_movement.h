#pragma once
// Price movements against the saved percent caps, exact to 10^-12: the
// amounts a per-change cap lets a price reach, and whether a permitted
// price stays within it. Shared by the client's check before a write and
// the test service's pricing, so both read a cap the same way.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/fixed_decimal.h"

namespace bw {

// An amount in units of 10^-12: a canonical decimal with at most 12
// fraction digits, below 10^12. None otherwise.
std::optional<Fixed18> price_units(std::string_view text);

// The largest change `percent` (a canonical decimal, at most 100) allows
// from `from`, rounded down to 10^-12; none when `percent` is not such a text.
std::optional<Fixed18> capped_change(Fixed18 from, std::string_view percent);

// Whether moving from `from` to `to` stays within the per-change cap
// `percent`; none when a text is not an amount or a percent.
std::optional<bool> within_change_cap(std::string_view from, std::string_view to, std::string_view percent);

}  // namespace bw

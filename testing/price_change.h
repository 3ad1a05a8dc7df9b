#pragma once
// How far a price moved, as the test service counts what earlier changes
// used of an owner's daily movement cap.

#include <optional>

#include "core/util/fixed_decimal.h"

namespace bw {

// The change from `from` to `to` (amounts in units of 10^-12, below 10^12)
// as a percent of `from`, in units of 10^-12 percent, rounded up; none when
// `from` is 0 or an amount is out of range.
std::optional<Fixed18> change_percent_units(Fixed18 from, Fixed18 to);

}  // namespace bw

#include "testing/price_change.h"

namespace bw {
namespace {

constexpr Fixed18 kUnitsPerOne = static_cast<Fixed18>(1'000'000'000'000ULL);
constexpr Fixed18 kHundredPercent = 100 * kUnitsPerOne;
// The amounts price_units reads stay below this, so the scaled change stays
// far below 2^128.
constexpr Fixed18 kLargestAmount = kUnitsPerOne * kUnitsPerOne;

}  // namespace

std::optional<Fixed18> change_percent_units(Fixed18 from, Fixed18 to) {
  if (from == 0 || from >= kLargestAmount || to >= kLargestAmount) return std::nullopt;
  const Fixed18 change = to > from ? to - from : from - to;
  const Fixed18 scaled = change * kHundredPercent;
  return scaled / from + (scaled % from != 0 ? 1 : 0);
}

}  // namespace bw

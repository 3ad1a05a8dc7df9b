/*
 * Turns decimal texts into whole units of 10^-12 and compares price changes with percent caps in
 * integer arithmetic, so no floating-point error can tip a comparison.
 */
#include "core/pricing/price_movement.h"

#include "core/protocol/value_formats.h"

namespace bw {
namespace {

constexpr Fixed18 kUnitsPerOne = static_cast<Fixed18>(1'000'000'000'000ULL);
constexpr Fixed18 kFixed18PerUnit = static_cast<Fixed18>(1'000'000ULL);
constexpr Fixed18 kHundredPercent = 100 * kUnitsPerOne;

// Below 10^12, so a product with a percent in units (at most 10^14) or with
// 100 * 10^12 stays far below 2^128.
constexpr Fixed18 kLargestAmount = kUnitsPerOne * kUnitsPerOne;

std::optional<Fixed18> percent_units(std::string_view text) {
  auto units = price_units(text);
  if (!units || *units > kHundredPercent) return std::nullopt;
  return units;
}

}  // namespace

std::optional<Fixed18> price_units(std::string_view text) {
  auto value = parse_fixed18_decimal(text);
  // A nonzero remainder means a digit beyond the twelfth fraction place; such a text is refused,
  // not rounded.
  if (!value || *value % kFixed18PerUnit != 0) return std::nullopt;
  const Fixed18 units = *value / kFixed18PerUnit;
  if (units >= kLargestAmount) return std::nullopt;
  return units;
}

std::optional<Fixed18> capped_change(Fixed18 from, std::string_view percent) {
  auto cap = percent_units(percent);
  if (!cap || from >= kLargestAmount) return std::nullopt;
  // Multiplying before dividing keeps the fraction: 19.99 at 2.5 percent gives 19.99e12 * 2.5e12 /
  // 1e14 = 499750000000 units, or 0.49975.
  return from * *cap / kHundredPercent;
}

std::optional<bool> within_change_cap(std::string_view from, std::string_view to, std::string_view percent) {
  auto before = price_units(from);
  auto after = price_units(to);
  if (!before || !after) return std::nullopt;
  auto cap = capped_change(*before, percent);
  if (!cap) return std::nullopt;
  // Subtracts the smaller from the larger, so rises and cuts meet the same cap. A change equal to
  // the cap passes, such as 100 to 105 at 5 percent.
  const Fixed18 change = *after > *before ? *after - *before : *before - *after;
  return change <= *cap;
}

}  // namespace bw

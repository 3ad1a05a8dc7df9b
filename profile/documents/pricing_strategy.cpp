/*
 * Maps pricing strategies to their stored texts and back through one table, indexed by the
 * enumerator value.
 */
#include "profile/documents/pricing_strategy.h"

#include <array>
#include <cstddef>

namespace bw {
namespace {

constexpr std::array<std::string_view, 3> kStrategyTexts{"Fast", "Balanced", "Premium"};

}  // namespace

// A value past the last entry yields an empty view, which parse_pricing_strategy does not accept.
std::string_view pricing_strategy_text(PricingStrategy strategy) {
  const auto index = static_cast<std::size_t>(strategy);
  return index < kStrategyTexts.size() ? kStrategyTexts[index] : std::string_view{};
}

std::optional<PricingStrategy> parse_pricing_strategy(std::string_view text) {
  for (std::size_t i = 0; i < kStrategyTexts.size(); ++i) {
    if (kStrategyTexts[i] == text) return static_cast<PricingStrategy>(i);
  }
  return std::nullopt;
}

}  // namespace bw

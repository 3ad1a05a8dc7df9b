#pragma once
// The three pricing strategies, as the presentation settings and the
// automation policy controls store them: exact, case-sensitive texts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bw {

enum class PricingStrategy : std::uint8_t { Fast, Balanced, Premium };

std::string_view pricing_strategy_text(PricingStrategy strategy);
std::optional<PricingStrategy> parse_pricing_strategy(std::string_view text);

}  // namespace bw

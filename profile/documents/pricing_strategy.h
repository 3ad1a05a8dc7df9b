#pragma once
// The three pricing strategies, as the presentation settings and the
// automation policy controls store them: exact, case-sensitive texts.

#include <optional>
#include <string_view>

#include "core/protocol/pricing_policy.h"  // PricingStrategy, one enum for every layer

namespace bw {

std::string_view pricing_strategy_text(PricingStrategy strategy);
std::optional<PricingStrategy> parse_pricing_strategy(std::string_view text);

}  // namespace bw

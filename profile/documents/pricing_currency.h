#pragma once
// The texts of the automation records' pricing currencies.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/pricing/automation_controls.h"  // PricingCurrency

namespace bw {

std::string_view pricing_currency_text(PricingCurrency currency);
std::optional<PricingCurrency> parse_pricing_currency(std::string_view text);

}  // namespace bw

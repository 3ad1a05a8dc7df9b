#pragma once
// The pricing currencies of the automation records. Their order is the
// enumeration's (BTC, LTC, ETH, DOGE, BCH), not the alphabetical one:
// wherever rig and currency pairs are sorted, this order holds.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bw {

enum class PricingCurrency : std::uint8_t { BTC, LTC, ETH, DOGE, BCH };

std::string_view pricing_currency_text(PricingCurrency currency);
std::optional<PricingCurrency> parse_pricing_currency(std::string_view text);

}  // namespace bw

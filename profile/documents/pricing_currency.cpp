/*
 * Maps pricing currencies to their stored texts and back through one table, whose positions are
 * the enumerator values.
 */
#include "profile/documents/pricing_currency.h"

#include <array>
#include <cstddef>

namespace bw {
namespace {

constexpr std::array<std::string_view, 5> kCurrencyTexts{"BTC", "LTC", "ETH", "DOGE", "BCH"};

}  // namespace

// A value outside the table yields an empty view; parsing matches the exact text, so "btc" finds
// nothing.
std::string_view pricing_currency_text(PricingCurrency currency) {
  const auto index = static_cast<std::size_t>(currency);
  return index < kCurrencyTexts.size() ? kCurrencyTexts[index] : std::string_view{};
}

std::optional<PricingCurrency> parse_pricing_currency(std::string_view text) {
  for (std::size_t i = 0; i < kCurrencyTexts.size(); ++i) {
    if (kCurrencyTexts[i] == text) return static_cast<PricingCurrency>(i);
  }
  return std::nullopt;
}

}  // namespace bw

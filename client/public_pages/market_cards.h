#pragma once
// The SHA-256 market page of one currency: the four stat cards of its
// summary row and the four signals of its signal strip, read whole or
// refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/public_pages/page_parse_error.h"
#include "client/public_pages/page_values.h"
#include "core/listing/market_currency.h"

namespace bw {

inline constexpr std::size_t kMaxPublicHtmlBytes = 524'288;

enum class LastRental : std::uint8_t { Today = 0, Yesterday = 1, Earlier = 2 };

// Prices are canonical decimal texts of the page's currency per PH per day.
struct MarketSummary {
  HashRate available_hash_rate;
  HashRate rented_hash_rate;
  std::string last_price;
  std::string price_average_20;
  HashRate live_hash_rate;
  std::string suggested_price;
  std::string rented_range_low;
  std::string rented_range_high;
  std::uint32_t available_rigs = 0;
  std::uint32_t rented_rigs = 0;
  std::uint32_t rentals_30d = 0;
  std::uint32_t unique_renters_30d = 0;
  LastRental last_rental = LastRental::Earlier;
  MarketCurrency currency = MarketCurrency::BTC;
  HashRateUnit price_unit = HashRateUnit::P;
  friend bool operator==(const MarketSummary&, const MarketSummary&) = default;
};

PageResult<MarketSummary> parse_market_cards(std::string_view body, MarketCurrency currency);

}  // namespace bw

#pragma once
// The currencies of the public market pages and the live feed. The pages
// spell them in upper case in list queries and rig links and in lower case
// in page paths.

#include <cstdint>
#include <string_view>

namespace bw {

enum class MarketCurrency : std::uint8_t { BTC = 0, LTC = 1, DOGE = 2, ETH = 3, BCH = 4 };

inline constexpr MarketCurrency kMarketCurrencies[] = {
    MarketCurrency::BTC, MarketCurrency::LTC, MarketCurrency::DOGE, MarketCurrency::ETH,
    MarketCurrency::BCH};

constexpr std::string_view market_currency_upper(MarketCurrency c) {
  switch (c) {
    case MarketCurrency::BTC: return "BTC";
    case MarketCurrency::LTC: return "LTC";
    case MarketCurrency::DOGE: return "DOGE";
    case MarketCurrency::ETH: return "ETH";
    case MarketCurrency::BCH: return "BCH";
  }
  return "";
}

constexpr std::string_view market_currency_lower(MarketCurrency c) {
  switch (c) {
    case MarketCurrency::BTC: return "btc";
    case MarketCurrency::LTC: return "ltc";
    case MarketCurrency::DOGE: return "doge";
    case MarketCurrency::ETH: return "eth";
    case MarketCurrency::BCH: return "bch";
  }
  return "";
}

}  // namespace bw

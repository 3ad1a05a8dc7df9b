#pragma once
// Display-currency estimates beside crypto amounts, and the status line of
// the exchange rates. Pure texts: the rates and the time come in as one
// reading so that a whole view model is built against the same rates.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/exchange_rates/display_rates.h"

namespace bw {

struct RatesReading {
  std::optional<DisplayRateSet> rates;  // nothing before the first complete set
  std::uint64_t now = 0;                // Unix seconds
};

// "≈ $1234.57 USD" + suffix, "≈ <€0.01 EUR" + suffix, or
// "GBP estimate unavailable" when anything needed is missing, stale or out
// of range.
std::string format_display_estimate(const RatesReading& reading, std::string_view crypto_code,
                                    std::string_view amount_text, std::string_view display_code,
                                    std::string_view suffix);
// The same estimate, or nothing where the text above says it is unavailable.
std::optional<std::string> display_estimate(const RatesReading& reading, std::string_view crypto_code,
                                            std::string_view amount_text, std::string_view display_code,
                                            std::string_view suffix);
// The estimate's amount in the display currency, before it is written.
std::optional<double> display_value(const RatesReading& reading, std::string_view crypto_code,
                                    std::string_view amount_text, std::string_view display_code);

// The text with " (estimate)" inserted after each amount of BTC, LTC, ETH,
// BCH or DOGE, and after each price such as "0.0001 BTC/TH/day" (valued per
// TH and day); everything else stays byte for byte.
std::string format_display_amount(const RatesReading& reading, std::string_view text, std::string_view display_code);

// Where the number of a token lies: ( ) [ ] , : ; stripped at both ends,
// then trailing dots; 1 to 96 bytes of digits, signs, '.', 'e' or 'E' that
// read as a finite float.
struct TokenNumber {
  std::size_t offset = 0;
  std::size_t size = 0;
};
std::optional<TokenNumber> parse_display_price(std::string_view token);

// H, KH, MH, GH, TH, PH, EH, any case, cut at the first '/'.
std::optional<double> hash_unit_multiplier(std::string_view unit);

struct ListingPriceEntry {
  std::string currency;
  std::string price;
  std::string unit;  // per hash unit and day, such as "th/day"
};
// A rig's hash rate as the account read gives it: amount and unit texts.
struct HashRateText {
  std::string value;
  std::string unit;
};
// The per-day estimate of a listing price for the rig's hash rate.
std::string format_daily_price_estimate(const RatesReading& reading, const ListingPriceEntry& price,
                                        const std::optional<HashRateText>& hash_rate, std::string_view display_code);
// The same, or nothing when the hash rate, a unit or the rate is missing.
std::optional<std::string> daily_price_estimate(const RatesReading& reading, const ListingPriceEntry& price,
                                                const std::optional<HashRateText>& hash_rate,
                                                std::string_view display_code);
// That estimate's amount, before it is written.
std::optional<double> daily_price_value(const RatesReading& reading, const ListingPriceEntry& price,
                                        const std::optional<HashRateText>& hash_rate, std::string_view display_code);

struct ListingPrice {
  std::string amount;
  std::string currency;
  std::string display;
  bool zero = false;
};
std::string format_listing_price(const std::optional<ListingPrice>& price);

// How fresh the rates are; `local_datetime` writes the received time.
std::string describe_display_rates(const RatesReading& reading,
                                   const std::function<std::string(std::uint64_t)>& local_datetime);

}  // namespace bw

/*
 * Values crypto amounts in a display currency and writes the results as short estimates.
 * `display_value` does the checks and the arithmetic, `display_estimate` puts its result into
 * words, and `format_display_estimate` fills in a sentence when there is none. Free text goes
 * through `format_display_amount`, which finds the amounts itself, while the daily functions first
 * turn a listing price and a hash rate into one day's amount. Rates and time come in with each
 * call and nothing is kept between calls.
 */
#include "desktop/view_models/display_amounts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/listing/price_units.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

// Reads a number only if it takes up the whole text, so "1.5x" gives nothing. "inf" and "nan" do
// parse, which is why callers test for finite values themselves.
std::optional<double> parse_float(std::string_view text) {
  // from_chars takes a leading '-' but no '+'.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Once the plus is gone, "+-5" would otherwise be read as -5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view currency_symbol(std::string_view code) {
  if (code == "EUR") return "\u20ac";
  if (code == "GBP") return "\u00a3";
  if (code == "USD") return "$";
  return "";
}

std::string unavailable(std::string_view display_code) {
  return std::string(display_code) + " estimate unavailable";
}

// `to_chars` ignores the locale, so the decimal sign is a point everywhere. Estimates reach at
// most 1e15, which with two decimals fits the buffer easily.
std::string two_decimals(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) return "0.00";
  return std::string(buffer, end);
}

// The shortest text that reads back as the same double, so an amount can pass through text to
// `display_value` without losing precision.
std::string shortest(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// Exact upper case only; "btc" in a sentence is not taken for a currency.
bool is_crypto_code(std::string_view text) {
  return text == "BTC" || text == "LTC" || text == "ETH" || text == "BCH" || text == "DOGE";
}

// The dot is missing here because a number may start with one, as in ".5"; a code may lose it, as
// in "BTC." at the end of a sentence.
constexpr std::string_view kEdgePunctuation = "()[],:;";
constexpr std::string_view kCodePunctuation = "()[],:;.";

// `begin` is a byte offset into the whole text, and `text` is a view of it, so tokens must not
// outlive the text they were cut from.
struct Token {
  std::size_t begin = 0;
  std::string_view text;
};

std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  const auto scalars = decode_utf8(text);
  if (!scalars) {
    // Not UTF-8: split at ASCII white space only.
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && std::string_view(" \t\n\r\v\f").find(text[i]) != std::string_view::npos) ++i;
      const std::size_t start = i;
      while (i < text.size() && std::string_view(" \t\n\r\v\f").find(text[i]) == std::string_view::npos) ++i;
      if (i > start) tokens.push_back({start, text.substr(start, i - start)});
    }
    return tokens;
  }
  // npos: not inside a token.
  std::size_t start = std::string_view::npos;
  for (const Utf8Scalar& s : *scalars) {
    if (is_unicode_white_space(s.value)) {
      // White space closes an open token; a second white space in a row finds none open and adds
      // nothing.
      if (start != std::string_view::npos) tokens.push_back({start, text.substr(start, s.begin - start)});
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = s.begin;
    }
  }
  // A token that runs to the end of the text has no white space to close it.
  if (start != std::string_view::npos) tokens.push_back({start, text.substr(start)});
  return tokens;
}

// The token's core after stripping `chars` from both ends: offset and size.
std::pair<std::size_t, std::size_t> strip(std::string_view token, std::string_view chars) {
  // Gives {1, 3} for "(BTC),". A token of punctuation alone ends with size 0.
  std::size_t first = 0;
  std::size_t last = token.size();
  while (first < last && chars.find(token[first]) != std::string_view::npos) ++first;
  while (last > first && chars.find(token[last - 1]) != std::string_view::npos) --last;
  return {first, last - first};
}

// `at` counts bytes in the original text. Insertions are collected first and applied in one pass,
// so one does not shift the place of the next.
struct Insertion {
  std::size_t at = 0;
  std::string text;
};

}  // namespace

std::optional<TokenNumber> parse_display_price(std::string_view token) {
  // "(0.5)," gives offset 1 and size 3, and "12." loses its dot. The result is a place in the
  // token, not a value, so the caller can use the digits as written.
  auto [offset, size] = strip(token, kEdgePunctuation);
  while (size > 0 && token[offset + size - 1] == '.') --size;
  if (size == 0 || size > 96) return std::nullopt;
  const std::string_view number = token.substr(offset, size);
  // Keeps out "inf" and "nan", which the parser would accept, and also numbers with a comma inside
  // such as "1,000".
  for (const char c : number) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  }
  const auto value = parse_float(number);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return TokenNumber{offset, size};
}

std::optional<double> display_value(const RatesReading& reading, std::string_view crypto_code,
                                    std::string_view amount_text, std::string_view display_code) {
  const auto amount = parse_float(amount_text);
  if (!amount || !reading.rates) return std::nullopt;
  const DisplayRateSet& set = *reading.rates;
  // Amounts must lie between 0 and 1e24, and stale rates count the same as missing ones.
  if (!std::isfinite(*amount) || *amount < 0 || *amount > 1e24 || !display_rates_fresh(set, reading.now) ||
      display_code.size() != 3) {
    return std::nullopt;
  }
  // Rates count units per US dollar, so USD itself needs no entry and keeps the factor 1.
  double factor = 1;
  if (display_code == "EUR" || display_code == "GBP") {
    const auto found = set.rates.find(std::string(display_code));
    if (found == set.rates.end()) return std::nullopt;
    factor = found->second;
  } else if (display_code != "USD") {
    return std::nullopt;
  }
  const auto crypto = set.rates.find(std::string(crypto_code));
  if (crypto == set.rates.end()) return std::nullopt;
  // Dividing by the crypto rate gives dollars, and the factor turns them into the display
  // currency. With rates of 0.9 for EUR and 0.00001 for BTC, 0.5 BTC gives 0.9 * 0.5 / 0.00001 =
  // 45000 EUR.
  const double estimate = factor * *amount / crypto->second;
  // Also catches a crypto rate of zero, whose quotient is infinite or NaN.
  if (!std::isfinite(estimate) || estimate < 0 || estimate > 1e15) return std::nullopt;
  return estimate;
}

std::optional<std::string> display_estimate(const RatesReading& reading, std::string_view crypto_code,
                                            std::string_view amount_text, std::string_view display_code,
                                            std::string_view suffix) {
  const auto estimate = display_value(reading, crypto_code, amount_text, display_code);
  if (!estimate) return std::nullopt;
  std::string out = "\u2248 ";
  // Anything under half a cent would round to 0.00 and look free, so 0.004 is written as "<$0.01".
  // A true zero still reads 0.00.
  if (*estimate > 0 && *estimate < 0.005) {
    out += "<";
    out += currency_symbol(display_code);
    out += "0.01 ";
  } else {
    out += currency_symbol(display_code);
    out += two_decimals(*estimate);
    out += ' ';
  }
  out += display_code;
  out += suffix;
  return out;
}

std::string format_display_estimate(const RatesReading& reading, std::string_view crypto_code,
                                    std::string_view amount_text, std::string_view display_code,
                                    std::string_view suffix) {
  // The suffix belongs to the estimate only; the unavailable text is written without it.
  return display_estimate(reading, crypto_code, amount_text, display_code, suffix).value_or(unavailable(display_code));
}

std::string format_display_amount(const RatesReading& reading, std::string_view text, std::string_view display_code) {
  // In "Pay 0.5 BTC now" the token "BTC" begins at byte 8, the number is found before it, and the
  // estimate goes in at byte 11, between the code and the space that follows.
  const std::vector<Token> tokens = tokens_of(text);
  std::vector<Insertion> insertions;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto [offset, size] = strip(tokens[i].text, kCodePunctuation);
    std::string_view code = tokens[i].text.substr(offset, size);
    // A price per hash unit and day, "BTC/TH/day", is valued per the same.
    std::string_view per;
    if (!is_crypto_code(code)) {
      // "BTC/TH/day" splits into the code "BTC" and `per` "/TH/day", which becomes the suffix of
      // the estimate. Other words with a slash are passed over.
      const std::size_t slash = code.find('/');
      if (slash == std::string_view::npos || !is_crypto_code(code.substr(0, slash))) continue;
      per = code.substr(slash);
      code = code.substr(0, slash);
    }
    std::optional<TokenNumber> number;
    std::size_t at = 0;
    std::string_view number_text;
    // A number before the code wins over one after it. The place is the end of the stripped code,
    // so in "0.5 BTC," the estimate stands before the comma.
    if (i > 0 && (number = parse_display_price(tokens[i - 1].text))) {
      number_text = tokens[i - 1].text.substr(number->offset, number->size);
      at = tokens[i].begin + offset + size;
    } else if (!per.empty()) {
      // A unit price is recognised only with its number in front; the token after it is not tried.
      continue;
    } else if (i + 1 < tokens.size() && (number = parse_display_price(tokens[i + 1].text))) {
      number_text = tokens[i + 1].text.substr(number->offset, number->size);
      // For "BTC 0.5" the estimate follows the number, so amount and code stay together.
      at = tokens[i + 1].begin + number->offset + number->size;
    } else {
      continue;
    }
    insertions.push_back(
        {at, " (" + format_display_estimate(reading, code, number_text, display_code, per) + ")"});
  }
  // The copy below only moves forward through the text and needs the places in rising order.
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const Insertion& a, const Insertion& b) { return a.at < b.at; });
  std::string out;
  // 32 bytes per estimate is only a guess to save reallocations; longer estimates still fit
  // because the string grows.
  out.reserve(text.size() + 32 * insertions.size());
  std::size_t copied = 0;
  std::optional<std::size_t> last_at;
  for (const Insertion& insertion : insertions) {
    if (last_at == insertion.at) continue;  // the first insertion at a place wins
    last_at = insertion.at;
    out.append(text.substr(copied, insertion.at - copied));
    out += insertion.text;
    copied = insertion.at;
  }
  // Copies what follows the last estimate, or the whole text when no amount was found.
  out.append(text.substr(copied));
  return out;
}

std::optional<double> hash_unit_multiplier(std::string_view unit) {
  const auto index = hash_unit_index(unit);
  if (!index) return std::nullopt;
  double multiplier = 1;
  // Each unit is a thousand times the one before it, so index 4 gives 1e12.
  for (int i = 0; i < *index; ++i) multiplier *= 1000;
  return multiplier;
}

namespace {

// One day of the whole hash rate at the price, in the price's currency.
std::optional<std::string> daily_amount(const ListingPriceEntry& price, const std::optional<HashRateText>& hash_rate) {
  if (!hash_rate) return std::nullopt;
  const auto hash_value = parse_float(hash_rate->value);
  const auto hash_unit = hash_unit_multiplier(hash_rate->unit);
  const auto price_value = parse_float(price.price);
  const auto price_unit = hash_unit_multiplier(price.unit);
  if (!hash_value || !hash_unit || !price_value || !price_unit) return std::nullopt;
  // Both units are brought down to single hashes before they meet, so they may differ. For 100 TH
  // at 0.0001 per TH and day: 1e14 * 0.0001 / 1e12 = 0.01 a day.
  const double hashes = *hash_value * *hash_unit;
  const double daily = hashes * *price_value / *price_unit;
  // A price of zero is allowed and gives a daily amount of 0, but the hash rate must be above
  // zero. Written as !(hashes > 0) so that NaN is refused too.
  if (!std::isfinite(daily) || *price_value < 0 || !(hashes > 0)) return std::nullopt;
  return shortest(daily);
}

}  // namespace

std::string format_daily_price_estimate(const RatesReading& reading, const ListingPriceEntry& price,
                                        const std::optional<HashRateText>& hash_rate, std::string_view display_code) {
  // Two kinds of failure read differently: no daily amount gives the sentence about the rate unit,
  // while a daily amount without a usable exchange rate gives the shorter unavailable text.
  const auto daily = daily_amount(price, hash_rate);
  if (!daily) return std::string(display_code) + " estimate unavailable \u2014 rate unit not supplied";
  return format_display_estimate(reading, price.currency, *daily, display_code, "/day");
}

std::optional<std::string> daily_price_estimate(const RatesReading& reading, const ListingPriceEntry& price,
                                                const std::optional<HashRateText>& hash_rate,
                                                std::string_view display_code) {
  const auto daily = daily_amount(price, hash_rate);
  if (!daily) return std::nullopt;
  return display_estimate(reading, price.currency, *daily, display_code, "/day");
}

std::optional<double> daily_price_value(const RatesReading& reading, const ListingPriceEntry& price,
                                        const std::optional<HashRateText>& hash_rate, std::string_view display_code) {
  const auto daily = daily_amount(price, hash_rate);
  if (!daily) return std::nullopt;
  // Not rounded, unlike the written estimate, so amounts below a cent keep their size.
  return display_value(reading, price.currency, *daily, display_code);
}

std::string format_listing_price(const std::optional<ListingPrice>& price) {
  if (!price) return "not supplied";
  // The zero flag comes before the supplied display text, which in turn comes before amount and
  // currency joined together.
  if (price->zero) return "0 " + price->currency;
  if (!price->display.empty()) return price->display;
  return price->amount + " " + price->currency;
}

std::string describe_display_rates(const RatesReading& reading,
                                   const std::function<std::string(std::uint64_t)>& local_datetime) {
  if (!reading.rates) return "Display exchange rates unavailable; retrying automatically.";
  // The same freshness test as in `display_value`, so this line reports stale rates exactly when
  // they are too old for estimates. `local_datetime` is called only on this branch.
  if (display_rates_fresh(*reading.rates, reading.now)) {
    const std::string source = reading.rates->demonstration
                                   ? "Display estimates from the demonstration's fixed rates, not a real exchange"
                                   : "Coinbase display estimates";
    return source + " \u00b7 received " + local_datetime(reading.rates->received_at);
  }
  return "Display exchange rates are stale; waiting for an update.";
}

}  // namespace bw

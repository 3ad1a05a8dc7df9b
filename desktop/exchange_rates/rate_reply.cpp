/*
 * Turns a raw reply into a display rate set, or into nothing at the first check that fails. The
 * status comes first, then the age, which dates the rates, then the body, whose JSON must quote
 * USD and hold each listed code. The functions share no state, and a single bad rate refuses the
 * whole set.
 */
#include "desktop/exchange_rates/rate_reply.h"

#include <charconv>
#include <cmath>

#include "core/json/strict_json.h"
#include "desktop/texts/form_texts.h"

namespace bw {
namespace {

constexpr std::string_view kRateCodes[] = {"USD", "EUR", "GBP", "BTC", "LTC", "ETH", "DOGE", "BCH"};

std::optional<double> read_rate(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 96) return std::nullopt;
  // A plain decimal: optional sign, digits, fraction, exponent. from_chars
  // also reads "inf" and "nan", which a rate never is.
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  }
  std::string_view digits = text;
  // from_chars takes no leading plus sign, so "+1.5" is read here as "1.5".
  if (digits.front() == '+') digits.remove_prefix(1);
  double rate = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), rate,
                                            std::chars_format::general);
  // Parsing stops at the first character that does not fit, so the end is checked too: "1.2.3"
  // stops at the second point and is refused.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The lower bound also refuses zero and negative rates.
  if (!std::isfinite(rate) || rate < 1e-30 || rate > 1e30) return std::nullopt;
  return rate;
}

}  // namespace

std::optional<std::uint64_t> read_age_header(const std::optional<std::string>& value) {
  if (!value) return 0;
  // Repeated fields arrive joined with ", "; the first one counts.
  std::string_view first = *value;
  // "12, 40" gives "12".
  if (const std::size_t join = first.find(", "); join != std::string_view::npos) first = first.substr(0, join);
  for (const char c : first) {
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  return parse_decimal_identifier(first);
}

std::optional<std::map<std::string, double>> read_rate_body(std::string_view body) {
  if (body.size() > kMaxRateBodyBytes) return std::nullopt;
  const auto json = parse_bounded_json(body);
  if (!json || !json->is_object()) return std::nullopt;
  const auto data = json->find("data");
  if (data == json->end() || !data->is_object()) return std::nullopt;
  const auto currency = data->find("currency");
  if (currency == data->end() || !currency->is_string() || currency->get_ref<const std::string&>() != "USD") {
    return std::nullopt;
  }
  const auto rates = data->find("rates");
  if (rates == data->end() || !rates->is_object()) return std::nullopt;
  std::map<std::string, double> out;
  for (const std::string_view code : kRateCodes) {
    const auto member = rates->find(std::string(code));
    if (member == rates->end()) return std::nullopt;
    const auto rate = read_rate(*member);
    if (!rate) return std::nullopt;
    out.emplace(code, *rate);
  }
  // The other rates are per 1 USD, so USD must be exactly 1.
  if (out.at("USD") != 1.0) return std::nullopt;
  return out;
}

std::optional<DisplayRateSet> read_rate_reply(std::uint16_t status, const std::optional<std::string>& age,
                                              std::string_view body, std::uint64_t now) {
  if (status != 200) return std::nullopt;
  const auto seconds = read_age_header(age);
  // An age beyond `now` would wrap the subtraction below.
  if (!seconds || *seconds > now) return std::nullopt;
  auto rates = read_rate_body(body);
  if (!rates) return std::nullopt;
  // The set is dated back by its age: received at 1000 with age 30, it counts from 970 and is
  // fresh up to 1089.
  return DisplayRateSet{now - *seconds, std::move(*rates)};
}

}  // namespace bw

#include "core/economics/economic_amount.h"
#include "core/util/ascii.h"

#include <cstddef>
#include <optional>

namespace bw {
namespace {

constexpr std::size_t kMaxIntegerDigits = 18;
constexpr std::size_t kMaxFractionDigits = 12;

// Digits read as an unsigned 128-bit integer, an empty run zero; nothing
// on a non-digit or an overflow.
std::optional<EconomicUnits> digits_value(std::string_view digits) {
  if (digits.empty()) return EconomicUnits{0};
  return ascii_digits_as<EconomicUnits>(digits);
}

}  // namespace

bool is_canonical_economic_amount(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  if (integer.empty() || integer.size() > kMaxIntegerDigits) return false;
  if (integer.size() > 1 && integer.front() == '0') return false;
  if (!all_ascii_digits(integer)) return false;
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = text.substr(point + 1);
  if (fraction.empty() || fraction.size() > kMaxFractionDigits) return false;
  if (fraction.back() == '0') return false;
  return all_ascii_digits(fraction);  // a second '.' fails here
}

EconomicsReadResult<std::string> decode_canonical_economic_amount(const Json& value) {
  if (!value.is_string()) {
    return Err{EconomicsReadError{EconomicsReadFailure::WrongType,
                                  "invalid type: expected a canonical economic amount string"}};
  }
  const auto& text = value.get_ref<const std::string&>();
  if (!is_canonical_economic_amount(text)) {
    return Err{EconomicsReadError{EconomicsReadFailure::Custom, kAmountRequiredMessage}};
  }
  return text;
}

CoreResult<EconomicUnits> parse_economic_amount(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // Empty digit runs ("", ".5", "1.") have no value.
  if (integer.empty() || (point != std::string_view::npos && fraction.empty()) ||
      fraction.size() > kMaxFractionDigits) {
    return Err{core_error::Amount};
  }
  auto whole = digits_value(integer);
  auto part = digits_value(fraction);
  if (!whole || !part) return Err{core_error::Amount};
  EconomicUnits scale = 1;
  for (std::size_t i = fraction.size(); i < kMaxFractionDigits; ++i) scale *= 10;
  constexpr EconomicUnits kMax = ~static_cast<EconomicUnits>(0);
  if (*whole > kMax / kEconomicUnitsPerOne) return Err{core_error::Amount};
  const EconomicUnits integer_units = *whole * kEconomicUnitsPerOne;
  // part < 10^12, so part * scale < 10^12 and cannot overflow.
  const EconomicUnits fraction_units = *part * scale;
  if (integer_units > kMax - fraction_units) return Err{core_error::Amount};
  return integer_units + fraction_units;
}

bool economic_amount_is_positive(std::string_view text) {
  auto value = parse_economic_amount(text);
  return value.ok() && *value != 0;
}

bool economic_amount_is_below_one(std::string_view text) {
  auto value = parse_economic_amount(text);
  return value.ok() && *value < kEconomicUnitsPerOne;
}

}  // namespace bw

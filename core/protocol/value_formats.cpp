#include "core/protocol/value_formats.h"

#include <array>

#include "core/protocol/sensitive_text.h"
#include "core/util/ascii.h"
#include "core/util/base64.h"
#include "core/util/secret_bytes.h"

namespace bw {

namespace {

// The digit text as a number, an empty one zero; the caller has checked
// the digits and bounded their length, so it cannot overflow.
Fixed18 digits_value(std::string_view digits) {
  return digits.empty() ? Fixed18{0} : ascii_digits_as<Fixed18>(digits).value_or(0);
}

Fixed18 power_of_ten(std::size_t exponent) {
  Fixed18 value = 1;
  for (std::size_t i = 0; i < exponent; ++i) value *= 10;
  return value;
}

constexpr std::size_t kMaxDecimalDigits = 18;
constexpr std::size_t kMaxQuotedFractionDigits = 12;

struct DecimalParts {
  std::string_view integer;
  std::string_view fraction;
  bool has_point = false;
};

DecimalParts split_decimal(std::string_view text) {
  const auto point = text.find('.');
  if (point == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, point), text.substr(point + 1), true};
}

}  // namespace

bool is_token_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!(is_ascii_alnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

bool is_opaque_id(std::string_view text) { return text.size() >= 16 && is_token_identifier(text); }

bool is_wide_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (!(is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

bool is_wire_identifier(std::string_view text) {
  return is_wide_identifier(text) && text.find('/') == std::string_view::npos;
}

bool is_supported_currency(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kCodes = {"BTC", "LTC", "ETH", "BCH", "DOGE"};
  for (std::string_view code : kCodes) {
    if (text == code) return true;
  }
  return false;
}

bool are_authority_digests_valid(const std::optional<std::string>& economics_reference,
                                 const std::optional<std::string>& effective_settings_digest,
                                 const std::optional<std::string>& commercial_policy_digest,
                                 const std::optional<std::string>& fx_reference) {
  const std::array<const std::optional<std::string>*, 4> digests = {
      &economics_reference, &effective_settings_digest, &commercial_policy_digest, &fx_reference};
  std::size_t present = 0;
  for (const auto* digest : digests) {
    if (digest->has_value()) ++present;
  }
  if (present == 0) return true;
  if (present != digests.size()) return false;
  for (const auto* digest : digests) {
    if (!is_digest_text(**digest)) return false;
  }
  return true;
}

PricingResult<std::string> parse_numeric_id(std::string_view text) {
  if (text.empty() || text.size() > 18 || text.front() == '0' || !all_ascii_digits(text)) {
    return Err{PricingFailure::Mismatch};
  }
  return std::string(text);
}

bool is_decimal_id(std::string_view text) {
  return !text.empty() && text.size() <= 20 && text.front() != '0' && all_ascii_digits(text);
}

std::optional<std::uint64_t> parse_decimal_id(std::string_view text, std::uint64_t max) {
  if (!is_decimal_id(text)) return std::nullopt;
  return ascii_digits_value(text, max);
}

PricingResult<Fixed18> parse_fixed18_decimal(std::string_view text) {
  const std::size_t stop = text.find('.');
  const std::string_view integer = text.substr(0, stop);
  const bool has_stop = stop != std::string_view::npos;
  const std::string_view fraction = has_stop ? text.substr(stop + 1) : std::string_view{};

  if (integer.empty() || integer.size() > kMaxDecimalDigits) return Err{PricingFailure::Decimal};
  if (integer.size() > 1 && integer.front() == '0') return Err{PricingFailure::Decimal};
  if (!all_ascii_digits(integer)) return Err{PricingFailure::Decimal};
  // "7." has a full stop but no fraction.
  if (has_stop && fraction.empty()) return Err{PricingFailure::Decimal};
  if (fraction.size() > kMaxDecimalDigits) return Err{PricingFailure::Decimal};
  if (!fraction.empty() && (fraction.back() == '0' || !all_ascii_digits(fraction))) {
    return Err{PricingFailure::Decimal};
  }

  // Both parts have at most 18 digits, so the amount stays below 10^36 < 2^128.
  return digits_value(integer) * kFixed18One +
         digits_value(fraction) * power_of_ten(kMaxDecimalDigits - fraction.size());
}

PricingResult<std::string> parse_decimal_scaled_e12(std::string_view text) {
  BW_TRY(auto amount, parse_fixed18_decimal(text));

  const Fixed18 e6 = power_of_ten(kMaxDecimalDigits - kMaxQuotedFractionDigits);
  if (amount % e6 != 0) return Err{PricingFailure::Decimal};
  const Fixed18 quotient = amount / e6;  // units of 10^-12
  if (quotient >= power_of_ten(30)) return Err{PricingFailure::TooLarge};

  return price_units_text(quotient);
}

std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point earlier) {
  return elapsed_since(earlier, std::chrono::steady_clock::now());
}

std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point earlier,
                                                  std::chrono::steady_clock::time_point now) {
  if (now <= earlier) return std::chrono::steady_clock::duration::zero();
  return now - earlier;
}

bool is_strictly_increasing(std::vector<std::uint64_t> values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!(values[i - 1] < values[i])) return false;
  }
  return true;
}

bool is_safe_context_label(std::string_view text) {
  constexpr std::size_t kLimit = 80;
  if (text.empty() || text.size() > kLimit) return false;
  for (char c : text) {
    if (!(is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_')) return false;
  }
  return is_free_of_sensitive_text(text, kLimit);
}

ValueResult<std::string> parse_currency(std::string_view text) {
  if (!is_supported_currency(text)) return Err{ValueRefusal::Invalid};
  return std::string(text);
}

ValueResult<std::string> parse_hash_unit(std::string_view text) {
  constexpr std::array<std::string_view, 7> kUnits = {"hash", "kh", "mh", "gh", "th", "ph", "eh"};
  for (const auto unit : kUnits) {
    if (text == unit) return std::string(text);
  }
  return Err{ValueRefusal::Invalid};
}

ValueResult<std::string> parse_decimal_amount(std::string_view text) {
  const DecimalParts p = split_decimal(text);
  const bool ok = text.size() <= 64 && !p.integer.empty() && p.integer.size() <= 30 &&
                  !(p.integer.size() >= 2 && p.integer[0] == '0') && all_ascii_digits(p.integer) &&
                  p.fraction.size() <= 18 && !(p.has_point && p.fraction.empty()) &&
                  all_ascii_digits(p.fraction);
  // A second '.' lands in the fraction and fails its digit rule.
  if (!ok) return Err{ValueRefusal::Amount};
  return std::string(text);
}

bool is_upper_hash_unit(std::string_view text) {
  constexpr std::array<std::string_view, 7> kUnits = {"H", "KH", "MH", "GH", "TH", "PH", "EH"};
  for (const auto unit : kUnits) {
    if (text == unit) return true;
  }
  return false;
}

bool is_canonical_decimal(std::string_view text, bool positive) {
  // The fixed-point reader accepts exactly the canonical spelling.
  return parse_fixed18_decimal(text).ok() && !(positive && text == "0");
}

bool decimal_at_most(std::string_view a, std::string_view b) {
  const DecimalParts x = split_decimal(a);
  const DecimalParts y = split_decimal(b);
  if (x.integer.size() != y.integer.size()) return x.integer.size() < y.integer.size();
  if (x.integer != y.integer) return x.integer < y.integer;
  constexpr std::size_t kPositions = 18;
  for (std::size_t i = 0; i < kPositions; ++i) {
    const char dx = i < x.fraction.size() ? x.fraction[i] : '0';
    const char dy = i < y.fraction.size() ? y.fraction[i] : '0';
    if (dx != dy) return dx < dy;
  }
  return true;
}

bool is_strictly_ascending(std::span<const std::string_view> keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (!(keys[i - 1] < keys[i])) return false;
  }
  return true;
}

bool is_known_region_code(std::string_view text) {
  constexpr std::array<std::string_view, 6> kRegions = {"us-tx",   "us-nw",    "us-east",
                                                        "us-west", "us-south", "us-central"};
  for (const auto region : kRegions) {
    if (text == region) return true;
  }
  return false;
}

std::string encode_base64url_owned(std::vector<std::uint8_t> bytes) {
  std::string text = base64url_encode(bytes);
  secure_wipe(bytes.data(), bytes.size());
  return text;
}

}  // namespace bw

#include "core/protocol/pricing_policy.h"

#include <array>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/member_scans.h"
#include "core/protocol/value_formats.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

constexpr std::size_t kMaxIntegerDigits = 18;
constexpr std::size_t kMaxPolicyFractionDigits = 12;
constexpr std::size_t kMaxRevisionLength = 80;
constexpr std::uint64_t kMaxCooldownSeconds = 604'800;  // seven days

// Limits in units of 10^-18.
constexpr Fixed18 kHalf = kFixed18One / 2;
constexpr Fixed18 kHundred = kFixed18One * 100;

constexpr std::array<std::string_view, 3> kPolicyBooleans = {"delivery_ok", "booking_safe",
                                                             "uncertain_write"};

bool is_revision_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '_';
}

bool is_owner_revision(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxRevisionLength) return false;
  for (char c : text) {
    if (!is_revision_char(c)) return false;
  }
  return true;
}

bool is_null_or_policy_decimal(const Json& value) {
  return value.is_null() || is_canonical_policy_decimal(value);
}

bool is_cooldown(const Json& value) {
  auto seconds = as_u64(value);
  return seconds && *seconds <= kMaxCooldownSeconds;
}

// The fixed-point value of a member already known to be a canonical policy
// decimal; nothing if the decimal reader disagrees, which then refuses.
std::optional<Fixed18> value_of(const Json& policy, std::string_view name) {
  const std::string* text = text_member(policy, name);
  if (text == nullptr) return std::nullopt;
  auto parsed = parse_fixed18_decimal(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool is_valid_owner_policy(const Json& p) {
  if (!has_exact_members(p, {"revision", "protected_floor", "economic_floor", "opportunity_floor",
                             "visibility_floor", "permitted_min", "permitted_max",
                             "premium_fraction", "step_up", "step_down", "daily_lower",
                             "daily_upper", "hysteresis_fraction", "cooldown_seconds",
                             "last_price_change_at", "delivery_ok", "booking_safe",
                             "uncertain_write"})) {
    return false;
  }
  if (!is_owner_revision(p.at("revision"))) return false;
  if (!all_members_policy_decimal({"protected_floor", "economic_floor", "opportunity_floor",
                                   "visibility_floor", "permitted_min", "permitted_max",
                                   "premium_fraction", "step_up", "step_down",
                                   "hysteresis_fraction"},
                                  p)) {
    return false;
  }
  if (!is_null_or_policy_decimal(p.at("daily_lower"))) return false;
  if (!is_null_or_policy_decimal(p.at("daily_upper"))) return false;
  if (!is_cooldown(p.at("cooldown_seconds"))) return false;
  if (!as_u64(p.at("last_price_change_at"))) return false;
  if (!all_members_boolean(kPolicyBooleans, p)) return false;

  auto permitted_min = value_of(p, "permitted_min");
  auto permitted_max = value_of(p, "permitted_max");
  if (!permitted_min || !permitted_max || *permitted_max < *permitted_min) return false;
  auto premium = value_of(p, "premium_fraction");
  return premium && *premium <= kHalf;
}

bool is_valid_shared_policy(const Json& p) {
  if (!has_exact_members(p, {"revision", "bounds_basis", "minimum_usd_day", "maximum_usd_day",
                             "premium_fraction", "max_step_percent", "daily_movement_percent",
                             "hysteresis_fraction", "cooldown_seconds", "delivery_ok",
                             "booking_safe", "uncertain_write"})) {
    return false;
  }
  const std::string* revision = text_member(p, "revision");
  if (revision == nullptr ||
      (*revision != shared_policy_revision(PricingStrategy::Fast) &&
       *revision != shared_policy_revision(PricingStrategy::Balanced) &&
       *revision != shared_policy_revision(PricingStrategy::Premium))) {
    return false;
  }
  const std::string* basis = text_member(p, "bounds_basis");
  if (basis == nullptr || *basis != "usd_per_listing_day") return false;
  if (!all_members_policy_decimal({"minimum_usd_day", "maximum_usd_day", "premium_fraction",
                                   "max_step_percent", "hysteresis_fraction"},
                                  p)) {
    return false;
  }
  const Json& daily = p.at("daily_movement_percent");
  if (!is_null_or_policy_decimal(daily)) return false;
  if (!is_cooldown(p.at("cooldown_seconds"))) return false;
  if (!all_members_boolean(kPolicyBooleans, p)) return false;

  auto minimum = value_of(p, "minimum_usd_day");
  if (!minimum || *minimum == 0) return false;
  auto maximum = value_of(p, "maximum_usd_day");
  if (!maximum || *maximum < *minimum) return false;
  auto premium = value_of(p, "premium_fraction");
  if (!premium || *premium > kHalf) return false;
  auto step = value_of(p, "max_step_percent");
  if (!step || *step > kHundred) return false;
  if (!daily.is_null()) {
    auto daily_value = value_of(p, "daily_movement_percent");
    if (!daily_value || *daily_value > kHundred) return false;
  }
  return true;
}

}  // namespace

bool is_canonical_policy_decimal(const Json& value) {
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  std::size_t stop = text.find('.');
  std::string_view integer = text.substr(0, stop);
  if (integer.empty() || integer.size() > kMaxIntegerDigits || !all_ascii_digits(integer)) {
    return false;
  }
  if (integer.size() > 1 && integer.front() == '0') return false;
  if (stop == std::string_view::npos) return true;
  std::string_view fraction = text.substr(stop + 1);
  return !fraction.empty() && fraction.size() <= kMaxPolicyFractionDigits &&
         fraction.back() != '0' && all_ascii_digits(fraction);
}

bool is_valid_pricing_policy(const Json& policy) {
  // A document with the owner form's member count is judged only as an owner
  // form; any other count only as a shared form.
  if (policy.is_object() && policy.size() == 18) return is_valid_owner_policy(policy);
  return is_valid_shared_policy(policy);
}

std::optional<std::string> pricing_domain_digest(std::string_view kind, const Json& value) {
  std::string tag(kPricingProtocol);
  tag += '/';
  tag += kind;
  auto digest = domain_digest(tag, value);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

std::string_view shared_policy_revision(PricingStrategy strategy) {
  switch (strategy) {
    case PricingStrategy::Fast:
      return "shared-usd-day-fast-v1";
    case PricingStrategy::Premium:
      return "shared-usd-day-premium-v1";
    case PricingStrategy::Balanced:
      break;
  }
  return "shared-usd-day-balanced-v1";
}

Json shared_usd_day_policy(const SharedUsdDayPolicyInputs& inputs) {
  const char* premium_fraction = "0.1";
  if (inputs.strategy == PricingStrategy::Fast) premium_fraction = "0";
  if (inputs.strategy == PricingStrategy::Premium) premium_fraction = "0.2";
  Json policy = Json::object();
  policy["revision"] = std::string(shared_policy_revision(inputs.strategy));
  policy["bounds_basis"] = "usd_per_listing_day";
  policy["minimum_usd_day"] = inputs.minimum_usd_day;
  policy["maximum_usd_day"] = inputs.maximum_usd_day;
  policy["premium_fraction"] = premium_fraction;
  policy["max_step_percent"] = inputs.max_step_percent;
  policy["daily_movement_percent"] =
      inputs.daily_movement_percent ? Json(*inputs.daily_movement_percent) : Json(nullptr);
  policy["hysteresis_fraction"] = "0";
  policy["cooldown_seconds"] = inputs.cooldown_seconds;
  policy["delivery_ok"] = true;
  policy["booking_safe"] = true;
  policy["uncertain_write"] = false;
  return policy;
}

}  // namespace bw

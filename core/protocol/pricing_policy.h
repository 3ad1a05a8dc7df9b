#pragma once
// The policy documents that signed pricing challenges carry: the owner form
// (18 members) and the shared USD-per-listing-day form (12 members), the
// canonical policy decimal used for every amount inside them, and the pricing
// digest that names a policy (and other pricing records) by content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/protocol/service_identity.h"

namespace bw {


// A JSON string of 1 to 18 integer digits (no leading zero except 0 itself)
// and an optional fraction of 1 to 12 digits that does not end in 0.
bool is_canonical_policy_decimal(const Json& value);

// True when `policy` is a valid owner form or a valid shared USD/day form.
bool is_valid_pricing_policy(const Json& policy);

// Lowercase hex SHA-256 of the canonical JSON of
// {"domain": "brackenway-control-pricing-v2/<kind>", "value": value};
// nothing when `value` has no canonical JSON (callers treat that as matching
// nothing). Kinds in use: "policy", "shared-cohort-scope", "context",
// "provider-item".
std::optional<std::string> pricing_domain_digest(std::string_view kind, const Json& value);

// The owner's pricing strategy, by its stored byte.
enum class PricingStrategy : std::uint8_t { Fast = 0, Balanced = 1, Premium = 2 };

// What the pricing runtime knows when it writes a shared USD/day policy for
// one rig and currency. Decimal texts are taken as given; the document is
// checked by is_valid_pricing_policy, not here.
struct SharedUsdDayPolicyInputs {
  PricingStrategy strategy = PricingStrategy::Balanced;
  std::string minimum_usd_day;
  std::string maximum_usd_day;
  std::string max_step_percent;
  std::optional<std::string> daily_movement_percent;  // null when none is saved
  std::uint64_t cooldown_seconds = 0;                 // 0 when none is saved
};

// The revision text of a strategy ("shared-usd-day-fast-v1", ...).
std::string_view shared_policy_revision(PricingStrategy strategy);

// The 12-member shared policy document: the strategy's revision and premium
// fraction (0, 0.1, 0.2), hysteresis 0, delivery_ok and booking_safe true,
// uncertain_write false.
Json shared_usd_day_policy(const SharedUsdDayPolicyInputs& inputs);

}  // namespace bw

#pragma once
// A valid USD-per-listing-day policy and the helpers the policy tests share.

#include <optional>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/documents/automation_policy.h"

namespace bw::policy_test {

// The descriptor the pricing controller puts into every policy it builds.
inline StrategyDescriptor usd_day_descriptor() {
  using namespace std::string_literals;
  const std::string signed_text =
      "velmorant.brackenway.shared-signed-pricing/v1\0"s
      "shared-usd-day-controls-v1\0"s
      "server-qualified-usd-day-v1\0"s
      "owner-usd-per-listing-day-v1"s;
  return {"shared-usd-day-controls-v1", "server-qualified-usd-day-v1", "qualified-public-market-v1",
          "owner-usd-per-listing-day-v1", sha256_hex(signed_text)};
}

inline RigBounds usd_bound(std::string rig, PricingCurrency currency, std::string minimum,
                           std::string maximum) {
  return {std::move(rig), currency, std::move(minimum), std::move(maximum),
          BoundsUnit::UsdPerListingDay};
}

// The unsealed parts of a policy: digests are filled in by `seal`.
inline AutomationPolicy usd_day_parts() {
  AutomationPolicy p;
  p.predecessor = std::string(64, 'c');
  p.created_at = 1'766'000'000;
  p.descriptor = usd_day_descriptor();
  p.controls.strategy = AutomationStrategy::Balanced;
  p.controls.cooldown_seconds = 3600;
  p.controls.cadence_seconds = 900;
  p.controls.minimum_rental_hours = 3;
  p.controls.max_step_percent = "5";
  p.controls.daily_movement_percent = "12.5";
  p.scope_kind = AutomationScopeKind::Selected;
  p.members = {"7", "42"};
  p.bounds = {usd_bound("7", PricingCurrency::BTC, "4", "12.5"),
              usd_bound("7", PricingCurrency::DOGE, "4.000000000001", "5"),
              usd_bound("42", PricingCurrency::LTC, "0.5", "0.75")};
  return p;
}

// Both digests recomputed from the policy as it stands, whatever its rules.
inline AutomationPolicy seal(AutomationPolicy p) {
  p.scope_digest = automation_scope_digest(p.scope_kind, p.members).value();
  p.policy_digest = automation_policy_digest(p).value();
  return p;
}

inline AutomationPolicy built_usd_day_policy() {
  AutomationPolicy p = usd_day_parts();
  return build_automation_policy(p.predecessor, p.created_at, p.descriptor, p.controls,
                                 p.scope_kind, p.members, p.bounds)
      .value();
}

// Nothing for success, else the kind.
inline std::optional<ProfileErrorKind> kind_of(const ProfileStatus& status) {
  if (status.ok()) return std::nullopt;
  return status.error().kind;
}

}  // namespace bw::policy_test

#pragma once
// The owner's automation controls and per-rig USD-per-listing-day bounds as
// plain values: the window drafts them, the worker checks them and the
// profile stores them inside the automation policy.

#include <cstdint>
#include <optional>
#include <string>

#include "core/protocol/pricing_policy.h"  // PricingStrategy

namespace bw {

// The pricing currencies of the automation records. Their order is the
// enumeration's (BTC, LTC, ETH, DOGE, BCH), not the alphabetical one:
// wherever rig and currency pairs are sorted, this order holds.
enum class PricingCurrency : std::uint8_t { BTC, LTC, ETH, DOGE, BCH };

enum class BoundsUnit : std::uint8_t { UsdPerListingDay };

inline constexpr std::uint32_t kMinRentalHours = 3;

struct AutomationControls {
  PricingStrategy strategy = PricingStrategy::Premium;
  std::optional<std::uint64_t> cooldown_seconds;
  std::optional<std::uint32_t> cadence_seconds;  // never 0
  std::uint32_t minimum_rental_hours = kMinRentalHours;
  std::optional<std::uint32_t> maximum_rental_hours;
  std::optional<std::string> max_step_percent;        // per-change cap, canonical decimal
  std::optional<std::string> daily_movement_percent;  // rolling 24 h cap, only with the step cap

  friend bool operator==(const AutomationControls&, const AutomationControls&) = default;
};

struct RigBounds {
  std::string rig_id;
  PricingCurrency currency = PricingCurrency::BTC;
  std::optional<std::string> minimum;  // USD per listing day, canonical decimal above 0
  std::optional<std::string> maximum;
  std::optional<BoundsUnit> bounds_unit;

  friend bool operator==(const RigBounds&, const RigBounds&) = default;
};

}  // namespace bw

/*
 * Tests the nested records of an automation policy value by value; each check stops at the first
 * rule that fails and leaves its argument unchanged. The bound builder assembles a record, passes
 * it through the same check that a bound read back gets, and sets the unit after that. Scope
 * membership is a binary search over the id list, so it relies on the list being in ascending
 * numeric order.
 */
#include "profile/documents/automation_policy_checks.h"

#include <optional>
#include <utility>

#include "core/protocol/value_formats.h"
#include "core/util/hex.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

constexpr Fixed18 kHundredPercent = 100 * kFixed18One;

// A present percent must be a canonical decimal from 0 to 100.
bool is_percent(const std::optional<std::string>& text) {
  // An absent percent passes here; whether it may be absent is decided by
  // check_automation_controls.
  if (!text) return true;
  const auto value = parse_fixed18_decimal(*text);
  return value.ok() && *value <= kHundredPercent;
}

}  // namespace

ProfileStatus check_strategy_descriptor(const StrategyDescriptor& descriptor) {
  for (const std::string* revision :
       {&descriptor.strategy_revision, &descriptor.formula_revision, &descriptor.evidence_revision,
        &descriptor.financial_revision}) {
    if (!is_token_identifier(*revision)) return profile_corrupt();
  }
  if (!is_digest_text(descriptor.descriptor_digest)) return profile_corrupt();
  return Ok<ProfileError>();
}

ProfileStatus check_automation_controls(const AutomationControls& controls) {
  // A step cap may stand alone, but a daily cap without one is refused before either text is
  // parsed.
  if (controls.daily_movement_percent && !controls.max_step_percent) return profile_corrupt();
  if (!is_percent(controls.max_step_percent) || !is_percent(controls.daily_movement_percent)) {
    return profile_corrupt();
  }
  if (controls.minimum_rental_hours < kMinRentalHours) return profile_corrupt();
  // Equal limits pass: a minimum of 3 with a maximum of 3 is accepted.
  if (controls.maximum_rental_hours &&
      *controls.maximum_rental_hours < controls.minimum_rental_hours) {
    return profile_corrupt();
  }
  return Ok<ProfileError>();
}

ProfileStatus check_rig_bounds(const RigBounds& bounds) {
  BW_TRY_STATUS(parse_rig_number(bounds.rig_id));
  if (!bounds.minimum && !bounds.maximum) return profile_corrupt();
  std::optional<Fixed18> minimum;
  std::optional<Fixed18> maximum;
  if (bounds.minimum) {
    auto value = parse_fixed18_decimal(*bounds.minimum);
    if (!value || *value == 0) return profile_corrupt();
    minimum = *value;
  }
  if (bounds.maximum) {
    auto value = parse_fixed18_decimal(*bounds.maximum);
    if (!value || *value == 0) return profile_corrupt();
    maximum = *value;
  }
  // The parsed numbers are compared, because as text "10" would sort below "9".
  if (minimum && maximum && *maximum < *minimum) return profile_corrupt();
  return Ok<ProfileError>();
}

ProfileResult<RigBounds> new_scope_member_bound(std::string rig_id, PricingCurrency currency,
                                                std::optional<std::string> minimum,
                                                std::optional<std::string> maximum) {
  RigBounds bounds{std::move(rig_id), currency, std::move(minimum), std::move(maximum), std::nullopt};
  BW_TRY_STATUS(check_rig_bounds(bounds));
  bounds.bounds_unit = BoundsUnit::UsdPerListingDay;
  return bounds;
}

bool is_rig_outside_scope(std::span<const std::string> members, std::uint64_t rig) {
  std::size_t low = 0;
  std::size_t high = members.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const auto probe = parse_rig_number(members[middle]);
    // An id that does not parse ends the search, and the rig counts as outside.
    if (!probe) return true;
    if (*probe == rig) return false;
    if (*probe < rig) {
      // For members 5, 9, 12 and rig 12, the first probe is 9, low becomes 2, and the next probe
      // matches.
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return true;
}

}  // namespace bw

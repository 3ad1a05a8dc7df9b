/*
 * Maps a loaded policy record and one bound to the inputs of the signed pricing document, and
 * tests whether a policy is complete enough for automatic pricing. Both paths share one in-force
 * test and first require an intact USD/day policy. The clock readers take a reading of 0 as no
 * time at all. Nothing is kept between calls, so the functions need no order among themselves.
 */
#include "app/pricing/policy_controls.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/pricing_policy.h"
#include "core/protocol/value_formats.h"
#include "core/util/sha.h"
#include "profile/operations/settings_checks.h"

namespace bw {
namespace {

// Looks at the unit alone, so a bound can be in force while an amount is missing; callers test the
// amounts themselves.
bool in_force(const RigBounds& bound) { return bound.bounds_unit.has_value(); }

}  // namespace

PolicyControlsCheck check_policy_controls(const AutomationPolicy& policy, const RigBounds& bound) {
  if (!is_intact_usd_day_policy(policy) || !in_force(bound)) return {std::nullopt, kResaveBoundsSentence};
  if (!bound.minimum || !bound.maximum) return {std::nullopt, kSaveMinimumMaximumSentence};
  const AutomationControls& controls = policy.controls;
  if (!controls.max_step_percent) return {std::nullopt, kSaveStepCapSentence};

  SharedUsdDayPolicyInputs inputs;
  inputs.strategy = controls.strategy;
  inputs.minimum_usd_day = *bound.minimum;
  inputs.maximum_usd_day = *bound.maximum;
  inputs.max_step_percent = *controls.max_step_percent;
  inputs.daily_movement_percent = controls.daily_movement_percent;
  // A missing cooldown goes out as 0, while a missing daily movement stays absent.
  inputs.cooldown_seconds = controls.cooldown_seconds.value_or(0);
  return {shared_usd_day_policy(inputs), {}};
}

bool is_complete_bound(const RigBounds& bound) {
  return bound.minimum && bound.maximum && in_force(bound);
}

bool has_complete_policy_bounds(const AutomationPolicy& policy) {
  // Empty members must be refused here, because all_of over no members would answer true.
  if (!is_intact_usd_day_policy(policy) || policy.members.empty() || policy.bounds.empty()) {
    return false;
  }
  // The rigs with a complete bound, sorted: a policy of a thousand rigs is
  // checked in n log n rather than n squared.
  std::vector<std::string_view> complete;
  complete.reserve(policy.bounds.size());
  for (const RigBounds& bound : policy.bounds) {
    if (is_complete_bound(bound)) complete.emplace_back(bound.rig_id);
  }
  // binary_search needs this order. A rig bound in two currencies appears twice, which does not
  // disturb the lookup.
  std::sort(complete.begin(), complete.end());
  return std::all_of(policy.members.begin(), policy.members.end(), [&](const std::string& member) {
    return std::binary_search(complete.begin(), complete.end(), std::string_view(member));
  });
}

StorageResult<StrategyDescriptor> list_shared_pricing_descriptors() {
  std::string message(kSharedSignedPricingDomain);
  for (std::string_view part :
       {kSharedStrategyRevision, kSharedFormulaRevision, kUsdDayFinancialRevision}) {
    // The NUL before each part keeps the boundaries in the digest: without it, "ab" then "c" would
    // hash like "a" then "bc".
    message.push_back('\0');
    message.append(part);
  }
  auto descriptor = new_strategy_descriptor(
      std::string(kSharedStrategyRevision), std::string(kSharedFormulaRevision),
      std::string(kSharedEvidenceRevision), std::string(kUsdDayFinancialRevision),
      sha256_hex(message));
  if (!descriptor) return storage_error(StorageErrorKind::InvalidRequest);
  return std::move(*descriptor);
}

StorageResult<std::uint64_t> read_clock_not_before(const Clock& clock, std::uint64_t earliest) {
  const std::uint64_t now = clock.now_unix_seconds();
  if (now == 0 || now < earliest) return storage_error(StorageErrorKind::InvalidRequest);
  return now;
}

Result<std::uint64_t, std::string_view> read_pricing_clock(const Clock& clock) {
  const std::uint64_t now = clock.now_unix_seconds();
  if (now == 0) return Err{kClockUnavailableSentence};
  return now;
}

std::optional<std::uint8_t> pricing_currency_index(std::string_view currency) {
  const auto parsed = parse_pricing_currency(currency);
  if (!parsed) return std::nullopt;
  // The index is the enum's own value, so reordering the enum would change the numbers.
  return static_cast<std::uint8_t>(*parsed);
}

// Ids read as 9 and 10 order by value, where comparing the digits as text would put 10 first.
bool rig_id_numeric_less(std::string_view a, std::string_view b) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // A text without a value and the largest number compare equal on purpose.
  return parse_rig_id(a).value_or(kLargest) < parse_rig_id(b).value_or(kLargest);
}

}  // namespace bw

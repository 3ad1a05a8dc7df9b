/*
 * Builds the strategy descriptor and the automation controls out of loose values and hands each
 * finished record to its document check before returning it. Both functions fill a local record
 * first and check it last, so a caller gets a record that passed or the check's error, and no
 * half-built value. The one rule kept here rather than in a document check is the cadence limit,
 * because the stored field could no longer show that a larger number had been given.
 */
#include "profile/operations/settings_checks.h"

#include <limits>
#include <utility>

#include "profile/documents/automation_policy_checks.h"

namespace bw {

ProfileResult<StrategyDescriptor> new_strategy_descriptor(std::string strategy_revision,
                                                          std::string formula_revision,
                                                          std::string evidence_revision,
                                                          std::string financial_revision,
                                                          std::string descriptor_digest) {
  StrategyDescriptor descriptor{std::move(strategy_revision), std::move(formula_revision),
                                std::move(evidence_revision), std::move(financial_revision),
                                std::move(descriptor_digest)};
  // The check reads the assembled record, since the parameters were moved into it and no longer
  // hold their text.
  BW_TRY_STATUS(check_strategy_descriptor(descriptor));
  return descriptor;
}

ProfileResult<AutomationControls> new_automation_controls(AutomationStrategy strategy,
                                                          std::optional<std::uint64_t> cooldown_seconds,
                                                          std::uint64_t cadence_seconds,
                                                          std::uint32_t minimum_rental_hours,
                                                          std::optional<std::uint32_t> maximum_rental_hours,
                                                          std::optional<std::string> max_step_percent,
                                                          std::optional<std::string> daily_movement_percent) {
  // The stored controls hold a cadence in 32 bits; a larger one would be
  // cut short, so it is refused rather than narrowed.
  if (cadence_seconds > std::numeric_limits<std::uint32_t>::max()) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  AutomationControls controls;
  controls.strategy = strategy;
  controls.cooldown_seconds = cooldown_seconds;
  // Zero leaves the field at its default instead of storing 0. The cast loses nothing after the
  // range test: 4294967295 still fits, while 4294967296 would have become 0.
  if (cadence_seconds != 0) controls.cadence_seconds = static_cast<std::uint32_t>(cadence_seconds);
  controls.minimum_rental_hours = minimum_rental_hours;
  controls.maximum_rental_hours = maximum_rental_hours;
  controls.max_step_percent = std::move(max_step_percent);
  controls.daily_movement_percent = std::move(daily_movement_percent);
  BW_TRY_STATUS(check_automation_controls(controls));
  return controls;
}

}  // namespace bw

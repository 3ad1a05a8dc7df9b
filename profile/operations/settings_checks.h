#pragma once
// The checked constructors of the settings and automation records built from
// owner input or fixed program data. The rules themselves are the document
// checks that also judge records read back; these only build the values.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pricing/automation_controls.h"
#include "profile/documents/automation_policy.h"
#include "profile/profile_error.h"

namespace bw {

// Four revisions of 1 to 128 letters, digits, '-' and '_' and a lowercase
// hex digest; else Corrupt.
ProfileResult<StrategyDescriptor> new_strategy_descriptor(std::string strategy_revision,
                                                          std::string formula_revision,
                                                          std::string evidence_revision,
                                                          std::string financial_revision,
                                                          std::string descriptor_digest);

// `cadence_seconds` 0 means no cadence. Corrupt for a daily movement without
// a step cap, a percentage that is not a decimal from 0 to 100, a minimum
// below 3 hours, a maximum below the minimum, and a cadence the stored
// record cannot hold.
ProfileResult<AutomationControls> new_automation_controls(AutomationStrategy strategy,
                                                          std::optional<std::uint64_t> cooldown_seconds,
                                                          std::uint64_t cadence_seconds,
                                                          std::uint32_t minimum_rental_hours,
                                                          std::optional<std::uint32_t> maximum_rental_hours,
                                                          std::optional<std::string> max_step_percent,
                                                          std::optional<std::string> daily_movement_percent);

// with_public_connections (presentation_settings.h) is the third
// constructor: switched on, a count of 1 to 8 (else Binding); off clears it.

}  // namespace bw

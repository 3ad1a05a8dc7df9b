#pragma once
// The construction checks of the policy's nested records, applied alike to
// records built from owner input and to records read back. Every failure is
// Corrupt (a rig id's own failure passes through).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "profile/documents/automation_policy.h"
#include "profile/profile_error.h"

namespace bw {

// Four revisions of 1 to 128 of A-Z a-z 0-9 - _, and a 64-character
// lowercase hex descriptor digest.
ProfileStatus check_strategy_descriptor(const StrategyDescriptor& descriptor);

// The daily cap only with the step cap, each percent a canonical decimal of
// at most 100, at least 3 minimum rental hours and a maximum not below it.
ProfileStatus check_automation_controls(const AutomationControls& controls);

// A canonical rig id, at least one of minimum and maximum, each a canonical
// decimal above 0, and the maximum not below the minimum. It is also the
// check of a scope member's bound wherever one is built or read.
ProfileStatus check_rig_bounds(const RigBounds& bounds);

// A scope member's bound from its parts, marked complete (in USD per listing
// day) once check_rig_bounds accepts it.
ProfileResult<RigBounds> new_scope_member_bound(std::string rig_id, PricingCurrency currency,
                                                std::optional<std::string> minimum,
                                                std::optional<std::string> maximum);

// True when `rig` is not among `members` (canonical rig ids in strictly
// ascending order, searched by value) or the list is empty.
bool is_rig_outside_scope(std::span<const std::string> members, std::uint64_t rig);

}  // namespace bw

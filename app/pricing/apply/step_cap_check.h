#pragma once
// The client's own check of a signed price against the saved per-change
// cap, before anything of the write is signed, stored or sent: the service
// signs what it permits, but a price outside the owner's cap is never
// written on its word alone.

#include <string_view>

#include "profile/documents/automation_policy.h"

namespace bw {

inline constexpr std::string_view kHeldOverStepCap =
    "The signed price moves further from the listed price than the saved per-change cap allows. No provider "
    "request was sent.";

// Whether writing `candidate` over the listed price `listed` stays within
// the policy's per-change cap. A policy without a cap, or a price or cap
// that does not read as an exact amount, is outside it.
bool within_saved_step_cap(const AutomationPolicy& policy, std::string_view listed, std::string_view candidate);

}  // namespace bw

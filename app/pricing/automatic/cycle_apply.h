#pragma once
// The quote and Apply of a cycle that holds a priced recommendation: a
// shared-rate cohort prices its next member from the stored quote; a single
// rig goes through the Apply admission with the cycle as its automation
// link, so its permit is stored together with the cycle's result row. A
// recommendation that can no longer authorize the price closes the cycle
// as a signed hold; a failure leaves the cycle open for the next step.

#include <optional>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/apply_run.h"
#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/cohort/cohort_apply.h"
#include "app/pricing/cohort/cohort_member_apply.h"

namespace bw {

inline constexpr std::string_view kAutomaticReplyExpiredText =
    "The signed automatic recommendation expired before permit admission.";

struct CycleApplyParts {
  CohortApplyEnvironment cohort;  // its member road runs each member's permit chain
  // What the single rig's Apply admission reads; the cycle names itself as
  // the one open piece of work it expects and runs no fresh Review (an
  // automatic recommendation that no longer verifies is a hold). None: a
  // single-rig cycle stays open.
  std::optional<ApplyAdmissionEnvironment> single_rig_admission;
  const CohortMemberRoad* single_rig_road = nullptr;  // none: a single-rig cycle stays open
  PricingSession* session = nullptr;  // its client closes a held cycle; none: unsigned
};

PricingStepResult<std::string> quote_and_apply_cycle(ProfileHandle& handle, const CycleApplyParts& parts,
                                                     const CycleRequest& request);

}  // namespace bw

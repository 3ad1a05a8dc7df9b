#pragma once
// The quote and Apply of a cycle that holds a priced recommendation: a
// shared-rate cohort prices its next member from the stored quote; a single
// rig goes through the linked Apply admission, so its permit is stored
// together with the cycle's result row. A recommendation that can no
// longer authorize the price closes the cycle as a signed hold; a failure
// leaves the cycle open for the next step.

#include <functional>

#include "app/pricing/apply/linked_apply.h"
#include "app/pricing/automatic/automatic_cycle.h"
#include "app/pricing/cohort/cohort_apply.h"

namespace bw {

struct CycleApplyParts {
  CohortApplyEnvironment cohort;  // its apply_member runs each member's linked permit
  // The single rig's linked admission, permit and dispatch; without them a
  // single-rig cycle stays open.
  AdmitLinkedApply single_rig_admission;
  LinkedApplyParts* single_rig = nullptr;
  std::function<SignedServiceClient*()> session_client;
};

// The parts' referents must outlive the callable.
CycleQuoteAndApply make_cycle_quote_and_apply(CycleApplyParts parts);

}  // namespace bw

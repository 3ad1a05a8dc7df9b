/*
 * Turns a cohort member's permit into a linked Apply: the callable builds the automation link from
 * the member's cycle, rig and currency, runs permit and dispatch through the shared parts, and
 * hands back the terminal evidence or a step failure.
 */
#include "app/pricing/apply/cohort_member_apply.h"

#include <utility>

namespace bw {

ApplyCohortMember make_cohort_member_apply(LinkedApplyParts& parts) {
  return [&parts](const CohortMemberPermit& member) -> PricingStepResult<CohortMemberExecution> {
    // Checked before the cast below, so an index past BCH ends in the invalid-state sentence
    // before any permit is requested.
    if (member.currency_index > static_cast<std::uint8_t>(PricingCurrency::BCH)) {
      return Err{PricingStepFailure::sentence(std::string(kApplyInvalidState))};
    }
    const AutomationLink link{member.cycle_id, member.rig_id, static_cast<PricingCurrency>(member.currency_index),
                              static_cast<std::int64_t>(member.now)};
    auto done = run_linked_permit(parts, member.request, link, member.shared);
    if (!done) return Err{linked_apply_failure(parts.handle, done.error(), member.request.execution_id)};
    return CohortMemberExecution{std::move(done->execution_id), done->final_state, done->finished_at,
                                 std::move(done->evidence_sha256)};
  };
}

}  // namespace bw

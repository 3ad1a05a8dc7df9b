/*
 * Takes a cycle with a stored recommendation through its quote and Apply. quote_and_apply_cycle
 * first offers the cycle to the shared-rate cohort, whose sentence is final if there is one;
 * otherwise the single rig passes admission, gets its permit linked to the cycle, runs it on the
 * member road and has the result recorded. An admission that holds, or asks for a fresh Review,
 * ends in hold(), which closes the cycle.
 */
#include "app/pricing/automatic/cycle_apply.h"

#include <limits>
#include <utility>

#include "app/pricing/automatic/target_choice.h"
#include "app/pricing/cohort/cohort_quote.h"
#include "app/pricing/pricing_step_result.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

PricingStepResult<std::int64_t> read_apply_now(const Clock* clock) {
  const auto now = clock != nullptr ? clock->unix_seconds() : std::nullopt;
  // A missing clock, no reading, zero and a value beyond a signed 64-bit integer are all refused,
  // so the cast below cannot overflow.
  if (!now || *now == 0 || *now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return pricing_step_clock_refused();
  }
  return static_cast<std::int64_t>(*now);
}

// The recommendation cannot authorize the price: the cycle closes as a
// signed hold, never before it began.
PricingStepResult<std::string> hold(ProfileHandle& handle, const CycleApplyParts& parts, const CycleRequest& request,
                                    std::string_view text) {
  BW_TRY_AS(PricingStepFailure::of, auto cycle, load_automation_cycle_state(handle, request.cycle_id));
  BW_TRY(auto now, read_apply_now(parts.cohort.clock));
  if (now < cycle.start.started_at) return pricing_step_clock_refused();
  // Without a client, close_signed_hold refuses a cycle that has a stored request and reply, and
  // this hold then fails too.
  SignedServiceClient* client = parts.session != nullptr ? parts.session->session_client() : nullptr;
  BW_TRY_STATUS_AS(PricingStepFailure::of, close_signed_hold(handle, client, request.cycle_id, now, request.cadence));
  return std::string(kSharedHeldPrefix) + std::string(text);
}

PricingStepResult<std::string> apply_single_rig(ProfileHandle& handle, const CycleApplyParts& parts,
                                                const CycleRequest& request) {
  if (!parts.single_rig_admission || parts.single_rig_road == nullptr) return pricing_step_invalid();
  BW_TRY_AS(PricingStepFailure::of, auto generation, handle.current_generation());
  // Worked on as a copy, since the parts are const and the cycle's id belongs to this request
  // alone.
  ApplyAdmissionEnvironment environment = *parts.single_rig_admission;
  environment.automation_cycle_id = request.cycle_id;
  BW_TRY_AS(PricingStepFailure::of, auto admission,
            SingleRigAdmission(handle, std::move(environment)).admit(generation, request.request_id));
  if (admission.held) return hold(handle, parts, request, *admission.held);
  if (admission.fresh_review) return hold(handle, parts, request, kAutomaticReplyExpiredText);
  if (!admission.permit) return pricing_step_invalid();

  // A Stop raised meanwhile: no permit is asked for and nothing is sent.
  if (parts.cohort.pacing_stop != nullptr && parts.cohort.pacing_stop->load()) {
    // Returned as a sentence, not a failure, and the cycle is not closed here.
    return std::string(kStoppedBeforeNextWriteText);
  }
  PermitRequest permit = std::move(*admission.permit);
  auto rig = parse_canonical_rig_id(permit.binding.rig_id);
  const auto currency = parse_pricing_currency(permit.binding.currency);
  auto now = read_apply_now(parts.cohort.clock);
  if (!rig || !currency || !now) return pricing_step_invalid();
  // The link carries the cycle's id into the permit; rig and currency are parsed from the permit's
  // own binding, so the two cannot name different targets.
  permit.automation = AutomationLink{request.cycle_id, std::move(*rig), *currency, *now};
  BW_TRY(auto applied, parts.single_rig_road->run_linked_permit(permit));
  return finish_cycle_member(handle, request.cycle_id, applied, request.cadence);
}

}  // namespace

PricingStepResult<std::string> quote_and_apply_cycle(ProfileHandle& handle, const CycleApplyParts& parts,
                                                     const CycleRequest& request) {
  BW_TRY(auto shared, quote_shared_cohort(handle, parts.cohort, request.cycle_id, request.cadence));
  if (shared) return std::move(*shared);
  return apply_single_rig(handle, parts, request);
}

}  // namespace bw

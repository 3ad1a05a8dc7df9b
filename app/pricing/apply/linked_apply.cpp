/*
 * Runs an automatic cycle's price change from permit to terminal evidence. The single-rig entry
 * asks the caller's admission first and stops there when it is held; otherwise it joins the path
 * that cohort members use directly. That path obtains a permit carrying the cycle link, dispatches
 * it and reduces the finished execution to the evidence the cycle keeps. Dispatch failures become
 * step failures at the outer edge.
 */
#include "app/pricing/apply/linked_apply.h"

#include <utility>

#include "app/pricing/apply/apply_run.h"
#include "core/util/sha.h"
#include "profile/price_journal/price_envelope.h"

namespace bw {

DispatchResult<LinkedExecution> terminal_evidence(const OpenPriceExecution& execution) {
  if (!execution.is_terminal()) return Err{DispatchFailure::local_state()};
  // The last filled phase of a terminal execution is its terminal record.
  auto text = write_price_envelope(execution.latest);
  // A zero time counts as a missing record, so evidence never carries a finish time of 0.
  if (!text || execution.latest.recorded_at == 0) return Err{DispatchFailure::local_state()};
  return LinkedExecution{execution.execution_id(), static_cast<std::uint8_t>(execution.state),
                         static_cast<std::int64_t>(execution.latest.recorded_at), sha256_hex(*text)};
}

DispatchResult<LinkedExecution> run_linked_permit(LinkedApplyParts& parts, const PermitRequest& request,
                                                  const AutomationLink& link,
                                                  const std::optional<SharedPricingReference>& shared) {
  // Read here rather than taken from the caller, because the permit's first write compares against
  // this generation.
  auto state = parts.handle.read_profile_snapshot();
  if (!state) return Err{DispatchFailure::of(state.error())};
  // The link makes the permit's store also write the cycle's result row; both fields replace
  // whatever the request held.
  PermitRequest linked = request;
  linked.automation = link;
  linked.shared = shared;
  auto permitted = obtain_listing_permit(parts.handle, parts.session, state->snapshot.generation, linked);
  if (!permitted) return Err{permitted.error()};
  auto ids = new_stage_ids(parts.session.random);
  if (!ids) return Err{DispatchFailure::local_state()};
  auto done =
      dispatch_listing_update(parts.handle, parts.session, parts.access, parts.journal_binding, *permitted, *ids);
  if (!done) return Err{done.error()};
  return terminal_evidence(*done);
}

PricingStepFailure linked_apply_failure(ProfileHandle& handle, const DispatchFailure& failure,
                                        const std::string& execution_id) {
  auto sentence = describe_apply_failure(handle, failure, &execution_id);
  if (!sentence) return PricingStepFailure::of(sentence.error());
  return PricingStepFailure::sentence(std::move(sentence).value());
}

PricingStepResult<LinkedApply> apply_linked_single_rig(LinkedApplyParts& parts, const AdmitLinkedApply& admit,
                                                       const std::string& cycle_id, const std::string& review_id) {
  if (!admit) return Err{PricingStepFailure::sentence(std::string(kApplyInvalidState))};
  auto state = parts.handle.read_profile_snapshot();
  if (!state) return Err{PricingStepFailure::of(state.error())};
  auto admission = admit(state->snapshot.generation, review_id, cycle_id);
  if (!admission) return Err{PricingStepFailure::of(admission.error())};
  LinkedApply out;
  out.rig_id = admission->rig_id;
  out.price = admission->price;
  // A held admission is a success without an execution; rig and price are already filled in for
  // the caller.
  if (admission->held) {
    out.held = std::move(admission->held);
    return out;
  }
  // An admission that is not held must bring both permit and link, since both are dereferenced
  // below.
  if (!admission->permit || !admission->link) return Err{PricingStepFailure::sentence(std::string(kApplyInvalidState))};
  auto done = run_linked_permit(parts, *admission->permit, *admission->link, std::nullopt);
  if (!done) return Err{linked_apply_failure(parts.handle, done.error(), admission->permit->execution_id)};
  out.execution = std::move(done).value();
  return out;
}

}  // namespace bw

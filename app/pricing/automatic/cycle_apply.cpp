#include "app/pricing/automatic/cycle_apply.h"

#include <limits>
#include <utility>

#include "app/pricing/automatic/target_choice.h"
#include "app/pricing/cohort/cohort_quote.h"
#include "profile/operations/automation/automation_reads.h"

namespace bw {
namespace {

using Failure = PricingStepFailure;

Err<Failure> invalid() { return Err{Failure::of(StorageError{StorageErrorKind::InvalidRequest})}; }

// The recommendation cannot authorize the price: the cycle closes as a
// signed hold, never before it began.
PricingStepResult<std::string> hold(ProfileHandle& handle, const CycleApplyParts& parts, const CycleRequest& request,
                                    std::string_view text) {
  auto cycle = load_automation_cycle_state(handle, request.cycle_id);
  if (!cycle) return Err{Failure::of(cycle.error())};
  const auto now = parts.cohort.clock != nullptr ? parts.cohort.clock->unix_seconds() : std::nullopt;
  if (!now || *now == 0 || *now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      static_cast<std::int64_t>(*now) < cycle->start.started_at) {
    return invalid();
  }
  SignedServiceClient* client = parts.session_client ? parts.session_client() : nullptr;
  if (auto closed = close_signed_hold(handle, client, request.cycle_id, static_cast<std::int64_t>(*now),
                                      request.cadence);
      !closed) {
    return Err{Failure::of(closed.error())};
  }
  return std::string(kSharedHeldPrefix) + std::string(text);
}

PricingStepResult<std::string> apply_single_rig(ProfileHandle& handle, const CycleApplyParts& parts,
                                                const CycleRequest& request) {
  if (parts.single_rig == nullptr || !parts.single_rig_admission) return invalid();
  auto applied = apply_linked_single_rig(*parts.single_rig, parts.single_rig_admission, request.cycle_id,
                                         request.request_id);
  if (!applied) return Err{std::move(applied).error()};
  if (applied->held) return hold(handle, parts, request, *applied->held);
  if (!applied->execution) return invalid();
  const LinkedExecution& done = *applied->execution;
  return finish_cycle_member(handle, request.cycle_id,
                             CohortMemberExecution{done.execution_id, done.final_state, done.finished_at,
                                                   done.evidence_sha256},
                             request.cadence);
}

}  // namespace

CycleQuoteAndApply make_cycle_quote_and_apply(CycleApplyParts parts) {
  return [parts = std::move(parts)](ProfileHandle& handle,
                                    const CycleRequest& request) -> PricingStepResult<std::string> {
    auto shared = quote_shared_cohort(handle, parts.cohort, request.cycle_id, request.cadence);
    if (!shared) return Err{std::move(shared).error()};
    if (*shared) return std::move(**shared);
    return apply_single_rig(handle, parts, request);
  };
}

}  // namespace bw

// Retiring an expired settle or observed-after-unknown request with the
// recovery request that replaced it.
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/stage_names.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/pricing/phase_recorder.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/exchanges/pricing_completions.h"

namespace bw {

StorageResult<ProfileState> retire_expired_listing_request(ProfileHandle& handle, std::uint64_t expected_generation,
                                                         std::string_view execution_id, const Pending& recovery,
                                                         std::uint64_t recorded_at) {
  BW_TRY(auto execution, handle.find_open_price_execution(execution_id));
  const auto* outcome = payload_at<ListingV2WriteOutcomePayload>(execution, ExecutionPhase::WriteOutcome);
  if (!execution.is_listing() || !execution.listing || execution.state != ExecutionState::ReadbackRecorded ||
      outcome == nullptr) {
    return storage_binding();
  }
  // A recover request names no stage of its own: it is bound by its binding,
  // and the request it replaces by its stage.
  if (!binding_matches_execution(recovery, *execution.listing)) return storage_binding();
  auto recovery_bytes = encode_pending_pricing_record(recovery);
  if (!recovery_bytes) return storage_binding();

  BW_TRY(auto pending, list_pending_pricing_requests(handle));
  bool recovery_listed = false;
  const Pending* original = nullptr;
  std::size_t replaced = 0;
  for (const Pending& listed : pending) {
    auto bytes = encode_pending_pricing_record(listed);
    if (bytes && *bytes == *recovery_bytes) {
      recovery_listed = true;
    } else if (matches_recovery_of(recovery, listed)) {
      original = &listed;
      ++replaced;
    }
  }
  if (!recovery_listed || replaced != 1 || !check_stage_binding(*original, *execution.listing)) {
    return storage_binding();
  }
  // A settle follows a readback that showed the expected listing, whatever
  // MRR answered to the write, so a settle the service never recorded is
  // retired after any write outcome (else an applied write whose settle was
  // lost could never close); an observed-after-unknown request only after
  // an outcome that proves nothing.
  const std::string_view replaced_operation = pending_operation(*original);
  const bool retirable =
      replaced_operation == kOpSettle ||
      (replaced_operation == kOpObservedAfterUnknown && allows_observed_after_unknown(outcome->outcome));
  if (!retirable) return storage_binding();

  BW_TRY(auto key, read_phase_signing_key(handle));
  auto pair = retire_expired_listing_observation(*original, recovery, recorded_at,
                                                 key.identity.signing_key.key_pair(), key.verifier);
  if (!pair) return storage_binding();
  return handle.commit_profile_mutation(
      expected_generation,
      CompletePricingPair{PricingPair{std::move(pair->first.pending), std::move(pair->first.completed)},
                          PricingPair{std::move(pair->second.pending), std::move(pair->second.completed)}});
}

}  // namespace bw

/*
 * Carries a price phase from lookup to commit for the recorders that supply their own callbacks.
 * run_recorder finds the execution, lets the callbacks recognise, check and build the phase, then
 * commit_append signs the journal entry and commits it. found_after pairs a committed state with
 * its execution, and is also used by operations that write to the store by another route.
 * check_stored_exchange stands apart and only compares a request and reply with what is stored.
 */
#include "profile/operations/pricing/phase_recorder.h"

#include <utility>

#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// Used when the phase is already recorded: the state is read afresh, and the execution is the one
// the caller found.
StorageResult<PhaseResult> current_phase(ProfileHandle& handle, OpenPriceExecution execution) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  return PhaseResult{std::move(state), std::move(execution)};
}

StorageResult<PhaseResult> commit_append(ProfileHandle& handle, std::uint64_t expected_generation,
                                         PriceExecutionAppend append, const PhaseSigner& signer,
                                         std::string_view execution_id) {
  // The same expected generation is used for signing and for the commit, so the entry is written
  // at the position it was signed for.
  BW_TRY(auto entry, prepare_phase_journal_entry(handle, expected_generation, std::move(append), signer));
  BW_TRY(auto committed, handle.commit_profile_mutation(expected_generation, AppendPricePhase{std::move(entry)}));
  return found_after(handle, std::move(committed), execution_id);
}

}  // namespace

const JournalBytes* stored_server_claim(const OpenPriceExecution& execution) {
  // Both payload types sit under the same ServerClaim phase, so each is tried in turn. The
  // returned pointer refers into the execution and is valid only as long as that execution is.
  if (const auto* p = payload_at<ServerClaimPayload>(execution, ExecutionPhase::ServerClaim)) return &p->claim;
  if (const auto* p = payload_at<RecoveredServerClaimPayload>(execution, ExecutionPhase::ServerClaim)) {
    return &p->claim;
  }
  return nullptr;
}

StorageResult<PhaseResult> found_after(ProfileHandle& handle, ProfileState committed, std::string_view execution_id) {
  for (const OpenPriceExecution& execution : committed.executions()) {
    if (execution.execution_id() == execution_id) {
      // Copied before committed is moved, since the loop's reference may point into the state that
      // is about to be given away.
      OpenPriceExecution found = execution;
      return PhaseResult{std::move(committed), std::move(found)};
    }
  }
  BW_TRY(auto found, handle.find_open_price_execution(execution_id));
  return PhaseResult{std::move(committed), std::move(found)};
}

StorageResult<PhaseResult> run_recorder(ProfileHandle& handle, std::uint64_t expected_generation,
                                        std::string_view execution_id, const Recorder& recorder) {
  BW_TRY(auto found, handle.find_open_price_execution(execution_id));
  const OpenPriceExecution execution = std::move(found);
  if (recorder.recorded) {
    // This comes before the precondition, which would refuse an execution that has already moved
    // on. The expected generation is not compared on this path: a repeat that still passes 7 after
    // the first call moved the profile to 8 gets the stored phase back, not Conflict.
    if (auto equal = recorder.recorded(execution)) {
      if (!*equal) return storage_error(ProfileErrorKind::Conflict);
      return current_phase(handle, execution);
    }
  }
  if (recorder.precondition) {
    BW_TRY_STATUS(recorder.precondition(execution));
  }
  // The signing key is read only once the phase is known to be new and allowed, so repeats and
  // refusals never open it.
  BW_TRY(auto key, read_phase_signing_key(handle));
  const PhaseSigner signer = key.signer();
  BW_TRY_AS(storage_error, auto append, recorder.build(execution, signer));
  return commit_append(handle, expected_generation, std::move(append), signer, execution_id);
}

StorageStatus check_stored_exchange(ProfileHandle& handle, const Pending& pending, const VerifiedPricingReply& reply,
                                    bool compare_request) {
  BW_TRY(auto exchange, load_pricing_exchange(handle, pending_request_id(pending)));
  if (!exchange) return storage_binding();
  const PricingRow& row = *exchange;
  // Requests are compared in encoded form, and one that cannot be encoded counts as different.
  // Without compare_request, only the request id ties the given request to the stored one.
  if (compare_request) {
    auto given = encode_pending_pricing_record(pending);
    auto stored = encode_pending_pricing_record(row.pending);
    if (!given || !stored || *given != *stored) return storage_binding();
  }
  // An unfinished exchange is refused like one finished with another reply. The stored receipt
  // must equal the reply text exactly, so the same JSON with other spacing does not match.
  if (!row.completed || row.completed->receipt != reply.text) return storage_binding();
  return Ok<StorageError>();
}

}  // namespace bw

#include "profile/operations/pricing/phase_recorder.h"

#include <utility>

#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

StorageResult<PhaseResult> current_phase(ProfileHandle& handle, OpenPriceExecution execution) {
  auto state = handle.read_profile_snapshot();
  if (!state) return Err{state.error()};
  return PhaseResult{std::move(*state), std::move(execution)};
}

StorageResult<PhaseResult> commit_append(ProfileHandle& handle, std::uint64_t expected_generation,
                                         PriceExecutionAppend append, const PhaseSigner& signer,
                                         std::string_view execution_id) {
  auto entry = prepare_phase_journal_entry(handle, expected_generation, std::move(append), signer);
  if (!entry) return Err{entry.error()};
  auto committed = handle.commit_profile_mutation(expected_generation, AppendPricePhase{std::move(*entry)});
  if (!committed) return Err{committed.error()};
  return found_after(handle, std::move(*committed), execution_id);
}

}  // namespace

const JournalBytes* stored_server_claim(const OpenPriceExecution& execution) {
  if (const auto* p = payload_at<ServerClaimPayload>(execution, ExecutionPhase::ServerClaim)) return &p->claim;
  if (const auto* p = payload_at<RecoveredServerClaimPayload>(execution, ExecutionPhase::ServerClaim)) {
    return &p->claim;
  }
  return nullptr;
}

StorageResult<PhaseResult> found_after(ProfileHandle& handle, ProfileState committed, std::string_view execution_id) {
  for (const OpenPriceExecution& execution : committed.executions()) {
    if (execution.execution_id() == execution_id) {
      OpenPriceExecution found = execution;
      return PhaseResult{std::move(committed), std::move(found)};
    }
  }
  auto found = handle.find_open_price_execution(execution_id);
  if (!found) return Err{found.error()};
  return PhaseResult{std::move(committed), std::move(*found)};
}

StorageResult<PhaseResult> run_recorder(ProfileHandle& handle, std::uint64_t expected_generation,
                                        std::string_view execution_id, const Recorder& recorder) {
  auto found = handle.find_open_price_execution(execution_id);
  if (!found) return Err{found.error()};
  const OpenPriceExecution execution = std::move(*found);
  if (recorder.recorded) {
    if (auto equal = recorder.recorded(execution)) {
      if (!*equal) return refused(ProfileErrorKind::Conflict);
      return current_phase(handle, execution);
    }
  }
  if (recorder.precondition) {
    if (auto ok = recorder.precondition(execution); !ok) return Err{ok.error()};
  }
  auto key = read_phase_signing_key(handle);
  if (!key) return Err{key.error()};
  const PhaseSigner signer = key->signer();
  auto append = recorder.build(execution, signer);
  if (!append) return storage_error(append.error());
  return commit_append(handle, expected_generation, std::move(*append), signer, execution_id);
}

StorageStatus check_stored_exchange(ProfileHandle& handle, const Pending& pending, const VerifiedPricingReply& reply,
                                    bool compare_request) {
  auto exchange = load_pricing_exchange(handle, pending_request_id(pending));
  if (!exchange) return Err{exchange.error()};
  if (!*exchange) return refused(ProfileErrorKind::Binding);
  const PricingRow& row = **exchange;
  if (compare_request) {
    auto given = encode_pending_pricing_record(pending);
    auto stored = encode_pending_pricing_record(row.pending);
    if (!given || !stored || *given != *stored) return refused(ProfileErrorKind::Binding);
  }
  if (!row.completed || row.completed->receipt != reply.text) return refused(ProfileErrorKind::Binding);
  return Ok<StorageError>();
}

}  // namespace bw

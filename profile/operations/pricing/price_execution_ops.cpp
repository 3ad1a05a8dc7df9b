// The phases after the marketplace write: the read-back, the settlement and
// the terminal phases that close an execution.
#include "profile/operations/pricing/price_execution_ops.h"

#include "profile/operations/pricing/phase_recorder.h"
#include "profile/price_journal/builders/receipt_and_prewrite.h"
#include "profile/price_journal/builders/phase_builders.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {
namespace {

// The terminal receipts that close an attempt or an observation.
std::optional<bool> terminal_receipt_equals(const OpenPriceExecution& e, ExecutionState state,
                                            const VerifiedPricingReply& reply) {
  if (e.state != state) return std::nullopt;
  auto receipt = terminal_receipt(e);
  return receipt && *receipt == to_journal_bytes(reply.text);
}

}  // namespace

StorageResult<PhaseResult> record_execution_readback(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::string_view execution_id,
                                                   std::string_view reconciliation_id, std::uint64_t recorded_at) {
  Recorder r;
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_readback_phase(e, reconciliation_id, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_execution_settlement(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     std::string_view execution_id, const Pending& settle,
                                                     const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  BW_TRY_STATUS(check_stored_exchange(handle, settle, reply, true));
  const JournalBytes bytes = to_journal_bytes(reply.text);
  Recorder r;
  r.recorded = [&bytes](const OpenPriceExecution& e) -> std::optional<bool> {
    if (e.state != ExecutionState::SettlementRecorded && e.state != ExecutionState::TerminalSettled) {
      return std::nullopt;
    }
    const auto* settlement = payload_at<SettlementPayload>(e, ExecutionPhase::Settlement);
    return settlement != nullptr && settlement->settlement == bytes;
  };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_settlement_phase(e, settle, reply, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_execution_terminal(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::string_view execution_id, std::uint64_t recorded_at) {
  Recorder r;
  r.recorded = [](const OpenPriceExecution& e) -> std::optional<bool> {
    if (e.state != ExecutionState::TerminalSettled) return std::nullopt;
    return true;
  };
  r.precondition = [](const OpenPriceExecution& e) -> StorageStatus {
    if (!e.is_listing() || !e.listing || e.state != ExecutionState::SettlementRecorded ||
        payload_at<SettlementPayload>(e, ExecutionPhase::Settlement) == nullptr) {
      return storage_binding();
    }
    return Ok<StorageError>();
  };
  r.build = [recorded_at](const OpenPriceExecution& e,
                          const PhaseSigner& signer) -> ProfileResult<PriceExecutionAppend> {
    // The precondition has already required the settlement; checked again
    // here so the builder never depends on the order of the two.
    const auto* settlement = payload_at<SettlementPayload>(e, ExecutionPhase::Settlement);
    if (settlement == nullptr) return profile_error(ProfileErrorKind::Binding);
    return sign_price_state_envelope(e, ExecutionPhase::Terminal, recorded_at,
                                     TerminalPayload{TerminalOutcome::Settled, settlement->settlement}, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_post_claim_not_sent(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    std::string_view execution_id, const Pending& not_sent,
                                                    const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  BW_TRY_STATUS(check_stored_exchange(handle, not_sent, reply, true));
  Recorder r;
  r.recorded = [&reply](const OpenPriceExecution& e) {
    return terminal_receipt_equals(e, ExecutionState::TerminalNotSent, reply);
  };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_not_sent_terminal(e, not_sent, reply, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

namespace {

StorageResult<PhaseResult> record_reconciled_end(ProfileHandle& handle, std::uint64_t expected_generation,
                                                 std::string_view execution_id, const Pending& pending,
                                                 const VerifiedPricingReply& reply, std::uint64_t recorded_at,
                                                 ExecutionState end, bool observed) {
  Recorder r;
  r.recorded = [&reply, end](const OpenPriceExecution& e) { return terminal_receipt_equals(e, end, reply); };
  r.precondition = [&](const OpenPriceExecution&) { return check_stored_exchange(handle, pending, reply, false); };
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return observed ? build_observed_after_unknown(e, pending, reply, recorded_at, signer)
                    : build_attempted_not_applied(e, pending, reply, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

}  // namespace

StorageResult<PhaseResult> record_attempt_not_applied(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    std::string_view execution_id, const Pending& attempt,
                                                    const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  return record_reconciled_end(handle, expected_generation, execution_id, attempt, reply, recorded_at,
                               ExecutionState::TerminalAttemptedNotApplied, false);
}

StorageResult<PhaseResult> record_observed_after_unknown(ProfileHandle& handle, std::uint64_t expected_generation,
                                                       std::string_view execution_id, const Pending& observed,
                                                       const VerifiedPricingReply& reply, std::uint64_t recorded_at) {
  return record_reconciled_end(handle, expected_generation, execution_id, observed, reply, recorded_at,
                               ExecutionState::TerminalObservedAfterUnknown, true);
}

}  // namespace bw

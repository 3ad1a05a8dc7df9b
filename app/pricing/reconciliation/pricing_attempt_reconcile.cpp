#include "app/pricing/reconciliation/pricing_attempt_reconcile.h"

#include <utility>

#include "app/pricing/not_sent_closing.h"
#include "profile/operations/pricing/price_execution_ops.h"

namespace bw {
namespace {

DispatchResult<OpenPriceExecution> close_not_sent(ProfileHandle& handle, RecoverySession& session,
                                                  std::string_view execution_id, NotSentReason reason) {
  auto closed = close_execution_not_sent(handle, session, execution_id, reason);
  if (!closed) return Err{DispatchFailure::of(closed.error())};
  return std::move(closed).value();
}

// At the readback phase a closing request may already be retained: its
// reply is recovered and recorded; without one the listing is read again.
DispatchResult<OpenPriceExecution> finish_after_readback(ProfileHandle& handle, RecoverySession& session,
                                                         const MarketplaceAccess& access,
                                                         const OpenPriceExecution& execution, const StageIds& ids) {
  auto retained = find_stage_request(handle, execution);
  if (!retained) return Err{retained.error()};
  if (!*retained) return settle_from_readback(handle, session, access, execution.execution_id(), ids);
  auto reply = recover_retained_reply(handle, session, **retained);
  if (!reply) return Err{DispatchFailure::of(reply.error())};
  return finish_stage(handle, session.clock, execution.execution_id(), **retained, *reply);
}

}  // namespace

DispatchResult<OpenPriceExecution> reconcile_pricing_attempt(ProfileHandle& handle, RecoverySession& session,
                                                             const MarketplaceAccess& access,
                                                             std::string_view execution_id, const StageIds& ids) {
  if (!admitted_nonce_store(access)) return Err{DispatchFailure::local_state()};
  auto found = handle.find_open_price_execution(execution_id);
  if (!found) return Err{DispatchFailure::of(found.error())};
  const OpenPriceExecution& execution = *found;
  if (execution.is_terminal()) return std::move(found).value();
  if (!execution.is_listing() || execution.listing == nullptr) return Err{DispatchFailure::local_state()};

  switch (execution.state) {
    case ExecutionState::PreparedOnly: {
      auto now = now_unix_seconds(session.clock);
      if (!now) return Err{now.error()};
      const NotSentReason reason = *now < execution.listing->authority_until ? NotSentReason::CancelledBeforeClaim
                                                                              : NotSentReason::ExpiredAuthority;
      return close_not_sent(handle, session, execution_id, reason);
    }
    case ExecutionState::ClaimStarted:
    case ExecutionState::ServerClaimRecorded:
      return close_not_sent(handle, session, execution_id,
                            NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost);
    case ExecutionState::ProviderClaimRecorded:
    case ExecutionState::WriteOutcomeRecorded:
    case ExecutionState::WriteOutcomeUnknown:
      return settle_from_readback(handle, session, access, execution_id, ids);
    case ExecutionState::ReadbackRecorded:
      return finish_after_readback(handle, session, access, execution, ids);
    case ExecutionState::SettlementRecorded: {
      auto state = handle.read_profile_snapshot();
      if (!state) return Err{DispatchFailure::of(state.error())};
      auto now = now_unix_seconds(session.clock);
      if (!now) return Err{now.error()};
      auto terminal = record_execution_terminal(handle, state->snapshot.generation, execution_id, *now);
      if (!terminal) return Err{DispatchFailure::of(terminal.error())};
      return std::move(terminal->execution);
    }
    default:
      return Err{DispatchFailure::local_state()};
  }
}

}  // namespace bw

/*
 * Drives one interrupted listing execution to a terminal state, choosing the way by the last phase
 * its journal holds. Phases before the provider claim are closed as not sent; later ones go
 * through a readback of the listing, or through the reply to a closing request already retained.
 * Once settlement is recorded, only the terminal record is left to write. The journal carries the
 * progress between calls, so a failed call can be repeated with the same execution id.
 */
#include "app/pricing/reconciliation/pricing_attempt_reconcile.h"

#include <utility>

#include "app/pricing/not_sent_closing.h"
#include "core/listing_update/stage_names.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/side_records/pricing_completion.h"

namespace bw {
namespace {

ListingSendResult<OpenPriceExecution> close_not_sent(ProfileHandle& handle, RecoverySession& session,
                                                     std::string_view execution_id, NotSentReason reason) {
  BW_TRY_AS(ListingSendFailure::of, auto closed, close_execution_not_sent(handle, session, execution_id, reason));
  return closed;
}

// The service's answer that it never recorded a settle or an
// observed-after-unknown request, given to that request's recovery.
bool is_unrecorded_observation(const RecoveryFailure& failure, const Pending& request) {
  // Just these two operations report an observation, so the denial has this meaning for them
  // alone. Any other failure, such as a transport error of another kind, leaves open whether the
  // service holds the request, and the request must then be kept.
  const std::string_view operation = pending_operation(request);
  if (operation != kOpSettle && operation != kOpObservedAfterUnknown) return false;
  return failure.kind == RecoveryFailureKind::Exchange && failure.exchange &&
         failure.exchange->kind == SignedExchangeErrorKind::Transport &&
         failure.exchange->transport.kind == TransportErrorKind::Denied &&
         failure.exchange->transport.reason == DenialReason::ObservationNotRecorded;
}

// Retires a closing request together with the recovery request that asked for its reply. Every
// check comes before the one write at the end, so a refusal leaves both requests as they were.
ListingSendResult<Unit> retire_unrecorded_request(ProfileHandle& handle, RecoverySession& session,
                                                  const OpenPriceExecution& execution, const Pending& request) {
  const std::string_view recovery_operation = recovery_operation_for(pending_operation(request));
  BW_TRY_AS(ListingSendFailure::of, auto pending, list_pending_pricing_requests(handle));
  const Pending* recovery = nullptr;
  for (const Pending& p : pending) {
    if (pending_operation(p) != recovery_operation) continue;
    // Exactly one pending recovery of this operation may exist. With two, it could not be told
    // which belongs to `request`, so neither is touched.
    if (recovery != nullptr) return Err{ListingSendFailure::local_state()};
    recovery = &p;
  }
  if (recovery == nullptr) return Err{ListingSendFailure::local_state()};
  BW_TRY(auto now, listing_unix_seconds(session.clock));
  // Only an observation old enough counts as expired; until then the
  // attempt waits, so the request is never retired early.
  const auto payload = request.request.find("payload");
  // A missing payload is carried on as the end iterator rather than searched, and the test below
  // checks for it before it looks at `payload->end()`. An observed_at that is not an unsigned
  // number is refused, not converted.
  const auto observed = payload == request.request.end() ? payload : payload->find("observed_at");
  if (payload == request.request.end() || observed == payload->end() || !observed->is_number_unsigned()) {
    return Err{ListingSendFailure::local_state()};
  }
  const std::uint64_t observed_at = observed->get<std::uint64_t>();
  // The first test also guards the unsigned subtraction, which would wrap for an observation later
  // than the clock. The failure carries the age still missing: observed at 1000 and now 1100 gives
  // kMinRetirementAge - 100, while an observation at or after now gives the full age.
  if (observed_at >= now || now - observed_at < kMinRetirementAge) {
    return Err{ListingSendFailure::local_state(observed_at >= now ? kMinRetirementAge
                                                                 : kMinRetirementAge - (now - observed_at))};
  }
  BW_TRY_AS(ListingSendFailure::of, auto generation, handle.current_generation());
  BW_TRY_STATUS_AS(ListingSendFailure::of,
                   retire_expired_listing_request(handle, generation, execution.execution_id(), *recovery, now));
  return Unit{};
}

// At the readback phase a closing request may already be retained: its
// reply is recovered and recorded; without one the listing is read again.
ListingSendResult<OpenPriceExecution> finish_after_readback(ProfileHandle& handle, RecoverySession& session,
                                                            const MarketplaceAccess& access,
                                                            const OpenPriceExecution& execution, const StageIds& ids) {
  BW_TRY(auto retained, find_stage_request(handle, execution));
  if (!retained) return settle_from_readback(handle, session, access, execution.execution_id(), ids);
  auto reply = recover_retained_reply(handle, session, *retained);
  if (reply) return finish_stage(handle, session.clock, execution.execution_id(), *retained, *reply);
  // Only the service's word that it has no record allows a new readback. On any other failure the
  // retained request stays, and a later call tries its recovery again.
  if (!is_unrecorded_observation(reply.error(), *retained)) return Err{ListingSendFailure::of(reply.error())};
  // The service never recorded the closing request: it is retired with its
  // recovery as an expired observation, and a fresh readback decides.
  BW_TRY_STATUS(retire_unrecorded_request(handle, session, execution, *retained));
  // This must follow the retirement: if that fails, the function has already returned and no
  // second closing is begun beside the retained one.
  return settle_from_readback(handle, session, access, execution.execution_id(), ids);
}

}  // namespace

ListingSendResult<OpenPriceExecution> reconcile_pricing_attempt(ProfileHandle& handle, RecoverySession& session,
                                                                const MarketplaceAccess& access,
                                                                std::string_view execution_id, const StageIds& ids) {
  // Checked before the profile is read, so without an admitted nonce store no phase is acted on,
  // not even one that needs no readback.
  if (!admitted_nonce_store(access)) return Err{ListingSendFailure::local_state()};
  BW_TRY_AS(ListingSendFailure::of, auto found, handle.find_open_price_execution(execution_id));
  const OpenPriceExecution& execution = found;
  // An execution that is already terminal comes back unchanged, which makes a repeated call
  // harmless.
  if (execution.is_terminal()) return found;
  if (!execution.is_listing() || execution.listing == nullptr) return Err{ListingSendFailure::local_state()};

  switch (execution.state) {
    case ExecutionState::PreparedOnly: {
      BW_TRY(auto now, listing_unix_seconds(session.clock));
      // The authority ends at authority_until itself: with 500, a clock at 499 gives
      // CancelledBeforeClaim and one at 500 gives ExpiredAuthority.
      const NotSentReason reason = now < execution.listing->authority_until ? NotSentReason::CancelledBeforeClaim
                                                                              : NotSentReason::ExpiredAuthority;
      return close_not_sent(handle, session, execution_id, reason);
    }
    case ExecutionState::ClaimStarted:
    case ExecutionState::ServerClaimRecorded:
      return close_not_sent(handle, session, execution_id,
                            NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost);
    // From the provider claim on the change may have reached the marketplace, so even a recorded
    // write outcome is checked against the listing as read back.
    case ExecutionState::ProviderClaimRecorded:
    case ExecutionState::WriteOutcomeRecorded:
    case ExecutionState::WriteOutcomeUnknown:
      return settle_from_readback(handle, session, access, execution_id, ids);
    case ExecutionState::ReadbackRecorded:
      return finish_after_readback(handle, session, access, execution, ids);
    // The settlement is already journaled, so this step needs neither the marketplace nor the
    // service, only the current generation and a readable clock.
    case ExecutionState::SettlementRecorded: {
      BW_TRY_AS(ListingSendFailure::of, auto generation, handle.current_generation());
      BW_TRY(auto now, listing_unix_seconds(session.clock));
      BW_TRY_AS(ListingSendFailure::of, auto terminal,
                record_execution_terminal(handle, generation, execution_id, now));
      return std::move(terminal.execution);
    }
    // An armed execution ends here: it is neither closed as not sent nor read back, and its
    // journal is left as it is.
    default:
      return Err{ListingSendFailure::local_state()};
  }
}

}  // namespace bw

/*
 * Closes a listing execution as not sent by obtaining the service's reply to a not-sent request
 * and recording both with the execution. The execution's state decides the request: a before-claim
 * one while no server claim is known, an after-claim one once the claim is restored. A fitting
 * stored request is used again, and a new one is retained as pending before it is sent. The
 * closing paths meet in send_not_sent_request, which checks the request against the state and its
 * stored row, gets or verifies the reply and writes the terminal state. A run that stopped midway
 * can therefore be repeated and continues from what is stored.
 */
#include "app/pricing/not_sent_closing.h"

#include <functional>
#include <string>
#include <vector>

#include "app/pricing/profile_reads.h"
#include "core/dispatch/pending_decode.h"
#include "core/dispatch/reply_dispatch.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/stage_requests.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// The common refusal when the stored state does not fit the step; an unreadable clock and a
// request the builder refuses end the same way.
RecoveryFailure changed_local_state() { return RecoveryFailure::local_state(RecoveryReason::Changed); }

RecoveryResult<std::uint64_t> now_seconds(const RecoverySession& session) {
  auto now = session.clock.unix_seconds();
  if (!now) return Err{changed_local_state()};
  return *now;
}

RecoveryResult<Pending> decode_stored_request(const RecoverySession& session,
                                              const JournalBytes& bytes) {
  auto decoded = decode_pending_record(journal_bytes_view(bytes), session.signer.public_key());
  if (!decoded) return Err{changed_local_state()};
  return std::move(decoded).value();
}

// Looks among both pending and past requests, because a run may have stopped after the reply was
// stored but before the execution was closed. `fits` ties a request to one execution, and none
// found is an empty result, not a failure.
RecoveryResult<std::optional<Pending>> find_not_sent(ProfileHandle& handle,
                                                     const std::function<bool(const Pending&)>& fits) {
  BW_TRY_AS(RecoveryFailure::of, auto pending, list_pending_pricing_requests(handle));
  BW_TRY_AS(RecoveryFailure::of, auto history, list_pricing_history(handle));
  std::vector<Pending> found;
  for (const Pending& p : pending) {
    if (pending_operation(p) == kOpNotSent && fits(p)) found.push_back(p);
  }
  for (const PricingRow& r : history) {
    if (pending_operation(r.pending) == kOpNotSent && fits(r.pending)) found.push_back(r.pending);
  }
  // Two fitting requests leave no way to tell which one closes the execution, so neither is
  // chosen.
  if (found.size() > 1) return Err{changed_local_state()};
  if (found.empty()) return std::optional<Pending>{};
  return std::optional<Pending>{std::move(found.front())};
}

// Stores a new request as pending before anything sends it.
RecoveryResult<Unit> retain_pricing_request(ProfileHandle& handle, const Pending& request) {
  BW_TRY(auto generation, current_generation_as<RecoveryFailure>(handle));
  BW_TRY_STATUS_AS(RecoveryFailure::of, record_pricing_request(handle, generation, request));
  return Unit{};
}

// The permit of the execution and its verified reply, recovered when lost.
RecoveryResult<std::pair<Pending, VerifiedPricingReply>> permit_of(
    ProfileHandle& handle, RecoverySession& session, const PreparedListingExecutionV2& authority) {
  return recover_exchange_by_request_id(handle, session, authority.permit_request_id);
}

// The service's definite answer to a claim recovery that it holds no claim
// for the execution.
bool holds_no_claim(const RecoveryFailure& failure) {
  // All four conditions must hold. Any other failure, including a denial for a different reason,
  // leaves open whether a claim exists.
  return failure.kind == RecoveryFailureKind::Exchange && failure.exchange &&
         failure.exchange->kind == SignedExchangeErrorKind::Transport &&
         failure.exchange->transport.kind == TransportErrorKind::Denied &&
         failure.exchange->transport.reason == DenialReason::StateConflict;
}

// A dispatch claim that was journaled but whose reply was never had and
// cannot be recovered. The listing write is only ever sent after the
// server claim is journaled, so none was sent. When the service says it
// holds no claim, or the permit has expired so that no claim can be granted
// any more, the execution closes with a before-claim not-sent request
// ("cancelled_before_claim", or "expired_authority" once expired); the
// service answers it the same whether the claim reached it or not. Any
// other recovery failure is passed on and the recovery is retried.
RecoveryResult<OpenPriceExecution> close_unanswered_claim(ProfileHandle& handle, RecoverySession& session,
                                                          const OpenPriceExecution& execution,
                                                          const RecoveryFailure& recovery_failure) {
  const PreparedListingExecutionV2& authority = *execution.listing;
  BW_TRY(auto now, now_seconds(session));
  // The limit itself counts as expired. With authority_until at 1000, a call at 999 still needs
  // the service's no-claim answer, while one at 1000 closes without it. Expiry also decides the
  // reason when both apply.
  const bool expired = now >= authority.authority_until;
  if (!expired && !holds_no_claim(recovery_failure)) return Err{recovery_failure};
  BW_TRY(auto permit, permit_of(handle, session, authority));
  auto built = build_listing_not_sent_request(
      StageSigning{session.signer, session.random, now}, permit.first.binding, permit.second,
      expired ? NotSentReason::ExpiredAuthority : NotSentReason::CancelledBeforeClaim);
  if (!built) return Err{changed_local_state()};
  // Once this is stored, a later run finds it through find_not_sent_before_claim and sends it
  // again instead of building another with new random data and time.
  BW_TRY_STATUS(retain_pricing_request(handle, *built));
  fault_point(not_sent_fault::kUnansweredClaimStored);
  // No claim is passed, as none is known; the execution is still in ClaimStarted, where a
  // before-claim request is accepted against a dispatch stage.
  return send_not_sent_request(handle, session, execution.execution_id(), authority, *built, std::nullopt);
}

// Serves an execution whose dispatch claim was journaled, with or without the server's claim on
// record. It recovers the claim's reply, restores the claim from it and closes with a request
// bound to that claim; only a reply that cannot be had in ClaimStarted leads to the before-claim
// closing.
RecoveryResult<OpenPriceExecution> close_after_claim(ProfileHandle& handle, RecoverySession& session,
                                                     const OpenPriceExecution& execution,
                                                     const ClaimStartedPayload& stage) {
  const PreparedListingExecutionV2& authority = *execution.listing;
  if (execution.state == ExecutionState::ClaimStarted) {
    // A closing already made for an unanswered claim is sent again (or its
    // reply recovered), never made twice.
    BW_TRY(auto found, find_not_sent_before_claim(handle, authority));
    if (found) {
      return send_not_sent_request(handle, session, execution.execution_id(), authority, *found, std::nullopt);
    }
  }
  BW_TRY(auto claim_request, decode_stored_request(session, stage.request));
  auto claim_reply = recover_retained_reply(handle, session, claim_request);
  if (!claim_reply) {
    // Only ClaimStarted may close without the claim. In ServerClaimRecorded the sending step
    // demands one, so the recovery failure is passed on and the execution stays open.
    if (execution.state == ExecutionState::ClaimStarted) {
      return close_unanswered_claim(handle, session, execution, claim_reply.error());
    }
    return Err{claim_reply.error()};
  }
  auto claim = restore_dispatch_claim(*claim_reply, claim_request, authority);
  if (!claim) return Err{changed_local_state()};
  // The claim is recorded before the not-sent request is sent, because send_not_sent_request loads
  // the execution again and refuses a claim while the state is still ClaimStarted.
  if (execution.state == ExecutionState::ClaimStarted) {
    BW_TRY(auto generation, current_generation_as<RecoveryFailure>(handle));
    BW_TRY(auto now, now_seconds(session));
    BW_TRY_STATUS_AS(RecoveryFailure::of,
                     record_recovered_server_claim(handle, generation, execution.execution_id(), *claim, now));
  }
  // Searched by claim id as well, so a request made for another claim is not taken for this one.
  BW_TRY(auto found, find_not_sent_after_claim(handle, authority, claim->claim_id));
  if (found) return send_not_sent_request(handle, session, execution.execution_id(), authority, *found, *claim);
  BW_TRY(auto permit, permit_of(handle, session, authority));
  // Read anew, since recovering the claim and the permit may have taken exchanges with the
  // service.
  BW_TRY(auto now, now_seconds(session));
  auto built = build_listing_claimed_not_sent_request(StageSigning{session.signer, session.random, now},
                                                      permit.first.binding, permit.second, *claim);
  if (!built) return Err{changed_local_state()};
  BW_TRY_STATUS(retain_pricing_request(handle, *built));
  return send_not_sent_request(handle, session, execution.execution_id(), authority, *built, *claim);
}

}  // namespace

RecoveryResult<std::optional<Pending>> find_not_sent_before_claim(
    ProfileHandle& handle, const PreparedListingExecutionV2& authority) {
  // Checking against the authority passes over not-sent requests that belong to other executions.
  return find_not_sent(handle, [&](const Pending& p) { return is_valid_not_sent_before_claim(p, authority); });
}

RecoveryResult<std::optional<Pending>> find_not_sent_after_claim(
    ProfileHandle& handle, const PreparedListingExecutionV2& authority, std::string_view claim_id) {
  return find_not_sent(handle, [&](const Pending& p) {
    return is_valid_not_sent_after_dispatch_claim(p, authority, claim_id);
  });
}

// Can be called again after a failure: an execution already closed is returned as it is, and the
// others continue from their stored stage. `reason` is used only when a new request is built in
// PreparedOnly; the later states send stored bytes or derive the reason themselves.
RecoveryResult<OpenPriceExecution> close_execution_not_sent(ProfileHandle& handle,
                                                            RecoverySession& session,
                                                            std::string_view execution_id,
                                                            NotSentReason reason) {
  BW_TRY(auto execution, open_execution_as<RecoveryFailure>(handle, execution_id));
  if (execution.state == ExecutionState::TerminalNotSent) return execution;
  if (!execution.is_listing() || execution.listing == nullptr) return Err{changed_local_state()};
  const PreparedListingExecutionV2& authority = *execution.listing;

  switch (execution.state) {
    case ExecutionState::PreparedOnly: {
      // This reason presumes a dispatch claim, which an execution that is only prepared does not
      // have.
      if (reason == NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost) return Err{changed_local_state()};
      BW_TRY(auto found, find_not_sent_before_claim(handle, authority));
      // A request stored by an earlier run wins over `reason`, even if that run was given a
      // different one.
      if (found) return send_not_sent_request(handle, session, execution_id, authority, *found, std::nullopt);
      BW_TRY(auto permit, permit_of(handle, session, authority));
      BW_TRY(auto now, now_seconds(session));
      // The builder refuses an expired-authority reason before authority_until.
      auto built = build_listing_not_sent_request(StageSigning{session.signer, session.random, now},
                                                  permit.first.binding, permit.second, reason);
      if (!built) return Err{changed_local_state()};
      BW_TRY_STATUS(retain_pricing_request(handle, *built));
      return send_not_sent_request(handle, session, execution_id, authority, *built, std::nullopt);
    }
    case ExecutionState::ClaimStarted: {
      const ClaimStartedPayload* stage = claim_stage(execution);
      if (stage == nullptr) return Err{changed_local_state()};
      // The stage was opened by a not-sent request, so its own stored bytes are sent and nothing
      // is looked up or built.
      if (stage->request_kind == ClaimRequestKind::NotSent) {
        BW_TRY(auto stored, decode_stored_request(session, stage->request));
        return send_not_sent_request(handle, session, execution_id, authority, stored, std::nullopt);
      }
      return close_after_claim(handle, session, execution, *stage);
    }
    case ExecutionState::ServerClaimRecorded: {
      const ClaimStartedPayload* stage = claim_stage(execution);
      // A server claim can only follow a dispatch request, so a stage of another kind contradicts
      // the state.
      if (stage == nullptr || stage->request_kind != ClaimRequestKind::Dispatch) return Err{changed_local_state()};
      return close_after_claim(handle, session, execution, *stage);
    }
    default:
      return Err{changed_local_state()};
  }
}

// Sends `not_sent`, or takes up its stored reply, and closes the execution with it. The request
// must already be in the store, and `claim` must be given exactly when the execution is in
// ServerClaimRecorded. The execution is loaded here rather than passed in, because callers may
// have moved its state just before.
RecoveryResult<OpenPriceExecution> send_not_sent_request(
    ProfileHandle& handle, RecoverySession& session, std::string_view execution_id,
    const PreparedListingExecutionV2& authority, const Pending& not_sent,
    const std::optional<ListingDispatchClaim>& claim) {
  // The encoded form serves as the request's identity: the stage and the stored row are both
  // compared with it byte for byte.
  auto encoded = encode_pending_pricing_record(not_sent);
  if (!encoded) return Err{changed_local_state()};
  BW_TRY(auto execution, open_execution_as<RecoveryFailure>(handle, execution_id));

  switch (execution.state) {
    case ExecutionState::PreparedOnly: {
      if (claim || !is_valid_not_sent_before_claim(not_sent, authority)) return Err{changed_local_state()};
      BW_TRY(auto generation, current_generation_as<RecoveryFailure>(handle));
      BW_TRY(auto now, now_seconds(session));
      // Written before the exchange. If the run stops afterwards, the next one finds the execution
      // in ClaimStarted with this request as the stage's own.
      BW_TRY_STATUS_AS(RecoveryFailure::of,
                       record_execution_claim_started(handle, generation, execution_id, not_sent, now));
      break;
    }
    case ExecutionState::ClaimStarted: {
      const ClaimStartedPayload* stage = claim_stage(execution);
      if (claim || stage == nullptr) return Err{changed_local_state()};
      // Either the stage's own not-sent request, or a before-claim request
      // closing a dispatch claim that was never answered.
      const bool own = stage->request_kind == ClaimRequestKind::NotSent &&
                       journal_bytes_view(stage->request) == *encoded;
      const bool unanswered = stage->request_kind == ClaimRequestKind::Dispatch &&
                              is_valid_not_sent_before_claim(not_sent, authority);
      if (!own && !unanswered) return Err{changed_local_state()};
      break;
    }
    case ExecutionState::ServerClaimRecorded:
      if (!claim || !is_valid_not_sent_after_dispatch_claim(not_sent, authority, claim->claim_id)) {
        return Err{changed_local_state()};
      }
      break;
    default:
      return Err{changed_local_state()};
  }

  BW_TRY_AS(RecoveryFailure::of, auto row, load_pricing_exchange(handle, pending_request_id(not_sent)));
  if (!row) return Err{changed_local_state()};
  auto stored = encode_pending_pricing_record(row->pending);
  // An equal request id is not enough. Different bytes under the same id would tie the reply to a
  // request that was never stored.
  if (!stored || *stored != *encoded) return Err{changed_local_state()};

  VerifiedPricingReply reply;
  // An unanswered request goes to the service now. A completed one is not sent again; its kept
  // receipt is verified once more with the session's keys before it may close the execution.
  if (!row->completed) {
    BW_TRY_AS(RecoveryFailure::of, reply,
              session.client.exchange_signed_pricing_operation(not_sent));  // it stays pending
    BW_TRY(auto generation, current_generation_as<RecoveryFailure>(handle));
    // The reply is stored before the execution is closed, so a stop between the two leaves a
    // completed row and the next run takes the other branch without an exchange.
    BW_TRY_STATUS_AS(RecoveryFailure::of, complete_pricing_request(handle, generation, not_sent, reply));
    fault_point(not_sent_fault::kCompleted);
  } else {
    BW_TRY_AS(RecoveryFailure::receipt_invalid, reply,
              verify_pricing_reply(not_sent, row->completed->receipt, session.keys));
  }

  // Asked for again, because completing the request above may have changed the profile since the
  // last reading.
  BW_TRY(auto generation, current_generation_as<RecoveryFailure>(handle));
  BW_TRY(auto now, now_seconds(session));
  // Used for before-claim closings too, whatever the name suggests.
  BW_TRY_STATUS_AS(RecoveryFailure::of,
                   record_post_claim_not_sent(handle, generation, execution_id, not_sent, reply, now));
  BW_TRY(auto closed, open_execution_as<RecoveryFailure>(handle, execution_id));
  // Success is judged by the execution as stored, not by the write's return, and that stored
  // execution is what the caller receives.
  if (closed.state != ExecutionState::TerminalNotSent) return Err{changed_local_state()};
  return closed;
}

}  // namespace bw

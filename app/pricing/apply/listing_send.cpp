#include "app/pricing/apply/listing_send.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "app/common/command_progress.h"
#include "app/pricing/apply/listing_write_mapping.h"
#include "app/pricing/not_sent_closing.h"
#include "client/mrr/cancel_flag.h"
#include "client/mrr/listing_write.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/listing_update/stage_requests.h"
#include "profile/migration/cutover/admitted_listing_update_send.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/pricing/road_room_ops.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/price_journal/tables/road_room.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

ListingSendFailure local_state() { return ListingSendFailure::local_state(); }

// A stop raised during a round trip before the write: nothing goes to the
// marketplace, and the execution closes as not sent with the service now,
// so the cycle ends in this step instead of waiting on a readback that the
// stop would refuse.
ListingSendResult<OpenPriceExecution> close_stopped(ProfileHandle& handle, RecoverySession& session,
                                                    std::string_view execution_id, NotSentReason reason) {
  BW_TRY_AS(ListingSendFailure::of, auto closed, close_execution_not_sent(handle, session, execution_id, reason));
  return closed;
}

// A signing at a fresh clock reading.
ListingSendResult<StageSigning> signing_now(RecoverySession& session) {
  BW_TRY(auto now, listing_unix_seconds(session.clock));
  return StageSigning{session.signer, session.random, now};
}

// The journal head the listing send writes under, started on a profile's first
// Apply; the generation the start returned is the one the send goes on
// with.
ListingSendResult<std::uint64_t> ensure_price_journal_head(ProfileHandle& handle,
                                                           const std::optional<NonceStoreBinding>& journal_binding) {
  BW_TRY_AS(ListingSendFailure::of, auto state, handle.read_profile_snapshot());
  if (state.snapshot.document.provider_price_journal_head) return state.snapshot.generation;
  if (!journal_binding) return Err{local_state()};
  auto started = start_price_journal(handle, state.snapshot.generation, *journal_binding);
  if (!started) return Err{local_state()};
  return started->snapshot.generation;
}

// The permit request, with the cycle's result row when it belongs to one.
StorageResult<ProfileSnapshot> store_permit_request(ProfileHandle& handle, std::uint64_t generation,
                                                    const PermitRequest& request, const Pending& permit) {
  if (!request.automation) {
    BW_TRY(auto stored, record_pricing_request(handle, generation, permit));
    return stored.snapshot;
  }
  const AutomationLink& link = *request.automation;
  BW_TRY_AS(storage_error, auto binding, new_automation_result_binding(link.cycle_id, link.rig_id, request.execution_id,
                                                                       std::string(pending_request_id(permit)), link.bound_at, link.currency));
  return record_cycle_result(handle, generation, std::move(binding), permit);
}

// The dispatch claimed with the service: the claim request stored and
// started, its reply completed and the server's claim recorded.
struct ClaimedDispatch {
  std::uint64_t generation = 0;
  std::string request_digest;  // of the stored claim request
  ListingDispatchClaim receipt;
};

ListingSendResult<ClaimedDispatch> claim_dispatch(ProfileHandle& handle, RecoverySession& session,
                                                  const PermittedListingUpdate& permitted,
                                                  std::uint64_t generation) {
  const std::string& execution_id = permitted.execution.execution_id;
  BW_TRY(auto signing, signing_now(session));
  auto claim = build_listing_claim_request(signing, permitted.permit.binding, permitted.permit_reply);
  if (!claim) return Err{local_state()};
  BW_TRY_AS(ListingSendFailure::of, auto claim_stored, record_pricing_request(handle, generation, *claim));
  generation = claim_stored.snapshot.generation;
  fault_point(apply_fault::kClaimStored);

  BW_TRY(auto now, listing_unix_seconds(session.clock));
  BW_TRY_AS(ListingSendFailure::of, auto started,
            record_dispatch_claim_started(handle, generation, execution_id, *claim, now));
  generation = started.phase.state.snapshot.generation;
  fault_point(apply_fault::kClaimStarted);

  BW_TRY_AS(ListingSendFailure::of, auto claim_reply, session.client.exchange_signed_pricing_operation(*claim));
  BW_TRY_AS(ListingSendFailure::of, auto claim_completed,
            complete_pricing_request(handle, generation, *claim, claim_reply));
  generation = claim_completed.snapshot.generation;
  fault_point(apply_fault::kClaimCompleted);

  BW_TRY(now, listing_unix_seconds(session.clock));
  auto receipt = accept_dispatch_claim(claim_reply, *claim, permitted.execution, now);
  if (!receipt) return Err{local_state()};
  BW_TRY_AS(ListingSendFailure::of, auto server, record_server_claim(handle, generation, execution_id, *receipt, now));
  generation = server.state.snapshot.generation;
  fault_point(apply_fault::kServerClaim);
  return ClaimedDispatch{generation, std::move(started.request_digest), std::move(receipt).value()};
}

// The pacing wait that held the write's reservation back, when it is short
// and both the permit's authority and the service's claim last
// kWriteLeftAfterWait seconds longer.
constexpr std::uint64_t kWriteLeftAfterWait = 10;
template <class Reserved>
std::optional<std::uint64_t> write_wait_within_claim(const Reserved& reserved, const PermittedListingUpdate& permitted,
                                                     const ClaimedDispatch& claimed, std::uint64_t now) {
  if (reserved) return std::nullopt;
  const StorageError& error = reserved.error();
  if (error.kind != StorageErrorKind::Profile || error.profile.kind != ProfileErrorKind::ProviderWait) {
    return std::nullopt;
  }
  const std::uint64_t seconds = error.profile.seconds;
  if (seconds == 0 || seconds > kLongestReadbackWait) return std::nullopt;
  const std::uint64_t until = std::min<std::uint64_t>(permitted.execution.authority_until, claimed.receipt.expires_at);
  if (until <= now || until - now <= seconds + kWriteLeftAfterWait) return std::nullopt;
  return seconds;
}

// The provider claim reserved under send pacing, the write sent to the
// marketplace with the selected credentials, and its outcome recorded.
ListingSendResult<MappedListingWrite> write_listing(ProfileHandle& handle, RecoverySession& session,
                                                    const MarketplaceAccess& access,
                                                    const PermittedListingUpdate& permitted,
                                                    const ClaimedDispatch& claimed) {
  const std::string& execution_id = permitted.execution.execution_id;
  std::uint64_t generation = claimed.generation;
  BW_TRY(auto now, listing_unix_seconds(session.clock));
  // Inside the admission bracket of the handle's kind: an admission failing
  // after the reservation drops it before anything is sent.
  const auto reserve = [&](std::uint64_t at) {
    return reserve_admitted_listing_update_send(handle, generation,
                                                DispatchReference{execution_id, claimed.request_digest},
                                                claimed.receipt, at, access.credentials, access.nonce_services,
                                                &access.cancel);
  };
  auto send = reserve(now);
  // A short pacing wait before the write is waited out while the permit and
  // the claim outlive it; the write has not been sent, so it goes once.
  if (const auto wait = write_wait_within_claim(send, permitted, claimed, now);
      wait && access.pacing_wait != nullptr) {
    const ListingOperation& operation = permitted.execution.listing_authority.operation;
    ListingWriteMoment moment{permitted.binding.rig_id, operation.price, operation.currency, false, false, *wait};
    note_write_moment(access, moment);
    bool waited = false;
    {
      const PacingWaitPurpose purpose(kWritePacingWaitText);
      waited = access.pacing_wait->wait(*wait, access.cancel);
    }
    moment.wait_seconds = 0;
    note_write_moment(access, moment);
    if (waited) {
      BW_TRY(now, listing_unix_seconds(session.clock));
      send = reserve(now);
    }
  }
  if (!send) return Err{ListingSendFailure::of(send.error())};
  generation = send->generation;
  fault_point(apply_fault::kProviderClaim);

  auto credential = read_selected_credentials(handle, access.credentials);
  if (!credential) {
    send->reservation.release();
    return Err{ListingSendFailure::of(credential.error())};
  }
  ListingWriteInput input{mrr_credentials_of(*credential), send->execution, send->claim,
                          std::move(send->reservation)};
  const ListingWriteTarget target{access.agent_config, access.api_base, access.reply_clock};
  BW_TRY(now, listing_unix_seconds(session.clock));
  MappedListingWrite written = map_listing_write_result(send_listing_write(target, std::move(input), now,
                                                                          access.cancel));
  // Whatever its outcome, the write may have changed the listing.
  note_listing_written(access, permitted.binding.rig_id);
  fault_point(apply_fault::kWriteSent);

  BW_TRY(now, listing_unix_seconds(session.clock));
  BW_TRY_STATUS_AS(ListingSendFailure::of,
                   record_listing_write_outcome(handle, generation, execution_id, written.report, now));
  fault_point(apply_fault::kWriteOutcome);
  return written;
}

}  // namespace

ListingSendResult<PermittedListingUpdate> obtain_listing_permit(ProfileHandle& handle, RecoverySession& session,
                                                                std::uint64_t expected_generation,
                                                                const PermitRequest& request) {
  // Nothing is asked of the service unless the journal can store the whole
  // road, so that no execution is ever left half-way at a limit.
  BW_TRY_STATUS_AS(ListingSendFailure::of, check_price_road_room(handle, PriceRoadStart::Apply));
  std::uint64_t generation = expected_generation;
  BW_TRY(auto signing, signing_now(session));
  auto challenge = build_listing_challenge_request(signing, request.binding, request.policy, request.operation,
                                                   request.before_snapshot, request.shared);
  if (!challenge) return Err{local_state()};
  BW_TRY(auto challenge_reply, exchange_pricing_step(handle, session.client, generation, *challenge));

  BW_TRY(auto recommend_signing, signing_now(session));
  auto recommend = build_listing_recommend_request(recommend_signing, request.binding, challenge_reply);
  if (!recommend) return Err{local_state()};
  BW_TRY(auto recommendation, exchange_pricing_step(handle, session.client, generation, *recommend));

  BW_TRY(auto permit_signing, signing_now(session));
  auto permit = build_listing_permit_request(permit_signing, request.binding, recommendation, request.execution_id);
  if (!permit) return Err{local_state()};
  BW_TRY_AS(ListingSendFailure::of, auto stored, store_permit_request(handle, generation, request, *permit));
  generation = stored.generation;
  fault_point(apply_fault::kPermitStored);
  BW_TRY_AS(ListingSendFailure::of, auto permit_reply, session.client.exchange_signed_pricing_operation(*permit));
  BW_TRY_AS(ListingSendFailure::of, auto completed,
            complete_pricing_request(handle, generation, *permit, permit_reply));
  generation = completed.snapshot.generation;
  fault_point(apply_fault::kPermitCompleted);

  BW_TRY(auto now, listing_unix_seconds(session.clock));
  auto execution = accept_listing_permit(permit_reply, *permit, recommendation, now);
  if (!execution) return Err{local_state()};
  return PermittedListingUpdate{request.binding,         std::move(permit).value(),
                                std::move(permit_reply), std::move(execution).value(),
                                request.key_hash,        generation};
}

std::string mrr_refusal_clause(std::string_view message) {
  if (message.empty()) return {};
  // The reason is MRR's own sentence; the clause adds its own full stop.
  if (message.back() == '.') message.remove_suffix(1);
  return " MiningRigRentals said: " + std::string(message) + ". Nothing was resent.";
}

ListingSendResult<OpenPriceExecution> send_listing_update(ProfileHandle& handle, RecoverySession& session,
                                                          const MarketplaceAccess& access,
                                                          const std::optional<NonceStoreBinding>& journal_binding,
                                                          const PermittedListingUpdate& permitted,
                                                          const StageIds& ids, std::string* refusal_message) {
  if (!admitted_nonce_store(access)) return Err{local_state()};
  BW_TRY(auto head, ensure_price_journal_head(handle, journal_binding));
  std::uint64_t generation = head;
  const std::string& execution_id = permitted.execution.execution_id;

  BW_TRY(auto now, listing_unix_seconds(session.clock));
  BW_TRY_AS(
      ListingSendFailure::of, auto prepared,
      record_execution_prepared(handle, generation, permitted.execution, permitted.key_hash, access.credentials, now));
  generation = prepared.state.snapshot.generation;
  fault_point(apply_fault::kPrepared);
  if (is_cancel_raised(access.cancel)) {
    BW_TRY(now, listing_unix_seconds(session.clock));
    return close_stopped(handle, session, execution_id,
                         now < permitted.execution.authority_until ? NotSentReason::CancelledBeforeClaim
                                                                    : NotSentReason::ExpiredAuthority);
  }

  BW_TRY(auto claimed, claim_dispatch(handle, session, permitted, generation));
  // The last look before the provider claim: from there on the write may
  // have been sent.
  if (is_cancel_raised(access.cancel)) {
    return close_stopped(handle, session, execution_id, NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost);
  }
  auto written = write_listing(handle, session, access, permitted, claimed);
  // A stop met while the nonce store held the send back (it may wait for
  // another sender) ended it before the provider claim: nothing was posted.
  if (!written && written.error().store && written.error().store->kind == StorageErrorKind::Cancelled) {
    return close_stopped(handle, session, execution_id, NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost);
  }
  if (!written) return Err{written.error()};

  BW_TRY(auto closed, settle_from_readback(handle, session, access, execution_id, ids));
  if (closed.state != ExecutionState::TerminalSettled && closed.state != ExecutionState::TerminalAttemptedNotApplied &&
      closed.state != ExecutionState::TerminalObservedAfterUnknown) {
    return Err{local_state()};
  }
  if (refusal_message != nullptr && written->verdict == ListingWriteVerdict::Refused &&
      closed.state == ExecutionState::TerminalAttemptedNotApplied) {
    if (const auto* answer = std::get_if<ListingWriteOutcome>(&written->report)) *refusal_message = answer->message;
  }
  return closed;
}

}  // namespace bw

/*
 * Closes a listing price write that may have gone out, by reading the listing back and sending the
 * pricing service one signed closing request. settle_from_readback runs the whole road: recover
 * the permit and claim replies, journal the readback, read the listing, choose a verdict, exchange
 * the request and record the end state. The profile's journal is the state the steps share, and
 * its generation has to be current at each record. Records come before the acts they cover, so an
 * interrupted run can be taken up again. find_stage_request and finish_stage also serve callers
 * that already hold a closing request.
 */
#include "app/pricing/settling/listing_settling.h"

#include <array>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "app/common/clock_readings.h"
#include "app/common/command_progress.h"
#include "app/pricing/profile_reads.h"
#include "app/pricing/review_support.h"
#include "client/mrr/listing_readback.h"
#include "core/dispatch/pending_decode.h"
#include "core/listing/listing_authority.h"
#include "core/listing_update/closing_choice.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/listing_update/recovery_requests.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/stage_requests.h"
#include "platform/time/local_time_texts.h"
#include "profile/nonce_store/pacing_pass.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/send_pacing/listing_readback_send.h"
#include "profile/operations/send_pacing/paced_sends.h"
#include "profile/price_journal/exchanges/pricing_table.h"

namespace bw {
namespace {

ListingSendFailure settling_local_state(std::uint64_t wait = 0) { return ListingSendFailure::local_state(wait); }

// Null when no write outcome is recorded in that form. The pointer is borrowed, so do not keep it
// once the execution is replaced.
const StoredListingOutcome* write_outcome(const OpenPriceExecution& execution) {
  const auto* payload =
      phase_payload<ListingV2WriteOutcomePayload>(execution, ExecutionPhase::WriteOutcome);
  return payload == nullptr ? nullptr : &payload->outcome;
}

// The stored reconciliation_id is what the closing request later carries as its readback
// reference.
const std::string* recorded_readback_reference(const OpenPriceExecution& execution) {
  const auto* payload = phase_payload<ReadbackPayload>(execution, ExecutionPhase::Readback);
  return payload == nullptr ? nullptr : &payload->reconciliation_id;
}

// A missing member, a text or a negative number all read as 0, so a caller cannot tell them from a
// real 0.
std::uint64_t readback_unsigned_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return 0;
  const auto found = value.find(name);
  return found != value.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// The view points into the JSON value and must not outlive it. Absent and non-text members give an
// empty view, which matches no real id or digest.
std::string_view readback_text_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return {};
  const auto found = value.find(name);
  return found != value.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>())
                                                    : std::string_view();
}

// Must name the same operations finish_stage has branches for: one missing here is never found
// again, and one missing there cannot be recorded.
bool is_closing_operation(std::string_view operation) {
  return operation == kOpSettle || operation == kOpAttemptNotApplied || operation == kOpObservedAfterUnknown;
}

// Terminal states are left out, so an execution that is already closed is not read and closed a
// second time.
bool readable_state(ExecutionState state) {
  return state == ExecutionState::ProviderClaimRecorded || state == ExecutionState::WriteOutcomeRecorded ||
         state == ExecutionState::WriteOutcomeUnknown || state == ExecutionState::ReadbackRecorded;
}

// A reservation that the pacing holds back for a short while is waited for
// once (when the access can wait) and tried again; the wait is told as a
// moment of `execution`'s write.
template <class Reserve>
auto reserve_after_short_wait(const MarketplaceAccess& access, const OpenPriceExecution& execution,
                              const Reserve& reserve) {
  // Called at most twice: once now, and once more after a completed wait. Other errors, and waits
  // longer than kLongestReadbackWait, go straight back to the caller.
  auto reserved = reserve();
  if (!reserved && access.pacing_wait && reserved.error().kind == StorageErrorKind::Profile &&
      reserved.error().profile.kind == ProfileErrorKind::ProviderWait && reserved.error().profile.seconds > 0 &&
      reserved.error().profile.seconds <= kLongestReadbackWait) {
    // The wait is announced before it starts and cleared afterwards, even when it was cut short,
    // so the progress line does not keep showing a wait that is over.
    note_write_moment(access, readback_moment(execution, reserved.error().profile.seconds));
    const bool waited = access.pacing_wait->wait(reserved.error().profile.seconds, access.cancel);
    note_write_moment(access, readback_moment(execution, 0));
    // After an interrupted wait the first error stands, so the caller still gets the pacing's wait
    // and its seconds.
    if (waited) reserved = reserve();
  }
  return reserved;
}

// A wait before the readback says whether the change already went out, so
// an owner who closes the window meanwhile knows what the marketplace has.
std::string readback_wait_text(ExecutionState state) {
  if (state == ExecutionState::WriteOutcomeRecorded || state == ExecutionState::ReadbackRecorded) {
    return kReadbackAfterSendWaitText;
  }
  return kReadbackAfterUnknownWaitText;
}

// One read of the listing under a reservation bound to the execution; both
// nonce-store locks are released once the read ends.
ListingSendResult<ListingSnapshot> read_listing_back(ProfileHandle& handle, const MarketplaceAccess& access,
                                                     const std::string& store_path,
                                                     const OpenPriceExecution& execution) {
  // Stays in scope for the whole read, so a wait for a further rental page falls under the same
  // purpose as the first.
  const PacingWaitPurpose purpose(readback_wait_text(execution.state));
  const auto reserve = [&] {
    // Naming the execution ties this reservation to the one write being read back.
    return reserve_listing_dispatch(handle, store_path, execution.execution_id(), access.credentials,
                                    access.nonce_services);
  };
  BW_TRY_AS(ListingSendFailure::of, auto send, reserve_after_short_wait(access, execution, reserve));
  // The copy loop below indexes the first kReadbackNonces entries without checking, so a shorter
  // reservation has to stop here.
  if (send.nonces.size() < kReadbackNonces) {
    send.locks = {};
    return Err{settling_local_state()};
  }
  // The reservation covers an owner read; the readback takes its first
  // four nonces, and the rest are never used again.
  ReadbackNonces nonces{};
  for (std::size_t i = 0; i < kReadbackNonces; ++i) nonces[i] = send.nonces[i];
  // Read only once the reservation is held; when it fails, the locks go before the error is
  // returned.
  auto credential = read_selected_credentials(handle, access.credentials);
  if (!credential) {
    send.locks = {};
    return Err{ListingSendFailure::of(credential.error())};
  }
  HttpAgent agent = build_http_agent_with_config(access.agent_config);
  MrrLink link{agent, access.reply_clock, access.api_base};
  // A rental page past the reserved nonces is one more single read, paced
  // and claimed when it is due. The reservation tries the store's locks
  // without waiting, so the ones held are let go first; the new ones are
  // held until the read ends.
  std::optional<StorageError> further_failure;
  // Captures locals by reference, so it may only be called while this function runs.
  const FurtherNonce further = [&]() -> MrrResult<std::int64_t> {
    send.locks = {};
    auto read = reserve_after_short_wait(access, execution, [&] {
      return reserve_further_read_send(handle, store_path, access.credentials, access.nonce_services);
    });
    if (!read) {
      // The callback can return only a marketplace error, so the real storage failure is put aside
      // here and Cancelled merely stops the read.
      further_failure = read.error();
      return mrr_fail(MarketplaceErrorKind::Cancelled);
    }
    // Moved into the same holder, so the single release after the read covers whichever locks were
    // taken last.
    send.locks = std::move(read->locks);
    return read->nonce;
  };
  auto snapshot = send_mrr_request(link, *credential, nonces, *execution.listing, access.cancel, further);
  send.locks = {};
  // Has to come before the general check. Otherwise a pacing wait met on a later page would
  // surface as a cancelled readback and lose its seconds.
  if (!snapshot && further_failure) return Err{ListingSendFailure::of(*further_failure)};
  if (!snapshot) return Err{ListingSendFailure::of(snapshot.error())};
  return std::move(snapshot).value();
}

// The claim reply and the permit with its reply, from storage or recovered.
struct ClosingInputs {
  // Supplies the binding that the closing request is built on.
  Pending permit;
  // Its expires_at is one of the inputs to the choice of closing.
  VerifiedPricingReply permit_reply;
  VerifiedPricingReply claim_reply;
};

ListingSendResult<ClosingInputs> closing_inputs(ProfileHandle& handle, RecoverySession& session,
                                                const OpenPriceExecution& execution) {
  const ClaimStartedPayload* stage = claim_stage(execution);
  // Only a claim started by a dispatch request will do; without one there is no claim reply to
  // base a closing on.
  if (stage == nullptr || stage->request_kind != ClaimRequestKind::Dispatch) return Err{settling_local_state()};
  // The journaled bytes are decoded against this session's public key, so a record that does not
  // decode under it ends here as local state.
  auto claim = decode_pending_record(journal_bytes_view(stage->request), session.signer.public_key());
  if (!claim) return Err{settling_local_state()};
  // Either recovery can fail with a store or exchange error, which keeps its kind and so any retry
  // wait it carries.
  BW_TRY_AS(ListingSendFailure::of, auto claim_reply, recover_retained_reply(handle, session, *claim));
  BW_TRY_AS(ListingSendFailure::of, auto permit,
            recover_exchange_by_request_id(handle, session, execution.listing->permit_request_id));
  return ClosingInputs{std::move(permit.first), std::move(permit.second), std::move(claim_reply)};
}

// The write may have been sent: an outcome that was never recorded is
// unknown, and the readback is journaled before the listing is read.
// Answers the readback's reference: the one journaled already, or `fresh`.
ListingSendResult<std::string> journal_readback(ProfileHandle& handle, RecoverySession& session,
                                                std::string_view execution_id, OpenPriceExecution& execution,
                                                const std::string& fresh) {
  // A claim with no outcome after it means the run stopped somewhere around the send. A failure
  // report is recorded in place of the missing outcome, since whether the write arrived cannot be
  // told from here.
  if (execution.state == ExecutionState::ProviderClaimRecorded) {
    BW_TRY(auto generation, current_generation_as<ListingSendFailure>(handle));
    BW_TRY(auto now, listing_unix_seconds(session.clock));
    BW_TRY_AS(ListingSendFailure::of, auto recorded,
              record_listing_write_outcome(handle, generation, execution_id,
                                           ListingWriteReport{ListingWriteFailure{12, 0}}, now));
    // The caller's execution is replaced as well, so the state test below and the later steps see
    // the new stage.
    execution = std::move(recorded.execution);
  }
  // A resumed run keeps the reference journaled first and drops `fresh`, so one readback does not
  // end up under two references.
  if (execution.state == ExecutionState::ReadbackRecorded) {
    const std::string* recorded = recorded_readback_reference(execution);
    if (recorded == nullptr) return Err{settling_local_state()};
    return *recorded;
  }
  // Read again because recording the outcome above may have moved the generation on.
  BW_TRY(auto generation, current_generation_as<ListingSendFailure>(handle));
  BW_TRY(auto now, listing_unix_seconds(session.clock));
  BW_TRY_AS(ListingSendFailure::of, auto recorded,
            record_execution_readback(handle, generation, execution_id, fresh, now));
  execution = std::move(recorded.execution);
  return fresh;
}

// What a listing that shows neither the change nor a refusal's unchanged
// listing waits for: the end of the change's authority, after which one
// readback closes it from what the listing shows. The clock is not blamed:
// the wait is the protocol's own.
std::string read_again_sentence(const OpenPriceExecution& execution, const ListingSnapshot& readback,
                                std::uint64_t read_at) {
  const PreparedListingAuthorityV2& authority = execution.listing->listing_authority;
  const std::string currency = readback.currency.empty() ? std::string() : " " + readback.currency;
  std::string text = "Rig " + execution.rig_id + "'s listing shows " + readback.price + currency;
  // Prices are compared as text, so 0.0010 and 0.001 would count as different prices.
  if (readback.price == authority.before_snapshot.price) {
    text += ", the price from before the change to " + authority.operation.price + currency + ".";
  } else {
    text += ", neither the price before the change (" + authority.before_snapshot.price + ") nor the one sent (" +
            authority.operation.price + ").";
  }
  // The largest value stands for no known time. It is caught before formatting, and the sentence
  // then promises no later reading.
  if (read_at == std::numeric_limits<std::uint64_t>::max()) {
    return text + " Nothing was sent again.";
  }
  return text + " It is read again once the change's authority has run out, at " +
         format_local_minute_at_or_after(read_at) +
         ", and the change is closed from what the listing shows then; nothing is sent again.";
}

// The closing request the listing as read back calls for, signed at `now`;
// a listing not yet to be read, or one only the owner can judge, closes
// nothing.
ListingSendResult<Pending> build_closing_request(RecoverySession& session, const OpenPriceExecution& execution,
                                                 const ClosingInputs& inputs, const ListingSnapshot& readback,
                                                 std::uint64_t now, const StageIds& ids,
                                                 const std::string& readback_reference) {
  const StoredListingOutcome* outcome = write_outcome(execution);
  // Stays empty when no outcome was recorded or the write was not refused, which rules out the
  // not-applied closing below.
  std::optional<ListingAttemptEvidence> refusal;
  if (outcome != nullptr) {
    if (const auto* refused = std::get_if<ListingAttemptNotApplied>(outcome)) refusal = refused->evidence;
  }
  const PreparedListingAuthorityV2& authority = execution.listing->listing_authority;
  const ListingClosingChoice choice = choose_listing_closing(
      authority, readback_unsigned_member(inputs.permit_reply.value, "expires_at"), readback, refusal, now, now);

  // The one `now` serves the choice, the signature and the observation, so the times within a
  // request cannot disagree.
  const StageSigning signing{session.signer, session.random, now};
  const Binding& binding = inputs.permit.binding;
  const ReadbackObservation observation{readback, now, ids.observation, readback_reference,
                                        ReadbackAuthMode::Configured, execution.listing->binding.provider_userid};
  // Starts as a failure, so a verdict that no case handles ends as local state and nothing is
  // sent.
  PricingResult<Pending> built = Err{PricingFailure::Mismatch};
  switch (choice.verdict) {
    case ListingClosingVerdict::Settle:
      built = build_listing_settlement_request(signing, binding, inputs.permit_reply, inputs.claim_reply, readback,
                                               now, ids.observation, readback_reference);
      break;
    case ListingClosingVerdict::AttemptNotApplied:
      // The evidence is dereferenced in the call below, so this verdict without a recorded refusal
      // is turned away.
      if (!refusal) return Err{settling_local_state()};
      built = build_listing_attempt_not_applied_request(signing, binding, inputs.permit_reply, inputs.claim_reply,
                                                        *refusal, observation);
      break;
    case ListingClosingVerdict::ObservedAfterUnknown:
      // Also after a write MRR accepted: read once the authority ran out,
      // a listing other than the permitted one was changed since and will
      // never match. That reading closes the execution; nothing is sent
      // again.
      built = build_listing_observed_after_unknown_request(signing, binding, inputs.permit_reply,
                                                           inputs.claim_reply, observation);
      break;
    case ListingClosingVerdict::ReadBackAfter: {
      // At least one second, because a wait of 0 means none is known. With now at 1000, a
      // not_before of 1090 gives 90 and one of 1000 gives 1.
      ListingSendFailure wait = settling_local_state(choice.not_before > now ? choice.not_before - now : 1);
      // Only a write without a refusal gets this sentence. After a refusal it stays empty, and
      // unsettled_write_failure can word the wait itself.
      if (!refusal) wait.waiting_sentence = read_again_sentence(execution, readback, choice.not_before);
      return Err{std::move(wait)};
    }
    case ListingClosingVerdict::NeedsAttention:
      // Carries neither a wait nor a sentence, so no time for another try is suggested.
      return Err{settling_local_state()};
  }
  // The builder's own reason is dropped; callers see plain local state.
  if (!built) return Err{settling_local_state()};
  return std::move(built).value();
}

}  // namespace

ListingSendResult<StageIds> new_stage_ids(RandomSource& random) {
  StageIds ids;
  // Each pair holds the address of a field and its prefix, so the loop fills `ids` in place. If
  // one identity fails, the partly filled set is discarded with the function.
  for (auto [target, prefix] : {std::pair{&ids.reconcile, "reconcile"}, std::pair{&ids.observation, "observation"},
                                std::pair{&ids.readback, "readback"}}) {
    auto id = new_secure_request_identity(random, prefix);
    if (!id) return Err{settling_local_state()};
    *target = std::move(id).value();
  }
  return ids;
}

ListingSendResult<std::uint64_t> listing_unix_seconds(const Clock& clock) {
  auto now = now_unix_seconds(clock);
  // Flags the clock itself, so the owner is told to check it, unlike with other local-state
  // failures.
  if (!now) return Err{ListingSendFailure::clock_unreadable()};
  return *now;
}

ListingSendResult<VerifiedPricingReply> exchange_pricing_step(ProfileHandle& handle, SignedServiceClient& client,
                                                              std::uint64_t& generation, const Pending& request) {
  // Recorded before it is sent: if the exchange then fails, the request is still in the profile
  // and can be found again instead of a second one being signed.
  BW_TRY_AS(ListingSendFailure::of, auto kept, record_pricing_request(handle, generation, request));
  // `generation` is the caller's variable and moves on after each record. The completion below
  // needs the value left by this one, and after a failed exchange the caller still holds it.
  generation = kept.snapshot.generation;
  BW_TRY_AS(ListingSendFailure::of, auto reply, client.exchange_signed_pricing_operation(request));
  BW_TRY_AS(ListingSendFailure::of, auto done, complete_pricing_request(handle, generation, request, reply));
  generation = done.snapshot.generation;
  return reply;
}

ListingSendResult<std::optional<Pending>> find_stage_request(ProfileHandle& handle,
                                                             const OpenPriceExecution& execution) {
  // The listing is dereferenced next, so an execution of another kind or without one is refused.
  if (!execution.is_listing() || execution.listing == nullptr) return Err{settling_local_state()};
  const PreparedListingExecutionV2& authority = *execution.listing;
  auto fits = [&](const Pending& p) {
    // Permit and claim requests can concern the same execution, so the operation is checked before
    // the payload.
    if (!is_closing_operation(pending_operation(p))) return false;
    const auto payload = p.request.find("payload");
    if (payload == p.request.end()) return false;
    // Every closing request names the execution and its authority digest.
    return readback_text_member(*payload, "execution_id") == authority.execution_id &&
           readback_text_member(*payload, "listing_authority_digest") == authority.listing_authority_digest;
  };
  // Both lists are searched, because a closing request may still await its reply or already be
  // completed.
  BW_TRY_AS(ListingSendFailure::of, auto pending, list_pending_pricing_requests(handle));
  BW_TRY_AS(ListingSendFailure::of, auto history, list_pricing_history(handle));
  std::vector<Pending> found;
  for (const Pending& p : pending) {
    if (fits(p)) found.push_back(p);
  }
  for (const PricingRow& row : history) {
    if (fits(row.pending)) found.push_back(row.pending);
  }
  // Two matches leave it open which request closed the execution, so neither is picked.
  if (found.size() > 1) return Err{settling_local_state()};
  // An empty optional inside a success: nothing has been prepared yet, which is not a failure.
  if (found.empty()) return std::optional<Pending>{};
  return std::optional<Pending>{std::move(found.front())};
}

ListingSendResult<OpenPriceExecution> finish_stage(ProfileHandle& handle, const Clock& clock,
                                                   std::string_view execution_id, const Pending& request,
                                                   const VerifiedPricingReply& reply) {
  // Takes the generation afresh, so callers need not pass on the one their exchange ended with.
  BW_TRY(auto generation, current_generation_as<ListingSendFailure>(handle));
  BW_TRY(auto now, listing_unix_seconds(clock));
  const std::string_view operation = pending_operation(request);
  if (operation == kOpSettle) {
    // Settling takes two records where the other closings take one. The second uses the generation
    // the first returned, as the one read above is out of date by then; if it fails, the
    // settlement is already recorded.
    BW_TRY_AS(ListingSendFailure::of, auto settled,
              record_execution_settlement(handle, generation, execution_id, request, reply, now));
    BW_TRY(auto later, listing_unix_seconds(clock));
    BW_TRY_STATUS_AS(ListingSendFailure::of,
                     record_execution_terminal(handle, settled.state.snapshot.generation, execution_id, later));
  } else if (operation == kOpAttemptNotApplied) {
    BW_TRY_STATUS_AS(ListingSendFailure::of,
                     record_attempt_not_applied(handle, generation, execution_id, request, reply, now));
  } else if (operation == kOpObservedAfterUnknown) {
    BW_TRY_STATUS_AS(ListingSendFailure::of,
                     record_observed_after_unknown(handle, generation, execution_id, request, reply, now));
  } else {
    // An operation that closes nothing leaves the journal as it was.
    return Err{settling_local_state()};
  }
  // Opened again from the profile, so the caller gets the state as stored and not one assumed from
  // the branch taken.
  return open_execution_as<ListingSendFailure>(handle, execution_id);
}

std::optional<std::string> accepted_write_closed_sentence(const OpenPriceExecution& closed,
                                                          const Ed25519PublicKey& installation_key) {
  // The other endings give no sentence, since this one explains only an accepted write whose
  // listing later showed something else.
  if (closed.state != ExecutionState::TerminalObservedAfterUnknown || !closed.is_listing() ||
      closed.listing == nullptr) {
    return std::nullopt;
  }
  const StoredListingOutcome* outcome = write_outcome(closed);
  // Tells an accepted write from one whose outcome was unknown; both can end in the same terminal
  // state.
  if (outcome == nullptr || !std::holds_alternative<ListingSubmitted>(*outcome)) return std::nullopt;
  const auto* observed = phase_payload<ObservedAfterUnknownPayload>(closed, ExecutionPhase::Terminal);
  if (observed == nullptr) return std::nullopt;
  // The price shown comes from the readback inside the journaled closing request, so the sentence
  // matches what was reported and needs no new read. Any part that is missing or does not decode
  // gives no sentence.
  auto request = decode_pending_record(journal_bytes_view(observed->request), installation_key);
  if (!request) return std::nullopt;
  const auto payload = request->request.find("payload");
  if (payload == request->request.end()) return std::nullopt;
  const auto readback_value = payload->find("readback");
  if (readback_value == payload->end()) return std::nullopt;
  auto readback = listing_snapshot_from_value(*readback_value);
  if (!readback) return std::nullopt;
  // Supplies the price that was sent and, for the comparison further down, the price from before
  // the change.
  const PreparedListingAuthorityV2& authority = closed.listing->listing_authority;
  const std::string currency = readback->currency.empty() ? std::string() : " " + readback->currency;
  std::string text = "MiningRigRentals accepted the change of rig " + closed.rig_id + " to " +
                     authority.operation.price + currency + ", but its listing read back later shows " +
                     readback->price + currency;
  // Who moved the listing is not known here (another site, a restarted
  // marketplace): only what it shows is said.
  text +=
      readback->price == authority.before_snapshot.price ? " again, the price from before the change." : " instead.";
  return text + " The change was closed from what the listing shows; nothing was sent again.";
}

ListingSendResult<OpenPriceExecution> settle_from_readback(ProfileHandle& handle, RecoverySession& session,
                                                           const MarketplaceAccess& access,
                                                           std::string_view execution_id, const StageIds& ids) {
  // Checked first, so without an admitted nonce store nothing is journaled and the marketplace is
  // not asked.
  auto store_path = admitted_nonce_store(access);
  if (!store_path) return Err{settling_local_state()};
  BW_TRY(auto execution, open_execution_as<ListingSendFailure>(handle, execution_id));
  // Guards the steps below, which use the listing without checking it and expect a write that may
  // have gone out.
  if (!execution.is_listing() || execution.listing == nullptr || !readable_state(execution.state)) {
    return Err{settling_local_state()};
  }
  // A write being settled or reconciled may have changed the listing.
  note_listing_written(access, execution.rig_id);
  // Gathered before the readback is journaled: without both replies no closing request could be
  // built, and the read would be spent for nothing.
  BW_TRY(auto inputs, closing_inputs(handle, session, execution));

  // Offers ids.reconcile as the reference, but what comes back may be an earlier run's. Everything
  // below has to use the returned one.
  BW_TRY(auto readback_reference, journal_readback(handle, session, execution_id, execution, ids.reconcile));
  note_write_moment(access, readback_moment(execution, 0));

  BW_TRY(auto readback, read_listing_back(handle, access, *store_path, execution));
  // Taken after the read, which may have waited on pacing, so the choice of closing rests on the
  // time the listing was in hand.
  BW_TRY(auto now, listing_unix_seconds(session.clock));
  BW_TRY(auto built, build_closing_request(session, execution, inputs, readback, now, ids, readback_reference));

  // Fetched late, because the steps above also write to the profile and an older value could be
  // out of date.
  BW_TRY(auto generation, current_generation_as<ListingSendFailure>(handle));
  std::uint64_t expected = generation;
  // `expected` is moved on by the exchange and not used again, since finish_stage reads the
  // generation itself.
  BW_TRY(auto reply, exchange_pricing_step(handle, session.client, expected, built));
  BW_TRY(auto closed, finish_stage(handle, session.clock, execution_id, built, reply));
  // Success is promised only for a closed execution; any other stored state is reported as local
  // state.
  if (closed.state != ExecutionState::TerminalSettled && closed.state != ExecutionState::TerminalAttemptedNotApplied &&
      closed.state != ExecutionState::TerminalObservedAfterUnknown) {
    return Err{settling_local_state()};
  }
  // Only a settlement passes the readback on as the settled listing. The other two endings close
  // the execution without that notice.
  if (closed.state == ExecutionState::TerminalSettled) note_listing_settled(access, readback);
  return closed;
}

}  // namespace bw

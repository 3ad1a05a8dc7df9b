// The prepared execution and its claim phases: the claim start, the
// service's claim and a recovered claim.
#include <utility>

#include "core/pricing/pricing_reply_text.h"
#include "profile/operations/pricing/phase_recorder.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/operations/pricing/store_writes.h"
#include "profile/price_journal/builders/phase_builders.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {
namespace {

// The body digest is compared with the one inside the prepared listing authority, the other three
// with the execution's own fields. One mismatch is enough to refuse the claim.
bool same_identifiers(const PreparedListingExecutionV2& prepared, const ListingDispatchClaim& claim) {
  return claim.execution_id == prepared.execution_id && claim.permit_id == prepared.permit_id &&
         claim.listing_authority_digest == prepared.listing_authority_digest &&
         claim.body_digest == prepared.listing_authority.body_digest;
}

// State 2 after a dispatch claim start whose stored request digests to the
// reply's request digest, with the prepared execution's identifiers.
StorageStatus check_server_claim_follows(const OpenPriceExecution& execution, const ListingDispatchClaim& claim) {
  // Checked first because the identifiers below are read through execution.listing, which must
  // hold a value by then.
  if (!execution.is_listing() || !execution.listing || execution.state != ExecutionState::ClaimStarted) {
    return storage_binding();
  }
  // payload_at gives null both when the phase is missing and when it holds another payload type. A
  // NotSent start is refused as well, since a service claim can only answer a request that was
  // dispatched.
  const auto* started = payload_at<ClaimStartedPayload>(execution, ExecutionPhase::ClaimStarted);
  if (started == nullptr || started->request_kind != ClaimRequestKind::Dispatch) {
    return storage_binding();
  }
  if (!same_identifiers(*execution.listing, claim)) return storage_binding();
  // The digest is computed again from the request bytes the journal holds, so the claim is tied to
  // the request that was recorded and not to one the caller passes in. Bytes that no longer parse,
  // or a request that cannot be digested, end in Binding like a mismatch.
  const std::string request_text(started->request.begin(), started->request.end());
  auto request = read_pending_text(request_text);
  if (!request) return storage_binding();
  auto digest = pending_request_digest(*request);
  if (!digest || *digest != claim.request_digest) return storage_binding();
  return Ok<StorageError>();
}

// A recovered server claim: the recovery exchange's reply after a dispatch
// claim start.
Recorder recovered_claim_recorder(const ListingDispatchClaim& claim, std::uint64_t recorded_at) {
  // The bytes are copied into the lambdas because this local is gone once the recorder is
  // returned. The precondition instead keeps a reference to claim, so the caller's claim must
  // outlive the recorder.
  const JournalBytes bytes = to_journal_bytes(claim.claim_reply);
  Recorder r;
  r.recorded = [bytes](const OpenPriceExecution& e) -> std::optional<bool> {
    // ClaimStarted is the one state in which the phase counts as not yet recorded. In another
    // state the stored claim decides: equal bytes make a repeated call succeed, while different
    // bytes or no stored claim give false, which run_recorder turns into Conflict.
    if (e.state == ExecutionState::ClaimStarted) return std::nullopt;
    const JournalBytes* stored = stored_server_claim(e);
    return stored != nullptr && *stored == bytes;
  };
  r.precondition = [&claim](const OpenPriceExecution& e) { return check_server_claim_follows(e, claim); };
  r.build = [bytes, recorded_at](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return sign_price_state_envelope(e, ExecutionPhase::ServerClaim, recorded_at,
                                     RecoveredServerClaimPayload{bytes}, signer);
  };
  return r;
}

// The claim reply as the service sent it.
StorageResult<VerifiedPricingReply> claim_reply_of(const ListingDispatchClaim& claim) {
  // The text is parsed only to show that it can be read and to fill the parsed value; the original
  // text travels beside it unchanged. A reply that does not parse is refused before a store write
  // begins.
  auto value = read_pricing_reply_text(claim.claim_reply);
  if (!value) return storage_binding();
  return VerifiedPricingReply{claim.claim_reply, std::move(*value), false};
}

}  // namespace

StorageResult<PhaseResult> record_execution_prepared(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const PreparedListingExecutionV2& execution,
                                                   std::string_view key_hash, const CredentialReader& credentials,
                                                   std::uint64_t recorded_at) {
  std::string computed;
  {
    // The inner scope ends the life of the selected credentials as soon as their hash is taken, so
    // only the hash is still held during the store write.
    BW_TRY(auto selected, read_selected_credentials(handle, credentials));
    computed = api_key_hash(selected);
  }
  const auto write_prepared = [&](const ProfileWriteCall& call) {
    // The phase continues the head loaded in the write itself.
    return journal_prepared_listing(call, execution, key_hash, computed, recorded_at, std::nullopt);
  };
  // The caller's key_hash and the hash just computed from the selected credentials both go into
  // the write, so the two can be told apart there.
  BW_TRY(auto committed, run_store_write<ProfileState>(handle, expected_generation, write_prepared));
  return found_after(handle, std::move(committed), execution.execution_id);
}

StorageResult<DispatchClaimStarted> record_dispatch_claim_started(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                std::string_view execution_id,
                                                                const Pending& claim, std::uint64_t recorded_at) {
  // Encoding comes before the write, so a request that cannot be encoded ends in Binding without a
  // store write being started.
  auto encoded = encode_pending_pricing_record(claim);
  if (!encoded) return storage_binding();
  const auto write_claim_started = [&](const ProfileWriteCall& call) {
    return journal_claim_started(call, claim, *encoded, execution_id, recorded_at, std::nullopt);
  };
  BW_TRY(auto committed, run_store_write<ClaimStartedState>(handle, expected_generation, write_claim_started));
  // Only committed.state is moved here; request_digest is a separate member and is still intact
  // when the next line moves it into the result.
  BW_TRY(auto phase, found_after(handle, std::move(committed.state), execution_id));
  return DispatchClaimStarted{std::move(phase), std::move(committed.request_digest)};
}

// Records a claim start for a request that was not sent. The request must already be stored as
// pending, byte for byte, before the recorder runs; a repeated call therefore needs that stored
// request too.
StorageResult<PhaseResult> record_execution_claim_started(ProfileHandle& handle, std::uint64_t expected_generation,
                                                        std::string_view execution_id, const Pending& not_sent,
                                                        std::uint64_t recorded_at) {
  auto encoded = encode_pending_pricing_record(not_sent);
  if (!encoded) return storage_binding();
  const JournalBytes bytes = to_journal_bytes(*encoded);
  // A missing request and one stored with other content both give Pending. The comparison uses the
  // encoded records, so a difference in any encoded field counts.
  BW_TRY(auto stored, read_pending_pricing_request(handle, pending_request_id(not_sent)));
  if (!stored) return storage_error(ProfileErrorKind::Pending);
  auto stored_bytes = encode_pending_pricing_record(*stored);
  if (!stored_bytes || *stored_bytes != *encoded) return storage_error(ProfileErrorKind::Pending);
  Recorder r;
  r.recorded = [&bytes](const OpenPriceExecution& e) -> std::optional<bool> {
    // Past PreparedOnly a claim start is expected to exist. The same NotSent request makes the
    // call a repeat that returns the current phase without a new write, while a Dispatch start or
    // other request bytes give false and so Conflict.
    if (e.state == ExecutionState::PreparedOnly) return std::nullopt;
    const auto* started = payload_at<ClaimStartedPayload>(e, ExecutionPhase::ClaimStarted);
    return started != nullptr && started->request_kind == ClaimRequestKind::NotSent && started->request == bytes;
  };
  // No precondition is set, so run_recorder goes straight from the recorded check to this builder.
  // The captures by reference hold because run_recorder finishes while this frame is alive.
  r.build = [&](const OpenPriceExecution& e, const PhaseSigner& signer) {
    return build_not_sent_claim_started(e, not_sent, recorded_at, signer);
  };
  return run_recorder(handle, expected_generation, execution_id, r);
}

StorageResult<PhaseResult> record_server_claim(ProfileHandle& handle, std::uint64_t expected_generation,
                                             std::string_view execution_id, const ListingDispatchClaim& claim,
                                             std::uint64_t recorded_at) {
  // The reply is read before the write is started, so an unreadable one changes nothing in the
  // store.
  BW_TRY(auto reply, claim_reply_of(claim));
  const auto write_server_claim = [&](const ProfileWriteCall& call) {
    return journal_server_claim(call, execution_id, reply, recorded_at, std::nullopt);
  };
  BW_TRY(auto committed, run_store_write<ProfileState>(handle, expected_generation, write_server_claim));
  return found_after(handle, std::move(committed), execution_id);
}

StorageResult<PhaseResult> record_recovered_server_claim(ProfileHandle& handle, std::uint64_t expected_generation,
                                                       std::string_view execution_id,
                                                       const ListingDispatchClaim& claim, std::uint64_t recorded_at) {
  // Unlike record_server_claim, this path uses the shared recorder, whose precondition ties the
  // claim to the stored dispatch request. The temporary recorder and the caller's claim both live
  // until run_recorder returns.
  return run_recorder(handle, expected_generation, execution_id, recovered_claim_recorder(claim, recorded_at));
}

}  // namespace bw

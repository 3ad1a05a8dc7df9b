// The builders up to the readback: the prepared phase, the claim start, the
// provider claim and the readback.

#include <utility>

#include "core/dispatch/pending_decode.h"
#include "core/listing_update/stage_names.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/price_journal/execution/evaluation_support.h"
#include "profile/price_journal/builders/builder_support.h"
#include "profile/price_journal/builders/phase_builders.h"

namespace bw {

// Turns a prepared listing into the first signed phase of an execution. The record is encoded,
// decoded again, and the payload is filled from the decoded copy, so what is signed agrees with
// what a reader of the stored bytes gets. Bad digests or a failed round trip are refused as a
// binding error before anything is signed.
ProfileResult<PriceExecutionAppend> build_prepared_listing_phase(
    const PreparedListingExecutionV2& record, std::string_view key_hash,
    std::uint64_t recorded_at, const PhaseSigner& signer) {
  if (!has_execution_digests(record) || !is_digest_text(key_hash)) return profile_binding();
  auto authority = encode_prepared_listing_execution(record);
  if (!authority.ok()) return profile_binding();
  // Every later value comes from the record as the evaluation will decode it.
  auto decoded = decode_prepared_listing_execution(*authority);
  if (!decoded.ok()) return profile_binding();
  const PreparedListingExecutionV2& e = *decoded;
  const PreparedListingAuthorityV2& a = e.listing_authority;
  // The encoded authority is stored with its SHA-256. build_listing_provider_claim encodes the
  // listing again and records the digest of that text, so the encoding has to give the same bytes
  // for the same listing or the two digests drift apart.
  PreparedListingV2Payload payload{to_journal_bytes(*authority),
                                   sha256_hex(*authority),
                                   clone_listing_operation(a.operation),
                                   a.before_snapshot,
                                   a.before_snapshot_digest,
                                   a.paid_rental_fingerprint_digest,
                                   a.item_digest,
                                   a.body_digest,
                                   std::string(key_hash)};
  BW_TRY(auto envelope, sign_price_envelope(e.execution_id, "", recorded_at, std::move(payload),
                                            signer.key, signer.verifier));
  // There is no OpenPriceExecution yet to hand to sign_price_state_envelope, as the later phases
  // do, so the append is put together field by field here.
  PriceExecutionAppend append;
  append.key_hash = std::string(key_hash);
  append.rig_id = e.binding.rig_id;
  append.envelope = std::move(envelope);
  append.phase = ExecutionPhase::Prepared;
  return append;
}

namespace {

// Common body of both claim starts; the kind selects the operation name the request must carry and
// is stored with it.
ProfileResult<PriceExecutionAppend> build_claim_started(const OpenPriceExecution& execution,
                                                        const Pending& pending,
                                                        ClaimRequestKind kind,
                                                        std::uint64_t recorded_at,
                                                        const PhaseSigner& signer) {
  const bool dispatch = kind == ClaimRequestKind::Dispatch;
  const PreparedListingExecutionV2* e = phase_build::listing_of(execution);
  // Only a fresh execution can start a claim, so a second start is refused. The execution digests
  // are demanded for a dispatch only; a not-sent start goes through without that test.
  if (e == nullptr || execution.state != ExecutionState::PreparedOnly || (dispatch && !has_execution_digests(*e))) {
    return profile_binding();
  }
  const std::string_view operation = dispatch ? kOpClaim : kOpNotSent;
  if (!phase_build::accepts_stage_request(pending, operation, *e, nullptr)) return profile_binding();
  // The bytes stored are the bytes the replay will decode: read them back
  // under the installation key and bind them once more.
  auto text = phase_build::encoded_pending(pending);
  if (!text) return profile_binding();
  auto decoded = decode_pending_record(*text, signer.verifier.public_key());
  if (!decoded.ok() || !phase_build::accepts_stage_request(*decoded, operation, *e, nullptr)) {
    return profile_binding();
  }
  // The text is stored as encoded here. For a NotSent start, build_not_sent_terminal later
  // compares the request it is given with these bytes, so a change to the encoding would stop such
  // executions from closing.
  return sign_price_state_envelope(execution, ExecutionPhase::ClaimStarted, recorded_at,
                                   ClaimStartedPayload{kind, to_journal_bytes(*text)}, signer);
}

}  // namespace

// A Dispatch start can go on to a server claim, or close through build_not_sent_terminal with a
// before-claim request if no answer came.
ProfileResult<PriceExecutionAppend> build_dispatch_claim_started(
    const OpenPriceExecution& execution, const Pending& pending, std::uint64_t recorded_at,
    const PhaseSigner& signer) {
  return build_claim_started(execution, pending, ClaimRequestKind::Dispatch, recorded_at, signer);
}

// A NotSent start has one way on among these builders: the terminal phase that answers this same
// request.
ProfileResult<PriceExecutionAppend> build_not_sent_claim_started(
    const OpenPriceExecution& execution, const Pending& pending, std::uint64_t recorded_at,
    const PhaseSigner& signer) {
  return build_claim_started(execution, pending, ClaimRequestKind::NotSent, recorded_at, signer);
}

// Records the provider claim before a write. It needs the server's direct claim in its cell; the
// state alone does not settle that, because a recovered claim is stored in the same cell under
// another payload type.
ProfileResult<PriceExecutionAppend> build_listing_provider_claim(
    const OpenPriceExecution& execution, std::string_view reservation_id,
    std::uint64_t provider_nonce, std::uint64_t recorded_at, const PhaseSigner& signer) {
  const PreparedListingExecutionV2* e = phase_build::listing_of(execution);
  if (e == nullptr) return profile_binding();
  auto authority = encode_prepared_listing_execution(*e);
  // A recovered server claim gives no send authority of its own.
  if (!authority.ok() || execution.state != ExecutionState::ServerClaimRecorded ||
      phase_payload<ServerClaimPayload>(execution.later[phase_index(ExecutionPhase::ServerClaim) - 1]) == nullptr) {
    return profile_binding();
  }
  // The nonce counts from 1, so 0, the value of an unset field, is refused.
  if (!is_digest_text(reservation_id) || provider_nonce < 1) return profile_binding();
  // The claim refers to the listing by the digest of its encoding and by the body digest instead
  // of repeating it, which ties the reservation and nonce to that one body.
  return sign_price_state_envelope(
      execution, ExecutionPhase::ProviderClaim, recorded_at,
      ListingV2ProviderClaimPayload{std::string(reservation_id), provider_nonce,
                                    sha256_hex(*authority), e->listing_authority.body_digest},
      signer);
}

// Opens the readback from any state in which a write may have been sent, including one where only
// the server claim is known. The settlement, attempted-not-applied and observed-after-unknown
// builders all require the state this phase leads to.
ProfileResult<PriceExecutionAppend> build_readback_phase(const OpenPriceExecution& execution,
                                                         std::string_view reconciliation_id,
                                                         std::uint64_t recorded_at,
                                                         const PhaseSigner& signer) {
  const ExecutionState s = execution.state;
  const bool after_claim = s == ExecutionState::ServerClaimRecorded || s == ExecutionState::ProviderClaimRecorded ||
                           s == ExecutionState::WriteOutcomeRecorded;
  // An unknown write outcome allows a readback for the listing form alone; for other executions
  // that state is refused, while the three states after a claim are open to both.
  const bool allowed = execution.is_listing() ? after_claim || s == ExecutionState::WriteOutcomeUnknown : after_claim;
  if (!allowed || !is_valid_opaque_id(reconciliation_id)) return profile_binding();
  return sign_price_state_envelope(execution, ExecutionPhase::Readback, recorded_at,
                                   ReadbackPayload{std::string(reconciliation_id)}, signer);
}

}  // namespace bw

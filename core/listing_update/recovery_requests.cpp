/*
 * Builds signed requests that close a listing write from evidence, or ask again about one already
 * sent. The two closing builders first run check_closing_replies on the permit and dispatch claim,
 * then test the observation, build the payload, and last move both replies into the expectation
 * kept for checking the answer. The recover builders share build_recover, which takes its ids and
 * binding from the retained record. Nothing is signed until the checks of that builder have
 * passed.
 */
#include "core/listing_update/recovery_requests.h"

#include <string>
#include <utility>

#include "core/json/json_values.h"
#include "core/listing_update/listing_signing.h"
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/readback_checks.h"
#include "core/listing_update/readback_rules.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;
using json_members::text_is;

// The user must equal the binding's as well as be well formed: a readback taken under another
// provider account says nothing about this binding's listing.
bool observation_ids_ok(const ReadbackObservation& observation, const Binding& binding) {
  return is_opaque_id(observation.observation_id) &&
         is_wide_identifier(observation.readback_reference) &&
         is_wide_identifier(observation.provider_userid) &&
         observation.provider_userid == binding.provider_userid;
}

// Both closing payloads get their observation members here, under the names the reply checks
// compare. The string views are copied into strings, so the payload does not depend on the
// caller's buffers; readback_value and its digest are moved in.
void add_observation(Json& payload, Json readback_value, std::string readback_digest,
                     const ReadbackObservation& observation) {
  payload["readback"] = std::move(readback_value);
  payload["readback_digest"] = std::move(readback_digest);
  payload["observed_at"] = observation.observed_at;
  payload["observation_id"] = std::string(observation.observation_id);
  payload["readback_reference"] = std::string(observation.readback_reference);
  payload["auth_mode"] = std::string(readback_auth_mode_text(observation.auth_mode));
  payload["provider_userid"] = std::string(observation.provider_userid);
}

// Empties replies.permit and replies.claim by moving them, so it has to run after the last read of
// either. The names matter: check_observed_after_unknown_reply looks up "permit" in
// pending.expected.
Json closing_expectation(ClosingReplies& replies) {
  Json expected = Json::object();
  expected["permit"] = std::move(replies.permit);
  expected["claim"] = std::move(replies.claim);
  return expected;
}

// The retained record must be a listing update of the operation paired with the recover operation.
// A retained pricing_settle request, for example, cannot be turned into a claim recovery; it ends
// in Mismatch.
PricingResult<Pending> build_recover(const StageSigning& signing, const Pending& retained,
                                     std::string_view retained_operation,
                                     std::string_view recover_operation) {
  if (!is_listing_update_pending(retained) || pending_operation(retained) != retained_operation) {
    return Err{Failure::Mismatch};
  }
  // The recover request is signed with this rebound signer, not with signing.signer, so that it
  // speaks for the session the retained request belonged to.
  BW_TRY(auto rebound, rebind_to_retained(signing.signer, retained));
  const Json& retained_payload = member_or_null(retained.request, "payload");
  Json payload = Json::object();
  payload["execution_id"] = member_or_null(retained_payload, "execution_id");
  // A claim request is sent before there is a claim_id, which arrives in its reply, so its
  // recovery names the request by digest. The other three operations were sent with a claim_id and
  // repeat it from the retained payload.
  if (recover_operation == kOpClaimRecover) {
    auto digest = pending_request_digest(retained);
    if (!digest) return Err{Failure::Malformed};
    payload["request_digest"] = std::move(*digest);
  } else {
    payload["claim_id"] = member_or_null(retained_payload, "claim_id");
  }
  // Randomness and time are those of the current call, while the binding is the retained one. The
  // expectation is empty because no permit or claim is handed to a recovery.
  return sign_listing_update_request(rebound, signing.random, signing.now, recover_operation,
                                     retained.binding, std::move(payload), Json::object());
}

}  // namespace

// Proves that an attempt with a known provider outcome left the listing alone. The permit and
// claim must name the same execution, the readback must equal the before listing, and the write
// must be one that would have shown.
PricingResult<Pending> build_listing_attempt_not_applied_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const VerifiedPricingReply& dispatch_claim, const ListingAttemptEvidence& evidence,
    const ReadbackObservation& observation) {
  BW_TRY(auto replies, check_closing_replies(binding, permit, dispatch_claim, signing.now));
  const Json& permit_body = replies.permit;
  const Json& claim_body = replies.claim;
  const PreparedListingAuthorityV2& authority = replies.authority;

  // These pointers refer to strings inside replies.permit and replies.claim. They are good until
  // closing_expectation moves those objects, by which time the payload holds copies.
  const std::string* execution_id = text_member(permit_body, "execution_id");
  const std::string* claim_id = text_member(claim_body, "claim_id");
  const std::string* permit_id = text_member(permit_body, "permit_id");
  const std::string* authority_digest = text_member(permit_body, "listing_authority_digest");
  if (!execution_id || !claim_id || !permit_id || !authority_digest) {
    return Err{Failure::Mismatch};
  }
  Json readback_value = listing_snapshot_to_value(observation.readback);
  const Json before_value = listing_snapshot_to_value(authority.before_snapshot);

  // A reading from before the provider returned cannot show the effect of the attempt. With
  // returned_at 500, an observed_at of 499 is refused and 500 is accepted; 0 is the unset default
  // and is refused too.
  if (!is_valid_listing_attempt_evidence(evidence) || observation.observed_at == 0 ||
      observation.observed_at < evidence.returned_at || !observation_ids_ok(observation, binding)) {
    return Err{Failure::Mismatch};
  }
  // The claim has to repeat the permit's ids, but its body_digest is held against the parsed
  // authority rather than against a permit member.
  if (!text_is(claim_body, "execution_id", *execution_id) ||
      !text_is(claim_body, "permit_id", *permit_id) ||
      !text_is(claim_body, "listing_authority_digest", *authority_digest) ||
      !text_is(claim_body, "body_digest", authority.body_digest)) {
    return Err{Failure::Mismatch};
  }
  // Both sides are in JSON value form, the same form that goes into the payload, so what is
  // compared is what is signed.
  if (!json_equal(readback_value, before_value)) return Err{Failure::Mismatch};
  BW_TRY(auto expected_value, expected_readback_value(authority));
  // A write that would not have changed the listing proves nothing by an
  // unchanged readback.
  if (json_equal(expected_value, before_value)) return Err{Failure::Mismatch};

  // The digest takes in the ids and the body digest along with the evidence, which ties the
  // evidence to this execution, claim and permit.
  BW_TRY(auto evidence_digest, build_attempt_not_applied_evidence(
      evidence, *execution_id, *claim_id, *permit_id, *authority_digest, authority.body_digest));
  BW_TRY(auto readback_digest, readback_snapshot_digest(observation.readback));

  Json payload = Json::object();
  payload["execution_id"] = *execution_id;
  payload["claim_id"] = *claim_id;
  payload["permit_id"] = *permit_id;
  payload["listing_authority_digest"] = *authority_digest;
  payload["body_digest"] = authority.body_digest;
  payload["outcome_kind"] = std::string(attempt_outcome_kind_text(evidence.outcome_kind));
  // Widened so that the JSON value is stored as an unsigned 64-bit integer.
  payload["provider_status"] = static_cast<std::uint64_t>(evidence.provider_status);
  payload["response_digest"] = response_digest_value(evidence);
  payload["returned_at"] = evidence.returned_at;
  payload["evidence_digest"] = std::move(evidence_digest);
  add_observation(payload, std::move(readback_value), std::move(readback_digest), observation);
  return sign_listing_update_request(signing.signer, signing.random, signing.now,
                                     kOpAttemptNotApplied, binding, std::move(payload),
                                     closing_expectation(replies));
}

// Used when the provider outcome is unknown, so there is no attempt evidence to sign. The proof
// rests on the kind of the readback and on its time instead.
PricingResult<Pending> build_listing_observed_after_unknown_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const VerifiedPricingReply& dispatch_claim, const ReadbackObservation& observation) {
  BW_TRY(auto replies, check_closing_replies(binding, permit, dispatch_claim, signing.now));
  const Json& permit_body = replies.permit;
  const Json& claim_body = replies.claim;
  const PreparedListingAuthorityV2& authority = replies.authority;

  auto permit_expires_at = u64_member(permit_body, "expires_at");
  if (!permit_expires_at) return Err{Failure::Mismatch};
  if (!json_members::members_equal({"execution_id", "permit_id", "listing_authority_digest"},
                                 claim_body, permit_body) ||
      !text_is(claim_body, "body_digest", authority.body_digest)) {
    return Err{Failure::Mismatch};
  }
  // Only the existence of a kind matters here. It is not put in the payload;
  // check_observed_after_unknown_reply computes it again and compares it with the reply's.
  if (!classify_unchanged_readback(authority, observation.readback)) {
    return Err{Failure::Mismatch};
  }
  const std::uint64_t observed_at = observation.observed_at;
  // The reading must be later than both deadlines, as a write could still land after an earlier
  // one. With expires_at 1000 and authority_until 1010, the first usable observed_at is 1011, and
  // it can be signed up to a now of 1131, 120 seconds on. The observed_at > now test must precede
  // the subtraction, which would wrap otherwise.
  if (observed_at == 0 || observed_at > signing.now ||
      signing.now - observed_at > kMaxObservationAgeSeconds ||
      observed_at <= *permit_expires_at || observed_at <= authority.authority_until) {
    return Err{Failure::Mismatch};
  }
  if (!observation_ids_ok(observation, binding)) return Err{Failure::Mismatch};
  BW_TRY(auto readback_digest, readback_snapshot_digest(observation.readback));

  Json payload = Json::object();
  payload["execution_id"] = member_or_null(permit_body, "execution_id");
  payload["claim_id"] = member_or_null(claim_body, "claim_id");
  payload["permit_id"] = member_or_null(permit_body, "permit_id");
  payload["listing_authority_digest"] = member_or_null(permit_body, "listing_authority_digest");
  payload["body_digest"] = authority.body_digest;
  add_observation(payload, listing_snapshot_to_value(observation.readback),
                  std::move(readback_digest), observation);
  return sign_listing_update_request(signing.signer, signing.random, signing.now,
                                     kOpObservedAfterUnknown, binding, std::move(payload),
                                     closing_expectation(replies));
}

// Needs a retained pricing_claim request; the result carries execution_id and request_digest.
PricingResult<Pending> build_listing_claim_recover_request(const StageSigning& signing,
                                                           const Pending& retained) {
  return build_recover(signing, retained, kOpClaim, kOpClaimRecover);
}

// Needs a retained pricing_settle request; the result carries execution_id and claim_id, as do the
// two recoveries below.
PricingResult<Pending> build_listing_settlement_recover_request(const StageSigning& signing,
                                                                const Pending& retained) {
  return build_recover(signing, retained, kOpSettle, kOpSettlementRecover);
}

PricingResult<Pending> build_listing_attempt_not_applied_recover_request(
    const StageSigning& signing, const Pending& retained) {
  return build_recover(signing, retained, kOpAttemptNotApplied, kOpAttemptNotAppliedRecover);
}

PricingResult<Pending> build_listing_observed_after_unknown_recover_request(
    const StageSigning& signing, const Pending& retained) {
  return build_recover(signing, retained, kOpObservedAfterUnknown,
                       kOpObservedAfterUnknownRecover);
}

}  // namespace bw

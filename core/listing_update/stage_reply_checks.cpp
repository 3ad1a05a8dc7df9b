/*
 * Checks the replies of the challenge, claim, not-sent and settlement stages against the request
 * that asked for them. Listing digests are not taken from the reply: the challenge check rebuilds
 * the authority from the operation and before listing, and the other three parse it from the
 * permit kept in pending.expected. Values the request chose must come back equal, and fixed values
 * such as purpose and post counts are compared with constants. verify_dispatch_claim_reply then
 * matches an already verified claim to a prepared execution and returns its body.
 */
#include "core/listing_update/stage_reply_checks.h"

#include <array>
#include <string_view>

#include "core/json/json_values.h"
#include "core/listing/authority_rebuild.h"
#include "core/listing/listing_digest.h"
#include "core/listing/listing_operation.h"
#include "core/listing_update/listing_reply_verification.h"
#include "core/listing_update/permit_authority.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/pricing_mismatch.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_policy.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;
using json_members::members_equal;
using json_members::text_is;

// shared_pricing is not listed, since its presence depends on the request; the check passes it as
// an extra name.
constexpr std::array<std::string_view, 36> kChallengeMembers = {
    "schema_version", "protocol", "typ", "issuer", "audience", "product_id", "account_id",
    "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_intent", "issued_at", "expires_at", "signing_key_id", "purpose", "challenge_id",
    "provider", "provider_userid", "rig_id", "generation", "proof_id", "premium_id",
    "context_id", "observation_digest", "policy_digest", "booking_reference", "operation",
    "before_snapshot", "operation_digest", "before_snapshot_digest",
    "paid_rental_fingerprint_digest", "item_digest", "body_digest", "signature"};

constexpr std::array<std::string_view, 28> kDispatchClaimMembers = {
    "schema_version", "protocol", "typ", "purpose", "issuer", "audience", "product_id",
    "account_id", "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_digest", "issued_at", "expires_at", "signing_key_id", "claim_id", "execution_id",
    "permit_id", "provider", "rig_id", "generation", "body_digest", "listing_authority_digest",
    "listing_authority", "maximum_provider_posts", "signature"};

// claim_id is missing on purpose: it is demanded as an extra name when the reason says a claim had
// been made.
constexpr std::array<std::string_view, 29> kNotSentMembers = {
    "schema_version", "protocol", "typ", "purpose", "issuer", "audience", "product_id",
    "account_id", "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_digest", "issued_at", "signing_key_id", "not_sent_id", "execution_id", "permit_id",
    "provider", "rig_id", "generation", "body_digest", "listing_authority_digest", "outcome",
    "reason", "maximum_provider_posts", "send_authority", "signature"};

// There is no request_id or request_digest here. The settlement is tied to its request by the
// echoed ids and by readback_digest, which covers the request payload.
constexpr std::array<std::string_view, 29> kSettlementMembers = {
    "schema_version", "protocol", "typ", "purpose", "issuer", "audience", "product_id",
    "account_id", "client_id", "session_id", "activation_epoch", "startup_nonce",
    "signing_key_id", "issued_at", "claim_id", "execution_id", "permit_id", "provider", "rig_id",
    "generation", "body_digest", "listing_authority_digest", "outcome", "readback",
    "observed_at", "observation_id", "readback_reference", "readback_digest", "signature"};

const Json& payload_of(const Pending& pending) {
  return member_or_null(pending.request, "payload");
}

}  // namespace

// Rebuilds the authority from the reply's own operation and before_snapshot, then requires both to
// equal the request's. Together these steps make the digests compared below speak for the listing
// change that was asked for.
PricingStatus check_listing_challenge_reply(const Pending& pending, const Json& reply) {
  const Json& payload = payload_of(pending);
  BW_TRY(auto rebuilt, rebuild_listing_authority(member_or_null(reply, "operation"),
                                                 member_or_null(reply, "before_snapshot")));
  const PreparedListingAuthorityV2& authority = rebuilt;

  // The request decides whether shared_pricing belongs in the reply, so the service can neither
  // add it unasked nor leave it out.
  const bool shared = find_member(payload, "shared_pricing") != nullptr;
  if (!json_members::has_exact_member_list(reply, kChallengeMembers,
                                         shared ? "shared_pricing" : "")) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "purpose", kPurposeChallenge)) return pricing_mismatch();
  if (!json_members::is_opaque(reply, "challenge_id")) return pricing_mismatch();
  if (!text_is(reply, "provider", "miningrigrentals")) return pricing_mismatch();
  if (!json_members::is_hex64(reply, "booking_reference")) return pricing_mismatch();
  if (!members_equal({"operation", "before_snapshot"}, reply, payload)) return pricing_mismatch();

  // The reply carries just a digest of the policy, so it is computed from the policy sent. Failure
  // to compute it is Malformed rather than a mismatch, because the input is the request's own.
  auto policy_digest = pricing_domain_digest("policy", member_or_null(payload, "policy"));
  if (!policy_digest) return Err{Failure::Malformed};
  if (!text_is(reply, "policy_digest", *policy_digest)) return pricing_mismatch();

  if (shared) {
    const Json& reference = member_or_null(reply, "shared_pricing");
    // Equality alone is not enough: a reference that was already invalid in the request would be
    // echoed unchanged, so its form is tested too.
    if (!json_equal(reference, member_or_null(payload, "shared_pricing")) ||
        !is_valid_shared_pricing_reference(reference)) {
      return pricing_mismatch();
    }
  }

  BW_TRY(auto operation_digest, listing_operation_digest(authority.operation));
  if (!text_is(reply, "operation_digest", operation_digest)) return pricing_mismatch();
  if (!text_is(reply, "before_snapshot_digest", authority.before_snapshot_digest)) {
    return pricing_mismatch();
  }
  // An authority without a paid rental fingerprint is represented as JSON null, so the reply must
  // say null explicitly.
  const Json rebuilt_fingerprint = authority.paid_rental_fingerprint_digest
                                       ? Json(*authority.paid_rental_fingerprint_digest)
                                       : Json(nullptr);
  // find_member gives a null pointer for a missing member, which keeps absence apart from a member
  // whose value is null.
  const Json* fingerprint = find_member(reply, "paid_rental_fingerprint_digest");
  if (fingerprint == nullptr || !json_equal(*fingerprint, rebuilt_fingerprint)) return pricing_mismatch();
  if (!text_is(reply, "item_digest", authority.item_digest) ||
      !text_is(reply, "body_digest", authority.body_digest)) {
    return pricing_mismatch();
  }
  return Ok<Failure>();
}

// A claim must repeat what the permit allowed. The ids come from the request payload, while the
// authority and the expiry come from the expected permit.
PricingStatus check_listing_claim_reply(const Pending& pending, const Json& reply) {
  const Json& payload = payload_of(pending);
  const Json& permit = member_or_null(pending.expected, "permit");
  BW_TRY(auto authority, parse_permit_listing_authority(permit));

  if (!json_members::has_exact_member_list(reply, kDispatchClaimMembers)) return pricing_mismatch();
  if (!text_is(reply, "purpose", kPurposeDispatchClaim)) return pricing_mismatch();
  if (!json_members::is_opaque(reply, "claim_id")) return pricing_mismatch();
  if (!members_equal({"execution_id", "permit_id", "listing_authority_digest"}, reply, payload)) {
    return pricing_mismatch();
  }
  // The whole authority object is compared, not just its digest, so the claim carries the same
  // operation and listing as the permit.
  if (!members_equal({"listing_authority"}, reply, permit)) return pricing_mismatch();
  if (!text_is(reply, "body_digest", authority.body_digest)) return pricing_mismatch();
  if (!json_members::integer_is(reply, "maximum_provider_posts", 1)) return pricing_mismatch();
  // The claim neither extends nor shortens the permit: if the permit expires at 1030, the claim
  // must say 1030.
  if (!members_equal({"expires_at"}, reply, permit)) return pricing_mismatch();
  return Ok<Failure>();
}

// Accepts a statement that the execution sent nothing: no posts and no authority to send. The
// reason is the one the request gave, and it also settles which members the reply has.
PricingStatus check_listing_not_sent_reply(const Pending& pending, const Json& reply) {
  const Json& payload = payload_of(pending);
  BW_TRY(auto authority, parse_permit_listing_authority(member_or_null(pending.expected, "permit")));

  const bool interrupted = text_is(payload, "reason", kInterruptedReason);
  if (!json_members::has_exact_member_list(reply, kNotSentMembers, interrupted ? "claim_id" : "")) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "purpose", kPurposeNotSent)) return pricing_mismatch();
  if (!json_members::is_hex64(reply, "not_sent_id")) return pricing_mismatch();
  if (!members_equal({"execution_id", "permit_id", "listing_authority_digest"}, reply, payload)) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "body_digest", authority.body_digest)) return pricing_mismatch();
  if (!text_is(reply, "outcome", "not_sent")) return pricing_mismatch();
  if (!members_equal({"reason"}, reply, payload)) return pricing_mismatch();
  // Without the interruption reason the member list has already refused a claim_id, so there is
  // nothing to compare.
  if (interrupted && !members_equal({"claim_id"}, reply, payload)) return pricing_mismatch();
  // Zero here, against 1 in a dispatch claim: after this reply no post is left to make.
  if (!json_members::integer_is(reply, "maximum_provider_posts", 0)) return pricing_mismatch();
  if (!json_members::boolean_is(reply, "send_authority", false)) return pricing_mismatch();
  return Ok<Failure>();
}

// Accepts a settlement when the readback shows the permitted write in effect, which is the
// opposite of what the not-applied and after-unknown checks look for.
PricingStatus check_listing_settlement_reply(const Pending& pending, const Json& reply) {
  const Json& payload = payload_of(pending);
  const Json& claim = member_or_null(pending.expected, "claim");
  BW_TRY(auto authority, parse_permit_listing_authority(member_or_null(pending.expected, "permit")));

  if (!json_members::has_exact_member_list(reply, kSettlementMembers)) return pricing_mismatch();
  if (!text_is(reply, "purpose", kPurposeSettlement)) return pricing_mismatch();
  // permit_id is compared with the expected claim, the other ids with the request payload.
  if (!members_equal({"execution_id", "claim_id", "listing_authority_digest"}, reply, payload) ||
      !members_equal({"permit_id"}, reply, claim)) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "body_digest", authority.body_digest)) return pricing_mismatch();
  if (!text_is(reply, "outcome", "settled")) return pricing_mismatch();
  if (!members_equal({"readback"}, reply, payload)) return pricing_mismatch();
  // The readback must equal the payload's and also the listing the authority expands to. If the
  // write moved the price from 10 to 12, a reply echoing a readback at 10 passes the first
  // comparison and fails this one.
  BW_TRY(auto expected, expected_readback_value(authority));
  if (!json_equal(member_or_null(reply, "readback"), expected)) return pricing_mismatch();
  if (!members_equal({"observed_at", "observation_id", "readback_reference"}, reply, payload)) {
    return pricing_mismatch();
  }
  // The null test guards the dereference that follows it.
  auto issued_at = u64_member(reply, "issued_at");
  if (!issued_at || precedes_observed_at(payload, *issued_at)) return pricing_mismatch();
  // This digest is taken over the whole request payload under the settlement domain, not over the
  // readback alone, so a change in an id or in observed_at alters it as well.
  BW_TRY(auto digest, listing_update_digest(kReadbackSettlementDomain, payload));
  if (!text_is(reply, "readback_digest", digest)) return pricing_mismatch();
  return Ok<Failure>();
}

// Unlike check_listing_claim_reply, this compares the claim with a prepared execution, not with
// the expected permit. The reply has to fit both the pending request and the execution, so a
// genuine claim for another execution is refused. On success the caller gets its own copy of the
// body.
PricingResult<Json> verify_dispatch_claim_reply(const VerifiedPricingReply& reply,
                                                const Pending& pending,
                                                const PreparedListingExecutionV2& execution) {
  const Json& body = reply.value;
  // The pending record is tested before the body: a record of another operation, or one whose
  // binding does not fit the execution, cannot vouch for a claim.
  if (!is_listing_update_pending(pending)) return Err{Failure::Mismatch};
  if (pending_operation(pending) != kOpClaim) return Err{Failure::Mismatch};
  if (!matches_listing_update_identity(pending, body)) return Err{Failure::Mismatch};
  if (!binding_matches_execution(pending, execution)) return Err{Failure::Mismatch};
  if (!text_is(body, "typ", kTypDispatchClaim)) return Err{Failure::Mismatch};
  if (!text_is(body, "purpose", kPurposeDispatchClaim)) return Err{Failure::Mismatch};
  if (!text_is(body, "execution_id", execution.execution_id) ||
      !text_is(body, "permit_id", execution.permit_id) ||
      !text_is(body, "listing_authority_digest", execution.listing_authority_digest)) {
    return Err{Failure::Mismatch};
  }
  if (!text_is(body, "body_digest", execution.listing_authority.body_digest)) {
    return Err{Failure::Mismatch};
  }
  if (!json_members::integer_is(body, "maximum_provider_posts", 1)) return Err{Failure::Mismatch};
  // The digest ties the claim to this exact request, so a claim answering another request for the
  // same execution does not pass.
  BW_TRY(auto request_digest, pending_request_digest(pending));
  if (!text_is(body, "request_digest", request_digest)) return Err{Failure::Mismatch};
  if (!json_members::is_opaque(body, "claim_id")) return Err{Failure::Mismatch};
  return body;
}

}  // namespace bw

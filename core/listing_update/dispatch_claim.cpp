/*
 * Checks permit and dispatch-claim replies against the retained request records and turns them
 * into the values a listing write runs on. A permit reply and its recommendation give a prepared
 * execution, which the claim functions then take to tie a claim to it. A claim enters either live,
 * checked against a clock, or restored without one; the reply's at_time flag keeps the two paths
 * apart. The last two functions test retained not-sent records of an execution, one for the time
 * before a claim and one for after it.
 */
#include "core/listing_update/dispatch_claim.h"

#include <utility>

#include "core/protocol/reply_window.h"
#include "core/json/json_values.h"
#include "core/listing_update/listing_reply_verification.h"
#include "core/listing_update/permit_authority.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/stage_reply_checks.h"
#include "core/protocol/binding_checks.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;

// Dereferences claim_id and request_digest without a test, so both callers must first have found
// them to be texts. The execution, permit and digest fields come from the execution, not from the
// reply body.
ListingDispatchClaim make_claim(const VerifiedPricingReply& reply, const Json& body,
                                const PreparedListingExecutionV2& execution,
                                std::uint64_t expires_at) {
  ListingDispatchClaim claim;
  claim.claim_reply = reply.text;
  claim.claim_id = *text_member(body, "claim_id");
  claim.execution_id = execution.execution_id;
  claim.permit_id = execution.permit_id;
  claim.request_digest = *text_member(body, "request_digest");
  claim.listing_authority_digest = execution.listing_authority_digest;
  claim.body_digest = execution.listing_authority.body_digest;
  claim.expires_at = expires_at;
  return claim;
}

// Both not-sent tests begin here, so a record of another stage or another execution is turned down
// before its payload is read.
bool is_not_sent_of(const Pending& record, const PreparedListingExecutionV2& execution) {
  return pending_operation(record) == kOpNotSent && check_stage_binding(record, execution);
}

}  // namespace

PricingResult<PreparedListingExecutionV2> accept_listing_permit(
    const VerifiedPricingReply& permit_reply, const Pending& permit_pending,
    const VerifiedPricingReply& recommendation_reply, std::uint64_t now) {
  if (!is_listing_update_pending(permit_pending) || pending_operation(permit_pending) != kOpPermit ||
      !matches_listing_update_identity(permit_pending, permit_reply.value)) {
    return Err{Failure::Mismatch};
  }
  // Both replies are held to the permit record's binding and to the same now, so a live permit
  // cannot be paired with a recommendation that fails either test.
  BW_TRY(auto permit, check_reply_window(permit_reply, kTypPermit, permit_pending.binding, now, true));
  BW_TRY(auto recommendation, check_reply_window(recommendation_reply, kTypRecommendation,
                                                 permit_pending.binding, now, true));
  // The recommendation handed in must equal, as JSON, the one kept in the permit record; otherwise
  // the execution would be built from a recommendation the permit was not asked for.
  if (!json_equal(member_or_null(permit_pending.expected, "recommendation"), recommendation)) {
    return Err{Failure::Mismatch};
  }
  // A reply can match its request and still carry another decision; nothing but "permit" leads to
  // an execution.
  if (!json_members::text_is(permit, "decision", "permit")) return Err{Failure::Mismatch};
  BW_TRY(auto authority, parse_permit_listing_authority(permit));
  BW_TRY(auto request_digest, pending_request_digest(permit_pending));
  auto execution = build_prepared_listing_execution(
      permit_pending.binding, pending_request_id(permit_pending), request_digest,
      recommendation, permit, std::move(authority));
  // Whatever kind the builder failed with, the caller sees Mismatch.
  if (!execution) return Err{Failure::Mismatch};
  return std::move(execution).value();
}

PricingResult<ListingDispatchClaim> accept_dispatch_claim(
    const VerifiedPricingReply& reply, const Pending& claim_pending,
    const PreparedListingExecutionV2& execution, std::uint64_t now) {
  BW_TRY(auto body, verify_dispatch_claim_reply(reply, claim_pending, execution));
  auto issued_at = u64_member(body, "issued_at");
  auto expires_at = u64_member(body, "expires_at");
  if (!issued_at || !expires_at) return Err{Failure::Mismatch};
  // Expiry is tested for equality, not order: with authority_until 1000, a claim expiring at 999
  // fails even when now is 500. A reply verified without a time fails here too and belongs to
  // restore_dispatch_claim.
  if (!is_within_reply_window(*issued_at, *expires_at, now) || !reply.at_time ||
      *expires_at != execution.authority_until) {
    return Err{Failure::TimeWindow};
  }
  // make_claim dereferences these two members, so this test has to come before it.
  if (!json_members::is_text(body, "claim_id") || !json_members::is_text(body, "request_digest")) {
    return Err{Failure::Mismatch};
  }
  return make_claim(reply, body, execution, *expires_at);
}

PricingResult<ListingDispatchClaim> restore_dispatch_claim(
    const VerifiedPricingReply& reply, const Pending& claim_pending,
    const PreparedListingExecutionV2& execution) {
  BW_TRY(auto body, verify_dispatch_claim_reply(reply, claim_pending, execution));
  // The reverse of the live path: a reply that was checked at a time is refused. No clock is
  // consulted here, so the returned expires_at may already have passed.
  if (reply.at_time) return Err{Failure::Mismatch};
  auto expires_at = u64_member(body, "expires_at");
  if (!json_members::is_text(body, "claim_id") || !json_members::is_text(body, "request_digest") ||
      !expires_at) {
    return Err{Failure::Mismatch};
  }
  return make_claim(reply, body, execution, *expires_at);
}

bool is_valid_not_sent_before_claim(const Pending& record,
                                    const PreparedListingExecutionV2& execution) {
  if (!is_not_sent_of(record, execution)) return false;
  const Json& payload = member_or_null(record.request, "payload");
  // The reason and the missing claim_id must hold together: a record with reason
  // "expired_authority" that also carries a claim_id is refused.
  const bool before_claim_reason = json_members::text_is(payload, "reason", "expired_authority") ||
                                   json_members::text_is(payload, "reason", "disabled_before_claim") ||
                                   json_members::text_is(payload, "reason", "cancelled_before_claim");
  // A claim_id of null still counts as present.
  return before_claim_reason && find_member(payload, "claim_id") == nullptr;
}

bool is_valid_not_sent_after_dispatch_claim(const Pending& record,
                                            const PreparedListingExecutionV2& execution,
                                            std::string_view claim_id) {
  if (!is_not_sent_of(record, execution)) return false;
  const Json& payload = member_or_null(record.request, "payload");
  // The claim_id must equal the caller's, so a record about a different claim of the same
  // execution does not count.
  return json_members::text_is(payload, "reason", kInterruptedReason) &&
         json_members::text_is(payload, "claim_id", claim_id);
}

}  // namespace bw

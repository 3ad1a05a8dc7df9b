/*
 * Decides whether a reply text is the service's signed answer to a retained listing-update
 * request. The text is parsed and its signature checked, then its fixed members, its link to the
 * request and its times, and last the check of its stage. Tables keyed by the operation name drive
 * the link, the allowed typ, the expiry rule and the stage check, so a new operation has to be
 * entered in several of them. The identity test can also be called alone, on a reply that was
 * verified earlier.
 */
#include "core/listing_update/listing_reply_verification.h"

#include <limits>
#include <string>

#include "core/protocol/reply_window.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/listing_update/permit_checks.h"
#include "core/listing_update/readback_checks.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/stage_reply_checks.h"
#include "core/pricing/reply_verification.h"
#include "core/protocol/binding_checks.h"
#include "core/protocol/value_signature.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;
using json_members::text_is;

// Pairs an operation with the typs that may answer it. A recover request may be answered with any
// first-stage typ, since the operation alone does not tell which stage the original was. An
// unlisted operation allows no typ and so fails the identity test.
bool typ_allowed(std::string_view operation, std::string_view typ) {
  if (operation == kOpChallenge) return typ == kTypChallenge || typ == kTypListingTombstone;
  if (operation == kOpRecommend) return typ == kTypRecommendation || typ == kTypListingTombstone;
  if (operation == kOpPermit) return typ == kTypPermit || typ == kTypListingTombstone;
  if (operation == kOpRecover) {
    return typ == kTypPermit || typ == kTypChallenge || typ == kTypRecommendation ||
           typ == kTypListingTombstone;
  }
  if (operation == kOpClaim || operation == kOpClaimRecover) return typ == kTypDispatchClaim;
  if (operation == kOpNotSent) return typ == kTypNotSent;
  if (operation == kOpSettle || operation == kOpSettlementRecover) return typ == kTypSettlement;
  if (operation == kOpAttemptNotApplied || operation == kOpAttemptNotAppliedRecover) {
    return typ == kTypAttemptNotApplied;
  }
  if (operation == kOpObservedAfterUnknown || operation == kOpObservedAfterUnknownRecover) {
    return typ == kTypObservedAfterUnknown;
  }
  return false;
}

// Tells whether the reply names the request it answers. Which members carry that link depends on
// the operation, and an unknown operation has no link.
bool request_linkage_holds(const Pending& pending, std::string_view operation,
                           const Json& reply) {
  const Json& payload = member_or_null(pending.request, "payload");
  // A lambda, so the digest is computed only in the branches that need it, and there only once the
  // request_id has matched.
  auto digest_text = [&pending]() {
    auto digest = pending_request_digest(pending);
    return digest ? std::move(digest).value() : std::string();
  };
  if (operation == kOpClaim || operation == kOpNotSent) {
    return text_is(reply, "request_id", pending_request_id(pending)) &&
           text_is(reply, "request_digest", digest_text());
  }
  // Same link as for a claim, except that these replies carry the digest as request_intent instead
  // of request_digest.
  if (operation == kOpPermit || operation == kOpChallenge || operation == kOpRecommend) {
    return text_is(reply, "request_id", pending_request_id(pending)) &&
           text_is(reply, "request_intent", digest_text());
  }
  // The reply repeats the original's id and intent, so it is compared with what the recover
  // payload names, not with the recover request's own id.
  if (operation == kOpRecover) {
    return json_members::member_equal_to(reply, "request_id", payload, "original_request_id") &&
           json_members::member_equal_to(reply, "request_intent", payload, "original_intent");
  }
  if (operation == kOpClaimRecover) {
    return json_members::members_equal({"execution_id", "request_digest"}, reply, payload);
  }
  if (operation == kOpSettlementRecover || operation == kOpAttemptNotAppliedRecover ||
      operation == kOpObservedAfterUnknownRecover) {
    return json_members::members_equal({"execution_id", "claim_id"}, reply, payload);
  }
  // For these three nothing in the reply is compared here. True means only that the operation is
  // known, and the rest is left to the binding, the typ and the stage check.
  return operation == kOpSettle || operation == kOpAttemptNotApplied ||
         operation == kOpObservedAfterUnknown;
}

// Operations whose reply must carry an expires_at. For the others the verification below does not
// look at that member.
bool has_expiry(std::string_view operation) {
  return operation == kOpChallenge || operation == kOpRecommend || operation == kOpPermit ||
         operation == kOpClaim;
}

// The `typ` a stage's own answer carries; a recovery tombstone passes the
// linkage but is accepted only by the recovery check.
std::string_view stage_typ(std::string_view operation) {
  if (operation == kOpChallenge) return kTypChallenge;
  if (operation == kOpRecommend) return kTypRecommendation;
  if (operation == kOpPermit) return kTypPermit;
  return {};
}

PricingStatus run_stage_check(const Pending& pending, std::string_view operation,
                              const Json& reply, bool at_time, std::uint64_t now) {
  const std::string_view typ = stage_typ(operation);
  // Refuses a tombstone for the first three stages, which typ_allowed lets through. For other
  // operations stage_typ is empty and typ_allowed has already settled the typ.
  if (!typ.empty() && !text_is(reply, "typ", typ)) return Err{Failure::Mismatch};
  if (operation == kOpChallenge) return check_listing_challenge_reply(pending, reply);
  if (operation == kOpRecommend) return verify_listing_recommendation_reply(pending, reply, at_time);
  if (operation == kOpPermit) return verify_listing_permit_reply(pending, reply, at_time);
  if (operation == kOpClaim) return check_listing_claim_reply(pending, reply);
  if (operation == kOpNotSent) return check_listing_not_sent_reply(pending, reply);
  if (operation == kOpSettle) return check_listing_settlement_reply(pending, reply);
  if (operation == kOpAttemptNotApplied) return check_attempt_not_applied_reply(pending, reply);
  if (operation == kOpObservedAfterUnknown) {
    return check_observed_after_unknown_reply(pending, reply, at_time, now);
  }
  // Recover operations are answered through the recovery check, never here.
  return Err{Failure::Mismatch};
}

}  // namespace

// Compares binding, link and typ, but neither signature nor time, so true does not mean the reply
// was verified. Callers that use it alone must hold a reply that was.
bool matches_listing_update_identity(const Pending& pending, const Json& reply) {
  if (!is_listing_update_pending(pending)) return false;
  if (!binding_matches_reply(pending.binding, reply)) return false;
  const std::string* operation = text_member(pending.request, "operation");
  if (operation == nullptr) return false;
  if (!request_linkage_holds(pending, *operation, reply)) return false;
  const std::string* typ = text_member(reply, "typ");
  return typ != nullptr && typ_allowed(*operation, *typ);
}

PricingResult<VerifiedPricingReply> verify_listing_update_reply(const Pending& pending,
                                                                std::string_view reply_text,
                                                                const TrustedKeySet& keys,
                                                                bool at_time, std::uint64_t now) {
  // The size is tested before parsing, so an oversized text costs no parsing work.
  if (reply_text.size() > kMaxPricingReplyBytes) return Err{Failure::TooLarge};
  auto parsed = parse_strict_json(reply_text);
  if (!parsed) return Err{Failure::Malformed};
  const Json& reply = *parsed;
  // Comes ahead of the member checks, so a reply with a bad signature fails with the signature's
  // own kind and not with Mismatch.
  BW_TRY_STATUS(verify_keyed_value_signature(reply, keys));
  if (!json_members::integer_is(reply, "schema_version", 2) ||
      !text_is(reply, "protocol", kListingUpdateProtocol) ||
      !text_is(reply, "issuer", kServiceIssuer) || !text_is(reply, "audience", kServiceAudience) ||
      !text_is(reply, "product_id", kServiceProductId)) {
    return Err{Failure::Mismatch};
  }
  if (!matches_listing_update_identity(pending, reply)) return Err{Failure::Mismatch};

  auto issued_at = u64_member(reply, "issued_at");
  auto request_issued_at = u64_member(pending.request, "issued_at");
  if (!issued_at || !request_issued_at) return Err{Failure::Mismatch};
  // The reply may be issued before the request by the skew at most, to allow for clocks that
  // differ. A request time not above the skew gives 0, because the unsigned subtraction would
  // otherwise wrap.
  const std::uint64_t earliest =
      *request_issued_at > kListingReplySkewSeconds ? *request_issued_at - kListingReplySkewSeconds
                                                    : 0;
  if (*issued_at < earliest) return Err{Failure::TimeWindow};
  // Applies only when a time was given. Recovery passes 0 as now, and against that an ordinary
  // issue time would look far in the future.
  if (at_time && *issued_at > saturating_add(now, kListingReplySkewSeconds)) {
    return Err{Failure::TimeWindow};
  }

  const std::string_view operation = pending_operation(pending);
  if (has_expiry(operation)) {
    auto expires_at = u64_member(reply, "expires_at");
    if (!expires_at) return Err{Failure::Mismatch};
    // Holds with or without a time: issued_at 1000 with expires_at 1000 is refused even in
    // recovery. Only the comparison with now depends on at_time.
    if (*expires_at <= *issued_at) return Err{Failure::TimeWindow};
    if (at_time && !is_within_reply_window(*issued_at, *expires_at, now)) {
      return Err{Failure::TimeWindow};
    }
  }
  BW_TRY_STATUS(run_stage_check(pending, operation, reply, at_time, now));
  // reply refers to the value moved from here, so nothing may read it after this line. The text is
  // kept as received, and at_time is stored because accept_dispatch_claim and
  // restore_dispatch_claim each require a different value of it.
  return VerifiedPricingReply{std::string(reply_text), std::move(*parsed), at_time};
}

}  // namespace bw

/*
 * Builds the stage requests from challenge to settlement and hands them to one common signing
 * step. After the challenge, a builder takes the verified reply of the earlier stage, has its
 * type, binding and time checked, and copies ids from that reply instead of asking the caller for
 * them. The same reply is kept whole in `expected`, so the retained record can be checked again
 * without its source. Member names written here have to match the lists in
 * check_listing_stage_request. A failed test in a builder returns before anything is signed.
 */
#include "core/listing_update/stage_requests.h"

#include <string>
#include <utility>

#include "core/json/json_values.h"
#include "core/listing/listing_authority.h"
#include "core/listing_update/listing_signing.h"
#include "core/listing_update/permit_authority.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/pricing/binding_json.h"
#include "core/protocol/binding_checks.h"
#include "core/protocol/value_formats.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;

Json copied(const Json& reply, std::string_view name) { return member_or_null(reply, name); }

PricingResult<Pending> sign(const StageSigning& signing, std::string_view operation,
                            const Binding& binding, Json payload, Json expected) {
  return sign_listing_update_request(signing.signer, signing.random, signing.now, operation,
                                     binding, std::move(payload), std::move(expected));
}

// The authority of a permit and its digest; any digest failure is Mismatch.
struct PermitAuthority {
  PreparedListingAuthorityV2 authority;
  std::string digest;
};

PricingResult<PermitAuthority> read_permit_authority(const Json& permit) {
  BW_TRY(auto authority, parse_permit_listing_authority(permit));
  // Recomputed from the parsed authority rather than read from the permit's own
  // listing_authority_digest. It must run before the authority is moved into the result.
  auto digest = listing_authority_digest(authority);
  if (!digest) return Err{Failure::Mismatch};
  return PermitAuthority{std::move(authority), std::move(digest).value()};
}

Json permit_expectation(const Json& permit) {
  Json expected = Json::object();
  expected["permit"] = permit;
  return expected;
}

}  // namespace

PricingResult<Pending> build_listing_challenge_request(
    const StageSigning& signing, const Binding& binding, const Json& policy,
    const ListingOperation& operation, const ListingSnapshot& before_snapshot,
    const std::optional<SharedPricingReference>& shared_pricing) {
  Json payload = Json::object();
  // Has to supply the six binding members, context_id to premium_id: the challenge list has nine
  // names and the lines below write the other three.
  set_binding_subject(payload, binding);
  payload["policy"] = policy;
  payload["operation"] = listing_operation_to_value(operation);
  payload["before_snapshot"] = listing_snapshot_to_value(before_snapshot);
  // Without a shared reference the member is omitted, not set to null, because check_challenge
  // takes its mere presence as a shared request.
  if (shared_pricing) {
    payload["shared_pricing"] = Json{{"recommendation_id", shared_pricing->recommendation_id},
                                     {"recommendation_digest", shared_pricing->recommendation_digest},
                                     {"cohort_digest", shared_pricing->cohort_digest}};
  }
  return sign(signing, kOpChallenge, binding, std::move(payload), Json::object());
}

PricingResult<Pending> build_listing_recommend_request(const StageSigning& signing,
                                                       const Binding& binding,
                                                       const VerifiedPricingReply& challenge) {
  // The checked body is used twice, as source of the id and as the retained expectation, so the
  // two agree when check_recommend compares them.
  BW_TRY(auto reply, check_reply_window(challenge, kTypChallenge, binding, signing.now, true));
  Json payload = Json::object();
  payload["challenge_id"] = copied(reply, "challenge_id");
  Json expected = Json::object();
  expected["challenge"] = reply;
  return sign(signing, kOpRecommend, binding, std::move(payload), std::move(expected));
}

PricingResult<Pending> build_listing_permit_request(const StageSigning& signing,
                                                    const Binding& binding,
                                                    const VerifiedPricingReply& recommendation,
                                                    std::string_view execution_id) {
  BW_TRY(auto reply, check_reply_window(recommendation, kTypRecommendation, binding, signing.now, true));
  if (!json_members::text_is(reply, "decision", "recommend")) return Err{Failure::Mismatch};
  // execution_id is the one payload member chosen by the caller; the others come from the
  // recommendation.
  if (!is_opaque_id(execution_id)) return Err{Failure::Mismatch};
  Json payload = Json::object();
  payload["recommendation_id"] = copied(reply, "recommendation_id");
  payload["execution_id"] = std::string(execution_id);
  // Copied unchanged, so a null fingerprint stays null, which check_permit accepts for that member
  // alone.
  for (std::string_view name : {"operation_digest", "before_snapshot_digest",
                                "paid_rental_fingerprint_digest", "item_digest", "body_digest"}) {
    payload[std::string(name)] = copied(reply, name);
  }
  Json expected = Json::object();
  expected["recommendation"] = reply;
  return sign(signing, kOpPermit, binding, std::move(payload), std::move(expected));
}

PricingResult<Pending> build_listing_claim_request(const StageSigning& signing,
                                                   const Binding& binding,
                                                   const VerifiedPricingReply& permit) {
  BW_TRY(auto reply, check_reply_window(permit, kTypPermit, binding, signing.now, true));
  BW_TRY(auto authority, read_permit_authority(reply));
  Json payload = Json::object();
  payload["execution_id"] = copied(reply, "execution_id");
  payload["permit_id"] = copied(reply, "permit_id");
  // check_permit_expectation compares this recomputed digest with the one the permit states, so a
  // permit whose stated digest does not fit its authority gives a request that fails the check.
  payload["listing_authority_digest"] = authority.digest;
  return sign(signing, kOpClaim, binding, std::move(payload), permit_expectation(reply));
}

PricingResult<Pending> build_listing_not_sent_request(const StageSigning& signing,
                                                      const Binding& binding,
                                                      const VerifiedPricingReply& permit,
                                                      NotSentReason reason) {
  // The last argument is false in both not-sent builders and true for recommend, permit and claim.
  // An ExpiredAuthority request is made once now has reached authority_until.
  BW_TRY(auto reply, check_reply_window(permit, kTypPermit, binding, signing.now, false));
  BW_TRY(auto authority, parse_permit_listing_authority(reply));
  // The limit itself counts as expired: with authority_until at 5000, now at 4999 is Mismatch and
  // 5000 passes. The other reasons have no time test here.
  if (reason == NotSentReason::ExpiredAuthority && signing.now < authority.authority_until) {
    return Err{Failure::Mismatch};
  }
  auto digest = listing_authority_digest(authority);
  if (!digest) return Err{Failure::Mismatch};
  Json payload = Json::object();
  payload["execution_id"] = copied(reply, "execution_id");
  payload["permit_id"] = copied(reply, "permit_id");
  payload["listing_authority_digest"] = std::move(*digest);
  payload["reason"] = std::string(not_sent_reason_text(reason));
  return sign(signing, kOpNotSent, binding, std::move(payload), permit_expectation(reply));
}

PricingResult<Pending> build_listing_claimed_not_sent_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const ListingDispatchClaim& receipt) {
  BW_TRY(auto reply, check_reply_window(permit, kTypPermit, binding, signing.now, false));
  BW_TRY(auto authority, read_permit_authority(reply));
  // The receipt arrives as a plain record, not a verified reply, so its ids and digests are
  // matched with the permit before its claim_id is used.
  if (!json_members::text_is(reply, "execution_id", receipt.execution_id) ||
      !json_members::text_is(reply, "permit_id", receipt.permit_id)) {
    return Err{Failure::Mismatch};
  }
  if (authority.digest != receipt.listing_authority_digest) return Err{Failure::Mismatch};
  // The not-sent payload has no body_digest, so check_not_sent cannot repeat this comparison
  // later.
  if (receipt.body_digest != authority.authority.body_digest) return Err{Failure::Mismatch};
  Json payload = Json::object();
  payload["execution_id"] = copied(reply, "execution_id");
  payload["permit_id"] = copied(reply, "permit_id");
  payload["listing_authority_digest"] = authority.digest;
  // claim_id and the interrupted reason go together: check_not_sent refuses either without the
  // other.
  payload["claim_id"] = receipt.claim_id;
  payload["reason"] = std::string(kInterruptedReason);
  return sign(signing, kOpNotSent, binding, std::move(payload), permit_expectation(reply));
}

PricingResult<Pending> build_listing_settlement_request(
    const StageSigning& signing, const Binding& binding, const VerifiedPricingReply& permit,
    const VerifiedPricingReply& dispatch_claim, const ListingSnapshot& readback,
    std::uint64_t observed_at, std::string_view observation_id,
    std::string_view readback_reference) {
  BW_TRY(auto replies, check_closing_replies(binding, permit, dispatch_claim, signing.now));
  const Json& permit_body = replies.permit;
  const Json& claim_body = replies.claim;
  // permit_id is not part of the settlement payload, so check_settle does not compare it;
  // agreement of permit and claim on it is settled here.
  if (!json_members::members_equal({"execution_id", "permit_id", "listing_authority_digest"},
                                 claim_body, permit_body)) {
    return Err{Failure::Mismatch};
  }
  Json readback_value = listing_snapshot_to_value(readback);
  // Settlement is only for a readback equal to the one derived from the permit's authority. The
  // two are compared as JSON values, in the form in which the readback is then sent, so one
  // differing field is Mismatch.
  BW_TRY(auto expected_value, expected_readback_value(replies.authority));
  if (!json_equal(readback_value, expected_value)) return Err{Failure::Mismatch};
  if (observed_at == 0 || !is_opaque_id(observation_id) ||
      !is_wide_identifier(readback_reference)) {
    return Err{Failure::Mismatch};
  }
  Json payload = Json::object();
  payload["execution_id"] = copied(permit_body, "execution_id");
  payload["claim_id"] = copied(claim_body, "claim_id");
  payload["listing_authority_digest"] = copied(permit_body, "listing_authority_digest");
  payload["readback"] = std::move(readback_value);
  payload["observed_at"] = observed_at;
  payload["observation_id"] = std::string(observation_id);
  payload["readback_reference"] = std::string(readback_reference);
  // Both bodies are retained, since check_settle demands exactly a permit and a claim.
  Json expected = Json::object();
  expected["permit"] = permit_body;
  expected["claim"] = claim_body;
  return sign(signing, kOpSettle, binding, std::move(payload), std::move(expected));
}

}  // namespace bw

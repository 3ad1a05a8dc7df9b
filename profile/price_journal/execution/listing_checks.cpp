/*
 * Judges the phases of a listing execution against its prepared form: the server claim, provider
 * claim, write outcome, readback and settlement, and the requests and receipts that end it
 * unsettled. The signed records arrive as parsed JSON and are compared member by member with the
 * execution, the claim and digests computed again here. The checks return a plain bool, with no
 * reason for a refusal. Most receipts share two tests, value_names_execution for the execution's
 * ids and digests and claim_id_rule_holds for the claim, so a change to either affects several
 * record kinds.
 */
#include "profile/price_journal/execution/listing_checks.h"

#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/stage_names.h"
#include "core/pricing/claim_request.h"
#include "core/util/hex.h"
#include "profile/price_journal/execution/evaluation_support.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw {

namespace {

constexpr std::string_view kAttemptOperation = "pricing_attempt_not_applied";
constexpr std::string_view kObservedOperation = "pricing_observed_after_unknown";

const std::string& body_digest_of(const PreparedListingExecutionV2& e) {
  return e.listing_authority.body_digest;
}

// execution_id, permit_id, listing_authority_digest and body_digest.
bool value_names_execution(const Json& value, const PreparedListingExecutionV2& e) {
  // All four must match, which keeps a record made for another execution, permit, authority or
  // body from being accepted here.
  return member_is_text(value, "execution_id", e.execution_id) &&
         member_is_text(value, "permit_id", e.permit_id) &&
         member_is_text(value, "listing_authority_digest", e.listing_authority_digest) &&
         member_is_text(value, "body_digest", body_digest_of(e));
}

bool has_text_claim_id(const Json& value) { return member_or_null(value, "claim_id").is_string(); }

// The posts members of an attempted end: one post made, none left.
bool spent_single_post(const Json& receipt) {
  // The counts must agree with each other: 1 attempted of at most 1 leaves 0. A missing member
  // fails, and `send_authority` must be the JSON value false, not null.
  return member_is_integer(receipt, "provider_posts_attempted", 1) &&
         member_is_integer(receipt, "maximum_provider_posts", 1) &&
         member_is_integer(receipt, "remaining_provider_posts", 0) &&
         member_is_false(receipt, "send_authority");
}

bool operation_bound(const Pending& record, const PreparedListingExecutionV2& execution,
                     std::string_view operation) {
  // The operation name alone does not tie a request to this execution; check_stage_binding does
  // that part.
  return pending_operation(record) == operation && check_stage_binding(record, execution);
}

}  // namespace

// Either both sides carry the same text id or neither carries one. A record without an id fails
// against a claim with id "a", and passes when the claim has none. An id that is not a string
// counts as absent.
bool claim_id_rule_holds(const Json& value, const Json& claim) {
  const Json& id = member_or_null(value, "claim_id");
  if (id.is_string()) return member_is_text(claim, "claim_id", id.get_ref<const std::string&>());
  return !has_text_claim_id(claim);
}

// The claim must repeat the execution's own values, its expiry equal to `authority_until` and its
// limit exactly one provider post. A smaller or larger number is refused too.
bool check_server_claim(const ListingCheckContext& c) {
  const Json& claim = c.claim;
  const PreparedListingExecutionV2& e = c.execution;
  if (!member_is_text(claim, "typ", kTypDispatchClaim) || !member_is_text(claim, "purpose", kPurposeDispatchClaim) ||
      !value_names_execution(claim, e) || !member_is_text(claim, "provider", e.binding.provider) ||
      !member_is_text(claim, "rig_id", e.binding.rig_id) ||
      !member_is_integer(claim, "expires_at", e.authority_until) ||
      !member_is_integer(claim, "generation", e.binding.generation) ||
      !member_is_integer(claim, "maximum_provider_posts", 1)) {
    return false;
  }
  const Json& claim_id = member_or_null(claim, "claim_id");
  // The id must be present and well formed, because later records are matched to the claim through
  // it by claim_id_rule_holds.
  if (!claim_id.is_string() || !is_valid_opaque_id(claim_id.get_ref<const std::string&>())) {
    return false;
  }
  const Json& request_digest = member_or_null(claim, "request_digest");
  // Without a stored claim request there is nothing to compare with, so a claim that carries a
  // text digest is refused. With one, the digest is computed again from the request and must be
  // equal.
  if (c.claim_request == nullptr) return !request_digest.is_string();
  auto digest = pending_request_digest(*c.claim_request);
  return digest.ok() && request_digest.is_string() &&
         request_digest.get_ref<const std::string&>() == *digest;
}

bool check_listing_provider_claim(const Payload& payload,
                                  const PreparedListingV2Payload& prepared) {
  const auto* p = std::get_if<ListingV2ProviderClaimPayload>(&payload);
  // The digests are compared with the prepared payload, and a nonce of zero is refused.
  return p != nullptr && is_digest_text(p->reservation_id) && p->provider_nonce > 0 &&
         p->authority_digest == prepared.authority_digest &&
         p->body_digest == prepared.body_digest;
}

bool check_listing_write_outcome(const Payload& payload) {
  const auto* p = std::get_if<ListingV2WriteOutcomePayload>(&payload);
  if (p == nullptr) return false;
  // A submitted outcome needs a well-formed response digest, and a refused one must survive being
  // classified again. Other outcomes pass on their type alone.
  if (const auto* submitted = std::get_if<ListingSubmitted>(&p->outcome)) {
    return is_digest_text(submitted->response_digest);
  }
  if (const auto* refused = std::get_if<ListingAttemptNotApplied>(&p->outcome)) {
    const ListingAttemptEvidence& ev = refused->evidence;
    // The stored fields go through the classifier again and must give back the same evidence, so a
    // combination the classifier would reject or record differently is refused.
    const auto classified = classify_provider_attempt_response(ev.outcome_kind, ev.provider_status,
                                                               ev.response_digest, ev.returned_at);
    return is_digest_text(refused->evidence_digest) && classified && *classified == ev;
  }
  return true;
}

bool check_readback_record(const Payload& payload) {
  const auto* p = std::get_if<ReadbackPayload>(&payload);
  return p != nullptr && is_valid_opaque_id(p->reconciliation_id);
}

bool check_settlement(const ListingCheckContext& c, const Json& settlement) {
  // The settlement has to name both the execution and the claim, so one made under another claim
  // id does not pass.
  return member_is_text(settlement, "typ", kTypSettlement) &&
         member_is_text(settlement, "purpose", kPurposeSettlement) && value_names_execution(settlement, c.execution) &&
         claim_id_rule_holds(settlement, c.claim) && member_is_text(settlement, "outcome", "settled");
}

const Json& request_payload_value(const Json& request_value) {
  // A missing `request` reads as null, and the payload of null is null again, so callers need no
  // check of their own for the outer member. The result is a reference, so `request_value` must
  // outlive its use.
  return member_or_null(member_or_null(request_value, "request"), "payload");
}

bool check_not_sent_request(const Pending& record, const PreparedListingExecutionV2& execution) {
  return operation_bound(record, execution, kNotSentOperation);
}

bool check_not_sent_reason(const Json& request_value) {
  // Looks at the reason alone; whether the request belongs to the execution is for
  // check_not_sent_request.
  return member_is_text(request_payload_value(request_value), "reason", kInterruptedReason);
}

bool check_attempt_not_applied_request(const Pending& record,
                                       const PreparedListingExecutionV2& execution) {
  return operation_bound(record, execution, kAttemptOperation);
}

bool check_observed_after_unknown_request(const Pending& record,
                                          const PreparedListingExecutionV2& execution) {
  return operation_bound(record, execution, kObservedOperation);
}

// Serves two cases. With `own_request`, the not-sent end has a request of its own, and the claim
// ids are compared as well. With null, the receipt answers the claim request, if there is one, and
// `own_request_value` is not read.
bool check_not_sent_evidence(const ListingCheckContext& c, const Json& receipt,
                             const Pending* own_request, const Json& own_request_value) {
  if (!member_is_text(receipt, "typ", kTypNotSent) || !member_is_text(receipt, "purpose", kPurposeNotSent) ||
      !value_names_execution(receipt, c.execution)) {
    return false;
  }
  // The receipt must carry the digest of the request it answers: its own request when given,
  // otherwise the claim request. If neither exists, a text digest in the receipt is refused.
  const Pending* digested = own_request != nullptr ? own_request : c.claim_request;
  const Json& request_digest = member_or_null(receipt, "request_digest");
  if (digested == nullptr) {
    if (request_digest.is_string()) return false;
  } else {
    auto digest = pending_request_digest(*digested);
    if (!digest.ok() || !request_digest.is_string() ||
        request_digest.get_ref<const std::string&>() != *digest) {
      return false;
    }
  }
  const Json& not_sent_id = member_or_null(receipt, "not_sent_id");
  // Nothing was sent, so the post limit must be 0 here, where a server claim and an attempted end
  // must have 1.
  if (!not_sent_id.is_string() || !is_digest_text(not_sent_id.get_ref<const std::string&>()) ||
      !member_is_text(receipt, "outcome", "not_sent") ||
      !member_is_integer(receipt, "maximum_provider_posts", 0) ||
      !member_is_false(receipt, "send_authority")) {
    return false;
  }
  if (own_request == nullptr) return true;
  // The receipt and the request behind it are each held to the claim, so neither can name a
  // different claim id.
  return claim_id_rule_holds(receipt, c.claim) &&
         claim_id_rule_holds(request_payload_value(own_request_value), c.claim);
}

bool check_attempt_not_applied_evidence(const ListingCheckContext& c, const Json& receipt,
                                        const Json& request_value,
                                        const StoredListingOutcome* write_outcome) {
  // Null both for a missing write outcome and for one of another kind. This end is therefore
  // accepted only over a stored refusal.
  const auto* refused =
      write_outcome ? std::get_if<ListingAttemptNotApplied>(write_outcome) : nullptr;
  const Json& payload = request_payload_value(request_value);
  if (refused == nullptr || payload.is_null()) return false;
  const PreparedListingExecutionV2& e = c.execution;
  const Json& claim_id = member_or_null(c.claim, "claim_id");
  // A claim without a text id goes into the digest as the empty string.
  const std::string claim_text = claim_id.is_string() ? claim_id.get<std::string>() : "";
  // The evidence digest is built again from the stored evidence and this execution's ids. It must
  // equal the stored digest and then the one in the request, so all three agree before the receipt
  // is looked at.
  auto rebuilt = build_attempt_not_applied_evidence(refused->evidence, e.execution_id, claim_text,
                                                    e.permit_id, e.listing_authority_digest,
                                                    body_digest_of(e));
  if (!rebuilt.ok() || *rebuilt != refused->evidence_digest) return false;
  const ListingAttemptEvidence& ev = refused->evidence;
  // The request must repeat the stored evidence field by field. The kind and the response digest
  // are compared as whole JSON values, so an optional digest has to match in its absent form as
  // well.
  if (!member_is_text(payload, "evidence_digest", *rebuilt) ||
      member_or_null(payload, "outcome_kind") !=
          attempt_outcome_kind_value(ev.outcome_kind == AttemptOutcomeKind::Rejected) ||
      !member_is_integer(payload, "provider_status", ev.provider_status) ||
      !member_is_integer(payload, "returned_at", ev.returned_at) ||
      member_or_null(payload, "response_digest") != optional_text_value(ev.response_digest)) {
    return false;
  }
  // The receipt comes last: it must name this execution and claim and show the single post as
  // spent.
  return member_is_text(receipt, "typ", kTypAttemptNotApplied) &&
         member_is_text(receipt, "purpose", kPurposeAttemptNotApplied) && value_names_execution(receipt, e) &&
         claim_id_rule_holds(receipt, c.claim) && member_is_text(receipt, "outcome", "attempted_not_applied") &&
         spent_single_post(receipt);
}

bool check_observed_after_unknown_evidence(const ListingCheckContext& c, const Json& receipt,
                                           const StoredListingOutcome* write_outcome) {
  // The receipt's claim of an unknown earlier outcome is not enough: the stored write outcome must
  // allow this end too. The null test stands before the dereference, so a row with no write
  // outcome gives false.
  return member_is_text(receipt, "typ", kTypObservedAfterUnknown) &&
         member_is_text(receipt, "purpose", kPurposeObservedAfterUnknown) &&
         value_names_execution(receipt, c.execution) && claim_id_rule_holds(receipt, c.claim) &&
         member_is_text(receipt, "outcome", "observed_after_unknown") &&
         member_is_text(receipt, "prior_provider_outcome", "unknown") && spent_single_post(receipt) &&
         write_outcome != nullptr && allows_observed_after_unknown(*write_outcome);
}

}  // namespace bw

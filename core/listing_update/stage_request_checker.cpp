/*
 * Answers yes or no on whether a listing-update stage request is consistent in itself. The
 * operation name selects one predicate, which tests the payload's member set and value forms,
 * compares the payload with the earlier signed replies held in `expected`, and matches those
 * replies to the request's binding. Stages that rest on no earlier reply demand an empty
 * `expected` instead. Nothing is modified and no time is passed in, so whether a reply has expired
 * is not judged here. The first failed test ends the check with false, without telling which test
 * it was.
 */
#include "core/listing_update/stage_request_checker.h"

#include <array>
#include <limits>
#include <string>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/listing/authority_rebuild.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing_update/attempt_evidence.h"
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/readback_rules.h"
#include "core/listing/listing_digest.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/binding_checks.h"
#include "core/protocol/pricing_policy.h"

namespace bw {
namespace {

using json_members::integer_is;
using json_members::is_hex64;
using json_members::is_opaque;
using json_members::is_u64;
using json_members::is_wide_id;
using json_members::member_equal_to;
using json_members::member_or_null;
using json_members::text_is;

// The number in each of these array types has to follow its names: one name too many fails to
// compile, but one too few leaves an empty string_view at the end of the list. shared_pricing is
// left out here because it is optional; check_challenge adds it when the payload has it.
constexpr std::array<std::string_view, 9> kChallengePayload = {
    "context_id", "observation_digest", "rig_id", "generation", "proof_id",
    "premium_id", "policy", "operation", "before_snapshot"};
// paid_rental_fingerprint_digest is the one member here that may be null, yet it must still be
// present.
constexpr std::array<std::string_view, 7> kPermitPayload = {
    "recommendation_id", "execution_id", "operation_digest", "before_snapshot_digest",
    "paid_rental_fingerprint_digest", "item_digest", "body_digest"};
constexpr std::array<std::string_view, 3> kClaimPayload = {"execution_id", "permit_id",
                                                           "listing_authority_digest"};
constexpr std::array<std::string_view, 4> kNotSentPayload = {"execution_id", "permit_id",
                                                             "listing_authority_digest", "reason"};
constexpr std::array<std::string_view, 7> kSettlePayload = {
    "execution_id", "claim_id", "listing_authority_digest", "readback",
    "observed_at", "observation_id", "readback_reference"};
constexpr std::array<std::string_view, 17> kAttemptPayload = {
    "execution_id", "claim_id", "permit_id", "listing_authority_digest", "body_digest",
    "outcome_kind", "provider_status", "response_digest", "returned_at", "evidence_digest",
    "readback", "readback_digest", "observed_at", "observation_id", "readback_reference",
    "auth_mode", "provider_userid"};
// The attempt list without outcome_kind, provider_status, response_digest, returned_at and
// evidence_digest, so 17 less 5. Because both lists are matched exactly, neither closing stage's
// payload can pass as the other's.
constexpr std::array<std::string_view, 12> kObservedPayload = {
    "execution_id", "claim_id", "permit_id", "listing_authority_digest", "body_digest",
    "readback", "readback_digest", "observed_at", "observation_id", "readback_reference",
    "auth_mode", "provider_userid"};

bool exact(const Json& value, std::initializer_list<std::string_view> names) {
  return has_exact_members(value, names);
}

bool empty_object(const Json& value) { return value.is_object() && value.empty(); }

// The reply body is present and of the request's binding.
bool of_binding(const Json& expected, std::string_view name, const Binding& binding) {
  const Json* body = find_member(expected, name);
  return body != nullptr && binding_matches_reply(binding, *body);
}

bool is_auth_mode(const Json& payload) {
  return text_is(payload, "auth_mode", "configured") ||
         text_is(payload, "auth_mode", "fresh_replacement");
}

// A readback that reads as a valid listing snapshot.
std::optional<ListingSnapshot> read_readback(const Json& payload) {
  auto snapshot = listing_snapshot_from_value(member_or_null(payload, "readback"));
  if (!snapshot || !is_valid_listing_snapshot(*snapshot)) return std::nullopt;
  return std::move(snapshot).value();
}

bool readback_digest_matches(const Json& payload) {
  // The digest is taken over the readback value as it stands in the payload, not over the parsed
  // snapshot, and under the snapshot domain. If no digest can be made, the result is false, as for
  // a differing one.
  auto digest = listing_update_digest(kListingSnapshotDomain, member_or_null(payload, "readback"));
  return digest && text_is(payload, "readback_digest", *digest);
}

// The binding keeps the rig id as text and the snapshot keeps it as an integer, so the comparison
// is made in text: 42 becomes "42", which differs from a binding of "042".
std::string decimal_text(std::uint64_t value) { return std::to_string(value); }

bool check_challenge(const Json& payload, const Json& expected, const Binding& binding) {
  const bool shared = find_member(payload, "shared_pricing") != nullptr;
  if (!json_members::has_exact_member_list(payload, kChallengePayload,
                                         shared ? "shared_pricing" : "")) {
    return false;
  }
  if (!text_is(payload, "context_id", binding.context_id) ||
      !text_is(payload, "observation_digest", binding.observation_digest) ||
      !text_is(payload, "rig_id", binding.rig_id) ||
      !integer_is(payload, "generation", binding.generation) ||
      !text_is(payload, "proof_id", binding.proof_id) ||
      !text_is(payload, "premium_id", binding.premium_id)) {
    return false;
  }
  if (!is_valid_pricing_policy(member_or_null(payload, "policy"))) return false;
  const Json& operation = member_or_null(payload, "operation");
  // The operation and the earlier snapshot are tested together by rebuilding the authority they
  // lead to; the rebuilt snapshot then supplies the typed rig id and currency compared below.
  auto authority =
      rebuild_listing_authority(operation, member_or_null(payload, "before_snapshot"));
  if (!authority) return false;
  // The subject members above equal the binding's, but the snapshot has its own rig id and
  // currency. Without this test a request for one rig could carry another rig's snapshot.
  if (decimal_text(authority->before_snapshot.rig_id) != binding.rig_id ||
      authority->before_snapshot.currency != binding.currency) {
    return false;
  }
  if (shared && (!is_valid_shared_pricing_reference(member_or_null(payload, "shared_pricing")) ||
                 !text_is(operation, "kind", "price_only"))) {
    return false;
  }
  return empty_object(expected);
}

bool check_recommend(const Json& payload, const Json& expected, const Binding& binding) {
  if (!exact(payload, {"challenge_id"}) || !is_opaque(payload, "challenge_id")) return false;
  if (!exact(expected, {"challenge"})) return false;
  const Json& challenge = member_or_null(expected, "challenge");
  return member_equal_to(challenge, "challenge_id", payload, "challenge_id") &&
         of_binding(expected, "challenge", binding);
}

bool check_permit(const Json& payload, const Json& expected, const Binding& binding) {
  if (!json_members::has_exact_member_list(payload, kPermitPayload)) return false;
  const Json& fingerprint = member_or_null(payload, "paid_rental_fingerprint_digest");
  if (!is_opaque(payload, "recommendation_id") || !is_opaque(payload, "execution_id") ||
      !is_hex64(payload, "operation_digest") || !is_hex64(payload, "before_snapshot_digest") ||
      !(fingerprint.is_null() || is_hex64(payload, "paid_rental_fingerprint_digest")) ||
      !is_hex64(payload, "item_digest") || !is_hex64(payload, "body_digest")) {
    return false;
  }
  if (!exact(expected, {"recommendation"})) return false;
  const Json& recommendation = member_or_null(expected, "recommendation");
  // A verified recommendation can carry another decision, so the decision is tested as well as the
  // id; a permit may only follow "recommend".
  return member_equal_to(recommendation, "recommendation_id", payload, "recommendation_id") &&
         text_is(recommendation, "decision", "recommend") &&
         of_binding(expected, "recommendation", binding);
}

// The claim and not-sent expectation: the permit, agreeing in its ids.
bool check_permit_expectation(const Json& payload, const Json& expected, const Binding& binding) {
  // Callers have checked the forms of the three ids first, so what remains is their equality with
  // the permit and the permit's binding. The permit must be the sole member; a claim beside it is
  // refused, even for an interrupted not-sent request.
  if (!exact(expected, {"permit"})) return false;
  const Json& permit = member_or_null(expected, "permit");
  return json_members::members_equal({"execution_id", "permit_id", "listing_authority_digest"},
                                   permit, payload) &&
         of_binding(expected, "permit", binding);
}

bool check_claim(const Json& payload, const Json& expected, const Binding& binding) {
  if (!json_members::has_exact_member_list(payload, kClaimPayload)) return false;
  if (!is_opaque(payload, "execution_id") || !is_opaque(payload, "permit_id") ||
      !is_hex64(payload, "listing_authority_digest")) {
    return false;
  }
  return check_permit_expectation(payload, expected, binding);
}

bool check_not_sent(const Json& payload, const Json& expected, const Binding& binding) {
  // Read before the member list because the reason decides it. With the interrupted reason five
  // members are required, claim_id among them; with "cancelled_before_claim" there are four, and a
  // claim_id would be refused.
  const bool interrupted = text_is(payload, "reason", kInterruptedReason);
  if (!json_members::has_exact_member_list(payload, kNotSentPayload,
                                         interrupted ? "claim_id" : "")) {
    return false;
  }
  if (!is_opaque(payload, "execution_id") || !is_opaque(payload, "permit_id") ||
      !is_hex64(payload, "listing_authority_digest")) {
    return false;
  }
  if (interrupted) {
    if (!is_opaque(payload, "claim_id")) return false;
  } else if (!text_is(payload, "reason", "expired_authority") &&
             !text_is(payload, "reason", "disabled_before_claim") &&
             !text_is(payload, "reason", "cancelled_before_claim")) {
    return false;
  }
  return check_permit_expectation(payload, expected, binding);
}

bool check_settle(const Json& payload, const Json& expected, const Binding& binding) {
  if (!json_members::has_exact_member_list(payload, kSettlePayload)) return false;
  // The readback is only shown to be a valid snapshot here. Its equality with the state the permit
  // calls for is tested by build_listing_settlement_request before signing.
  if (!is_opaque(payload, "execution_id") || !is_opaque(payload, "claim_id") ||
      !is_hex64(payload, "listing_authority_digest") || !read_readback(payload) ||
      !is_u64(payload, "observed_at") || !is_opaque(payload, "observation_id") ||
      !is_wide_id(payload, "readback_reference")) {
    return false;
  }
  if (!exact(expected, {"permit", "claim"})) return false;
  const Json& permit = member_or_null(expected, "permit");
  const Json& claim = member_or_null(expected, "claim");
  // The permit is matched by execution_id and authority digest, the claim by execution_id and
  // claim_id, as the payload has no permit_id to compare.
  return member_equal_to(permit, "execution_id", payload, "execution_id") &&
         member_equal_to(claim, "execution_id", payload, "execution_id") &&
         member_equal_to(claim, "claim_id", payload, "claim_id") &&
         member_equal_to(permit, "listing_authority_digest", payload,
                         "listing_authority_digest") &&
         of_binding(expected, "permit", binding) && of_binding(expected, "claim", binding);
}

// The permit and claim expectation of the two stages that close a write
// without a settlement.
bool check_closing_expectation(const Json& payload, const Json& expected,
                               const Binding& binding) {
  if (!exact(expected, {"permit", "claim"})) return false;
  const Json& permit = member_or_null(expected, "permit");
  const Json& claim = member_or_null(expected, "claim");
  // permit_id appears in the payload and in both replies here, so one payload value ties permit
  // and claim to each other as well as to the request.
  return json_members::members_equal({"execution_id", "permit_id", "listing_authority_digest"},
                                   permit, payload) &&
         json_members::members_equal(
             {"execution_id", "claim_id", "permit_id", "listing_authority_digest"}, claim,
             payload) &&
         of_binding(expected, "permit", binding) && of_binding(expected, "claim", binding);
}

// Members both closing stages share, in their forms.
bool closing_ids_well_formed(const Json& payload) {
  // evidence_digest is not here because just one of the two stages has it, and observed_at is left
  // out because each stage sets its own lower limit on it.
  return is_opaque(payload, "execution_id") && is_opaque(payload, "claim_id") &&
         is_opaque(payload, "permit_id") && is_hex64(payload, "listing_authority_digest") &&
         is_hex64(payload, "body_digest") && is_hex64(payload, "readback_digest") &&
         is_opaque(payload, "observation_id") && is_wide_id(payload, "readback_reference") &&
         is_auth_mode(payload) && is_wide_id(payload, "provider_userid");
}

bool check_attempt_not_applied(const Json& payload, const Json& expected,
                               const Binding& binding) {
  if (!json_members::has_exact_member_list(payload, kAttemptPayload)) return false;
  if (!closing_ids_well_formed(payload) || !is_hex64(payload, "evidence_digest")) return false;
  auto evidence = read_attempt_evidence(payload);
  if (!evidence || !check_attempt_evidence_digest(payload, *evidence)) return false;
  if (!read_readback(payload) || !readback_digest_matches(payload)) return false;
  auto observed_at = u64_member(payload, "observed_at");
  // The readback must not be older than the provider's answer. With returned_at at 1000, an
  // observed_at of 1000 passes and 999 is refused.
  if (!observed_at || *observed_at < evidence->returned_at) return false;
  // The permit is parsed before check_closing_expectation has tied it to the payload, so the
  // authority read here counts only once that last call also passes.
  auto authority = parse_permit_listing_authority(member_or_null(expected, "permit"));
  if (!authority || !is_exact_unchanged_readback(payload, *authority)) return false;
  return check_closing_expectation(payload, expected, binding);
}

bool check_observed_after_unknown(const Json& payload, const Json& expected,
                                  const Binding& binding) {
  if (!json_members::has_exact_member_list(payload, kObservedPayload)) return false;
  if (!closing_ids_well_formed(payload)) return false;
  auto readback = read_readback(payload);
  if (!readback || !readback_digest_matches(payload)) return false;
  auto observed_at = u64_member(payload, "observed_at");
  // This payload has no returned_at to compare with, so the sole limit on the time is that it is
  // present and not zero.
  if (!observed_at || *observed_at == 0) return false;
  auto authority = parse_permit_listing_authority(member_or_null(expected, "permit"));
  // The comparisons in check_closing_expectation do not cover body_digest, so it is matched with
  // the permit's authority here.
  if (!authority || !text_is(payload, "body_digest", authority->body_digest)) return false;
  if (!classify_unchanged_readback(*authority, *readback)) return false;
  return check_closing_expectation(payload, expected, binding);
}

// Recover requests name an earlier request or execution rather than resting on replies, and no
// binding is passed, so the ids are tested for form alone.
bool check_recover(std::string_view operation, const Json& payload, const Json& expected) {
  if (!empty_object(expected)) return false;
  if (operation == kOpRecover) {
    return exact(payload, {"original_request_id", "original_intent"}) &&
           is_opaque(payload, "original_request_id") && is_hex64(payload, "original_intent");
  }
  if (operation == kOpClaimRecover) {
    return exact(payload, {"execution_id", "request_digest"}) &&
           is_opaque(payload, "execution_id") && is_hex64(payload, "request_digest");
  }
  // Reached by the settlement, attempt-not-applied and observed-after-unknown recoveries. A
  // further recover operation let through by the dispatcher would be held to this shape unless it
  // gets a branch above.
  return exact(payload, {"execution_id", "claim_id"}) && is_opaque(payload, "execution_id") &&
         is_opaque(payload, "claim_id");
}

}  // namespace

bool check_listing_stage_request(std::string_view operation, const Json& payload,
                                 const Json& expected, const Binding& binding) {
  if (operation == kOpChallenge) return check_challenge(payload, expected, binding);
  if (operation == kOpRecommend) return check_recommend(payload, expected, binding);
  if (operation == kOpPermit) return check_permit(payload, expected, binding);
  if (operation == kOpClaim) return check_claim(payload, expected, binding);
  if (operation == kOpNotSent) return check_not_sent(payload, expected, binding);
  if (operation == kOpSettle) return check_settle(payload, expected, binding);
  if (operation == kOpAttemptNotApplied) {
    return check_attempt_not_applied(payload, expected, binding);
  }
  if (operation == kOpObservedAfterUnknown) {
    return check_observed_after_unknown(payload, expected, binding);
  }
  if (operation == kOpRecover || operation == kOpClaimRecover ||
      operation == kOpSettlementRecover || operation == kOpAttemptNotAppliedRecover ||
      operation == kOpObservedAfterUnknownRecover) {
    return check_recover(operation, payload, expected);
  }
  // A new stage is refused, both when built and when read back, until it has a branch above.
  return false;
}

bool check_listing_update_pending(const Pending& record) {
  const Json* payload = find_member(record.request, "payload");
  // The pointer is dereferenced below, so a record without a payload has to be refused first.
  if (payload == nullptr) return false;
  return check_listing_stage_request(pending_operation(record), *payload, record.expected,
                                     record.binding);
}

}  // namespace bw

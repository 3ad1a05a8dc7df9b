/*
 * Compares a service reply, member by member, with the retained Pending record and stops at the
 * first difference. Both checks take the exact member list first and the values after it, share
 * the test of the closing post counters, and end on issued_at. The attempt-not-applied check needs
 * nothing but the request itself. The observed-after-unknown check first parses the expected
 * permit and classifies the payload's readback again, so the reply's observation_kind is held
 * against a kind computed here. The signature is required as a member but not examined in this
 * code.
 */
#include "core/listing_update/readback_checks.h"

#include <array>
#include <string_view>

#include "core/json/json_values.h"
#include "core/listing/listing_snapshot.h"
#include "core/listing_update/permit_authority.h"
#include "core/listing_update/readback_rules.h"
#include "core/protocol/json_members.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/pricing_mismatch.h"

namespace bw {
namespace {

using Failure = PricingFailure;
using json_members::member_or_null;
using json_members::members_equal;
using json_members::text_is;

// The array size is part of the contract: a name added without raising 43 does not compile, and a
// name removed without lowering it leaves an empty entry that the list check would still receive.
constexpr std::array<std::string_view, 43> kAttemptNotAppliedMembers = {
    "schema_version", "protocol", "typ", "purpose", "issuer", "audience", "product_id",
    "account_id", "client_id", "session_id", "activation_epoch", "startup_nonce", "request_id",
    "request_digest", "issued_at", "signing_key_id", "attempt_id", "execution_id", "claim_id",
    "permit_id", "provider", "rig_id", "generation", "listing_authority_digest", "body_digest",
    "outcome_kind", "provider_status", "response_digest", "returned_at", "evidence_digest",
    "outcome", "readback", "readback_digest", "observed_at", "observation_id",
    "readback_reference", "auth_mode", "provider_userid", "provider_posts_attempted",
    "maximum_provider_posts", "remaining_provider_posts", "send_authority", "signature"};

// Unlike the list above, this one has no request_id or request_digest, so a reply carrying them
// fails the exact match. The tie to the request comes from the echoed execution, claim, permit and
// observation members instead.
constexpr std::array<std::string_view, 47> kObservedAfterUnknownMembers = {
    "schema_version", "protocol", "typ", "purpose", "issuer", "audience", "product_id",
    "account_id", "client_id", "session_id", "activation_epoch", "startup_nonce", "grant_id",
    "provider", "provider_userid", "rig_id", "generation", "proof_id", "premium_id",
    "context_id", "observation_digest", "policy_digest", "currency", "signing_key_id",
    "issued_at", "resolution_id", "execution_id", "claim_id", "permit_id",
    "listing_authority_digest", "body_digest", "send_deadline", "authority_until", "outcome",
    "prior_provider_outcome", "observation_kind", "readback", "readback_digest", "observed_at",
    "observation_id", "readback_reference", "auth_mode", "provider_posts_attempted",
    "maximum_provider_posts", "remaining_provider_posts", "send_authority", "signature"};

// After the write: one post attempted, none left, no authority to send.
bool closes_the_write(const Json& reply) {
  // The counters must agree with one another: a maximum of 1 less 1 attempted leaves 0. A reply
  // saying 1 attempted and 1 remaining fails here, as does one that still grants send_authority.
  return json_members::integer_is(reply, "provider_posts_attempted", 1) &&
         json_members::integer_is(reply, "maximum_provider_posts", 1) &&
         json_members::integer_is(reply, "remaining_provider_posts", 0) &&
         json_members::boolean_is(reply, "send_authority", false);
}

}  // namespace

// Ties the reply to the request by id and digest, then holds its evidence and observation against
// the request payload. The permit is not consulted, because
// build_listing_attempt_not_applied_request compared the readback with the permit's before listing
// before signing.
PricingStatus check_attempt_not_applied_reply(const Pending& pending, const Json& reply) {
  const Json& payload = member_or_null(pending.request, "payload");
  if (!json_members::has_exact_member_list(reply, kAttemptNotAppliedMembers)) return pricing_mismatch();
  if (!text_is(reply, "purpose", kPurposeAttemptNotApplied)) return pricing_mismatch();
  if (!json_members::is_hex64(reply, "attempt_id")) return pricing_mismatch();
  if (!text_is(reply, "request_id", pending_request_id(pending))) return pricing_mismatch();
  BW_TRY(auto request_digest, pending_request_digest(pending));
  if (!text_is(reply, "request_digest", request_digest)) return pricing_mismatch();
  // These members are read under the same name on both sides. If the payload recorded
  // provider_status 500, a reply saying 404 is a mismatch even though the ids agree.
  if (!members_equal({"execution_id", "claim_id", "permit_id", "listing_authority_digest",
                      "body_digest", "outcome_kind", "provider_status", "response_digest",
                      "returned_at", "evidence_digest"},
                     reply, payload)) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "outcome", "attempted_not_applied")) return pricing_mismatch();
  // provider_userid can be taken from the payload because the request builder refuses an
  // observation whose user differs from the binding's.
  if (!members_equal({"readback", "readback_digest", "observed_at", "observation_id",
                      "readback_reference", "auth_mode", "provider_userid"},
                     reply, payload)) {
    return pricing_mismatch();
  }
  if (!closes_the_write(reply)) return pricing_mismatch();
  // The null test must stay first, since issued_at is dereferenced in the second operand.
  auto issued_at = u64_member(reply, "issued_at");
  if (!issued_at || precedes_observed_at(payload, *issued_at)) return pricing_mismatch();
  return Ok<Failure>();
}

// The evidence is judged before the reply: authority, readback kind and age come from the permit
// and the request payload, so a reply cannot make up for an observation that does not qualify.
PricingStatus check_observed_after_unknown_reply(const Pending& pending, const Json& reply,
                                                 bool clock_given, std::uint64_t now) {
  const Json& payload = member_or_null(pending.request, "payload");
  const Json& permit = member_or_null(pending.expected, "permit");
  BW_TRY(auto authority, parse_permit_listing_authority(permit));
  // The readback comes from the request payload. The reply's copy must equal it further down, so
  // the kind found here holds for both.
  BW_TRY(auto readback, listing_snapshot_from_value(member_or_null(payload, "readback")));
  auto kind = classify_unchanged_readback(authority, readback);
  if (!kind) return pricing_mismatch();

  // observed_at is required even without a clock; only the age limit depends on clock_given.
  auto observed_at = u64_member(payload, "observed_at");
  if (!observed_at) return pricing_mismatch();
  // now > observed_at guards the unsigned subtraction, which would otherwise wrap to a huge age.
  // With observed_at 1000, a now of 1120 gives 120 and passes, while 1121 is refused.
  if (clock_given && now > *observed_at && now - *observed_at > kMaxObservationAgeSeconds) {
    return pricing_mismatch();
  }

  if (!json_members::has_exact_member_list(reply, kObservedAfterUnknownMembers)) return pricing_mismatch();
  if (!text_is(reply, "purpose", kPurposeObservedAfterUnknown)) return pricing_mismatch();
  if (!json_members::is_hex64(reply, "resolution_id")) return pricing_mismatch();
  if (!members_equal({"execution_id", "claim_id", "permit_id", "listing_authority_digest",
                      "body_digest"},
                     reply, payload)) {
    return pricing_mismatch();
  }
  // The same instant has two names: the reply's send_deadline must be the permit's expires_at.
  if (!json_members::member_equal_to(reply, "send_deadline", permit, "expires_at")) {
    return pricing_mismatch();
  }
  if (!json_members::integer_is(reply, "authority_until", authority.authority_until)) {
    return pricing_mismatch();
  }
  if (!text_is(reply, "outcome", "observed_after_unknown") ||
      !text_is(reply, "prior_provider_outcome", "unknown") ||
      !text_is(reply, "observation_kind", unchanged_readback_kind_text(*kind))) {
    return pricing_mismatch();
  }
  // provider_userid is left out of this list because it is compared with the binding below.
  if (!members_equal({"readback", "readback_digest", "observed_at", "observation_id",
                      "readback_reference", "auth_mode"},
                     reply, payload)) {
    return pricing_mismatch();
  }
  if (!closes_the_write(reply)) return pricing_mismatch();
  const Binding& binding = pending.binding;
  // Of these eight members the request payload holds only provider_userid, so the retained binding
  // is the source to compare with.
  if (!text_is(reply, "grant_id", binding.grant_id) ||
      !text_is(reply, "provider_userid", binding.provider_userid) ||
      !text_is(reply, "proof_id", binding.proof_id) ||
      !text_is(reply, "premium_id", binding.premium_id) ||
      !text_is(reply, "context_id", binding.context_id) ||
      !text_is(reply, "observation_digest", binding.observation_digest) ||
      !text_is(reply, "policy_digest", binding.policy_digest) ||
      !text_is(reply, "currency", binding.currency)) {
    return pricing_mismatch();
  }
  auto issued_at = u64_member(reply, "issued_at");
  if (!issued_at || precedes_observed_at(payload, *issued_at)) return pricing_mismatch();
  return Ok<Failure>();
}

}  // namespace bw

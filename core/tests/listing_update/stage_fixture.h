/*
 * Lets the stage tests run the real request builders and reply checks against replies written here
 * as JSON. Each reply takes its values from the pending request it answers and from one shared
 * authority, is signed, and goes through verification before the next request is built from it.
 * The steps depend on each other, so run_to_claim has to come before a test reads the stored
 * requests and replies. Times are offsets from T0, and nothing here reads a clock.
 */
#pragma once
// A signed listing-update world for the stage tests: a binding for rig 42
// under the test installation signer, a test "service" that answers each
// stage request with a reply signed by testing::service_key(), and the road
// challenge -> recommend -> permit -> claim, ready for the closing stages.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/json/json_values.h"
#include "core/listing/listing_authority.h"
#include "core/listing/listing_change.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/listing_update/listing_reply_verification.h"
#include "core/listing_update/stage_names.h"
#include "core/listing_update/stage_requests.h"
#include "core/pricing/pending.h"
#include "core/pricing/reply_verification.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_policy.h"
#include "core/protocol/trusted_keys.h"
#include "core/tests/listing/listing_fixtures.h"
#include "core/tests/protocol/binding_fixture.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw::stage_test {

// Base second for all times. The road uses T0 to T0 + 3, one second per stage, which leaves the
// closing tests 27 seconds before the authority ends.
inline constexpr std::uint64_t T0 = 1'800'000'000;
inline constexpr std::uint64_t kAuthorityUntil = T0 + 30;
// Four well-formed values of 64 hex digits. They differ, so a test can swap one for another and
// know that only the value is wrong, not its form.
inline const std::string kHexA(64, 'a');
inline const std::string kHexB(64, 'b');
inline const std::string kHexC(64, 'c');
inline const std::string kHexD(64, 'd');
inline const std::string kExecutionId = "execution-0123456789";
inline const std::string kPermitId = "permit-0123456789ab";
inline const std::string kClaimId = "claim-0123456789abcd";
inline const std::string kObservationId = "observation-0123456789";
inline const std::string kReadbackReference = "mrr:rig/42@readback";

inline Json test_policy() { return binding_test::sample_shared_policy(); }

// Built anew on each call, and the reply helpers call it instead of reading Road::binding. A test
// that changes the road's binding therefore gets replies that still carry these values.
inline Binding test_binding() {
  Binding b = binding_test::sample_binding();
  b.client_id = "client-0123456789ab";
  b.provider_userid = "4242";
  b.rig_id = "42";
  b.proof_id = "proof-0123456789ab";
  b.observation_digest = kHexA;
  // Digest of the same policy that run_to_claim sends with the challenge request, so the two must
  // stay in step.
  b.policy_digest = pricing_domain_digest("policy", test_policy()).value_or("");
  return b;
}

// Holds the public half of the key that sign_reply uses, which is why replies made here verify.
inline TrustedKeySet service_keys() {
  return service_trusted_key_set(testing::service_key().public_key());
}

// Signs `reply` (any old signature dropped) with the test service key.
inline Json sign_reply(Json reply) {
  // The order matters: the old signature goes first, then the key id is set, and only then are the
  // bytes taken, so the signature covers the key id. The reply is a copy, so the caller's object
  // stays as it was.
  reply.erase("signature");
  reply["signing_key_id"] = testing::kServiceKeyId;
  auto bytes = canonical_signing_bytes(reply);
  EXPECT_TRUE(bytes.ok());
  reply["signature"] = testing::service_signature_text(bytes.ok() ? *bytes : std::string());
  return reply;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed build is
// recorded and the test goes on with an empty Pending, so later failures may only follow from the
// first.
inline Pending ok_pending(PricingResult<Pending> result) {
  EXPECT_TRUE(result.ok()) << "build failed with " << int(code_of(result.error()));
  return result.ok() ? std::move(result).value() : Pending{};
}

// The members every reply of the service repeats from the binding.
inline Json reply_frame(std::string_view typ, std::uint64_t issued_at) {
  const Binding b = test_binding();
  return Json{{"schema_version", 2},
              {"protocol", std::string(kListingUpdateProtocol)},
              {"typ", std::string(typ)},
              {"issuer", std::string(kServiceIssuer)},
              {"audience", std::string(kServiceAudience)},
              {"product_id", std::string(kServiceProductId)},
              {"account_id", b.account_id},
              {"client_id", b.client_id},
              {"session_id", b.session_id},
              {"activation_epoch", b.activation_epoch},
              {"startup_nonce", b.startup_nonce},
              {"issued_at", issued_at}};
}

// The short scope, for claim, settlement and attempt replies. Their member sets are checked
// exactly, so the extra members of the full scope would get them refused.
inline void add_scope(Json& reply) {
  const Binding b = test_binding();
  reply["provider"] = b.provider;
  reply["rig_id"] = b.rig_id;
  reply["generation"] = b.generation;
}

// The full scope, for challenge, recommendation, permit and observed-after-unknown replies.
inline void add_full_scope(Json& reply) {
  const Binding b = test_binding();
  add_scope(reply);
  reply["provider_userid"] = b.provider_userid;
  reply["proof_id"] = b.proof_id;
  reply["premium_id"] = b.premium_id;
  reply["context_id"] = b.context_id;
  reply["observation_digest"] = b.observation_digest;
  reply["policy_digest"] = b.policy_digest;
}

// Returns an empty string when no digest can be made. Replies carry the result as request_intent
// or request_digest, depending on the stage.
inline std::string request_digest_of(const Pending& p) {
  auto digest = pending_request_digest(p);
  return digest.ok() ? *digest : std::string();
}

// The recommendation and the permit both get these four members from here, so the two replies
// agree on them.
inline void add_economics(Json& reply) {
  reply["economics_reference"] = kHexA;
  reply["effective_settings_digest"] = kHexB;
  reply["commercial_policy_digest"] = kHexC;
  reply["fx_reference"] = kHexD;
}

// The world of one price-only listing update of rig 42.
struct Road {
  testing::ScriptedRandom random;
  Binding binding = test_binding();
  ListingOperation operation = testing_listing::price_operation("0.00015");
  ListingSnapshot before = testing_listing::sample_snapshot();
  // Built from operation and before, so it must stay declared after them: members are initialised
  // in the order of their declaration.
  PreparedListingAuthorityV2 authority =
      testing_listing::authority_for(operation, before, kAuthorityUntil);
  TrustedKeySet keys = service_keys();

  // Gives a builder its signer, randomness and time. Tests move through time by passing another
  // second here.
  StageSigning at(std::uint64_t now) { return StageSigning{testing::installation_signer(), random, now}; }

  // Passes the reply on as text, the form in which a reply arrives. With at_time false the value
  // of now has no effect, and the tests pass 0.
  PricingResult<VerifiedPricingReply> verify(const Pending& p, const Json& reply, bool at_time,
                                             std::uint64_t now) {
    return verify_listing_update_reply(p, reply.dump(), keys, at_time, now);
  }
  // For replies that are expected to pass. A refusal is recorded and an empty reply returned, so
  // the caller carries on.
  VerifiedPricingReply verified(const Pending& p, const Json& reply, std::uint64_t now) {
    auto result = verify(p, reply, true, now);
    EXPECT_TRUE(result.ok()) << "reply refused with " << int(code_of(result.error()));
    return result.ok() ? std::move(result).value() : VerifiedPricingReply{};
  }

  // ---- The service's replies ----

  Json challenge_reply(const Pending& p) {
    Json r = reply_frame(kTypChallenge, T0);
    add_full_scope(r);
    const Json& payload = p.request["payload"];
    r["request_id"] = std::string(pending_request_id(p));
    r["request_intent"] = request_digest_of(p);
    r["expires_at"] = T0 + 60;
    r["purpose"] = std::string(kPurposeChallenge);
    r["challenge_id"] = "challenge-0123456789";
    r["booking_reference"] = kHexB;
    r["operation"] = payload["operation"];
    r["before_snapshot"] = payload["before_snapshot"];
    // The digests come from the road's own authority and not from the request, so the check
    // compares two separately made results for the same operation and snapshot.
    r["operation_digest"] = listing_operation_digest(authority.operation).value();
    r["before_snapshot_digest"] = authority.before_snapshot_digest;
    r["paid_rental_fingerprint_digest"] = nullptr;
    r["item_digest"] = authority.item_digest;
    r["body_digest"] = authority.body_digest;
    // Repeated only when the request carried it, so the reply never adds pricing that was not
    // sent.
    if (payload.contains("shared_pricing")) r["shared_pricing"] = payload["shared_pricing"];
    return sign_reply(std::move(r));
  }

  // The body text and the provider item both come from the same prepared update, and both the
  // recommendation and the permit use them, so the two replies describe one identical post.
  std::string body_text() {
    return encode_mrr_rig_update_body(prepare_listing_update(authority).value()).value();
  }
  Json provider_item() { return provider_item_value(prepare_listing_update(authority).value()); }

  Json recommendation_reply(const Pending& p) {
    // The challenge reply this request was built on. Its operation, snapshot and digests are
    // repeated, so the recommendation can't drift from the challenge.
    const Json& held = p.expected["challenge"];
    Json r = reply_frame(kTypRecommendation, T0 + 1);
    add_full_scope(r);
    r["request_id"] = std::string(pending_request_id(p));
    r["request_intent"] = request_digest_of(p);
    r["expires_at"] = T0 + 60;
    r["purpose"] = std::string(kPurposeRecommendation);
    r["challenge_id"] = held["challenge_id"];
    r["recommendation_id"] = "recommendation-0123456789";
    r["decision"] = "recommend";
    r["reason"] = "market:fit";
    r["booking_reference"] = kHexB;
    r["market_snapshot_id"] = kHexC;
    r["operation"] = held["operation"];
    r["before_snapshot"] = held["before_snapshot"];
    r["operation_digest"] = held["operation_digest"];
    r["before_snapshot_digest"] = held["before_snapshot_digest"];
    r["paid_rental_fingerprint_digest"] = nullptr;
    r["provider_item"] = provider_item();
    r["provider_body"] = body_text();
    r["item_digest"] = authority.item_digest;
    r["body_digest"] = authority.body_digest;
    add_economics(r);
    return sign_reply(std::move(r));
  }

  Json permit_reply(const Pending& p) {
    const Json& payload = p.request["payload"];
    Json r = reply_frame(kTypPermit, T0 + 2);
    add_full_scope(r);
    r["request_id"] = std::string(pending_request_id(p));
    r["request_intent"] = request_digest_of(p);
    // The same second up to which the authority was built. The claim reply copies it from the
    // permit, so all three end together at T0 + 30.
    r["expires_at"] = kAuthorityUntil;
    r["purpose"] = std::string(kPurposePermit);
    r["decision"] = "permit";
    r["reason"] = "permitted";
    r["uses"] = 1;
    r["permit_id"] = kPermitId;
    r["execution_id"] = payload["execution_id"];
    r["recommendation_id"] = payload["recommendation_id"];
    r["booking_reference"] = kHexB;
    r["provider_item"] = provider_item();
    r["provider_body"] = body_text();
    // The authority travels whole and next to its digest; the claim request and the closing
    // replies then refer to it by that digest.
    r["listing_authority"] = listing_authority_to_value(authority);
    r["listing_authority_digest"] = listing_authority_digest(authority).value();
    r["maximum_provider_posts"] = 1;
    add_economics(r);
    return sign_reply(std::move(r));
  }

  // Repeats the permit's expiry and authority from the pending record, and the ids from the
  // request's payload. It names its request by request_digest, where the three earlier replies use
  // request_intent.
  Json claim_reply(const Pending& p) {
    const Json& payload = p.request["payload"];
    const Json& held = p.expected["permit"];
    Json r = reply_frame(kTypDispatchClaim, T0 + 3);
    add_scope(r);
    r["purpose"] = std::string(kPurposeDispatchClaim);
    r["request_id"] = std::string(pending_request_id(p));
    r["request_digest"] = request_digest_of(p);
    r["expires_at"] = held["expires_at"];
    r["claim_id"] = kClaimId;
    r["execution_id"] = payload["execution_id"];
    r["permit_id"] = payload["permit_id"];
    r["body_digest"] = authority.body_digest;
    r["listing_authority_digest"] = payload["listing_authority_digest"];
    r["listing_authority"] = held["listing_authority"];
    r["maximum_provider_posts"] = 1;
    return sign_reply(std::move(r));
  }

  // ---- The road up to an accepted dispatch claim ----

  Pending challenge;
  // Default values until run_to_claim fills them, from top to bottom.
  VerifiedPricingReply challenge_ok;
  Pending recommend;
  VerifiedPricingReply recommendation_ok;
  Pending permit;
  VerifiedPricingReply permit_ok;
  PreparedListingExecutionV2 execution;
  Pending claim;
  VerifiedPricingReply claim_ok;
  ListingDispatchClaim receipt;

  // Each stage is built from the verified reply of the one before: challenge at T0, recommendation
  // at T0 + 1, permit at T0 + 2, claim at T0 + 3. The permit and the claim are also accepted,
  // which yields the execution and the receipt the closing stages use.
  void run_to_claim() {
    challenge = ok_pending(build_listing_challenge_request(at(T0), binding, test_policy(),
                                                           operation, before));
    challenge_ok = verified(challenge, challenge_reply(challenge), T0);
    recommend = ok_pending(build_listing_recommend_request(at(T0 + 1), binding, challenge_ok));
    recommendation_ok = verified(recommend, recommendation_reply(recommend), T0 + 1);
    permit = ok_pending(
        build_listing_permit_request(at(T0 + 2), binding, recommendation_ok, kExecutionId));
    permit_ok = verified(permit, permit_reply(permit), T0 + 2);
    auto accepted = accept_listing_permit(permit_ok, permit, recommendation_ok, T0 + 2);
    // Fatal, because the claim is accepted against this execution. On failure the remaining
    // members keep their default values.
    ASSERT_TRUE(accepted.ok()) << int(code_of(accepted.error()));
    execution = *accepted;
    claim = ok_pending(build_listing_claim_request(at(T0 + 3), binding, permit_ok));
    claim_ok = verified(claim, claim_reply(claim), T0 + 3);
    auto claimed = accept_dispatch_claim(claim_ok, claim, execution, T0 + 3);
    ASSERT_TRUE(claimed.ok()) << int(code_of(claimed.error()));
    receipt = *claimed;
  }
};

}  // namespace bw::stage_test

/*
 * Builds matching pricing requests and service replies, signed with fixed test keys. A test wraps
 * a binding in a payload and passes both to signed_request, which yields the signed pending
 * record. reply_frame then copies the request id, intent digest and binding values out of that
 * record into an unsigned reply, which a test can add to or change before sign_reply signs it as
 * the last step. The binding's policy digest and the challenge payload rest on the same policy
 * document, so changing one side alone breaks the match.
 */
#pragma once
// A small signed world for the pricing-protocol tests: a valid policy and
// binding under the test installation signer, requests signed through the
// real signer, and replies built and re-signed with the test service key.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/pricing/pending.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/reply_verification.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_policy.h"
#include "core/protocol/trusted_keys.h"
#include "core/tests/protocol/binding_fixture.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw::pricing_test {

inline constexpr std::uint64_t kIssuedAt = 1'000;
// Sixty-four lower-case hex digits have the shape of a digest without being the hash of anything
// here. Five different letters let a check notice when two digest members are swapped.
inline const std::string kDigestA(64, 'a');
inline const std::string kDigestB(64, 'b');
inline const std::string kDigestC(64, 'c');
inline const std::string kDigestD(64, 'd');
inline const std::string kDigestE(64, 'e');
inline const std::string kChallengeId = "challenge-0123456789";
inline const std::string kRecommendationId = "recommendation-0123456789";
inline const std::string kExecutionId = "execution-0123456789";
inline const std::string kPrice = "0.00012";

// A valid shared USD/day policy document.
inline Json test_policy(const std::string& minimum = "10") {
  return binding_test::sample_shared_policy(minimum);
}

inline std::string digest_of(std::string_view kind, const Json& value) {
  auto digest = pricing_domain_digest(kind, value);
  // A failed digest is recorded and the helper goes on, because the fatal ASSERT macros cannot be
  // used in a function that returns a value.
  EXPECT_TRUE(digest.has_value());
  return digest.value_or(std::string());
}

// A valid binding under the test installation signer.
inline Binding test_binding(const std::string& rig_id = "123") {
  Binding b = binding_test::sample_binding();
  b.rig_id = rig_id;
  b.proof_id = "proof-0123456789ab";
  b.observation_digest = kDigestA;
  // Must be the digest of the same document that challenge_payload embeds; both call test_policy()
  // with its default minimum of 10.
  b.policy_digest = digest_of("policy", test_policy());
  return b;
}

inline Json challenge_payload(const Binding& b) {
  return Json{{"context_id", b.context_id}, {"observation_digest", b.observation_digest},
              {"rig_id", b.rig_id},         {"generation", b.generation},
              {"proof_id", b.proof_id},     {"premium_id", b.premium_id},
              {"currency", b.currency},     {"policy", test_policy()}};
}

inline Json economics_members(Json object) {
  object["economics_reference"] = kDigestB;
  object["effective_settings_digest"] = kDigestC;
  object["commercial_policy_digest"] = kDigestD;
  object["fx_reference"] = kDigestE;
  return object;
}

// A valid permit expectation (new form, with the economics reference).
inline Json permit_expectation(std::uint64_t authority_until = kIssuedAt + 40) {
  // By default authority lasts until 1000 + 40 = 1040, past the 1020 at which a default
  // reply_frame expires.
  return economics_members(Json{{"challenge_id", kChallengeId},
                                {"pricing_context_digest", kDigestA},
                                {"market_snapshot_id", kDigestB},
                                {"candidate_price", kPrice},
                                {"authority_until", authority_until}});
}

// Declared ahead because permit_payload calls it before its definition.
inline Json provider_item();

inline Json permit_payload() {
  Json item = provider_item();
  return Json{{"recommendation_id", kRecommendationId},
              {"execution_id", kExecutionId},
              {"item_digest", digest_of("provider-item", item)}};
}

inline Json provider_item() {
  // The price is text, and the same kPrice that permit_expectation names as candidate, so item and
  // expectation agree.
  return Json{{"id", 123}, {"price", {{"type", "th"}, {"BTC", {{"price", kPrice}}}}}};
}

inline TrustedKeySet test_keys() {
  return service_trusted_key_set(testing::service_key().public_key());
}

inline Pending sign_or_fail(PricingResult<Pending> result) {
  EXPECT_TRUE(result.ok()) << "signing failed with " << int(code_of(result.error()));
  return std::move(result).value();
}

inline Pending signed_request(std::string_view operation, const Binding& binding, Json payload,
                              Json expected = Json::object()) {
  // A new scripted source per call starts again at byte 0, so requests made here share one request
  // id. A test that needs different ids must draw twice from a single source.
  testing::ScriptedRandom random;
  return sign_or_fail(sign_pricing_request(testing::installation_signer(), random, kIssuedAt,
                                           operation, binding, std::move(payload),
                                           std::move(expected)));
}

// Signs `reply` (without its old signature) with the test service key and
// returns its text.
inline std::string sign_reply(Json reply) {
  // The signature covers the reply without its own member, so an old one has to go before the
  // signing bytes are made. A member changed after signing no longer matches the signature.
  reply.erase("signature");
  auto bytes = canonical_signing_bytes(reply);
  EXPECT_TRUE(bytes.ok());
  reply["signature"] = testing::service_signature_text(bytes.ok() ? *bytes : std::string());
  return reply.dump();
}

// The envelope and binding members a pricing reply to `pending` carries.
inline Json reply_frame(const Pending& pending, std::string_view typ,
                        std::uint64_t issued_at = kIssuedAt,
                        std::uint64_t expires_at = kIssuedAt + 20) {
  Json reply = Json::object();
  reply["schema_version"] = 2;
  reply["protocol"] = kPricingProtocol;
  reply["typ"] = typ;
  reply["issuer"] = kServiceIssuer;
  reply["audience"] = kServiceAudience;
  reply["product_id"] = kServiceProductId;
  reply["request_id"] = std::string(pending_request_id(pending));
  auto intent = pending_request_digest(pending);
  EXPECT_TRUE(intent.ok());
  reply["request_intent"] = intent.ok() ? *intent : std::string();
  reply["issued_at"] = issued_at;
  reply["expires_at"] = expires_at;
  reply["signing_key_id"] = testing::kServiceKeyId;
  // Taken from the pending record rather than from a new test_binding(), so the frame also fits a
  // request signed with another rig id.
  const Binding& b = pending.binding;
  reply["account_id"] = b.account_id;
  reply["client_id"] = b.client_id;
  reply["session_id"] = b.session_id;
  reply["activation_epoch"] = b.activation_epoch;
  reply["startup_nonce"] = b.startup_nonce;
  reply["grant_id"] = b.grant_id;
  reply["provider"] = b.provider;
  reply["provider_userid"] = b.provider_userid;
  reply["rig_id"] = b.rig_id;
  reply["generation"] = b.generation;
  reply["proof_id"] = b.proof_id;
  reply["premium_id"] = b.premium_id;
  reply["context_id"] = b.context_id;
  reply["observation_digest"] = b.observation_digest;
  reply["policy_digest"] = b.policy_digest;
  reply["currency"] = b.currency;
  return reply;
}

}  // namespace bw::pricing_test

namespace bw::pricing_test {

// One change to a correct reply, and the code its check must then give.
struct ReplyMutation {
  const char* name;
  // A plain function pointer, so a row can be written as a lambda as long as it captures nothing;
  // the reply is edited in place.
  void (*change)(Json&);
  PricingFailure code;
};

}  // namespace bw::pricing_test

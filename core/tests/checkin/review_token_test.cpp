#include "core/checkin/review_token.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "core/tests/checkin/session_fixture.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using testing::kObservedAt;
using testing::rental_binding;
using testing::resign_token;

constexpr std::uint64_t kTokenNow = kObservedAt + 10;

// The test installation key under a fixed installation hash, so that the
// pinned intent digest below does not depend on the hash derivation.
const InstallationSigner& fixed_hash_signer() {
  static const InstallationSigner signer =
      bind_installation_signer(testing::installation_key(), testing::kTestSessionId,
                               testing::kTestActivationEpoch, std::string(64, 'a'))
          .value();
  return signer;
}

ReviewToken signed_token(std::uint32_t minutes = 90) {
  testing::ScriptedRandom random;
  return sign_rental_extension_review(fixed_hash_signer(), random, kTokenNow, kTokenNow + 120, rental_binding(),
                                      minutes)
      .value();
}

TEST(ReviewTokenSigning, SignsAVerifiableToken) {
  testing::ScriptedRandom random;
  auto token =
      sign_rental_extension_review(fixed_hash_signer(), random, kTokenNow, kTokenNow + 120, rental_binding(), 90);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(random.bytes_drawn(), 24u);
  EXPECT_EQ(token->schema_version, 1u);
  EXPECT_EQ(token->installation_id, std::string(64, 'a'));
  EXPECT_EQ(token->session_id, testing::kTestSessionId);
  EXPECT_EQ(token->activation_epoch, testing::kTestActivationEpoch);
  EXPECT_EQ(token->request_id, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
  EXPECT_EQ(token->binding, rental_binding());
  EXPECT_EQ(token->expires_at, kTokenNow + 120);
  // SHA-256 of the hand-written canonical intent object (domain beside the members).
  EXPECT_EQ(token->intent_digest,
            "93f050e4d18d94a143089726986276ae33874b65cb5274abc1d4e030ae87e50b");
  EXPECT_EQ(token->signature.size(), 86u);
  EXPECT_TRUE(verify_rental_extension_intent(*token, testing::installation_key().public_key()));
  EXPECT_FALSE(verify_rental_extension_intent(*token, testing::service_key().public_key()));
}

TEST(ReviewTokenSigning, RefusesBeforeAnyDraw) {
  struct Case {
    const char* what;
    std::uint64_t issued_at;
    std::uint64_t expires_at;
    std::function<void(ActiveRentalBinding&)> mutate;
    std::uint32_t minutes;
  };
  const auto keep = [](ActiveRentalBinding&) {};
  const Case cases[] = {
      {"invalid binding", kTokenNow, kTokenNow + 120, [](ActiveRentalBinding& b) { b.rig_id = "09"; }, 90},
      {"zero minutes", kTokenNow, kTokenNow + 120, keep, 0},
      {"one week and a minute", kTokenNow, kTokenNow + 120, keep, 10'081},
      {"issued at 0", 0, 120, keep, 90},
      {"expires at issue", kTokenNow, kTokenNow, keep, 90},
      {"lifetime 121 s", kTokenNow, kTokenNow + 121, keep, 90},
  };
  for (const auto& c : cases) {
    ActiveRentalBinding b = rental_binding();
    c.mutate(b);
    testing::ScriptedRandom random;
    auto token = sign_rental_extension_review(fixed_hash_signer(), random, c.issued_at,
                                              c.expires_at, b, c.minutes);
    ASSERT_FALSE(token.ok()) << c.what;
    EXPECT_EQ(token.error(), ReviewFailure::Invalid) << c.what;
    EXPECT_EQ(random.calls(), 0u) << c.what;
  }

  testing::ScriptedRandom random;
  EXPECT_TRUE(
      sign_rental_extension_review(fixed_hash_signer(), random, kTokenNow, kTokenNow + 120, rental_binding(), 10'080)
          .ok());
  testing::FailingRandom failing;
  auto token =
      sign_rental_extension_review(fixed_hash_signer(), failing, kTokenNow, kTokenNow + 120, rental_binding(), 90);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), ReviewFailure::NoEntropy);
}

TEST(ReviewTokenVerification, EachRuleBrokenOnceIsRefused) {
  const ReviewToken base = signed_token();
  struct Case {
    const char* what;
    std::function<void(ReviewToken&)> mutate;
    bool recompute_digest = true;
  };
  const Case cases[] = {
      {"binding", [](ReviewToken& t) { t.binding.provider_userid = "0123"; }},
      {"minutes 0", [](ReviewToken& t) { t.requested_minutes = 0; }},
      {"minutes 10081", [](ReviewToken& t) { t.requested_minutes = 10'081; }},
      {"schema 2", [](ReviewToken& t) { t.schema_version = 2; }},
      {"installation upper", [](ReviewToken& t) { t.installation_id = std::string(64, 'A'); }},
      {"installation 63", [](ReviewToken& t) { t.installation_id.pop_back(); }},
      {"session 33", [](ReviewToken& t) { t.session_id += "0"; }},
      {"epoch 0", [](ReviewToken& t) { t.activation_epoch = 0; }},
      {"request id empty", [](ReviewToken& t) { t.request_id.clear(); }},
      {"request id slash", [](ReviewToken& t) { t.request_id = "a/b"; }},
      {"request id 129", [](ReviewToken& t) { t.request_id = std::string(129, 'r'); }},
      {"issued 0", [](ReviewToken& t) { t.issued_at = 0; }},
      {"expires at issue", [](ReviewToken& t) { t.expires_at = t.issued_at; }},
      {"lifetime 121", [](ReviewToken& t) { t.expires_at = t.issued_at + 121; }},
      {"digest stale", [](ReviewToken& t) { t.requested_minutes = 91; }, false},
      {"digest upper",
       [](ReviewToken& t) {
         for (char& c : t.intent_digest) c = static_cast<char>(std::toupper(c));
       },
       false},
  };
  for (const auto& c : cases) {
    ReviewToken t = base;
    c.mutate(t);
    resign_token(t, c.recompute_digest);
    EXPECT_FALSE(verify_rental_extension_intent(t, testing::installation_key().public_key()))
        << c.what;
  }
  // Accepted limits, re-signed the same way.
  ReviewToken t = base;
  t.requested_minutes = 10'080;
  t.request_id = std::string(128, 'r');
  resign_token(t);
  EXPECT_TRUE(verify_rental_extension_intent(t, testing::installation_key().public_key()));

  // A member changed without signing again, and a signature with padding.
  t = base;
  t.binding.extended_minutes = 1;
  t.intent_digest = rental_extension_intent_digest(t).value();
  EXPECT_FALSE(verify_rental_extension_intent(t, testing::installation_key().public_key()));
  t = base;
  t.signature += "==";
  EXPECT_FALSE(verify_rental_extension_intent(t, testing::installation_key().public_key()));
}

TEST(ReviewTokenText, MemberOrderAndSizeLimit) {
  ReviewToken t;
  t.installation_id = "i";
  t.session_id = "s";
  t.activation_epoch = 7;
  t.request_id = "r\"\n\x01";
  t.binding = rental_binding();
  t.binding.account_id = "é";
  t.requested_minutes = 90;
  t.issued_at = 10;
  t.expires_at = 130;
  t.intent_digest = "d";
  t.signature = "";
  const std::string expected =
      R"({"schema_version":1,"installation_id":"i","session_id":"s","activation_epoch":7,)"
      R"("request_id":"r\"\n\u0001","binding":{"provider":"miningrigrentals","account_id":"é",)"
      R"("grant_id":"grant-1","provider_userid":"4242","rig_id":"9","controller_generation":3,)"
      R"("controller_proof_id":"proof-1","active_rental_id":"5001","observed_at":1700000000,)"
      R"("starts_at":1699996400,"ends_at":1700007200,"length_minutes":180,"extended_minutes":0,)"
      R"("context_digest":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},)"
      R"("requested_minutes":90,"issued_at":10,"expires_at":130,"intent_digest":"d","signature":""})";
  EXPECT_EQ(write_review_token(t).value(), expected);

  t.signature = std::string(kMaxReviewTokenBytes - expected.size(), 's');
  EXPECT_EQ(write_review_token(t).value().size(), kMaxReviewTokenBytes);
  t.signature += "s";
  ASSERT_FALSE(write_review_token(t).ok());
  EXPECT_EQ(write_review_token(t).error(), ReviewFailure::TooLarge);
  t.signature = "\xff";
  ASSERT_FALSE(write_review_token(t).ok());
  EXPECT_EQ(write_review_token(t).error(), ReviewFailure::WriterFailed);
}

}  // namespace
}  // namespace bw

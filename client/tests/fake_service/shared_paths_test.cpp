// One fake service answering a Review, an automatic cycle's cohort and an
// Apply on the same pricing paths: the pricing side answers single-rig
// challenges, the shared-rate side the cohort ones, and the listing side
// only its own protocol.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/tests/fake_service/fake_service_fixture.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/reply_verification.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/fake_service/listing_script.h"
#include "testing/fake_service/pricing_script.h"
#include "testing/fake_service/shared_pricing_script.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using fake_service_test::FakeServiceFixture;
using fake_service_test::kNow;
using fake_service_test::text_of;

// Builds a challenge payload for two rigs. The first member repeats the binding's own proof, the
// second carries another one, so the cohort is more than the signed rig listed twice. Comparing
// with std::string("123") compares the characters; two char pointers would compare addresses.
Json cohort_payload(const Binding& binding) {
  Json members = Json::array();
  for (const char* rig : {"123", "456"}) {
    members.push_back(Json{{"rig_id", rig},
                           {"generation", binding.generation},
                           {"proof_id", rig == std::string("123") ? binding.proof_id : "proof-other-0123456789"},
                           {"currency", binding.currency},
                           {"policy", pricing_test::test_policy()}});
  }
  Json payload = pricing_test::challenge_payload(binding);
  // The digest must be taken before the next line moves members away, since a moved-from array
  // would no longer hold the two rigs.
  payload["cohort_digest"] = pricing_test::digest_of("shared-cohort-scope", members);
  payload["cohort_members"] = std::move(members);
  return payload;
}

class SharedPathsTest : public FakeServiceFixture {
 protected:
  // The scenario takes the binding before the service is built from it. The default price 0.000105
  // differs from the 0.00011 a test gives the shared side, so the price in a reply tells which
  // side answered.
  void SetUp() override {
    FakeServiceFixture::SetUp();
    binding_ = pricing_test::test_binding();
    testing::PricingScenario scenario;
    scenario.session = binding_;
    scenario.default_decision.candidate_price = "0.000105";
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, scenario);
  }

  // The pricing protocol's challenge with `payload`, then the text of its
  // recommendation's reply (empty when refused).
  std::string recommend(Json payload) {
    auto challenge = exchange("pricing_challenge", std::move(payload));
    EXPECT_TRUE(challenge.ok());
    if (!challenge.ok()) return {};
    // The second request names the challenge by this id, so a recommendation can only follow a
    // challenge whose reply passed verification in exchange.
    const std::string id = challenge->value["challenge_id"].get<std::string>();
    auto pending = sign_pricing_request(testing::installation_signer(), random_, kNow, "pricing_recommend", binding_,
                                        Json{{"challenge_id", id}}, Json::object());
    EXPECT_TRUE(pending.ok());
    auto reply = api_->post_pricing_operation(*pending);
    return reply.ok() ? text_of(*reply) : std::string();
  }

  // Signs one request, posts it and verifies the reply against the same pending request. An error
  // from the post becomes Malformed whatever it was, so a test that needs the reason reads the
  // service's log.
  PricingResult<VerifiedPricingReply> exchange(std::string_view operation, Json payload) {
    auto pending = sign_pricing_request(testing::installation_signer(), random_, kNow, operation, binding_,
                                        std::move(payload), Json::object());
    EXPECT_TRUE(pending.ok());
    auto reply = api_->post_pricing_operation(*pending);
    if (!reply.ok()) return Err{PricingFailure::Malformed};
    return verify_pricing_protocol_reply(*pending, text_of(*reply), pricing_test::test_keys(), true, kNow);
  }

  Binding binding_;
  std::unique_ptr<testing::FakePricingService> pricing_;
};

TEST_F(SharedPathsTest, CohortChallengesGoToTheSharedSideAndSingleRigOnesStayWithPricing) {
  testing::FakeSharedPricing shared(*service_, *pricing_);
  testing::SharedPricingDecision decision;
  decision.common_candidate = "0.00011";
  shared.decide(decision);
  // This has to come before the requests below, because it hands pricing the responder for cohort
  // challenges.
  pricing_->answer_cohorts_with(shared.responder());
  // The listing side on top routes the pricing protocol back to pricing.
  testing::ListingScenario listing;
  listing.session = binding_;
  listing.pricing = pricing_.get();
  const testing::FakeListingService listings(*service_, listing);

  // With exceptions off, parse turns the empty text of a refused recommendation into a discarded
  // value, which then fails the is_object check instead of throwing.
  const Json single = Json::parse(recommend(pricing_test::challenge_payload(binding_)), nullptr, false);
  ASSERT_TRUE(single.is_object());
  EXPECT_EQ(single["candidate_price"], "0.000105");
  EXPECT_FALSE(single.contains("member_quotes"));

  const Json cohort = Json::parse(recommend(cohort_payload(binding_)), nullptr, false);
  ASSERT_TRUE(cohort.is_object());
  EXPECT_EQ(cohort["candidate_price"], "0.00011");
  ASSERT_TRUE(cohort.contains("member_quotes"));
  EXPECT_EQ(cohort["member_quotes"].size(), 2u);
}

TEST_F(SharedPathsTest, WithoutThePricingSideTheListingSideAnswersEveryChallenge) {
  // The pricing member is left unset here. The pricing service from SetUp still exists, but the
  // listing side is attached after it and takes the challenge.
  testing::ListingScenario listing;
  listing.session = binding_;
  const testing::FakeListingService listings(*service_, listing);
  // A pricing-protocol challenge is not a listing update: refused as malformed.
  EXPECT_FALSE(exchange("pricing_challenge", pricing_test::challenge_payload(binding_)).ok());
  // The flattened error above does not say why the exchange failed; the status of the last logged
  // request does.
  EXPECT_EQ(service_->log().back().status, 400);
}

}  // namespace
}  // namespace bw

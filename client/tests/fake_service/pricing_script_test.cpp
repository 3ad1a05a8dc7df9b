// The scripted pricing decisions of the fake service, driven through the
// Review's two pricing steps with the real request signers, the real service
// endpoint and the real reply check.

#include "testing/fake_service/pricing_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/service/service_api.h"
#include "client/tests/fake_service/fake_service_fixture.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/reply_verification.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using fake_service_test::FakeServiceFixture;
using fake_service_test::kNow;
using fake_service_test::text_of;
using testing::FakePricingService;
using testing::PricingDecision;
using testing::PricingScenario;

// Runs the two pricing steps, challenge and recommend, against a scripted pricing service and
// checks what the client's verification makes of the replies. Decisions are queued on the service
// first; each round then obtains a challenge id and spends it on one recommendation. The service
// answers for the session fixed in SetUp, whatever binding a request names, so a client with a
// different binding is stopped by its own check.
class FakePricingTest : public FakeServiceFixture {
 protected:
  void SetUp() override {
    FakeServiceFixture::SetUp();
    binding_ = pricing_test::test_binding();
    PricingScenario scenario;
    scenario.session = binding_;
    pricing_ = std::make_unique<FakePricingService>(*service_, scenario);
  }

  Pending sign(std::string_view operation, const Binding& binding, Json payload, Json expected) {
    auto pending = sign_pricing_request(testing::installation_signer(), random_, kNow, operation,
                                        binding, std::move(payload), std::move(expected));
    EXPECT_TRUE(pending.ok());
    return std::move(pending).value();
  }

  // Posts and checks as the Review does; the verified reply's value.
  PricingResult<VerifiedPricingReply> exchange(const Pending& pending) {
    auto reply = api_->post_pricing_operation(pending);
    // A refusal by the service counts as a test failure here, so a test that expects one posts
    // directly through api_ instead.
    EXPECT_TRUE(reply.ok());
    if (!reply.ok()) return Err{PricingFailure::Malformed};
    return verify_pricing_protocol_reply(pending, text_of(*reply), pricing_test::test_keys(), true,
                                         kNow);
  }

  std::string challenge_id(const Binding& binding) {
    auto challenge = exchange(
        sign("pricing_challenge", binding, pricing_test::challenge_payload(binding), Json::object()));
    EXPECT_TRUE(challenge.ok());
    // A failed challenge yields an empty id, which the caller turns into a fatal stop before using
    // it in a recommendation.
    return challenge.ok() ? challenge->value["challenge_id"].get<std::string>() : std::string();
  }

  std::unique_ptr<FakePricingService> pricing_;
  Binding binding_;
};

TEST_F(FakePricingTest, EachScriptedDecisionPassesTheRealCheckInOrder) {
  PricingDecision price;
  price.candidate_price = "0.00015";
  PricingDecision hold;
  hold.decision = "hold";
  PricingDecision denied;
  denied.decision = "denied";
  PricingDecision thin;
  thin.decision = "insufficient_data";
  // All four decisions are queued before the first request, so the loop below also proves their
  // order: the first round must give the price, the second the hold, and so on.
  for (const PricingDecision& decision : {price, hold, denied, thin}) pricing_->decide_next(decision);

  for (const PricingDecision& decision : {price, hold, denied, thin}) {
    SCOPED_TRACE(decision.decision);
    // Each round takes a challenge of its own, and the recommendation must name that id.
    const std::string id = challenge_id(binding_);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(pricing_->challenge_binding(id), binding_);  // the service's view of the rig
    auto recommendation = exchange(sign("pricing_recommend", binding_, Json{{"challenge_id", id}},
                                        Json{{"challenge_id", id}}));
    ASSERT_TRUE(recommendation.ok()) << int(recommendation.error());
    EXPECT_EQ(recommendation->value["decision"], decision.decision);
    if (decision.decision == "price") {
      EXPECT_EQ(recommendation->value["candidate_price"], "0.00015");
    } else {
      // Only a price decision offers a candidate; for the other three the member must read as
      // null.
      EXPECT_TRUE(recommendation->value["candidate_price"].is_null());
    }
  }
}

TEST_F(FakePricingTest, TheServiceHoldsItsOwnViewOfTheSessionAndItsChallenges) {
  // A recommendation for a challenge the service never issued is refused.
  auto unknown = api_->post_pricing_operation(
      sign("pricing_recommend", binding_, Json{{"challenge_id", "challenge-0000000099"}}, Json::object()));
  // The request is properly signed for the right session, so the unknown challenge id is what the
  // service refuses, as a conflict with its state.
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), TransportError::denied(DenialReason::StateConflict));

  // A client whose binding names another account than the service's
  // session gets replies its own check refuses.
  Binding other = binding_;
  // Only the account differs. The post itself succeeds, as exchange expects, and the Mismatch
  // arises when the client compares the reply, which names the service's own session, with the
  // binding it signed for.
  other.account_id = "account-2";
  auto challenge = exchange(
      sign("pricing_challenge", other, pricing_test::challenge_payload(other), Json::object()));
  ASSERT_FALSE(challenge.ok());
  EXPECT_EQ(challenge.error(), PricingFailure::Mismatch);
}

}  // namespace
}  // namespace bw

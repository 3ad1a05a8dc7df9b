// The pricing side of the fake service bound to what the service itself
// issued: the session of the sign-in it granted, and the observation its
// context side answered for the rig. A request outside either is refused.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/tests/fake_service/fake_service_fixture.h"
#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/reply_verification.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/fake_service/pricing_script.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using fake_service_test::FakeServiceFixture;
using fake_service_test::kNow;
using fake_service_test::text_of;

class IssuedBindingTest : public FakeServiceFixture {
 protected:
  void SetUp() override {
    FakeServiceFixture::SetUp();
    binding_ = pricing_test::test_binding();
    // What a collect of this session for the rig is answered with.
    service_->on("provider_context_collect", [this](const testing::ServiceCall& call, testing::FakeService& fake) {
      Json reply = fake.reply_frame(call, "test_observation");
      reply["account_id"] = observed_.account_id;
      reply["context_id"] = observed_.context_id;
      reply["context_digest"] = observed_.observation_digest;
      reply["scope"] = Json::array({Json{{"rig_id", observed_.rig_id}}});
      return testing::ServiceAnswer::signed_reply(std::move(reply));
    });
  }

  void start(testing::PricingScenario scenario) {
    scenario.session = binding_;
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, std::move(scenario));
  }

  // A collect as the service's context side answers it, for `observed_`.
  void collect() {
    Json request = {{"session_id", testing::kTestSessionId},
                    {"activation_epoch", testing::kTestActivationEpoch},
                    {"request_id", "collect-" + std::to_string(++collects_) + "-000000000000"},
                    {"payload", Json::object()}};
    auto bytes = canonical_signing_bytes(request);
    ASSERT_TRUE(bytes.ok());
    request["signature"] = encode_signature_text(testing::installation_signer().sign(*bytes));
    ASSERT_TRUE(api_->post_context_collect(request.dump()).ok());
  }

  // The challenge as the Review sends it for `binding`, checked as the
  // Review checks the reply.
  PricingResult<VerifiedPricingReply> challenge(const Binding& binding) {
    auto pending = sign_pricing_request(testing::installation_signer(), random_, kNow, "pricing_challenge", binding,
                                        pricing_test::challenge_payload(binding), Json::object());
    EXPECT_TRUE(pending.ok());
    auto reply = api_->post_pricing_operation(*pending);
    if (!reply.ok()) return Err{PricingFailure::Malformed};  // refused: the status is in the log
    return verify_pricing_protocol_reply(*pending, text_of(*reply), pricing_test::test_keys(), true, kNow);
  }

  int last_status() const { return service_->log().back().status; }

  Binding binding_;
  Binding observed_;
  int collects_ = 0;
  std::unique_ptr<testing::FakePricingService> pricing_;
};

TEST_F(IssuedBindingTest, RepliesNameTheGrantedSessionAndNothingIsAnsweredBeforeASignIn) {
  std::optional<testing::IssuedSession> granted;
  testing::PricingScenario scenario;
  scenario.issued_session = [&granted] { return granted; };
  start(scenario);

  EXPECT_FALSE(challenge(binding_).ok());
  EXPECT_EQ(last_status(), 403);

  granted = testing::IssuedSession{"account-9", binding_.session_id, binding_.activation_epoch, "nonce-of-sign-in",
                                   "installation-id-of-sign-in"};
  Binding signed_in = binding_;
  signed_in.account_id = "account-9";
  signed_in.startup_nonce = "nonce-of-sign-in";
  signed_in.client_id = "installation-id-of-sign-in";
  auto reply = challenge(signed_in);
  ASSERT_TRUE(reply.ok()) << int(reply.error());
  EXPECT_EQ(reply->value["startup_nonce"], "nonce-of-sign-in");
  // A client still holding the scenario's fixed members is answered for the
  // granted session, which its own check refuses.
  EXPECT_EQ(challenge(binding_).error(), PricingFailure::Mismatch);
}

TEST_F(IssuedBindingTest, AChallengeMustNameAnObservationTheServiceIssuedForTheRig) {
  testing::PricingScenario scenario;
  scenario.require_issued_context = true;
  start(scenario);

  EXPECT_FALSE(challenge(binding_).ok());  // nothing collected yet
  EXPECT_EQ(last_status(), 409);

  struct Case {
    const char* name;
    void (*bend)(Binding&);
  };
  const std::vector<Case> others = {
      {"another context", [](Binding& b) { b.context_id = "context-other"; }},
      {"another digest", [](Binding& b) { b.observation_digest = std::string(64, 'f'); }},
      {"another rig", [](Binding& b) { b.rig_id = "999"; }},
      {"another account", [](Binding& b) { b.account_id = "account-other"; }},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    observed_ = binding_;
    c.bend(observed_);
    collect();
    EXPECT_FALSE(challenge(binding_).ok());
    EXPECT_EQ(last_status(), 409);
  }
  observed_ = binding_;
  collect();
  EXPECT_TRUE(challenge(binding_).ok());
}

}  // namespace
}  // namespace bw

// The worker's signed service client against the fake maker's service over
// HTTPS: the exchange frame, the real endpoint and the real reply checks,
// with the service's decisions scripted.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/common/signed_service_client.h"
#include "client/service/service_api.h"
#include "core/economics/economics_request.h"
#include "core/pricing/pricing_requests.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "testing/fake_random.h"
#include "testing/fake_service/economics_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/pricing_script.h"
#include "testing/test_keys.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using testing::FakeService;
using testing::ServiceFault;

constexpr std::uint64_t kFakeServiceNow = 1'800'000'000;

class SignedClientAgainstFakeService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    // This clock drives the service and the endpoint; the client checks requests and replies
    // against worker_clock_. Both start at the same second.
    service_clock_ = std::make_shared<testing::FakeClock>(kFakeServiceNow);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kFakeServiceNow));
    service_ = std::make_unique<FakeService>(*pki_, service_clock_);
    // The client's wall clock moves with the service's.
    service_->on_delay([this](std::uint64_t) {
      // The callback ignores the length it is given and copies the service's current second, so
      // the clocks still agree after several delays.
      worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    });
    testing::PricingScenario pricing;
    // The scripted session takes the same binding that the challenge test signs with, so the
    // service recognises the request as its own session's.
    pricing.session = pricing_test::test_binding();
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, pricing);
    // The economics session is copied from valid_binding(), which the tests also use to build
    // their economics requests. If the two differed, the service would be scripted for another
    // session than the one asking.
    const EconomicsBinding econ = econ_test::valid_binding();
    testing::EconomicsSession economics{econ.account_id, econ.client_id, econ.startup_nonce,
                                        econ.grant_id};
    economics_ = std::make_unique<testing::FakeEconomicsService>(*service_, economics);

    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    auto endpoint = std::make_shared<HttpServiceEndpoint>(
        service_->origin(), build_service_agent(trust), service_clock_);
    // The client accepts replies signed by the service's test key, which is separate from the
    // installation key that signs the requests.
    keys_ = service_trusted_key_set(testing::service_key().public_key());
    client_ = std::make_unique<SignedServiceClient>(
        SignedServiceSession{testing::kTestSessionId, "account-1", testing::kTestActivationEpoch},
        testing::installation_signer(), endpoint, keys_, worker_clock_,
        std::string(kServiceIssuer));
  }

  static testing::TestPki* pki_;
  std::shared_ptr<testing::FakeClock> service_clock_;
  testing::FakeClock worker_clock_;
  // Members are destroyed in reverse order, so the client and both scripts go before the service
  // they were built on, and the service goes before the clocks that its delay callback uses.
  std::unique_ptr<FakeService> service_;
  std::unique_ptr<testing::FakePricingService> pricing_;
  std::unique_ptr<testing::FakeEconomicsService> economics_;
  TrustedKeySet keys_;
  std::unique_ptr<SignedServiceClient> client_;
  testing::ScriptedRandom random_;
};

testing::TestPki* SignedClientAgainstFakeService::pki_ = nullptr;

// One client and one session carry both kinds of request, so this covers the pricing and the
// economics exchange over the same endpoint.
TEST_F(SignedClientAgainstFakeService, AChallengeAndAnEconomicsReadPassTheExchangeFrame) {
  const Binding binding = pricing_test::test_binding();
  auto challenge = sign_pricing_request(testing::installation_signer(), random_, kFakeServiceNow, "pricing_challenge",
                                        binding, pricing_test::challenge_payload(binding), Json::object());
  ASSERT_TRUE(challenge.ok());
  auto reply = client_->exchange_signed_pricing_operation(*challenge);
  ASSERT_TRUE(reply.ok()) << int(reply.error().kind);
  // Looks up the challenge by the id in the reply. An equal binding shows that the service read
  // the signed request as the client meant it, and that the reply belongs to that challenge.
  EXPECT_EQ(pricing_->challenge_binding(reply->value["challenge_id"].get<std::string>()), binding);

  auto get =
      build_economics_get_request(testing::installation_signer(), random_, kFakeServiceNow, econ_test::valid_binding());
  ASSERT_TRUE(get.ok());
  EXPECT_TRUE(client_->exchange_owner_economics(*get).ok());
  // Exactly one accepted request of each kind shows that neither exchange was sent twice on its
  // successful way.
  EXPECT_EQ(service_->accepted("pricing_challenge").size(), 1U);
  EXPECT_EQ(service_->accepted("economics_get").size(), 1U);
}

// Separates two groups of failure. A reply that arrives but is late, badly signed or changed is
// InvalidSignedReply; a reply that never arrives, or a refusal such as 503, is Transport.
TEST_F(SignedClientAgainstFakeService, ServiceFaultsBecomeTheirExchangeErrors) {
  struct Case {
    const char* name;
    ServiceFault fault;
    SignedExchangeErrorKind kind;
  };
  // The order matters for the clocks: the delay case moves both of them forward, and the later
  // cases run at that later time.
  const std::vector<Case> cases = {
      {"a reply read after it expired", ServiceFault::delay(30),
       SignedExchangeErrorKind::InvalidSignedReply},
      {"a bad signature", ServiceFault::of(testing::ServiceFaultKind::BadSignature),
       SignedExchangeErrorKind::InvalidSignedReply},
      {"a changed echo", ServiceFault::change_member("rig_id", "999999"),
       SignedExchangeErrorKind::InvalidSignedReply},
      {"a lost reply", ServiceFault::of(testing::ServiceFaultKind::RecordThenDrop),
       SignedExchangeErrorKind::Transport},
      {"busy", ServiceFault::refusal(503, "control_busy", "30"), SignedExchangeErrorKind::Transport},
  };
  for (const Case& c : cases) {
    // Reads the time anew in each round. A request signed at the fixed start time would be as old
    // as the delay by the second case, and could fail for its age instead of for the fault under
    // test.
    SCOPED_TRACE(c.name);
    // Each request signed at the client's current time, so it is still sendable.
    const std::uint64_t now = service_clock_->now_unix_seconds();
    auto get = build_economics_get_request(testing::installation_signer(), random_, now,
                                           econ_test::valid_binding());
    ASSERT_TRUE(get.ok());
    // The fault is set after the request is built and just before it is sent, so it meets this
    // exchange and no earlier one.
    service_->fail_next("economics_get", c.fault);
    // libcurl sends a request once more when a kept connection closes
    // without a reply; the resend must be lost as well.
    if (c.fault.kind == testing::ServiceFaultKind::RecordThenDrop) {
      service_->fail_next("economics_get", c.fault);
    }
    auto reply = client_->exchange_owner_economics(*get);
    ASSERT_FALSE(reply.ok());
    // The kind is compared, not just the failure, since a caller must tell an answer it cannot
    // accept from an answer it did not get.
    EXPECT_EQ(reply.error().kind, c.kind);
  }
  // The refusal kept its retry hint through the frame.
  auto get = build_economics_get_request(testing::installation_signer(), random_,
                                         service_clock_->now_unix_seconds(),
                                         econ_test::valid_binding());
  ASSERT_TRUE(get.ok());
  service_->fail_next("economics_get", ServiceFault::refusal(503, "control_busy", "30"));
  auto busy = client_->exchange_owner_economics(*get);
  ASSERT_FALSE(busy.ok());
  // The hint is scripted as the text "30" and must come out as the number 30 inside the transport
  // error, so a caller can wait that long before trying again.
  EXPECT_EQ(busy.error().transport, TransportError::unavailable(30));
}

}  // namespace
}  // namespace bw

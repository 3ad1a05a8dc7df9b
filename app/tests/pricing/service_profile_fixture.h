/*
 * Sets up, for each test, a scripted HTTPS service and a signed client that trusts its CA and
 * signing key, next to an open profile handle for the same account. One binding feeds the scripted
 * session, the client session and the handle, so their account ids agree. SetUp follows the
 * dependencies: the service must exist before the pricing script is attached to it and before the
 * endpoint asks for its origin. Tests usually sign a request with challenge(), send it through
 * client_ and read what the profile kept with stored_reply().
 */
#pragma once
// A real profile beside the fake pricing service, reached through the real
// signed service client over loopback HTTPS with the test CA.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/common/signed_service_client.h"
#include "client/service/service_api.h"
#include "core/pricing/pricing_requests.h"
#include "core/tests/pricing/pricing_fixture.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/pricing_script.h"
#include "testing/test_keys.h"

namespace bw::pricing_service_test {

inline constexpr std::uint64_t kNow = 1'800'000'000;

class ServiceProfile : public side_ops_test::SideOperations {
 protected:
  // The CA is made once for the suite and shared by its tests; everything built in SetUp is new
  // for each test.
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    side_ops_test::SideOperations::SetUp();
    service_clock_ = std::make_shared<testing::FakeClock>(kNow);
    // Service and client read separate clocks that nothing here links. Both start at kNow, so a
    // request signed at kNow is current on both sides; a test that moves one must move the other
    // itself.
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow));
    service_ = std::make_unique<testing::FakeService>(*pki_, service_clock_);
    testing::PricingScenario scenario;
    scenario.session = binding_;
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, scenario);
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    // The resolve entry leads the service's host name to the local server, so the certificate can
    // still be checked against that name.
    trust.resolve = {service_->resolve_entry()};
    auto endpoint = std::make_shared<HttpServiceEndpoint>(
        service_->origin(), build_service_agent(trust), service_clock_);
    keys_ = service_trusted_key_set(testing::service_key().public_key());
    client_ = std::make_unique<SignedServiceClient>(
        SignedServiceSession{testing::kTestSessionId, binding_.account_id,
                             testing::kTestActivationEpoch},
        testing::installation_signer(), endpoint, keys_, worker_clock_,
        std::string(kServiceIssuer));
    handle_.emplace(make_handle(std::string(kServiceIssuer), binding_.account_id));
  }

  Pending challenge() {
    return sign_pricing_request(testing::installation_signer(), random_, kNow, "pricing_challenge",
                                binding_, pricing_test::challenge_payload(binding_),
                                Json::object())
        .value();
  }

  // Gives the stored receipt, or none when the load failed, no row exists or the exchange has no
  // completed reply yet. Only the failed load also fails the test. EXPECT is used because ASSERT
  // cannot return from a function with a result.
  std::optional<std::string> stored_reply(const Pending& request) {
    auto row = load_pricing_exchange(*handle_, pending_request_id(request));
    EXPECT_TRUE(row.ok());
    if (!row.ok() || !*row || !(*row)->completed) return std::nullopt;
    return (*row)->completed->receipt;
  }

  static testing::TestPki* pki_;
  Binding binding_ = pricing_test::test_binding();
  std::shared_ptr<testing::FakeClock> service_clock_;
  testing::FakeClock worker_clock_;
  std::unique_ptr<testing::FakeService> service_;
  std::unique_ptr<testing::FakePricingService> pricing_;
  TrustedKeySet keys_;
  std::unique_ptr<SignedServiceClient> client_;
  testing::ScriptedRandom random_;
  std::optional<ProfileHandle> handle_;
};

// Being inline, this definition can be included by several test sources without a duplicate
// symbol.
inline testing::TestPki* ServiceProfile::pki_ = nullptr;

}  // namespace bw::pricing_service_test

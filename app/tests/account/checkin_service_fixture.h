#pragma once
// The setup the account tests share: the fake service with its check-in
// script on a stepped clock, the worker's wall clock read from that same
// clock, and the real service endpoint trusting only the test CA.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/account/session/session_client.h"
#include "app/account/session/session_checkin.h"
#include "client/service/service_api.h"
#include "client/tests/fake_service/fake_service_fixture.h"
#include "core/protocol/service_identity.h"
#include "testing/fake_random.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/test_keys.h"

namespace bw::account_test {

// The check-in client of a signed-in test installation.
inline std::unique_ptr<CheckinClient> test_checkin_client() {
  return std::unique_ptr<CheckinClient>(new CheckinClient{testing::installation_signer(),
                                                          {std::string(kCheckinCapability)},
                                                          service_trusted_key_set(testing::service_key().public_key()),
                                                          std::string(kServiceIssuer),
                                                          {}});
}

// The same installation's session client, as a restore installs it.
inline std::unique_ptr<SessionCheckinClient> test_session_client(ServiceApi& service) {
  auto made = test_checkin_client();
  return std::make_unique<SessionCheckinClient>(made->signer, made->capabilities, made->service_keys, made->issuer,
                                                service);
}

class CheckinServiceFixture : public ::testing::Test {
 protected:
  // Making the CA is slow, so a suite makes it once.
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    // The worker reads the service's clock, so both sides see the same
    // stepped time; its monotonic time stands still and waits return.
    service_clock_ = std::make_shared<testing::FakeClock>(1'800'000'000, MonoInstant(0));
    service_clock_->wait_slice = {};
    clock_ = service_clock_;
    service_ = std::make_unique<testing::FakeService>(*pki_, service_clock_);
    checkins_ = std::make_unique<testing::FakeCheckinService>(*service_);
    api_ = std::make_unique<HttpServiceEndpoint>(
        service_->origin(), build_service_agent(fake_service_test::trusting(*pki_, *service_)), service_clock_);
  }

  inline static testing::TestPki* pki_ = nullptr;
  std::shared_ptr<testing::FakeClock> service_clock_;
  std::shared_ptr<testing::FakeClock> clock_;
  std::unique_ptr<testing::FakeService> service_;
  std::unique_ptr<testing::FakeCheckinService> checkins_;
  std::unique_ptr<HttpServiceEndpoint> api_;
  testing::ScriptedRandom random_;
};

}  // namespace bw::account_test

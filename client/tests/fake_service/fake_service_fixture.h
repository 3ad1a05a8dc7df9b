#pragma once
// The setup every fake service test shares: one test CA for the suite, the
// fake service on its own clock, and the real service endpoint trusting
// only that CA and resolving the service's name to 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/service/service_api.h"
#include "client/transport/service_transport.h"
#include "testing/fake_random.h"
#include "testing/fake_service/fake_service.h"
#include "testing/test_keys.h"

namespace bw::fake_service_test {

inline constexpr std::uint64_t kNow = 1'800'000'000;

inline std::string text_of(const ServiceReplyBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// What a client needs to reach `service` and trust only the test CA.
inline HttpAgentConfig trusting(const testing::TestPki& pki, const testing::FakeService& service) {
  HttpAgentConfig trust;
  trust.ca_bundle_path = pki.ca_bundle_path();
  trust.resolve = {service.resolve_entry()};
  return trust;
}

class FakeServiceFixture : public ::testing::Test {
 protected:
  // Making the CA is slow, so a suite makes it once.
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    clock_ = std::make_shared<testing::FakeClock>(kNow);
    service_ = std::make_unique<testing::FakeService>(*pki_, clock_);
    api_ = std::make_unique<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust()),
                                                 clock_);
  }

  HttpAgentConfig trust() const { return trusting(*pki_, *service_); }

  inline static testing::TestPki* pki_ = nullptr;
  std::shared_ptr<testing::FakeClock> clock_;
  std::unique_ptr<testing::FakeService> service_;
  std::unique_ptr<HttpServiceEndpoint> api_;
  testing::ScriptedRandom random_;
};

}  // namespace bw::fake_service_test

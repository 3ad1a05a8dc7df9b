#pragma once
// The fake marketplace over HTTPS with the account's rigs 101 and 102, and
// an agent that trusts the test CA and resolves the marketplace to it.

#include <gtest/gtest.h>

#include <memory>

#include "client/http/http_agent.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/net/test_pki.h"

namespace bw::worker_test {

class FakeMrrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    fake_mrr_ = std::make_unique<testing::FakeMrr>(*pki_);
    fake_mrr_->put_rig(testing::FakeMrr::sample_rig("101", fake_mrr_->account().owner));
    fake_mrr_->put_rig(testing::FakeMrr::sample_rig("102", fake_mrr_->account().owner));
    HttpAgentConfig config;
    config.timeout_seconds = 2;
    config.ca_bundle_path = pki_->ca_bundle_path();
    config.resolve = {fake_mrr_->resolve_entry()};
    agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(config));
  }

  static inline testing::TestPki* pki_ = nullptr;
  std::unique_ptr<testing::FakeMrr> fake_mrr_;
  std::unique_ptr<HttpAgent> agent_;
};

}  // namespace bw::worker_test

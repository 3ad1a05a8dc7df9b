/*
 * Stands up a fake MRR server and a client wired to it, so that a test can send calls with nonces
 * it picks and look at what arrived. The test PKI is made once per suite and shared through a
 * static pointer, while the fake, agent, link and credentials are new for each test. They are
 * built in that order because the agent's config reads the fake and the link is built from the
 * agent.
 */
#pragma once
// The fake MRR, an agent that trusts it and the credentials it knows, shared
// by the marketplace client's tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/http/http_agent.h"
#include "client/mrr/mrr_call.h"
#include "core/listing/listing_execution.h"
#include "core/tests/listing/listing_fixtures.h"
#include "platform/credentials/credential_document.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/net/test_pki.h"

namespace bw::mrr_test {

inline constexpr std::uint64_t kNow = 1'800'000'000;

// A price-only execution of rig 42 by owner 4242, authorised until kNow + 30.
inline PreparedListingExecutionV2 price_execution() {
  PreparedListingExecutionV2 e;
  e.binding.provider_userid = "4242";
  e.execution_id = "execution-0123456789";
  e.permit_id = "permit-0123456789ab";
  e.listing_authority = testing_listing::authority_for(testing_listing::price_operation(),
                                                       testing_listing::sample_snapshot(), kNow + 30);
  e.listing_authority_digest = std::string(64, 'a');
  // Same instant as the limit passed to authority_for above; move both together, or the execution
  // carries two different deadlines.
  e.authority_until = kNow + 30;
  return e;
}

class MrrFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // A test may call this again in its own body to start over with an empty fake. clock_ and
  // cancel_ are not reset here, so such a test has to restore them itself if it changed them.
  void SetUp() override {
    fake_ = std::make_unique<testing::FakeMrr>(*pki_);
    agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(agent_config()));
    link_ = std::make_unique<MrrLink>(MrrLink{*agent_, clock_, fake_->api_base()});
    credential_.api_key = SecretText(fake_->account().api_key);
    credential_.api_secret = SecretText(fake_->account().api_secret);
  }

  // Short time-outs: a stalled reply costs one second, not eight.
  HttpAgentConfig agent_config() const {
    HttpAgentConfig config;
    config.timeout_seconds = 1;
    config.ca_bundle_path = pki_->ca_bundle_path();
    config.resolve = {fake_->resolve_entry()};
    return config;
  }

  MrrResult<MrrSignedReply> call(std::int64_t nonce, const MrrEndpoint& endpoint) {
    return call_mrr_endpoint(*link_, credential_, nonce, endpoint, cancel_);
  }

  static MarketplaceErrorKind kind_of(const MarketplaceError& e) { return e.kind; }

  static testing::TestPki* pki_;
  testing::FakeClock clock_{kNow};
  std::unique_ptr<testing::FakeMrr> fake_;
  std::unique_ptr<HttpAgent> agent_;
  std::unique_ptr<MrrLink> link_;
  CredentialDocument credential_;
  CancelFlag cancel_{false};
};
inline testing::TestPki* MrrFixture::pki_ = nullptr;

}  // namespace bw::mrr_test

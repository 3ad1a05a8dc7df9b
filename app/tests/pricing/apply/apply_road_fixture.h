/*
 * Gives tests a worker that can obtain a permit, send a listing update and read it back without
 * leaving the machine. SetUp starts both fakes, then builds the signed client and session for the
 * service and the access for the marketplace. A test calls permit() and hands the result to
 * dispatch(); state_of(), batches(), operations() and pending_count() then show what was stored
 * and sent. One binding and a common start time tie the parts together, so clocks are moved
 * through advance().
 */
#pragma once
// The Apply road on a real profile (with its provider nonce store and the
// owner's credentials) against the fake pricing service and the fake MRR,
// both on 127.0.0.1 behind the test CA. The profile starts without a price
// journal, as before a profile's first Apply.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/common/signed_service_client.h"
#include "app/pricing/apply/listing_send.h"
#include "app/pricing/review_support.h"
#include "app/pricing/settling/marketplace_access.h"
#include "app/tests/pricing/apply/scripted_pacing_wait.h"
#include "client/service/service_api.h"
#include "client/tests/http/marketplace_error_support.h"
#include "core/listing_update/stage_names.h"
#include "core/tests/listing/listing_fixtures.h"
#include "core/tests/listing_update/stage_fixture.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/tests/operations/pricing_road_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_random.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/listing_script.h"
#include "testing/test_keys.h"

namespace bw::apply_test {

using pricing_ops_test::kApiKey;
using pricing_ops_test::kApiSecret;

// Start value of the service, worker and reply clocks, so that none of them is ahead of the others
// when a test begins.
inline constexpr std::uint64_t kStart = 1'800'000'010;
inline constexpr const char* kCandidate = "0.00015";

class ApplyRoad : public pricing_ops_test::PricingRoad {
 protected:
  // Runs once per test suite. SetUp dereferences pki_ for both fakes, and the teardown clears the
  // pointer so that the next suite built on this fixture starts anew.
  static void SetUpTestSuite() { pki_ = new bw::testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // The order matters: the base comes first, the listing script needs the running service, the
  // client needs its origin, and the session needs the client.
  void SetUp() override {
    PricingRoad::SetUp();
    service_clock_ = std::make_shared<bw::testing::FakeClock>(kStart);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kStart));
    service_ = std::make_unique<bw::testing::FakeService>(*pki_, service_clock_);
    bw::testing::ListingScenario scenario;
    // The same binding goes into the client's session and into permit_request(), so the service
    // sees one identity throughout.
    scenario.session = binding_;
    listing_ = std::make_unique<bw::testing::FakeListingService>(*service_, scenario);

    bw::testing::FakeMrrAccount account;
    account.api_key = kApiKey;
    account.api_secret = kApiSecret;
    mrr_ = std::make_unique<bw::testing::FakeMrr>(*pki_, account);
    // Automatic MRR pricing already off: a price-only write's readback
    // expects it off, before and after the write alike.
    Json rig = bw::testing::FakeMrr::sample_rig("42", account.owner);
    rig["price"]["BTC"]["autoprice"] = false;
    rig["hashrate"]["advertised"]["hash"] = "100.5";  // as the readback writes it
    mrr_->put_rig(std::move(rig));

    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    // Directs the service's host name to the fake's own port; with the test CA above, the client
    // can connect and verify it.
    trust.resolve = {service_->resolve_entry()};
    auto endpoint = std::make_shared<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust),
                                                          service_clock_);
    keys_ = stage_test::service_keys();
    client_ = std::make_unique<SignedServiceClient>(
        SignedServiceSession{binding_.session_id, binding_.account_id, binding_.activation_epoch},
        bw::testing::installation_signer(), endpoint, keys_, worker_clock_, std::string(kServiceIssuer));
    session_.emplace(RecoverySession{*client_, bw::testing::installation_signer(), random_, keys_, worker_clock_});

    HttpAgentConfig mrr_agent;
    // Limits how long a test waits for a marketplace call that gets no answer.
    mrr_agent.timeout_seconds = 2;
    mrr_agent.ca_bundle_path = pki_->ca_bundle_path();
    mrr_agent.resolve = {mrr_->resolve_entry()};
    access_.emplace(MarketplaceAccess{mrr_agent, mrr_->api_base(), reply_clock_, credentials(), services(),
                                      nonce_path(), cancel_});
  }

  // Both wall clocks move together; the pacing clock of the nonce store too.
  void advance(std::uint64_t seconds) {
    service_clock_->advance_wall(std::chrono::seconds(seconds));
    // Set from the service clock instead of being advanced by itself, so a difference between the
    // two does not survive this call.
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    reply_clock_.advance_wall(std::chrono::seconds(seconds));
    clock_.advance_seconds(static_cast<double>(seconds));
  }

  // Has to agree with the rig stored in SetUp, which also has automatic pricing off and a capacity
  // of 100.5. Change both places together, or the readback no longer matches.
  static ListingSnapshot before_snapshot() {
    ListingSnapshot before = testing_listing::sample_snapshot();
    before.autoprice = false;
    before.advertised_capacity = "100.5";
    return before;
  }

  // The worker's wait for the readback's pacing, on the test clocks.
  void wait_out_pacing() {
    // Moves the clocks by the seconds asked for instead of sleeping, so a paced readback takes no
    // real time.
    readback_wait_ = bw::testing::scripted_pacing_wait([this](std::uint64_t seconds) {
      advance(seconds);
      return true;
    });
    // access_ receives a bare pointer while readback_wait_ keeps the ownership. Call this before
    // dispatch(), which passes access_ on.
    access_->pacing_wait = readback_wait_.get();
  }

  // Draws a new execution id on each call, so two permits do not share one. If drawing fails, the
  // failure is recorded and the id stays empty.
  PermitRequest permit_request() {
    auto id = new_secure_request_identity(random_, "pricing");
    EXPECT_TRUE(id.ok());
    return PermitRequest{binding_, stage_test::test_policy(), testing_listing::price_operation(kCandidate),
                         before_snapshot(), id.ok() ? *id : std::string(), key_hash()};
  }

  // Reads the generation at the time of the call, so a profile changed earlier in the test is
  // matched.
  ListingSendResult<PermittedListingUpdate> permit() { return obtain_listing_permit(handle(), *session_, generation(), permit_request()); }

  // Sends a permit obtained before, with stage ids drawn anew for every call.
  ListingSendResult<OpenPriceExecution> dispatch(const PermittedListingUpdate& permitted) {
    auto ids = new_stage_ids(random_);
    EXPECT_TRUE(ids.ok());
    return send_listing_update(handle(), *session_, *access_, binding_of_store_, permitted, *ids);
  }

  // PreparedOnly is also the fallback when the lookup fails; the recorded failure tells that apart
  // from a real PreparedOnly.
  ExecutionState state_of(const std::string& execution_id) {
    auto found = handle().find_open_price_execution(execution_id);
    EXPECT_TRUE(found.ok());
    return found.ok() ? found->state : ExecutionState::PreparedOnly;
  }

  // Counts requests that reached the fake marketplace with /rig/batch in their target, whatever
  // answer they got.
  std::size_t batches() const {
    std::size_t n = 0;
    for (const auto& r : mrr_->requests()) n += r.target.find("/rig/batch") != std::string::npos ? 1u : 0u;
    return n;
  }

  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& e : service_->log()) out.push_back(e.operation);
    return out;
  }

  // A list that cannot be read gives 0 too, but marks the test as failed.
  std::size_t pending_count() {
    auto pending = list_pending_pricing_requests(handle());
    EXPECT_TRUE(pending.ok());
    return pending.ok() ? pending->size() : 0;
  }

  // What went wrong, for a failed assertion.
  template <class T>
  std::string why(const ListingSendResult<T>& r) const {
    if (r.ok()) return {};
    // Enumerators are printed as their numbers. The store, exchange and readback parts are added
    // when the error carries them.
    std::string text = "kind " + std::to_string(static_cast<int>(r.error().kind));
    if (r.error().store) {
      text += " store " + std::string(profile_error_name(r.error().store->profile.kind)) + " " +
              std::to_string(r.error().store->profile.seconds);
    }
    if (r.error().exchange) text += " exchange " + std::to_string(static_cast<int>(r.error().exchange->kind));
    if (r.error().readback) text += " readback " + marketplace_error_text(*r.error().readback);
    // The whole service log follows, an operation, status and rejection per entry, because the
    // cause may lie in an earlier request than the one that failed.
    for (const auto& e : service_->log()) {
      text += " | " + e.operation + " " + std::to_string(e.status) + " " + e.rejection;
    }
    return text;
  }

  static bw::testing::TestPki* pki_;
  Binding binding_ = stage_test::test_binding();
  // Shared with the fake service and the client's endpoint, so advancing it here moves time for
  // both.
  std::shared_ptr<bw::testing::FakeClock> service_clock_;
  testing::FakeClock worker_clock_;
  bw::testing::FakeClock reply_clock_{kStart};
  std::unique_ptr<bw::testing::FakeService> service_;
  std::unique_ptr<bw::testing::FakeListingService> listing_;
  std::unique_ptr<bw::testing::FakeMrr> mrr_;
  TrustedKeySet keys_;
  std::unique_ptr<SignedServiceClient> client_;
  bw::testing::SequenceRandom random_;  // an owner applies more often than 256 bytes allow
  std::optional<RecoverySession> session_;
  CancelFlag cancel_{false};
  std::unique_ptr<PacingWait> readback_wait_;  // the readback's, once set
  // Declared after the wait it points to, and therefore destroyed before it.
  std::optional<MarketplaceAccess> access_;
};

// inline lets several test sources include this header without defining the member twice.
inline bw::testing::TestPki* ApplyRoad::pki_ = nullptr;

}  // namespace bw::apply_test

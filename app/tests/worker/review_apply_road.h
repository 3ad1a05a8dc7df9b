#pragma once
// The worker's road of a Review and its Apply on a real profile against the
// fake maker's service and the fake MRR over loopback HTTPS: rig 42 listed
// with MRR's own automatic pricing off, the worker's account services with
// their marketplace side on the test clocks, and the account session's
// pieces standing in for what check-in, rig verification, the lease and the
// delegated reads hold. The worker test and the Review -> Apply benchmark
// run on it.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/pricing/review/review_fixture.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "client/mrr/owner_data.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/operations/economics/economics_operations.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"
#include "testing/worker_driver/fake_worker_seams.h"

namespace bw::review_test {

inline constexpr const char* kRig = "42";

class ReviewApplyRoad : public ReviewProfile {
 protected:
  void SetUp() override {
    ReviewProfile::SetUp();
    mrr_ = std::make_unique<testing::FakeMrr>(*pki_, account_);
    // MRR's own automatic pricing off, as a price-only write expects.
    Json listed = testing::FakeMrr::sample_rig(kRig, account_.owner);
    listed["price"]["BTC"]["autoprice"] = false;
    listed["hashrate"]["advertised"]["hash"] = "100.5";
    mrr_->put_rig(std::move(listed));
    mrr_config_.timeout_seconds = 2;
    mrr_config_.ca_bundle_path = pki_->ca_bundle_path();
    mrr_config_.resolve = {mrr_->resolve_entry()};
    mrr_agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(mrr_config_));
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    endpoint_ = std::make_shared<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust), service_clock_);

    NonceStore store = open_nonce(account_.api_key);
    auto binding = make_nonce_store_binding(std::string(32, 'a'), store.file);
    ASSERT_TRUE(binding.ok());
    save_controls({kRig});

    PricingMarketplaceSetup market;
    market.agent_config = mrr_config_;
    market.api_base = mrr_->api_base();
    market.reply_clock = &reply_clock_;
    market.nonce_store_path = nonce_store_path();
    market.nonce_services = nonce_services();
    market.credentials = credentials();
    market.journal_binding = *binding;
    // The worker waits out the readback's pacing on the test clocks.
    market.pacing_wait = [this](std::uint64_t seconds, const std::atomic<bool>&) {
      advance(seconds);
      return true;
    };
    ProfileAccountParts parts;
    parts.session = std::make_unique<FakeAccountSessionServices>(std::make_shared<SeamLog>());
    parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(MrrLink{*mrr_agent_, reply_clock_, mrr_->api_base()});
    parts.owner_access = std::make_unique<HandleOwnerReadAccess>(
        HandleOwnerReadParts{nonce_store_path(), credentials(), nonce_services(), nullptr});
    parts.clock = &worker_clock_;
    parts.marketplace = std::move(market);
    services_ = std::make_unique<ProfileAccountServices>(std::move(parts));
    // The account session's pieces stand in for what check-in, rig
    // verification, the lease and the delegated reads hold.
    PricingControlEnvironment environment;
    environment.prepare_context = [this](const std::string& rig, const std::string&,
                                         std::uint64_t) -> std::optional<PreparedPricingContext> {
      return context_for(rig);
    };
    environment.session_client = [this] { return client_.get(); };
    environment.apply.listing_snapshot = [](const std::string&, const std::string&) -> std::optional<ListingSnapshot> {
      ListingSnapshot before = testing_listing::sample_snapshot();
      before.autoprice = false;
      before.advertised_capacity = "100.5";
      return before;
    };
    environment.random = &random_;
    services_->set_pricing_environment(std::move(environment));
    worker_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
    profile_ = std::make_unique<HandleProfile>(std::move(*handle_));
    handle_.reset();
  }

  CredentialReader credentials() const {
    return [this]() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair(account_.api_key, account_.api_secret);
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
  }

  // Every clock of the road moves together.
  void advance(std::uint64_t seconds) {
    service_clock_->advance(seconds);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    worker_clock_.advance(std::chrono::seconds(seconds));
    reply_clock_.advance(seconds);
    clock_.advance_seconds(static_cast<double>(seconds));
  }

  std::uint64_t profile_generation() { return SideOperations::generation(profile_->handle()); }

  StorageStatus run(const PricingControlCommand& command) {
    return services_->handle_pricing_control(worker_, *profile_, command, {}, shutdown_);
  }

  // The first Review synchronizes the owner economics; the service then names
  // them in its recommendation, as it does once they are held.
  bool synchronize_economics() {
    if (!run(ReviewPrice{profile_generation()}).ok()) return false;
    auto view = load_owner_economics(profile_->handle(), kRig);
    if (!view.ok() || !*view || !(*view)->server) return false;
    const auto& head = *(*view)->server;
    economics_.economics_reference = head.economics_reference.value_or("");
    economics_.effective_settings_digest = head.effective_settings_digest.value_or("");
    economics_.commercial_policy_digest = head.commercial_policy_digest.value_or("");
    pricing_->set_economics(economics_);
    return true;
  }

  // The listing side of the service takes over the challenge and recommend
  // responders for the permit chain; the Review's replies stay recorded.
  void start_listing_service() {
    const PreparedPricingContext c = context_for(kRig);
    testing::ListingScenario scenario;
    scenario.session.account_id = c.account_id;
    scenario.session.client_id = c.client_id;
    scenario.session.session_id = c.session_id;
    scenario.session.activation_epoch = c.activation_epoch;
    scenario.session.startup_nonce = c.startup_nonce;
    scenario.session.grant_id = c.grant_id;
    scenario.session.provider = "miningrigrentals";
    scenario.session.provider_userid = c.provider_userid;
    scenario.economics = economics_;
    listing_ = std::make_unique<testing::FakeListingService>(*service_, scenario);
  }

  testing::FakeMrrAccount account_;
  std::unique_ptr<testing::FakeMrr> mrr_;
  HttpAgentConfig mrr_config_;
  std::unique_ptr<HttpAgent> mrr_agent_;
  testing::FixedClock reply_clock_{kNow};
  std::unique_ptr<testing::FakeListingService> listing_;
  testing::PricingEconomicsHead economics_;
  std::shared_ptr<ServiceApi> endpoint_;
  std::unique_ptr<ProfileAccountServices> services_;
  std::unique_ptr<HandleProfile> profile_;
  ProfileWorker worker_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace bw::review_test

// Review, then Apply of its candidate, through the worker's account services
// on a real profile against the fake maker's service and the fake MRR over
// loopback HTTPS: the service sees the Review's and the permit chain's calls
// in order, MRR exactly one /rig/batch carrying the candidate text, the
// execution ends settled and no pricing request is left pending. The last
// case takes the pricing context and the signed client from the account
// session itself.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/presentation/placeholder_views.h"
#include "app/tests/account/session/account_session_fixture.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "app/worker/rig_readiness.h"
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
namespace {

constexpr const char* kRig = "42";

class ProfileReviewApply : public ReviewProfile {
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

  // The environment of the account session itself: only the listing the
  // write starts from is given, as the delegated reads would hold it.
  void use_account_session(const std::string& client_id) {
    PricingControlEnvironment environment;
    environment.apply.listing_snapshot = [](const std::string&, const std::string&) -> std::optional<ListingSnapshot> {
      ListingSnapshot before = testing_listing::sample_snapshot();
      before.autoprice = false;
      before.advertised_capacity = "100.5";
      return before;
    };
    environment.random = &random_;
    services_->set_pricing_environment(std::move(environment));
    services_->set_service_client_id(client_id);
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

  std::vector<testing::RecordedRequest> batches() const {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : mrr_->requests()) {
      if (r.target.find("/rig/batch") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // A Review whose recommendation names the owner economics it synchronized,
  // as the service does; the first Review synchronizes them.
  std::string review_candidate() {
    EXPECT_TRUE(run(ReviewPrice{profile_generation()}).ok());
    auto view = load_owner_economics(profile_->handle(), kRig);
    EXPECT_TRUE(view.ok() && *view && (*view)->server);
    if (!view.ok() || !*view || !(*view)->server) return {};
    const auto& head = *(*view)->server;
    economics_.economics_reference = head.economics_reference.value_or("");
    economics_.effective_settings_digest = head.effective_settings_digest.value_or("");
    economics_.commercial_policy_digest = head.commercial_policy_digest.value_or("");
    pricing_->set_economics(economics_);
    EXPECT_TRUE(run(ReviewPrice{profile_generation()}).ok());
    const auto& review = worker_.pricing_view.review;
    EXPECT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text;
    return review ? review->review_id : std::string();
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

  // What check-in, rig verification, the lease and the delegated reads
  // leave in the account session for rig 42, as the fakes know it.
  void hold_account_session() {
    const PreparedPricingContext c = context_for(kRig);
    const std::uint64_t now = kNow;
    worker_.shared_status->update([&](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = c.account_id;
    });
    AccountSession& session = services_->account_runtime().session;
    session.client = std::make_unique<SessionCheckinClient>(
        testing::installation_signer(), std::vector<std::string>{std::string(kCheckinCapability)},
        service_trusted_key_set(testing::service_key().public_key()), std::string(kServiceIssuer), unreachable_);
    session.client->set_status({kSessionCheckedIn, std::nullopt});
    session.identity = {c.startup_nonce, c.session_id, c.activation_epoch};
    HeldListingSnapshot held;
    ObservationReply& o = held.observation;
    o.issued_at = now;
    o.expires_at = now + 300;
    o.account_id = c.account_id;
    o.provider = "miningrigrentals";
    o.provider_userid = c.provider_userid;
    o.grant_id = c.grant_id;
    o.context_id = c.context_id;
    o.context_digest = c.observation_digest;
    o.scope = {RigScope{kRig, c.generation, c.proof_id}};
    Listing listing;
    listing.rig_id = kRig;
    listing.online = true;
    listing.advertised = {"100.5", "TH"};
    listing.prices = {{"BTC", "0.0001", true, false, std::nullopt}};
    o.context.listings = {listing};
    held.scope = o.scope;
    held.adopted_at = worker_clock_.monotonic();
    held.fresh_until = worker_clock_.monotonic() + std::chrono::seconds(300);
    session.snapshot = std::move(held);

    AccountState& state = services_->account_state();
    state.shared_status = worker_.shared_status;
    state.client = std::make_unique<SignedServiceClient>(
        SignedServiceSession{c.session_id, c.account_id, c.activation_epoch}, testing::installation_signer(),
        endpoint_, keys_, worker_clock_, std::string(kServiceIssuer));
    state.client->set_session_connected(true);
    VerifiedRigContext verified{c.account_id, c.session_id, c.grant_id, c.provider_userid, c.activation_epoch,
                                now - 30 + kVerificationLifetimeSeconds, {kRig}, {c.proof_id}, {}};
    verified.rigs.push_back(VerifiedRigEntry{kRig, "", c.generation, now - 10, 0});
    state.verified_context = verified;
    LiveController live;
    live.lease.rig_id = kRig;
    live.lease.account_id = c.account_id;
    live.lease.grant_id = c.grant_id;
    live.lease.session_id = c.session_id;
    live.lease.activation_epoch = c.activation_epoch;
    live.lease.generation = c.generation;
    live.lease.expires_at = now + 600;
    live.local_deadline = worker_clock_.monotonic() + std::chrono::seconds(600);
    state.live_controllers[kRig] = live;
  }

  static std::string member_of(const std::string& body, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto at = body.find(key);
    if (at == std::string::npos) return {};
    const auto end = body.find('"', at + key.size());
    return body.substr(at + key.size(), end - at - key.size());
  }

  testing::FakeMrrAccount account_;
  std::unique_ptr<testing::FakeMrr> mrr_;
  HttpAgentConfig mrr_config_;
  std::unique_ptr<HttpAgent> mrr_agent_;
  testing::FixedClock reply_clock_{kNow};
  std::unique_ptr<testing::FakeListingService> listing_;
  testing::PricingEconomicsHead economics_;
  account_test::UnreachableService unreachable_;
  std::shared_ptr<ServiceApi> endpoint_;
  std::unique_ptr<ProfileAccountServices> services_;
  std::unique_ptr<HandleProfile> profile_;
  ProfileWorker worker_;
  std::atomic<bool> shutdown_{false};
};

TEST_F(ProfileReviewApply, ReviewThenApplyWritesTheCandidateOnceAndSettles) {
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  const std::string candidate = worker_.pricing_view.review->candidate_price.value_or("");
  ASSERT_EQ(candidate, "0.00012");
  EXPECT_TRUE(batches().empty());
  const std::size_t review_calls = calls().size();

  start_listing_service();
  const auto applied = run(ApplyReviewedPrice{review_id, profile_generation()});
  ASSERT_TRUE(applied.ok()) << profile_error_name(applied.error().profile.kind) << " "
                            << ::testing::PrintToString(calls());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Applied and settled rig 42 at 0.00012.");

  // The Apply's own calls, in order, after the Review's.
  const std::vector<std::string> all = calls();
  ASSERT_GE(all.size(), review_calls);
  const std::vector<std::string> apply_calls(all.begin() + static_cast<std::ptrdiff_t>(review_calls), all.end());
  EXPECT_EQ(apply_calls, (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_permit",
                                                   "pricing_claim", "pricing_settle"}));
  const auto written = batches();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written.front().body.find("\"" + candidate + "\""), std::string::npos) << written.front().body;

  const auto permits = service_->accepted("pricing_permit");
  ASSERT_EQ(permits.size(), 1u);
  const std::string execution_id = member_of(permits.front().body, "execution_id");
  ASSERT_FALSE(execution_id.empty());
  EXPECT_EQ(listing_->execution_state(execution_id), testing::ListingExecutionState::Settled);
  auto execution = profile_->handle().find_open_price_execution(execution_id);
  ASSERT_TRUE(execution.ok());
  EXPECT_EQ(execution->state, ExecutionState::TerminalSettled);
  auto pending = list_pending_pricing_requests(profile_->handle());
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
  EXPECT_EQ(mrr_->rig(kRig).value()["price"]["BTC"]["price"], candidate);
}

TEST_F(ProfileReviewApply, ApplyWithoutAnAccountSessionHoldsAndSendsNothing) {
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  const std::size_t before = service_->log().size();
  PricingControlEnvironment environment;
  environment.session_client = []() -> SignedServiceClient* { return nullptr; };
  services_->set_pricing_environment(std::move(environment));
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Apply held: " + std::string(kApplyNoSession));
  EXPECT_EQ(service_->log().size(), before);
  EXPECT_TRUE(batches().empty());
}

TEST_F(ProfileReviewApply, TheAccountSessionsOwnContextCarriesReviewAndApply) {
  hold_account_session();
  use_account_session("");
  // Without the client identifier the session holds no pricing context.
  ASSERT_TRUE(run(ReviewPrice{profile_generation()}).ok());
  EXPECT_NE(worker_.pricing_view.readiness_text.find(kRefreshRigSentence), std::string::npos)
      << worker_.pricing_view.readiness_text;
  EXPECT_TRUE(service_->log().empty());

  use_account_session(context_for(kRig).client_id);
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  start_listing_service();
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Applied and settled rig 42 at 0.00012.");
  EXPECT_EQ(batches().size(), 1u);
}

}  // namespace
}  // namespace bw::review_test

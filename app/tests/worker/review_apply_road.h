#pragma once
// The worker's road of a Review and its Apply on a real profile against the
// fake maker's service and the fake MRR over loopback HTTPS: rig 42 listed
// with MRR's own automatic pricing off, and the worker's account services
// with their marketplace side on the test clocks. `hold_signed_snapshot`
// gives the account session what production gives it: a saved session
// restored by a check-in, the rig verified by the service's proof, its
// controller lease acquired, and the signed listing collection, whose
// delegated reads the fake service sends to the fake MRR. Review and Apply
// then take the production pricing context of that snapshot. The worker
// tests and the Review -> Apply benchmark run on it.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/account/delegated/snapshot_adoption.h"
#include "app/account/rigs/rig_verification.h"
#include "app/tests/pricing/apply/scripted_pacing_wait.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "app/worker/rig_verification_commands.h"
#include "app/worker/sign_in_command.h"
#include "client/mrr/owner_data.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/operations/session/retained_session_commit.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/fake_service/context_script.h"
#include "testing/fake_service/controller_script.h"
#include "testing/fake_service/listing_script.h"
#include "testing/fake_service/provider_proof_script.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"

namespace bw::review_test {

inline constexpr const char* kRig = "42";
// The grant the fake service keeps rig 42 under, and the controller
// generation it starts at.
inline constexpr const char* kRoadGrant = "6b1f0c2e9a4d47e8b3c5d0a1f2e3c4b5";
inline constexpr std::uint64_t kRoadGeneration = 4;

class ReviewApplyRoad : public ReviewProfile {
 protected:
  // The service's replies name the profile's account, as a lease must.
  testing::FakeServiceSession service_session() const override {
    testing::FakeServiceSession session = testing::test_service_session();
    session.account_id = kAccount;
    return session;
  }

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

    // The account side of the service: check-ins, the rig's proof and
    // lease, and the listing collection read from the fake MRR.
    checkins_ = std::make_unique<testing::FakeCheckinService>(*service_);
    controllers_ = std::make_unique<testing::FakeControllerService>(*service_, testing::ControllerTerms{kRoadGrant});
    controllers_->put_rig(kRig, kRoadGeneration);
    testing::ProviderProofTerms terms;
    terms.grant_id = kRoadGrant;
    terms.generation = kRoadGeneration;
    terms.provider_userid = account_.userid;
    terms.current_generation = [this](const std::string& rig_id) -> std::optional<std::uint64_t> {
      const auto rig = controllers_->rig(rig_id);
      return rig ? std::optional<std::uint64_t>(rig->generation) : std::nullopt;
    };
    proofs_ = std::make_unique<testing::FakeProviderProofService>(*service_, std::move(terms));
    proofs_->put_rig({kRig, "Rig 42", "sha256"});
    testing::ContextScript script;
    script.account_id = kAccount;
    script.grant_id = kRoadGrant;
    script.provider_userid = account_.userid;
    script.marketplace = testing::marketplace_of(*mrr_, *pki_);
    context_ = std::make_unique<testing::FakeContextService>(*service_, std::move(script));

    auto binding = nonce_binding(account_.api_key);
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
    pacing_wait_ = bw::testing::scripted_pacing_wait([this](std::uint64_t seconds) {
      advance(seconds);
      return true;
    });
    market.pacing_wait = pacing_wait_.get();
    ProfileAccountParts parts;
    parts.fallback = fake_account_roles(std::make_shared<SeamLog>());
    parts.owner_api = std::make_unique<HttpsMrrOwnerApi>(MrrLink{*mrr_agent_, reply_clock_, mrr_->api_base()});
    parts.owner_access = std::make_unique<HandleOwnerReadAccess>(
        HandleOwnerReadParts{nonce_store_path(), credentials(), nonce_services(), nullptr});
    parts.clock = &worker_clock_;
    parts.marketplace = std::move(market);
    parts.service = endpoint_;
    services_ = std::make_unique<ProfileAccountServices>(std::move(parts));
    auto runtime = std::make_unique<AccountRuntime>();
    runtime->service = endpoint_.get();
    runtime->random = &random_;
    services_->set_account_runtime(std::move(runtime));
    // As the desktop runs: the client identifier is the installation's.
    if (installation_client_id_) services_->use_installation_client_id();
    // The delegated reads of the verification and of the collection are
    // reserved in the selected key's nonce store and signed with its secret.
    RigVerificationEnvironment& verification = services_->rig_verification_environment();
    verification.delegated = {nonce_store_path(), nonce_services(), credentials()};
    verification.random = &random_;
    PricingControlEnvironment environment;
    environment.random = &random_;
    services_->set_pricing_environment(std::move(environment));
    worker_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
    worker_.service_keys = keys_;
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
    service_clock_->advance_wall(std::chrono::seconds(seconds));
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    worker_clock_.advance_monotonic(std::chrono::seconds(seconds));
    reply_clock_.advance_wall(std::chrono::seconds(seconds));
    clock_.advance_seconds(static_cast<double>(seconds));
  }

  std::uint64_t profile_generation() { return SideOperations::generation(profile_->handle()); }

  StorageStatus run(const PricingControlCommand& command) {
    PricingCommandsRole& role = *services_->roles().pricing;
    return std::visit(
        [&](const auto& c) { return role.handle_pricing_control(worker_, *profile_, c, shutdown_); }, command);
  }
  StorageStatus run_account(const AccountCommand& command) {
    auto& role = *services_->roles().preparation;
    return role.advance_preparation_confirmation(worker_, *profile_, command, control_, shutdown_);
  }
  std::string status_text() const { return worker_.shared_status->copy()->status_text; }

  // The saved session restored by a check-in, then rig 42 verified by the
  // service's proof and its controller lease acquired. False, with the
  // status shown, where the road stopped.
  ::testing::AssertionResult sign_in_and_lease() {
    const RetainedAccountSession saved{kAccount, std::string(32, 'A'), testing::kTestSessionId,
                                       testing::kTestActivationEpoch};
    if (!commit_retained_session(profile_->handle(), saved)) {
      return ::testing::AssertionFailure() << "the saved session was not kept";
    }
    if (!services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false)) {
      return ::testing::AssertionFailure() << "no readiness summary";
    }
    worker_clock_.advance_monotonic(std::chrono::seconds(1));
    (void)services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_, worker_clock_.monotonic());
    if (!worker_.shared_status->copy()->account_verified) {
      return ::testing::AssertionFailure() << "not checked in: " << status_text();
    }
    if (!run_account(account_command::VerifyRigs{{kRig}, false}) ||
        !run_account(account_command::ConfirmRigVerification{true}) || status_text() != kRigsVerifiedText) {
      return ::testing::AssertionFailure() << "not verified: " << status_text();
    }
    // The verification's delegated reads hold the key's shared budget for a
    // while; the collection's follow once it has drained.
    advance(40);
    if (!run_account(account_command::ControllerAction{kRig, 0, kRoadGeneration}) ||
        !controllers_->rig(kRig)->holder_installation) {
      return ::testing::AssertionFailure() << "no lease: " << worker_.shared_status->copy()->rig_control_message;
    }
    know_session();
    return ::testing::AssertionSuccess();
  }

  // The owner's Refresh: the signed listing collection of rig 42, adopted.
  // The clocks then move on, under a renewed lease, until the collection's
  // delegated reads have drained from the key's shared budget, so that an
  // Apply right after its Review may call the marketplace at once.
  ::testing::AssertionResult collect_snapshot() {
    if (!run_account(account_command::RefreshObservation{{kRig}}) || status_text() != kSnapshotAdoptedText) {
      return ::testing::AssertionFailure() << "no snapshot: " << status_text();
    }
    return pass_time_under_lease(40);
  }

  ::testing::AssertionResult hold_signed_snapshot() {
    if (auto signed_in = sign_in_and_lease(); !signed_in) return signed_in;
    return collect_snapshot();
  }

  // The session's members as the service knows them after the sign-in and
  // the verification.
  Binding session_binding() {
    Binding b;
    const AccountState& state = account_state();
    const AccountSession& session = account_runtime().session;
    if (state.verified_context) {
      b.account_id = state.verified_context->account_id;
      b.grant_id = state.verified_context->grant_id;
      b.provider_userid = state.verified_context->provider_userid;
      b.session_id = state.verified_context->session_id;
      b.activation_epoch = state.verified_context->activation_epoch;
    }
    b.client_id = session_installation_id(session);
    b.startup_nonce = session.identity.startup_nonce.value_or("");
    b.provider = "miningrigrentals";
    return b;
  }

  // The pricing, economics and premium sides of the service take the
  // signed-in session's members.
  void know_session() {
    const Binding b = session_binding();
    testing::PricingScenario pricing;
    pricing.session = b;
    // A challenge must name an observation this service's collect issued.
    pricing.require_issued_context = true;
    pricing_ = std::make_unique<testing::FakePricingService>(*service_, pricing);
    ReviewProfile::economics_ = std::make_unique<testing::FakeEconomicsService>(
        *service_, testing::EconomicsSession{b.account_id, b.client_id, b.startup_nonce, b.grant_id});
    premium_ = std::make_unique<testing::FakePremiumService>(
        *service_, testing::PremiumSession{b.account_id, b.client_id, b.startup_nonce});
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

  // Moves the clocks on by `seconds`, renewing rig 42's lease every 15 s as
  // the account tick does: a lease is current only as long as the service's
  // last reply.
  ::testing::AssertionResult pass_time_under_lease(std::uint64_t seconds) {
    for (std::uint64_t passed = 0; passed < seconds;) {
      const std::uint64_t step = std::min<std::uint64_t>(15, seconds - passed);
      advance(step);
      passed += step;
      const auto live = account_state().live_controllers.find(kRig);
      if (live == account_state().live_controllers.end()) {
        return ::testing::AssertionFailure() << "the lease ran out";
      }
      if (!run_account(account_command::ControllerAction{kRig, 1, live->second.lease.generation})) {
        return ::testing::AssertionFailure() << "not renewed";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The listing side of the service takes over the challenge and recommend
  // responders for the permit chain; the Review's replies stay recorded.
  void start_listing_service() {
    testing::ListingScenario scenario;
    scenario.session = session_binding();
    scenario.require_issued_context = true;
    scenario.economics = economics_;
    listing_ = std::make_unique<testing::FakeListingService>(*service_, scenario);
  }

  // What the services keep of the account and its session.
  AccountState& account_state() { return ProfileAccountServicesTestPeer::account_state(*services_); }
  AccountRuntime& account_runtime() { return ProfileAccountServicesTestPeer::account_runtime(*services_); }

  // Cleared before SetUp, the services take the client identifier they are
  // given (none yet) instead of the installation's.
  bool installation_client_id_ = true;
  testing::FakeMrrAccount account_;
  std::unique_ptr<testing::FakeMrr> mrr_;
  HttpAgentConfig mrr_config_;
  std::unique_ptr<HttpAgent> mrr_agent_;
  testing::FakeClock reply_clock_{kNow};
  std::unique_ptr<testing::FakeCheckinService> checkins_;
  std::unique_ptr<testing::FakeControllerService> controllers_;
  std::unique_ptr<testing::FakeProviderProofService> proofs_;
  std::unique_ptr<testing::FakeContextService> context_;
  std::unique_ptr<testing::FakeListingService> listing_;
  testing::PricingEconomicsHead economics_;
  std::shared_ptr<ServiceApi> endpoint_;
  std::unique_ptr<PacingWait> pacing_wait_;  // the readback's, on the test clocks
  std::unique_ptr<ProfileAccountServices> services_;
  std::unique_ptr<HandleProfile> profile_;
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
};

}  // namespace bw::review_test

// The demonstration's pricing road on a real profile against the demo's own
// fakes over loopback HTTPS: the worker's account services sign in to the
// demo service, check in, verify rig 102, take its lease, collect its
// signed listing, then Review it (a "price" recommendation of the demo's
// candidate) and Apply it: the permit chain in order, exactly one
// /rig/batch on the demo MRR carrying the candidate, settled on its
// readback, and History lists the Apply. The guided road: the preparation
// of the rig, the owner's confirmation of its signed names, Turn On, and
// the automatic cycle that writes the candidate once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/controller/rig_readiness.h"
#include "app/account/session/checkin_schedule.h"
#include "app/common/signed_service_client.h"
#include "app/pricing/pricing_controller.h"
#include "app/pricing/reconciliation/interrupted_apply.h"
#include "app/pricing/recovery_backoff.h"
#include "app/pricing/settling/marketplace_access.h"
#include "profile/side_records/pricing_completion.h"
#include "app/tests/pricing/apply/scripted_pacing_wait.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/failure_report.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "app/worker/rig_verification_commands.h"
#include "client/mrr/owner_data.h"
#include "client/service/service_api.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "platform/time/local_time_texts.h"
#include "profile/nonce_store/egress_budget.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/older_database_check.h"
#include "profile/operations/pricing/owner_economics_save.h"
#include "profile/tests/operations/side/side_nonce_store.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/demo_server/demo_fakes.h"
#include "testing/fake_clock.h"
#include "testing/full_disk/full_disk_vfs.h"
#include "testing/shape_only_reads.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"

namespace bw {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr const char* kRig = testing::kDemoSecondRig;

class DemoPricingRoad : public side_ops_test::SideOperations {
 protected:
  void SetUp() override {
    side_ops_test::SideOperations::SetUp();
    start_fakes(kNow);
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kNow));
    ProfileHandle handle = make_handle(std::string(kServiceIssuer), fakes_->service.session().account_id);
    save_policy(handle);
    start_worker(std::move(handle));
  }

  // The demo's fakes at `now`, and the program's links to them; with a
  // state file when the fixture keeps the service's state.
  void start_fakes(std::uint64_t now) {
    fakes_ = std::make_unique<testing::DemoFakes>(now, std::nullopt, std::nullopt, kept_state_file());
    HttpAgentConfig trust;
    trust.ca_bundle_path = fakes_->pki.ca_bundle_path();
    trust.resolve = {fakes_->service.resolve_entry()};
    endpoint_ = std::make_shared<HttpServiceEndpoint>(fakes_->service.origin(), build_service_agent(trust), nullptr);
    mrr_config_.timeout_seconds = 2;
    mrr_config_.ca_bundle_path = fakes_->pki.ca_bundle_path();
    mrr_config_.resolve = {fakes_->mrr.resolve_entry()};
  }

  virtual std::optional<std::string> kept_state_file() const { return std::nullopt; }

  // The worker's services on the open profile, as a start of the program
  // builds them; the account state starts empty.
  void start_worker(ProfileHandle handle) {
    mrr_agent_ = std::make_unique<HttpAgent>(build_http_agent_with_config(mrr_config_));

    NonceStore store = open_nonce(fakes_->mrr.account().api_key);
    auto binding = make_nonce_store_binding(std::string(32, 'a'), store.file);
    ASSERT_TRUE(binding.ok());
    PricingMarketplaceSetup market;
    market.agent_config = mrr_config_;
    market.api_base = fakes_->mrr.api_base();
    market.reply_clock = &reply_clock_;
    market.nonce_store_path = nonce_store_path();
    market.nonce_services = nonce_services();
    market.credentials = credentials();
    market.journal_binding = *binding;
    pacing_wait_ = bw::testing::scripted_pacing_wait([this](std::uint64_t seconds) {
      // A close stops the wait where it stands.
      if (closing_) return false;
      if (refuse_after_writes_ != 0 && fakes_->listing_writes().size() >= refuse_after_writes_) return false;
      advance(seconds);
      return true;
    });
    market.pacing_wait = pacing_wait_.get();
    ProfileAccountParts parts;
    parts.fallback = fake_account_roles(std::make_shared<SeamLog>());
    parts.owner_api =
        std::make_unique<HttpsMrrOwnerApi>(MrrLink{*mrr_agent_, reply_clock_, fakes_->mrr.api_base()});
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
    services_->use_installation_client_id();
    RigVerificationEnvironment& verification = services_->rig_verification_environment();
    verification.keys = &keys_;
    verification.issuer = std::string(kServiceIssuer);
    verification.delegated = {nonce_store_path(), nonce_services(), credentials()};
    verification.fixed_reads = testing::shape_only_delegated_reads();

    worker_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
    worker_.service_keys = keys_;
    profile_ = std::make_unique<HandleProfile>(std::move(handle));
  }

  // The owner closes the window and starts the program again on the same
  // profile: the worker stops, everything it held in memory is gone.
  void restart() {
    services_.reset();
    profile_.reset();
    worker_ = ProfileWorker{};
    closing_ = false;
    start_worker(make_handle(std::string(kServiceIssuer), fakes_->service.session().account_id));
  }

  // `make demo` run again: the window closes, the fakes stop, and both
  // start afresh on the same profile, the service from what it kept.
  // With `forget_kept_state` the service's file is deleted meanwhile: a
  // service renewed, or restored from before the sign-in. With
  // `forget_part` only that part of it is: a service restored from a
  // backup older than what it acknowledged there.
  void restart_with_fresh_fakes(bool forget_kept_state = false, const char* forget_part = nullptr) {
    services_.reset();
    profile_.reset();
    worker_ = ProfileWorker{};
    closing_ = false;
    const std::uint64_t now = fakes_->clock().now_unix_seconds();
    endpoint_.reset();
    fakes_.reset();
    if (forget_kept_state && kept_state_file()) std::remove(kept_state_file()->c_str());
    if (forget_part != nullptr && kept_state_file()) {
      std::ifstream in(*kept_state_file());
      Json kept = Json::parse(in, nullptr, false);
      ASSERT_TRUE(kept.is_object() && kept.contains(forget_part)) << forget_part;
      kept.erase(forget_part);
      std::ofstream(*kept_state_file(), std::ios::trunc) << kept.dump();
    }
    start_fakes(now);
    start_worker(make_handle(std::string(kServiceIssuer), fakes_->service.session().account_id));
  }

  void TearDown() override {
    services_.reset();
    side_ops_test::SideOperations::TearDown();
  }

  // BTC between 1.5 and 9 USD a listing day with a 10 % cap (or the
  // controls given), every 15 minutes, and the owner economics, for the
  // demo's idle rig.
  void save_policy(ProfileHandle& handle, const std::string& step = "10",
                   std::optional<std::string> daily = std::nullopt, std::optional<std::uint64_t> cooldown = {},
                   const std::string& minimum_usd = "1.5", const std::string& maximum_usd = "9") {
    PricingPolicyInput in;
    in.max_step_percent = step;
    in.daily_movement_percent = std::move(daily);
    in.cooldown_seconds = cooldown;
    in.cadence_seconds = 900;  // scheduled, as automatic pricing needs
    in.rig_ids = {kRig};
    in.bounds.push_back(PolicyBoundInput{kRig, minimum_usd, maximum_usd, true, "BTC"});
    in.minimum_rental_hours = 3;
    in.generation = generation(handle);
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle, kNow - 100, in, in.rig_ids).ok());
    ASSERT_TRUE(save_owner_economics(handle, generation(handle), kRig, econ_test::owner_document(), kNow - 50).ok());
  }

  // Both demo rigs, each with a BTC bound of 1.5 to 9 USD a listing day
  // and the owner economics, under the controls above.
  void save_both_rigs_policy(ProfileHandle& handle) {
    PricingPolicyInput in;
    in.max_step_percent = "10";
    in.cadence_seconds = 900;
    const std::vector<std::string> rigs = {testing::kDemoRentedRig, kRig};
    in.rig_ids = rigs;
    for (const std::string& rig : rigs) in.bounds.push_back(PolicyBoundInput{rig, "1.5", "9", true, "BTC"});
    in.minimum_rental_hours = 3;
    in.generation = generation(handle);
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle, kNow - 100, in, in.rig_ids).ok());
    for (const std::string& rig : rigs) {
      ASSERT_TRUE(save_owner_economics(handle, generation(handle), rig, econ_test::owner_document(), kNow - 50).ok());
    }
  }

  CredentialReader credentials() const {
    return [this]() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair(fakes_->mrr.account().api_key, fakes_->mrr.account().api_secret);
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
  }

  // Every clock of the road moves together.
  void advance(std::uint64_t seconds) {
    fakes_->clock().advance_wall(std::chrono::seconds(seconds));
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(fakes_->clock().now_unix_seconds()));
    worker_clock_.advance_monotonic(std::chrono::seconds(seconds));
    reply_clock_.advance_wall(std::chrono::seconds(seconds));
    clock_.advance_seconds(static_cast<double>(seconds));
  }

  std::uint64_t profile_generation() { return generation(profile_->handle()); }

  void account(AccountCommand command) {
    auto& role = *services_->roles().preparation;
    ASSERT_TRUE(role.advance_preparation_confirmation(worker_, *profile_, command, control_, shutdown_).ok());
  }
  StorageStatus pricing(const PricingControlCommand& command) {
    PricingCommandsRole& role = *services_->roles().pricing;
    return std::visit(
        [&](const auto& c) { return role.handle_pricing_control(worker_, *profile_, c, shutdown_); }, command);
  }
  void tick(std::uint64_t seconds = 1) {
    advance(seconds);
    last_report_ =
        services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_, worker_clock_.monotonic());
    if (!settled_at_ && !fakes_->service.accepted("pricing_settle").empty()) {
      settled_at_ = fakes_->clock().now_unix_seconds();
    }
  }
  SharedStatus shared() const { return worker_.shared_status->copy().value(); }

  // The window's status line after a failed tick, as the worker reports it.
  std::string tick_failure_line(const StorageError& failure) const {
    struct Session final : OpenProfileSession {
      bool is_profile_open() const override { return true; }
      StorageStatus refresh_readiness_summary(ProfileWorker&) override { return Ok<StorageError>(); }
      void release_open_profile(ProfileWorker&) override {}
    } session;
    ProfileWorker shown = worker_;
    report_tick_failure(shown, failure, session);
    return shown.snapshot.status_text;
  }

  // Signed in and checked in, rig 102 (or `rigs`) verified and leased, the
  // signed listing collected: what the owner's Sign in, Verify, Acquire and
  // Refresh leave.
  void ready_rig(const std::vector<std::string>& rigs = {kRig}) {
    const SaveCredentials typed{SecretText(fakes_->mrr.account().api_key),
                                SecretText(fakes_->mrr.account().api_secret), profile_generation()};
    auto& role = *services_->roles().credentials;
    ASSERT_TRUE(role.validate_and_save_credentials(worker_, *profile_, {&typed, nullptr}, 0, shutdown_));
    ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
    account(account_command::SignIn{});
    ASSERT_EQ(fakes_->sign_ins.accepted(), 1u) << shared().status_text;
    tick();
    ASSERT_TRUE(shared().account_verified) << shared().status_text;

    account(account_command::VerifyRigs{rigs, false});
    account(account_command::ConfirmRigVerification{true});
    ASSERT_TRUE(account_state().verified_context) << shared().status_text;
    for (const std::string& rig : rigs) {
      account(account_command::ControllerAction{rig, 0, testing::kDemoControllerGeneration});
      ASSERT_EQ(account_state().live_controllers.count(rig), 1u) << rig << ": " << shared().rig_control_message;
    }

    account(account_command::RefreshObservation{rigs});
    ASSERT_TRUE(account_runtime().session.snapshot.has_value()) << shared().status_text;
  }

  void summarise() {
    const StorageStatus built = services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false);
    ASSERT_TRUE(built.ok()) << static_cast<int>(built.error().kind);
  }

  // The preparation waits for the owner's confirmation of the signed rig
  // names, and the window sends one only while it does.
  bool awaits_rig_names() const {
    const SharedStatus now = shared();
    return now.awaiting_confirmation && now.preparation.state == 1 && !now.preparation.confirmation_text.empty();
  }

  // The key and secret the fake account keeps, saved again as Settings
  // saves them after a start, and the window's summary read.
  void save_kept_credentials() {
    const SaveCredentials kept{SecretText(fakes_->mrr.account().api_key),
                               SecretText(fakes_->mrr.account().api_secret), profile_generation()};
    ASSERT_TRUE(services_->roles().credentials->validate_and_save_credentials(worker_, *profile_, {&kept, nullptr},
                                                                              0, shutdown_));
    summarise();
  }

  // Both demo rigs under one policy, the guided preparation with the
  // owner's confirmation of the signed names, then Turn On.
  void turn_on_both_rigs() {
    save_both_rigs_policy(profile_->handle());
    const std::vector<std::string> both = {testing::kDemoRentedRig, kRig};
    ready_rig(both);
    ASSERT_FALSE(HasFatalFailure());
    clock_.advance_seconds(60);
    account(account_command::StartPreparation{both});
    for (int i = 0; i < 60 && !awaits_rig_names(); ++i) tick();
    ASSERT_TRUE(awaits_rig_names()) << shared().status_text;
    {
      const PreparationStatus asked = shared().preparation;
      account(account_command::ConfirmRigNames{asked.confirmation_text, asked.number, true});
    }
    for (int i = 0; i < 60 && shared().preparation.state < 8; ++i) tick(5);
    ASSERT_EQ(int{shared().preparation.state}, 8) << shared().status_text;
    const std::uint64_t revision = load_automation_head(profile_->handle()).value().revision;
    ASSERT_TRUE(pricing(TurnOnAutomaticPricing{profile_generation(), revision}).ok())
        << worker_.pricing_view.readiness_text;
  }

  // What the pricing page's refresh for Review does: the preparation of the
  // saved policy's rigs, the owner confirming the signed names each time
  // they are asked for, until it is ready. Gives how often they were.
  int refresh_as_the_page_offers() {
    const auto& policy = worker_.snapshot.pricing_controls.policy;
    EXPECT_TRUE(policy.has_value());
    if (!policy) return 0;
    const std::vector<std::string> scope = policy->scope_rig_ids;
    account(account_command::StartPreparation{scope});
    int confirmations = 0;
    for (int i = 0; i < 200 && shared().preparation.state < 8; ++i) {
      if (awaits_rig_names()) {
        ++confirmations;
        const PreparationStatus asked = shared().preparation;
        EXPECT_EQ(asked.rig_ids, scope);
        account(account_command::ConfirmRigNames{asked.confirmation_text, asked.number, true});
      }
      tick(i < 60 ? 1 : 5);
    }
    EXPECT_EQ(int{shared().preparation.state}, 8) << shared().status_text;
    return confirmations;
  }

  // A Review right after this installation wrote the rig at `written`
  // either asks for the refresh the page offers or prices from `written`:
  // never from the listing read before the write. It writes nothing.
  void expect_review_never_reads_the_old_listing(const std::string& written) {
    const std::size_t writes = fakes_->listing_writes().size();
    ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
    const auto& review = worker_.pricing_view.review;
    if (review && review->listed_price) {
      EXPECT_EQ(*review->listed_price, written) << worker_.pricing_view.readiness_text;
    } else {
      EXPECT_NE(worker_.pricing_view.readiness_text.find("Refresh"), std::string::npos)
          << worker_.pricing_view.readiness_text;
    }
    EXPECT_EQ(fakes_->listing_writes().size(), writes);
  }

  // The rig and the BTC price of a /rig/batch body as MRR received it.
  static std::pair<std::string, std::string> written_change(const std::string& body) {
    const Json batch = Json::parse(body, nullptr, false);
    if (batch.is_discarded() || !batch.contains("rigs") || batch["rigs"].empty()) return {};
    const Json& item = batch["rigs"][0];
    return {std::to_string(item.value("id", std::uint64_t{0})), item["price"]["BTC"].value("price", "")};
  }

  // Whether any sentence of `shown` holds `part`.
  static bool any_says(const std::vector<std::string>& shown, std::string_view part) {
    return std::any_of(shown.begin(), shown.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
  }

  std::vector<std::string> accepted_operations() const {
    std::vector<std::string> names;
    for (const auto& entry : fakes_->service.log()) {
      if (entry.rejection.empty() && entry.status == 200 && !entry.operation.empty()) names.push_back(entry.operation);
    }
    return names;
  }

  // What the services keep of the account and its session.
  AccountState& account_state() { return ProfileAccountServicesTestPeer::account_state(*services_); }
  AccountRuntime& account_runtime() { return ProfileAccountServicesTestPeer::account_runtime(*services_); }

  std::unique_ptr<testing::DemoFakes> fakes_;
  testing::FakeClock worker_clock_;
  testing::FakeClock reply_clock_{kNow};
  HttpAgentConfig mrr_config_;
  std::unique_ptr<HttpAgent> mrr_agent_;
  std::shared_ptr<HttpServiceEndpoint> endpoint_;
  TrustedKeySet keys_ = service_trusted_key_set(testing::service_key().public_key());
  SystemRandom random_;
  std::unique_ptr<PacingWait> pacing_wait_;  // the readback's, on the test clocks
  std::unique_ptr<ProfileAccountServices> services_;
  std::unique_ptr<HandleProfile> profile_;
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
  bool closing_ = false;  // the window is being closed: pacing waits stop
  // Pacing waits refuse once the demo MRR holds this many writes (0: never),
  // as a close during that write's readback wait does.
  std::size_t refuse_after_writes_ = 0;
  AccountTickReport last_report_;                // the last tick's
  std::optional<std::uint64_t> settled_at_;      // the first tick after which a settle was accepted
};

TEST_F(DemoPricingRoad, ReviewThenApplyWritesTheDemoCandidateOnceAndHistoryListsIt) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fakes_->listing_writes().empty());
  // The marketplace's send pacing after the delegated reads, waited out on
  // the nonce store's own clock (the observation and the lease stay fresh).
  clock_.advance_seconds(60);

  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  const auto& review = worker_.pricing_view.review;
  ASSERT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text << " "
                                  << ::testing::PrintToString(accepted_operations());
  EXPECT_EQ(review->rig_id, kRig);
  EXPECT_EQ(review->candidate_price, testing::kDemoCandidatePrice);

  const std::size_t review_calls = accepted_operations().size();
  const StorageStatus applied = pricing(ApplyReviewedPrice{review->review_id, profile_generation()});
  ASSERT_TRUE(applied.ok()) << profile_error_name(applied.error().profile.kind) << " "
                            << worker_.pricing_view.readiness_text;
  // The permit chain on the shared paths, after the Review's own calls.
  const std::vector<std::string> all = accepted_operations();
  const std::vector<std::string> apply_calls(all.begin() + static_cast<std::ptrdiff_t>(review_calls), all.end());
  EXPECT_EQ(apply_calls, (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_permit",
                                                   "pricing_claim", "pricing_settle"}));
  EXPECT_EQ(worker_.pricing_view.readiness_text,
            std::string("Applied and settled rig ") + kRig + " at " + testing::kDemoCandidatePrice + ".");
  EXPECT_EQ(worker_.pricing_view.last_applied, settled_apply(kRig, testing::kDemoCandidatePrice, "BTC", "th"));
  const auto written = fakes_->listing_writes();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written.front().body.find(std::string("\"") + testing::kDemoCandidatePrice + "\""), std::string::npos)
      << written.front().body;
  EXPECT_EQ(fakes_->mrr.rig(kRig).value()["price"]["BTC"]["price"], testing::kDemoCandidatePrice);

  // History lists the Apply's journaled steps for the rig.
  ASSERT_TRUE(build_worker_history(*services_->roles().history, worker_, profile_->handle(), 0).ok());
  const auto& rows = worker_.history_view.published.price_rows;
  const auto permit = std::find_if(rows.begin(), rows.end(), [](const HistoryRow& row) {
    return row.rig_id == kRig && row.detail.find("pricing permit") != std::string::npos;
  });
  EXPECT_NE(permit, rows.end());
}

// The demo service prices as the saved controls allow: its target (the
// market's suggested price, 5 % above the listing) is cut to the 2 %
// per-change cap, the next Review gets what the 3 % daily cap
// leaves, and a cooldown holds the one after.
TEST_F(DemoPricingRoad, TheServiceKeepsThePerChangeCapTheDailyCapAndTheCooldown) {
  save_policy(profile_->handle(), "2", "3");
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);

  const auto review_then_apply = [this](const std::string& expected) {
    ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
    const auto& review = worker_.pricing_view.review;
    ASSERT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text;
    ASSERT_EQ(review->candidate_price, expected) << worker_.pricing_view.readiness_text;
    ASSERT_TRUE(pricing(ApplyReviewedPrice{review->review_id, profile_generation()}).ok());
    EXPECT_EQ(worker_.pricing_view.readiness_text,
              std::string("Applied and settled rig ") + kRig + " at " + expected + ".");
    EXPECT_EQ(fakes_->mrr.rig(kRig).value()["price"]["BTC"]["price"], expected);
  };
  review_then_apply("0.0000003876");  // +2 %, not the market's +5 %
  ASSERT_FALSE(HasFatalFailure());
  expect_review_never_reads_the_old_listing("0.0000003876");
  const auto refresh = [this] {
    // The marketplace's send pacing after the write, then the fresh
    // signed listing the next Review starts from.
    clock_.advance_seconds(60);
    account(account_command::RefreshObservation{{kRig}});
    ASSERT_TRUE(account_runtime().session.snapshot.has_value()) << shared().status_text;
    clock_.advance_seconds(60);
  };
  refresh();
  ASSERT_FALSE(HasFatalFailure());
  review_then_apply("0.000000391476");  // the 1 % the daily cap leaves
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(fakes_->listing_writes().size(), 2u);

  save_policy(profile_->handle(), "2", std::nullopt, 3600);
  refresh();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  const auto& held = worker_.pricing_view.review;
  ASSERT_TRUE(held.has_value()) << worker_.pricing_view.readiness_text;
  EXPECT_FALSE(held->candidate_price.has_value());
  EXPECT_NE(worker_.pricing_view.readiness_text.find("local_cooldown"), std::string::npos)
      << worker_.pricing_view.readiness_text;
  EXPECT_EQ(fakes_->listing_writes().size(), 2u);
}

// An Apply pressed while the marketplace's send pacing holds the key back
// for a while: a wait the Review outlives is waited out by the Apply itself
// and the Apply goes on, writing once; a wait longer than what is left of
// the Review is the owner's to wait, and nothing is sent.
struct PacingAtApply {
  const char* name;
  std::uint64_t backoff_seconds;  // recorded on the key just before Apply
  bool settles;
};

class DemoApplyDuringPacing : public DemoPricingRoad, public ::testing::WithParamInterface<PacingAtApply> {};

TEST_P(DemoApplyDuringPacing, AShortWaitIsWaitedByTheApplyALongOneIsTheOwners) {
  const PacingAtApply& c = GetParam();
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  const auto review = worker_.pricing_view.review;
  ASSERT_TRUE(review.has_value() && review->candidate_price.has_value()) << worker_.pricing_view.readiness_text;

  {
    NonceStore side = open_nonce(fakes_->mrr.account().api_key);
    ASSERT_TRUE(record_provider_backoff(side, c.backoff_seconds).ok());
  }
  const std::uint64_t pressed_at = fakes_->clock().now_unix_seconds();
  const StorageStatus applied = pricing(ApplyReviewedPrice{review->review_id, profile_generation()});
  if (c.settles) {
    ASSERT_TRUE(applied.ok()) << static_cast<int>(applied.error().profile.kind);
    EXPECT_EQ(worker_.pricing_view.readiness_text,
              std::string("Applied and settled rig ") + kRig + " at " + *review->candidate_price + ".");
    EXPECT_EQ(fakes_->listing_writes().size(), 1u);
    EXPECT_GE(fakes_->clock().now_unix_seconds() - pressed_at, c.backoff_seconds);
    return;
  }
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().profile.kind, ProfileErrorKind::ProviderWait);
  EXPECT_GT(applied.error().profile.seconds, 60u);
  EXPECT_TRUE(fakes_->listing_writes().empty());
  EXPECT_TRUE(fakes_->service.accepted("pricing_permit").empty()) << ::testing::PrintToString(accepted_operations());
}

INSTANTIATE_TEST_SUITE_P(Waits, DemoApplyDuringPacing,
                         ::testing::Values(PacingAtApply{"WithinTheReview", 60, true},
                                           PacingAtApply{"LongerThanTheReview", 600, false}),
                         [](const ::testing::TestParamInfo<PacingAtApply>& param) {
                           return std::string(param.param.name);
                         });

// A second press of Apply for the same Review, as a double click would
// send it once the first has finished: nothing more is written, and the
// first Apply's settled outcome is not turned into an unsettled one.
TEST_F(DemoPricingRoad, ASecondApplyOfTheSameReviewWritesNothingMore) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  const auto review = worker_.pricing_view.review;
  ASSERT_TRUE(review.has_value() && review->candidate_price.has_value()) << worker_.pricing_view.readiness_text;
  ASSERT_TRUE(pricing(ApplyReviewedPrice{review->review_id, profile_generation()}).ok());
  const std::string settled = std::string("Applied and settled rig ") + kRig + " at " + *review->candidate_price + ".";
  ASSERT_EQ(worker_.pricing_view.readiness_text, settled);

  const StorageStatus again = pricing(ApplyReviewedPrice{review->review_id, profile_generation()});
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(fakes_->listing_writes().size(), 1u);
  EXPECT_EQ(worker_.pricing_view.readiness_text.find("not settled"), std::string::npos)
      << worker_.pricing_view.readiness_text;
  summarise();
  EXPECT_EQ(worker_.pricing_readiness.readiness_kind, 1) << worker_.pricing_view.readiness_text;
}

// A signed Hold names no price: Apply is not offered for it.
TEST_F(DemoPricingRoad, ASignedHoldReviewDoesNotOfferApply) {
  save_policy(profile_->handle(), "0", std::nullopt, std::nullopt, "2", "50");
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  ASSERT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  ASSERT_FALSE(worker_.pricing_view.review->candidate_price.has_value());
  summarise();
  EXPECT_TRUE(worker_.pricing_readiness.review_allowed) << worker_.pricing_view.readiness_text;
  EXPECT_FALSE(worker_.pricing_readiness.apply_allowed);
  EXPECT_FALSE(worker_.snapshot.pricing_controls.readiness_flag_5);
  EXPECT_EQ(worker_.pricing_readiness.sentence.find("Apply remains guarded"), std::string::npos)
      << worker_.pricing_readiness.sentence;
  EXPECT_TRUE(fakes_->listing_writes().empty());
}

// The demo rig's listing is 1.52 USD a listing day at the demo's rates: a
// $2 minimum, or a $1 maximum, is more than one 2 % step away, so the
// service moves the full step toward it; under a 0 % cap no step is
// allowed, and the price is held with the way on for either bound, with
// nothing written.
struct OutOfReach {
  const char* name;
  const char* minimum;
  const char* maximum;
  const char* step;
  std::optional<std::string> candidate;
};

class DemoBoundsOutOfReach : public DemoPricingRoad, public ::testing::WithParamInterface<OutOfReach> {};

TEST_P(DemoBoundsOutOfReach, StepTowardTheBoundOrHoldWhenNoStepIsAllowed) {
  const OutOfReach& c = GetParam();
  save_policy(profile_->handle(), c.step, std::nullopt, std::nullopt, c.minimum, c.maximum);
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);

  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  const auto& review = worker_.pricing_view.review;
  ASSERT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text;
  const std::string& said = worker_.pricing_view.readiness_text;
  ASSERT_EQ(review->candidate_price, c.candidate) << said;
  if (c.candidate) {
    ASSERT_TRUE(pricing(ApplyReviewedPrice{review->review_id, profile_generation()}).ok());
    EXPECT_EQ(fakes_->mrr.rig(kRig).value()["price"]["BTC"]["price"], *c.candidate);
    return;
  }
  EXPECT_NE(said.find("empty_feasible_interval"), std::string::npos) << said;
  EXPECT_NE(said.find("A current price below your minimum may need a larger approved increase, and one above your "
                      "maximum a larger approved decrease"),
            std::string::npos)
      << said;
  EXPECT_TRUE(fakes_->listing_writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, DemoBoundsOutOfReach,
    ::testing::Values(OutOfReach{"MinimumAboveStepsUp", "2", "50", "2", "0.0000003876"},
                      OutOfReach{"MaximumBelowStepsDown", "0.5", "1", "2", "0.0000003724"},
                      OutOfReach{"MinimumAboveNoStepHolds", "2", "50", "0", std::nullopt},
                      OutOfReach{"MaximumBelowNoStepHolds", "0.5", "1", "0", std::nullopt}),
    [](const ::testing::TestParamInfo<OutOfReach>& param) { return std::string(param.param.name); });

constexpr const char* kRefreshSentence =
    "Refresh exact controller authority and a signed listing snapshot before Review.";

// Review and Apply are offered only while every rig of the saved policy
// has its lease and the signed listing: with both demo rigs saved, the
// rented rig's lapsed lease holds them and the page asks for the refresh,
// although rig 102, its listing read again on its own, could still be
// reviewed. The refresh the page offers renews both under one confirmation
// of their signed names.
TEST_F(DemoPricingRoad, OneLapsedLeaseOfATwoRigPolicyHoldsReviewUntilTheRefreshRenewsBoth) {
  save_both_rigs_policy(profile_->handle());
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> both = {testing::kDemoRentedRig, kRig};
  ready_rig(both);
  ASSERT_FALSE(HasFatalFailure());
  summarise();
  ASSERT_TRUE(worker_.pricing_readiness.review_allowed) << worker_.pricing_view.readiness_text;

  // The rented rig's lease runs out on the worker's clock; rig 102's holds,
  // and its listing is read again alone.
  account_state().live_controllers.at(testing::kDemoRentedRig).local_deadline = worker_clock_.monotonic();
  clock_.advance_seconds(60);  // the marketplace's send pacing after the last read
  account(account_command::RefreshObservation{{kRig}});
  ASSERT_TRUE(account_runtime().session.snapshot.has_value()) << shared().status_text;
  summarise();
  const PricingControlsState& shown = worker_.snapshot.pricing_controls;
  EXPECT_FALSE(worker_.pricing_readiness.review_allowed);
  EXPECT_FALSE(worker_.pricing_readiness.apply_allowed);
  EXPECT_FALSE(shown.readiness_flag_4);
  EXPECT_FALSE(shown.readiness_flag_5);
  EXPECT_TRUE(shown.review_authority_missing);
  EXPECT_EQ(worker_.pricing_readiness.sentence, kRefreshSentence);
  EXPECT_EQ(worker_.pricing_view.readiness_text, kRefreshSentence);

  EXPECT_EQ(refresh_as_the_page_offers(), 1);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(collect_exact_rig_scope(account_state(), both).has_value());
  summarise();
  EXPECT_TRUE(worker_.pricing_readiness.review_allowed) << worker_.pricing_view.readiness_text;
  EXPECT_FALSE(worker_.snapshot.pricing_controls.review_authority_missing);
  EXPECT_NE(worker_.pricing_view.readiness_text, kRefreshSentence);
  EXPECT_TRUE(fakes_->listing_writes().empty());
}

// After an Apply on one rig of a two-rig policy the held listing of that
// rig no longer counts, though the other's still does: Review and Apply
// wait for the refresh, and the one refresh the page offers, with one
// confirmation, makes Review ready again from the written price.
TEST_F(DemoPricingRoad, AnApplyOnOneRigOfATwoRigPolicyAsksForOneRefreshBeforeTheNextReview) {
  save_both_rigs_policy(profile_->handle());
  ASSERT_FALSE(HasFatalFailure());
  ready_rig({testing::kDemoRentedRig, kRig});
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);

  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  ASSERT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  const SignedReview first = *worker_.pricing_view.review;
  ASSERT_TRUE(first.candidate_price.has_value()) << worker_.pricing_view.readiness_text;
  ASSERT_TRUE(pricing(ApplyReviewedPrice{first.review_id, profile_generation()}).ok())
      << worker_.pricing_view.readiness_text;
  ASSERT_EQ(fakes_->listing_writes().size(), 1u) << worker_.pricing_view.readiness_text;

  summarise();
  EXPECT_FALSE(worker_.pricing_readiness.review_allowed);
  EXPECT_FALSE(worker_.pricing_readiness.apply_allowed);
  EXPECT_TRUE(worker_.snapshot.pricing_controls.review_authority_missing);
  EXPECT_NE(worker_.pricing_view.readiness_text.find(kRefreshSentence), std::string::npos)
      << worker_.pricing_view.readiness_text;

  clock_.advance_seconds(60);  // the marketplace's send pacing after the write
  EXPECT_EQ(refresh_as_the_page_offers(), 1);
  ASSERT_FALSE(HasFatalFailure());
  summarise();
  ASSERT_TRUE(worker_.pricing_readiness.review_allowed) << worker_.pricing_view.readiness_text;
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  const auto& next = worker_.pricing_view.review;
  ASSERT_TRUE(next.has_value()) << worker_.pricing_view.readiness_text;
  if (next->rig_id == first.rig_id) {
    ASSERT_TRUE(next->listed_price.has_value());
    EXPECT_EQ(*next->listed_price, *first.candidate_price);
  }
  EXPECT_EQ(fakes_->listing_writes().size(), 1u);
}

// The window's guided road: Start the preparation of rig 102, the ticks
// step it to the signed rig names, the owner confirms them with the text
// the worker published, the ticks step it through the renewed proof and
// lease to ready, then Turn On: the next due tick's cycle writes the
// candidate once and History lists the cycle.
TEST_F(DemoPricingRoad, GuidedPreparationThenTurnOnPricesTheRigOnceOnItsCycle) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);

  account(account_command::StartPreparation{{kRig}});
  // The window shows the signed names and sends the confirmation only while
  // the worker says it awaits one.
  const auto awaits_names = [this] {
    const SharedStatus now = shared();
    return now.awaiting_confirmation && now.preparation.state == 1 && !now.preparation.confirmation_text.empty();
  };
  for (int i = 0; i < 60 && !awaits_names(); ++i) tick();
  ASSERT_TRUE(awaits_names()) << int{shared().preparation.state} << " " << shared().status_text;
  const PreparationStatus asked = shared().preparation;
  EXPECT_EQ(asked.rig_ids, std::vector<std::string>{kRig});
  account(account_command::ConfirmRigNames{asked.confirmation_text, asked.number, true});
  EXPECT_FALSE(shared().awaiting_confirmation);

  // Each lease the preparation takes or renews stays current past the
  // renewal margin, so the steps end at ready.
  std::vector<std::string> steps;
  for (int i = 0; i < 60 && shared().preparation.state < 8; ++i) {
    tick(5);
    if (steps.empty() || steps.back() != shared().status_text) steps.push_back(shared().status_text);
  }
  ASSERT_EQ(int{shared().preparation.state}, 8) << ::testing::PrintToString(steps);
  EXPECT_EQ(account_state().live_controllers.count(kRig), 1u);
  EXPECT_TRUE(fakes_->listing_writes().empty());

  const std::uint64_t revision = load_automation_head(profile_->handle()).value().revision;
  const StorageStatus on = pricing(TurnOnAutomaticPricing{profile_generation(), revision});
  ASSERT_TRUE(on.ok()) << worker_.pricing_view.readiness_text;
  EXPECT_TRUE(load_automation_head(profile_->handle()).value().enabled) << worker_.pricing_view.readiness_text;
  // While the marketplace's send pacing forbids the write the cycle
  // waits, due, without asking for anything (the scope's claimed listing
  // collection does not hold it back). Once the pacing allows the write, one
  // tick runs the cycle's recommendation and then the permit chain (its own
  // challenge and recommendation, the permit, claim and settle): exactly
  // one /rig/batch at the candidate, settled on its readback.
  const std::size_t before = accepted_operations().size();
  const auto cycle_calls = [&] {
    const std::vector<std::string> all = accepted_operations();
    std::vector<std::string> pricing;
    for (std::size_t k = before; k < all.size(); ++k) {
      if (all[k].rfind("pricing_", 0) == 0) pricing.push_back(all[k]);
    }
    return pricing;
  };
  for (int i = 0; i < 24 && fakes_->listing_writes().empty(); ++i) {
    tick(5);
    if (!fakes_->listing_writes().empty()) break;
    EXPECT_TRUE(cycle_calls().empty()) << "tick " << i << ": " << ::testing::PrintToString(cycle_calls());
  }
  for (int i = 0; i < 4 && cycle_calls().size() < 7; ++i) tick(5);
  EXPECT_EQ(cycle_calls(), (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_challenge",
                                                     "pricing_recommend", "pricing_permit", "pricing_claim",
                                                     "pricing_settle"}))
      << shared().status_text;
  const auto written = fakes_->listing_writes();
  ASSERT_EQ(written.size(), 1u) << shared().status_text;
  EXPECT_NE(written.front().body.find(std::string("\"") + testing::kDemoCandidatePrice + "\""), std::string::npos)
      << written.front().body;
  EXPECT_EQ(fakes_->mrr.rig(kRig).value()["price"]["BTC"]["price"], testing::kDemoCandidatePrice);
  // More ticks write nothing more: the next cycle is a cadence away.
  for (int i = 0; i < 12; ++i) tick(5);
  EXPECT_EQ(fakes_->listing_writes().size(), 1u);

  // History lists the applied cycle.
  ASSERT_TRUE(build_worker_history(*services_->roles().history, worker_, profile_->handle(), 0).ok());
  const auto& cycles = worker_.history_view.published.automation_rows;
  ASSERT_EQ(cycles.size(), 1u) << worker_.history_view.published.notice;
  EXPECT_EQ(cycles.front().state, "Cycle completed");
  EXPECT_NE(cycles.front().detail.find("the new price was applied and settled"), std::string::npos) << cycles.front().detail;

  // The owner stops automatic pricing and reviews the rig the cycle wrote.
  const std::uint64_t on_revision = load_automation_head(profile_->handle()).value().revision;
  ASSERT_TRUE(pricing(StopAutomaticPricing{profile_generation(), on_revision}).ok())
      << worker_.pricing_view.readiness_text;
  expect_review_never_reads_the_old_listing(testing::kDemoCandidatePrice);
}

// The owner closes the window while an Apply's write waits to be read
// back, and starts again. The next start finishes the Apply from its
// readback without writing again, and the owner's refresh prepares the rig
// anew: every step the preparation waits on names what it waits for, and
// Review is offered again once the lease the closed program held has run
// out at the service, not later.
TEST_F(DemoPricingRoad, AfterACloseDuringTheReadbackReviewIsOfferedOnceTheClosedProgramsLeaseRunsOut) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  ASSERT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  const std::string review_id = worker_.pricing_view.review->review_id;
  // The lease the closing program holds, as the service keeps it.
  const std::uint64_t held_until = fakes_->controllers.rig(kRig).value().authority_until;
  const std::uint64_t shown_until = (held_until + 59) / 60 * 60;
  closing_ = true;
  (void)pricing(ApplyReviewedPrice{review_id, profile_generation()});
  ASSERT_EQ(fakes_->listing_writes().size(), 1u) << worker_.pricing_view.readiness_text;
  ASSERT_TRUE(fakes_->service.accepted("pricing_settle").empty()) << "the readback ran before the close";

  restart();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint64_t started = fakes_->clock().now_unix_seconds();
  // The credentials the system's secret store kept across the restart.
  const SaveCredentials kept{SecretText(fakes_->mrr.account().api_key),
                             SecretText(fakes_->mrr.account().api_secret), profile_generation()};
  ASSERT_TRUE(services_->roles().credentials->validate_and_save_credentials(worker_, *profile_, {&kept, nullptr}, 0,
                                                                            shutdown_));
  // The window's first summary of the opened profile names the unfinished
  // Apply.
  summarise();
  tick();
  if (!shared().account_verified) {
    account(account_command::SignIn{});
    tick();
  }
  ASSERT_TRUE(shared().account_verified) << shared().status_text;
  account(account_command::StartPreparation{{kRig}});
  const auto awaits_names = [this] {
    const SharedStatus now = shared();
    return now.awaiting_confirmation && now.preparation.state == 1 && !now.preparation.confirmation_text.empty();
  };
  for (int i = 0; i < 60 && !awaits_names(); ++i) tick();
  ASSERT_TRUE(awaits_names()) << int{shared().preparation.state} << " " << shared().status_text;
  const PreparationStatus asked = shared().preparation;
  account(account_command::ConfirmRigNames{asked.confirmation_text, asked.number, true});

  // One tick a second, as the window's pump asks, until the scope is ready:
  // while a step waits, what it waits for is said, with the seconds left.
  std::vector<std::string> shown;
  for (int i = 0; i < 900 && shared().preparation.state != 8; ++i) {
    tick();
    const SharedStatus now = shared();
    const std::string line = std::to_string(int{now.preparation.state}) + " " +
                             std::to_string(now.preparation.retry_seconds) + "s: " + now.status_text + " | " +
                             now.rig_control_message;
    if (shown.empty() || shown.back() != line) {
      shown.push_back(line);
      std::fprintf(stderr, "restart road: at %llu s: %s\n",
                   static_cast<unsigned long long>(fakes_->clock().now_unix_seconds() - started), line.c_str());
    }
    // While the controller step waits, the line says for what: the lease
    // the closed program held.
    if (now.preparation.state == 5 && now.preparation.retry_seconds != 0) {
      EXPECT_TRUE(now.status_text.starts_with(std::string("Rig ") + kRig + ": this computer does not hold its "
                                                                           "controller yet."))
          << line;
      EXPECT_NE(now.status_text.find("before it was closed"), std::string::npos) << line;
      // And until when: the closed program's last renewal ran to the held
      // lease's end, shown in whole local minutes rounded up; once that time
      // has come, what is awaited now, never a latest already past.
      const std::string shown_time = format_local_datetime(shown_until);
      const bool latest = now.status_text.find(", so by " + shown_time + " at the latest;") != std::string::npos;
      const bool ran_out =
          now.status_text.find("has run out at the service (by " + shown_time + ")") != std::string::npos;
      EXPECT_TRUE(latest || ran_out) << line;
      if (latest) {
        EXPECT_LT(fakes_->clock().now_unix_seconds(), shown_until) << line;
      }
    }
  }
  ASSERT_EQ(int{shared().preparation.state}, 8) << ::testing::PrintToString(shown);
  const std::uint64_t ready = fakes_->clock().now_unix_seconds();
  std::fprintf(stderr,
               "restart road: reconciled %llu s, Review ready %llu s after the start; the closed lease ran %llu s "
               "more\n",
               static_cast<unsigned long long>(settled_at_ ? *settled_at_ - started : 0),
               static_cast<unsigned long long>(ready - started),
               static_cast<unsigned long long>(held_until > started ? held_until - started : 0));
  // The interrupted Apply is reconciled as soon as the session is signed in
  // again, before the closed program's lease has run out: the readback
  // waits on nothing the lease holds.
  ASSERT_TRUE(settled_at_.has_value()) << ::testing::PrintToString(shown);
  EXPECT_LT(*settled_at_, held_until) << ::testing::PrintToString(shown);
  // Ready within one controller step (30 s) and a few ticks of the lease
  // running out: nothing else on the road waits.
  EXPECT_LE(ready, std::max(held_until, started) + 35) << ::testing::PrintToString(shown);
  EXPECT_GE(ready, held_until) << "control was taken while the closed program's lease still ran";
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  EXPECT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  // The interrupted Apply was settled from its readback, never written again.
  EXPECT_EQ(fakes_->listing_writes().size(), 1u);
  EXPECT_EQ(fakes_->service.accepted("pricing_settle").size(), 1u) << ::testing::PrintToString(accepted_operations());
}

// The owner copied customer.sqlite3 aside after one Apply, applied again,
// and after a restart goes on with the copy put back. The copy's newest
// lease record is older than the send it lacks, made under a lease the copy
// never saw: while the closed program's lease still holds the rig, the
// wait names that send and says the lease's end is not known, never a time
// taken from the copy's record.
TEST_F(DemoPricingRoad, AfterAnOlderCopyIsPutBackTheLeaseWaitNamesNoTimeTakenFromIt) {
  save_policy(profile_->handle(), "2");  // each Apply a step of its own towards the market
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  const auto review_then_apply = [this] {
    ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
    const auto& review = worker_.pricing_view.review;
    ASSERT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text;
    ASSERT_TRUE(pricing(ApplyReviewedPrice{review->review_id, profile_generation()}).ok())
        << worker_.pricing_view.readiness_text;
  };
  review_then_apply();
  ASSERT_FALSE(HasFatalFailure());
  // The copy, taken through the profile's own connection: another one
  // closed beside it would drop its locks.
  const std::string copy = db_path() + ".copy";
  ASSERT_TRUE(profile_->handle().store().connection().execute("VACUUM INTO '" + copy + "'").ok());
  // The marketplace's send pacing after the write, then the fresh signed
  // listing the next Review starts from.
  clock_.advance_seconds(60);
  account(account_command::RefreshObservation{{kRig}});
  ASSERT_TRUE(account_runtime().session.snapshot.has_value()) << shared().status_text;
  clock_.advance_seconds(60);
  const std::uint64_t before = clock_.wall_seconds();
  review_then_apply();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(fakes_->listing_writes().size(), 2u) << worker_.pricing_view.readiness_text;
  // The send's minute on the nonce store's clock, whichever the Apply's own
  // waits reached.
  const std::uint64_t after = clock_.wall_seconds();
  std::vector<std::string> sent_minutes;
  for (std::uint64_t t = before; t <= after + 59; t += 60) {
    sent_minutes.push_back(format_local_datetime(std::min(t, after)));
  }

  services_.reset();
  profile_.reset();
  worker_ = ProfileWorker{};
  std::filesystem::copy_file(copy, db_path(), std::filesystem::copy_options::overwrite_existing);
  start_worker(make_handle(std::string(kServiceIssuer), fakes_->service.session().account_id));
  ASSERT_FALSE(HasFatalFailure());
  auto older = compare_database_with_nonce_store(profile_->handle());
  ASSERT_TRUE(older.ok());
  ASSERT_TRUE(older->has_value());
  ASSERT_EQ((*older)->missing_changes, 1u);
  ASSERT_TRUE(accept_older_database(profile_->handle(), profile_generation(), 1).ok());
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  tick();
  ASSERT_TRUE(shared().account_verified) << shared().status_text;
  account(account_command::StartPreparation{{kRig}});
  bool waited = false;
  for (int i = 0; i < 900 && shared().preparation.state != 8; ++i) {
    if (awaits_rig_names()) {
      const PreparationStatus asked = shared().preparation;
      account(account_command::ConfirmRigNames{asked.confirmation_text, asked.number, true});
    }
    tick();
    const SharedStatus now = shared();
    if (now.preparation.state != 5 || now.preparation.retry_seconds == 0) continue;
    waited = true;
    const std::string& line = now.status_text;
    const std::size_t named =
        line.find("This customer.sqlite3 is older than the price change sent to MiningRigRentals on ");
    ASSERT_NE(named, std::string::npos) << line;
    EXPECT_TRUE(std::any_of(sent_minutes.begin(), sent_minutes.end(), [&](const std::string& minute) {
      return line.find(minute, named) != std::string::npos;
    })) << line;
    EXPECT_NE(line.find("when that lease was last renewed, and when it runs out, is not known here"), std::string::npos)
        << line;
    EXPECT_EQ(line.find("at the latest"), std::string::npos) << line;
    EXPECT_EQ(line.find("has run out"), std::string::npos) << line;
  }
  EXPECT_TRUE(waited) << "control was taken at once: " << shared().status_text;
  ASSERT_EQ(int{shared().preparation.state}, 8) << shared().status_text;
}

// A close with the rig's lease held, and a start on the same profile some
// seconds later (each case another moment, so the closed program's lease
// ends at another point of the controller step's 30 s retries): the
// preparation takes control within a few seconds of that lease's end,
// never a whole retry after it, and Review is offered after the listing
// read that follows. The owner confirms the names when asked, and the
// window's pump ticks once a second.
class DemoRestartMoment : public DemoPricingRoad, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(DemoRestartMoment, ControlIsTakenWithinSecondsOfTheClosedProgramsLeaseEnd) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint64_t held_until = fakes_->controllers.rig(kRig).value().authority_until;
  advance(GetParam());
  restart();
  ASSERT_FALSE(HasFatalFailure());
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  tick();
  ASSERT_TRUE(shared().account_verified) << shared().status_text;
  const std::uint64_t started = fakes_->clock().now_unix_seconds();
  const std::vector<std::string> scope = {kRig};
  account(account_command::StartPreparation{scope});
  std::string last;
  for (int i = 0; i < 900 && shared().preparation.state != 8; ++i) {
    if (awaits_rig_names()) {
      const PreparationStatus asked = shared().preparation;
      account(account_command::ConfirmRigNames{asked.confirmation_text, asked.number, true});
    }
    tick();
    const SharedStatus now = shared();
    const std::string line = std::to_string(int{now.preparation.state}) + " " +
                             std::to_string(now.preparation.retry_seconds) + "s: " + now.status_text.substr(0, 160) +
                             " | " + now.rig_control_message.substr(0, 120);
    if (line != last) {
      last = line;
      std::fprintf(stderr, "restart road: at %lld s of the lease's end: %s\n",
                   static_cast<long long>(fakes_->clock().now_unix_seconds()) - static_cast<long long>(held_until),
                   line.c_str());
    }
  }
  ASSERT_EQ(int{shared().preparation.state}, 8) << shared().status_text;
  const std::uint64_t ready = fakes_->clock().now_unix_seconds();
  std::fprintf(stderr, "restart road: started %llu s before the closed lease's end, ready %llu s after it\n",
               static_cast<unsigned long long>(held_until - started),
               static_cast<unsigned long long>(ready - held_until));
  EXPECT_GE(ready, held_until) << "control was taken while the closed program's lease still ran";
  // After that end: the service's few seconds of dating (5 s at most), the
  // refused acquire closed and the verification renewed (a few seconds),
  // and the marketplace's send pacing before the listing read (36 s).
  EXPECT_LE(ready, held_until + 50);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  EXPECT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
}

INSTANTIATE_TEST_SUITE_P(Moments, DemoRestartMoment, ::testing::Values(0u, 8u, 16u, 24u));

// The owner's Stop while the cycle's second rig is still being settled,
// a close, and a start on the same profile where that rig's listing was
// changed meanwhile to a third price: MRR accepted the write, so its
// readback can never match. Once the change's authority has run out it is
// closed from what the listing shows, never sent again, and the window says
// so in those words, History as the status line; the clock is never blamed
// and no settings change is claimed.
TEST_F(DemoPricingRoad, ARestartWhereTheListingMovedToAThirdPriceClosesTheWriteFromTheListing) {
  turn_on_both_rigs();
  ASSERT_FALSE(HasFatalFailure());

  // The cycle writes both rigs; the second write's readback wait is where
  // the owner stops and closes the window.
  refuse_after_writes_ = 2;
  for (int i = 0; i < 200 && fakes_->listing_writes().size() < 2; ++i) tick(5);
  ASSERT_EQ(fakes_->listing_writes().size(), 2u) << shared().status_text;
  const std::string second = fakes_->listing_writes()[1].body;
  // The batch names its rig by number.
  const Json batch = Json::parse(second, nullptr, false);
  ASSERT_FALSE(batch.is_discarded()) << second;
  const std::string moved_rig = batch.dump().find(std::string(":") + kRig) != std::string::npos
                                    ? std::string(kRig)
                                    : std::string(testing::kDemoRentedRig);
  const std::uint64_t on_revision = load_automation_head(profile_->handle()).value().revision;
  (void)pricing(StopAutomaticPricing{profile_generation(), on_revision});
  ASSERT_TRUE(load_automation_head(profile_->handle()).value().active_cycle_id.has_value())
      << "the cycle closed before the close: nothing is left to reconcile";
  refuse_after_writes_ = 0;

  restart();
  ASSERT_FALSE(HasFatalFailure());
  constexpr const char* kThirdPrice = "0.00000039";
  Json rig = fakes_->mrr.rig(moved_rig).value();
  ASSERT_NE(rig["price"]["BTC"]["price"], kThirdPrice);
  rig["price"]["BTC"]["price"] = kThirdPrice;
  fakes_->mrr.put_rig(rig);
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  // One tick a second, as the window's pump asks, until the cycle is closed;
  // the change's authority runs out within the longest lease.
  std::vector<std::string> shown;
  const auto say = [&](const std::string& text) {
    if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
  };
  say(shared().status_text);
  bool refused_state = false;
  bool conflict = false;
  for (int i = 0; i < 900 && load_automation_head(profile_->handle()).value().active_cycle_id; ++i) {
    tick();
    if (i == 2 && !shared().account_verified) account(account_command::SignIn{});
    say(shared().status_text);
    say(last_report_.status_text.value_or(""));
    if (last_report_.failure) say(tick_failure_line(*last_report_.failure));
    // A refused state or clock, or a settings conflict, is what the window
    // would word as the clock or as a changed setting.
    if (last_report_.failure) {
      refused_state |= last_report_.failure->kind == StorageErrorKind::InvalidRequest;
      conflict |= last_report_.failure->kind == StorageErrorKind::Profile &&
                  last_report_.failure->profile.kind == ProfileErrorKind::Conflict;
    }
  }
  EXPECT_FALSE(refused_state) << ::testing::PrintToString(shown);
  EXPECT_FALSE(conflict) << ::testing::PrintToString(shown);
  EXPECT_FALSE(load_automation_head(profile_->handle()).value().active_cycle_id.has_value())
      << ::testing::PrintToString(shown);
  // Closed from the listing, once; nothing written again.
  EXPECT_EQ(fakes_->service.accepted("pricing_observed_after_unknown").size(), 1u)
      << ::testing::PrintToString(accepted_operations());
  EXPECT_EQ(fakes_->listing_writes().size(), 2u);
  EXPECT_EQ(fakes_->mrr.rig(moved_rig).value()["price"]["BTC"]["price"], kThirdPrice);
  // What happened, in the window's words: what MRR accepted and what the
  // listing shows now.
  const auto said = [&](const std::string& part) {
    return std::any_of(shown.begin(), shown.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(said("MiningRigRentals accepted the change of rig " + moved_rig)) << ::testing::PrintToString(shown);
  EXPECT_TRUE(said(std::string("listing read back later shows ") + kThirdPrice + " BTC instead."))
      << ::testing::PrintToString(shown);
  // History tells the same change as known to have been accepted, never as
  // one whose outcome was unknown.
  ASSERT_TRUE(build_worker_history(*services_->roles().history, worker_, profile_->handle(), 0).ok());
  std::vector<std::string> held;
  for (const HistoryRow& row : worker_.history_view.published.price_rows) {
    if (row.rig_id == moved_rig && row.state == "Held") held.push_back(row.detail);
  }
  ASSERT_EQ(held.size(), 1u) << ::testing::PrintToString(held);
  EXPECT_NE(held[0].find("MiningRigRentals accepted the change, but its listing read back later showed another "
                         "price"),
            std::string::npos)
      << held[0];
  EXPECT_EQ(held[0].find("result unknown"), std::string::npos) << held[0];
  EXPECT_FALSE(said("Check the computer's date and time")) << ::testing::PrintToString(shown);
  EXPECT_FALSE(said("Settings changed.")) << ::testing::PrintToString(shown);
}

// Turn On with both demo rigs and the first automatic write, on the test
// clocks: as the write goes, the window is told at once that it was sent
// and what its readback waits for, and once it settled, which rig it wrote
// at which price, before the cycle's own words. From the write to its
// settlement no sentence says that no price was changed or nothing was sent.
TEST_F(DemoPricingRoad, TheFirstAutomaticWriteIsNamedWhileItIsReadBackAndOnceItSettles) {
  turn_on_both_rigs();
  ASSERT_FALSE(HasFatalFailure());
  // Every sentence the worker publishes while a tick runs, then the tick's own.
  std::vector<std::string> said;
  worker_.publish_now = [&] { said.push_back(worker_.snapshot.status_text); };
  for (int i = 0; i < 200 && fakes_->service.accepted("pricing_settle").empty(); ++i) {
    tick(5);
    if (last_report_.status_text) said.push_back(*last_report_.status_text);
  }
  ASSERT_EQ(fakes_->listing_writes().size(), 1u) << ::testing::PrintToString(said);
  const auto [rig, price] = written_change(fakes_->listing_writes().front().body);
  ASSERT_FALSE(price.empty()) << fakes_->listing_writes().front().body;
  const std::string sent =
      "Automatic pricing sent rig " + rig + "'s price change to " + price + " BTC to MiningRigRentals.";
  const auto first_sent =
      std::find_if(said.begin(), said.end(), [&](const std::string& text) { return text.starts_with(sent); });
  ASSERT_NE(first_sent, said.end()) << ::testing::PrintToString(said);
  // Its readback's wait for the send pacing is named with its length, in the
  // words the window counts down.
  EXPECT_TRUE(any_says(said, sent + " Waiting for the shared API budget or previous read to drain ("))
      << ::testing::PrintToString(said);
  const std::string settled = "Automatic pricing wrote and settled rig " + rig + " at " + price +
                              " BTC. Automatic shared pricing completed 1/2 members; the next member remains queued.";
  const auto settled_at = std::find(first_sent, said.end(), settled);
  ASSERT_NE(settled_at, said.end()) << ::testing::PrintToString(said);
  for (auto at = first_sent; at != settled_at; ++at) {
    EXPECT_EQ(at->find("no price was changed"), std::string::npos) << *at;
    EXPECT_EQ(at->find("othing was sent"), std::string::npos) << *at;
    EXPECT_EQ(at->find("Check the computer's date and time"), std::string::npos) << *at;
  }
}

// A settle the service never recorded (its reply lost to a 503), then the
// cycle's resume: the service has no record of the closing request, so the
// readback that made it has to age before a fresh one may close the change.
// Meanwhile the status line names the sent change and when it is read again,
// never a clock at fault (the clock is right) and never that nothing was
// sent; the next try comes when that reading has aged, not after a back-off
// that doubled past it, and nothing is written twice.
TEST_F(DemoPricingRoad, ASettleTheServiceNeverRecordedIsReadAgainWhenItMayBeWithoutBlamingTheClock) {
  turn_on_both_rigs();
  ASSERT_FALSE(HasFatalFailure());
  fakes_->service.fail_next("pricing_settle", testing::ServiceFault::refusal(503, "service_unavailable"));
  std::vector<std::string> shown;
  const auto say = [&](const std::string& text) {
    if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
  };
  const auto settled = [&] {
    const std::vector<std::string> done = accepted_operations();
    return std::find(done.begin(), done.end(), "pricing_settle") != done.end();
  };
  std::optional<std::uint64_t> refused_at;
  for (int i = 0; i < 900 && !settled(); ++i) {
    tick();
    say(last_report_.status_text.value_or(""));
    if (last_report_.failure) say(tick_failure_line(*last_report_.failure));
    if (!refused_at && !fakes_->listing_writes().empty()) refused_at = fakes_->clock().now_unix_seconds();
  }
  ASSERT_TRUE(settled()) << ::testing::PrintToString(shown);
  const std::uint64_t settled_at = fakes_->clock().now_unix_seconds();
  ASSERT_EQ(fakes_->listing_writes().size(), 1u) << ::testing::PrintToString(shown);
  const auto [rig, price] = written_change(fakes_->listing_writes().front().body);
  const std::string change = "The price change of rig " + rig + " to " + price + " BTC that automatic pricing sent";
  EXPECT_TRUE(any_says(shown, change + " is not settled yet")) << ::testing::PrintToString(shown);
  EXPECT_TRUE(any_says(shown, " is not settled yet: its listing is read back again at "))
      << ::testing::PrintToString(shown);
  EXPECT_TRUE(any_says(shown, "Automatic pricing wrote and settled rig " + rig + " at " + price + " BTC."))
      << ::testing::PrintToString(shown);
  EXPECT_FALSE(any_says(shown, "Check the computer's date and time")) << ::testing::PrintToString(shown);
  EXPECT_FALSE(any_says(shown, "a saved pricing state it cannot use")) << ::testing::PrintToString(shown);
  EXPECT_FALSE(any_says(shown, "othing was sent")) << ::testing::PrintToString(shown);
  // Settled as soon as the lost settle's reading had aged (kMinRetirementAge,
  // the pacing of the write long past), never after a back-off that doubled
  // from 10 s past it (150 s).
  ASSERT_TRUE(refused_at.has_value());
  EXPECT_LT(settled_at - *refused_at, kMinRetirementAge + kRecoveryFirstWait) << ::testing::PrintToString(shown);
}

// The data folder's disk fills as the first automatic write goes out: MRR
// has the change, but what its readback found cannot be saved. The status
// line names the write and the full disk, the pricing panel's hold names
// the disk, and once space is freed the cycle's next step settles the write
// from its readback without sending it again.
class DemoFullDisk : public DemoPricingRoad {
 protected:
  static void SetUpTestSuite() {
    DemoPricingRoad::SetUpTestSuite();
    testing::install_full_disk_vfs();
  }
  void TearDown() override {
    testing::clear_full_disk_fault();
    DemoPricingRoad::TearDown();
  }
};

TEST_F(DemoFullDisk, AnAutomaticWriteTheFullDiskHoldsIsNamedWithTheDiskAndSettlesOnceSpaceIsFreed) {
  worker_.profile_folder = dir_.path();
  turn_on_both_rigs();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> disk = {dir_.path(), nonce_dir_.path()};
  fakes_->mrr.on_request([&](const testing::RecordedRequest& request) {
    if (request.target.find("/rig/batch") != std::string::npos) {
      testing::set_full_disk_fault(disk, testing::FullDiskPoint::Grow, ENOSPC);
    }
  });
  for (int i = 0; i < 200 && fakes_->listing_writes().empty(); ++i) tick(5);
  fakes_->mrr.on_request(nullptr);
  ASSERT_EQ(fakes_->listing_writes().size(), 1u) << shared().status_text;
  const auto [rig, price] = written_change(fakes_->listing_writes().front().body);
  ASSERT_TRUE(last_report_.failure.has_value()) << last_report_.status_text.value_or("");
  ASSERT_TRUE(is_disk_full(*last_report_.failure));
  // What the window says, as the worker reports the tick's failure once the
  // summary read the unfinished write.
  summarise();
  const std::string said = tick_failure_line(*last_report_.failure);
  EXPECT_TRUE(said.starts_with("The automatic write of rig " + rig + " at " + price + " BTC did not finish.")) << said;
  EXPECT_NE(said.find("The disk that holds the profile folder " + dir_.path() + " is full"), std::string::npos) << said;
  EXPECT_NE(said.find("Free space on that disk"), std::string::npos) << said;
  const std::string& hold = worker_.snapshot.pricing_controls.policy_notice;
  EXPECT_NE(hold.find("The disk that holds the profile folder " + dir_.path() + " is full"), std::string::npos) << hold;

  testing::clear_full_disk_fault();
  std::vector<std::string> shown;
  for (int i = 0; i < 600 && !any_says(shown, "Automatic pricing wrote and settled rig " + rig); ++i) {
    tick();
    if (last_report_.status_text) shown.push_back(*last_report_.status_text);
  }
  EXPECT_TRUE(any_says(shown, "Automatic pricing wrote and settled rig " + rig + " at " + price + " BTC."))
      << ::testing::PrintToString(shown);
  EXPECT_EQ(fakes_->listing_writes().size(), 1u) << "the change was sent again";
  summarise();
  EXPECT_EQ(worker_.snapshot.pricing_controls.policy_notice.find("is full"), std::string::npos)
      << worker_.snapshot.pricing_controls.policy_notice;
}

// The demo service as `make demo` serves it, keeping its state in a file of
// the demo's folder between runs.
class DemoServiceRestart : public DemoPricingRoad {
 protected:
  std::optional<std::string> kept_state_file() const override { return folder_.sub("service-state.json"); }
  testing::TempDir folder_{"bw-demo-service"};
};

// The owner's Stop while the cycle's second rig is still being settled, a
// close, and `make demo` again: the fakes start afresh, the marketplace at
// the demo's starting listings, the service from the state it kept. The
// write's readback can never match, so once its authority has run out the
// change is closed from what the listing shows (the service knows the
// execution of the earlier run), never sent again.
TEST_F(DemoServiceRestart, ARunClosedWhileAChangeWasBeingSettledIsClosedByTheNextRun) {
  turn_on_both_rigs();
  ASSERT_FALSE(HasFatalFailure());
  refuse_after_writes_ = 2;
  for (int i = 0; i < 200 && fakes_->listing_writes().size() < 2; ++i) tick(5);
  ASSERT_EQ(fakes_->listing_writes().size(), 2u) << shared().status_text;
  const std::uint64_t on_revision = load_automation_head(profile_->handle()).value().revision;
  (void)pricing(StopAutomaticPricing{profile_generation(), on_revision});
  ASSERT_TRUE(load_automation_head(profile_->handle()).value().active_cycle_id.has_value())
      << "the cycle closed before the close: nothing is left to reconcile";
  refuse_after_writes_ = 0;

  restart_with_fresh_fakes();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fakes_->state_problem().empty()) << fakes_->state_problem();
  for (const char* rig : {testing::kDemoRentedRig, kRig}) {
    EXPECT_EQ(fakes_->mrr.rig(rig).value()["price"]["BTC"]["price"], testing::kDemoListedPrice) << rig;
  }
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> shown;
  const auto say = [&](const std::string& text) {
    if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
  };
  for (int i = 0; i < 900 && load_automation_head(profile_->handle()).value().active_cycle_id; ++i) {
    tick();
    if (i == 2 && !shared().account_verified) account(account_command::SignIn{});
    say(shared().status_text);
    say(last_report_.status_text.value_or(""));
    if (last_report_.failure) say(tick_failure_line(*last_report_.failure));
  }
  // No closing was refused as an execution the service never knew.
  std::vector<std::string> refused;
  for (const auto& entry : fakes_->service.log()) {
    if (entry.status == 409) refused.push_back(entry.operation);
  }
  EXPECT_FALSE(load_automation_head(profile_->handle()).value().active_cycle_id.has_value())
      << ::testing::PrintToString(shown) << " refused: " << ::testing::PrintToString(refused);
  EXPECT_EQ(fakes_->service.accepted("pricing_observed_after_unknown").size(), 1u)
      << ::testing::PrintToString(accepted_operations()) << " refused: " << ::testing::PrintToString(refused);
  EXPECT_TRUE(fakes_->listing_writes().empty()) << "the change was sent again";
  EXPECT_TRUE(fakes_->last_save_problem().empty()) << fakes_->last_save_problem();
  // MRR had accepted the write: the status line and History both say so,
  // and neither guesses who moved the listing back.
  const auto said_anywhere = [&](std::string_view part) {
    return std::any_of(shown.begin(), shown.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(said_anywhere("again, the price from before the change.")) << ::testing::PrintToString(shown);
  EXPECT_FALSE(said_anywhere("own site")) << ::testing::PrintToString(shown);
  ASSERT_TRUE(build_worker_history(*services_->roles().history, worker_, profile_->handle(), 0).ok());
  std::vector<std::string> held;
  for (const HistoryRow& row : worker_.history_view.published.price_rows) {
    if (row.state == "Held") held.push_back(row.detail);
  }
  ASSERT_EQ(held.size(), 1u) << ::testing::PrintToString(held);
  EXPECT_NE(held[0].find("MiningRigRentals accepted the change, but its listing read back later showed the price "
                         "from before it again"),
            std::string::npos)
      << held[0];
  // The clock was right and nothing was changed: neither is blamed.
  for (const std::string& text : shown) {
    EXPECT_EQ(text.find("Check the computer's date and time"), std::string::npos) << text;
    EXPECT_EQ(text.find("Settings changed."), std::string::npos) << text;
  }
}

// Automatic pricing On for both demo rigs, the window closed while the
// cycle is under way (its first rig written and settled, the second still
// to come), and `make demo` again: fresh fakes on the kept state, the same
// profile, Auto still On. Until the restored session is checked in, the
// cycle the closed run left open waits for it; then it is closed the way
// the reconciliation closes it, sending nothing, and History keeps it. The
// clock was right, so the window never blames it.
TEST_F(DemoServiceRestart, ACycleUnderWayAtTheCloseWaitsForTheSessionAndNeverBlamesTheClock) {
  const std::vector<std::string> both = {testing::kDemoRentedRig, kRig};
  turn_on_both_rigs();
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 200 && fakes_->service.accepted("pricing_settle").empty(); ++i) tick(5);
  ASSERT_EQ(fakes_->listing_writes().size(), 1u) << shared().status_text;
  ASSERT_EQ(fakes_->service.accepted("pricing_settle").size(), 1u) << shared().status_text;
  const std::optional<std::string> left_open = load_automation_head(profile_->handle()).value().active_cycle_id;
  ASSERT_TRUE(left_open.has_value()) << "the cycle closed before the close: nothing is left to resume";
  ASSERT_TRUE(build_worker_history(*services_->roles().history, worker_, profile_->handle(), 0).ok());
  const std::size_t rows_before = worker_.history_view.published.automation_rows.size();

  restart_with_fresh_fakes();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fakes_->state_problem().empty()) << fakes_->state_problem();
  ASSERT_TRUE(load_automation_head(profile_->handle()).value().enabled);
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> shown;
  const auto say = [&](const std::string& text) {
    if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
  };
  bool refused_state = false;
  const auto open_cycle = [&] { return load_automation_head(profile_->handle()).value().active_cycle_id; };
  // One tick a second, as the window's pump asks; the owner's refresh for
  // Review as the pricing page offers it after a start.
  for (int i = 0; i < 900 && open_cycle() == left_open; ++i) {
    tick();
    if (i == 2 && !shared().account_verified) account(account_command::SignIn{});
    if (i == 5) account(account_command::StartPreparation{both});
    if (awaits_rig_names()) {
      const PreparationStatus asked = shared().preparation;
      account(account_command::ConfirmRigNames{asked.confirmation_text, asked.number, true});
    }
    say(shared().status_text);
    say(last_report_.status_text.value_or(""));
    if (last_report_.failure) {
      say(tick_failure_line(*last_report_.failure));
      refused_state |= last_report_.failure->kind == StorageErrorKind::InvalidRequest;
    }
  }
  EXPECT_NE(open_cycle(), left_open) << ::testing::PrintToString(shown);
  EXPECT_FALSE(refused_state) << ::testing::PrintToString(shown);
  for (const std::string& text : shown) {
    EXPECT_EQ(text.find("Check the computer's date and time"), std::string::npos) << text;
    EXPECT_EQ(text.find("Settings changed."), std::string::npos) << text;
  }
  // Nothing of the closed run's cycle was sent again, and no restored
  // session was asked to sign in anew.
  EXPECT_TRUE(fakes_->listing_writes().empty()) << ::testing::PrintToString(accepted_operations());
  EXPECT_EQ(fakes_->sign_ins.accepted(), 0u);
  // History keeps what the closed run did and lists the cycle it left open.
  ASSERT_TRUE(build_worker_history(*services_->roles().history, worker_, profile_->handle(), 0).ok());
  EXPECT_EQ(worker_.history_view.published.automation_rows.size(), rows_before + 1)
      << worker_.history_view.published.notice;
}

// `make demo` again after a close while the first automatic write waited to
// be read back (the rented rig, whose running rental the fresh marketplace
// starts anew beside the listing from before the write): the opened profile
// names the unfinished automatic write as it names an owner's Apply; the
// next run closes it from what the listing shows, never sending it again
// and never blaming the clock; and the cycle's closing says of the rig it
// could not price that nothing was sent for it, not for the cycle.
TEST_F(DemoServiceRestart, AnAutomaticWriteLeftUnsettledByACloseIsNamedAndClosedByTheNextRun) {
  turn_on_both_rigs();
  ASSERT_FALSE(HasFatalFailure());
  refuse_after_writes_ = 1;
  for (int i = 0; i < 200 && fakes_->listing_writes().empty(); ++i) tick(5);
  ASSERT_EQ(fakes_->listing_writes().size(), 1u) << shared().status_text;
  const auto [rig, price] = written_change(fakes_->listing_writes().front().body);
  ASSERT_TRUE(fakes_->service.accepted("pricing_settle").empty()) << "the readback ran before the close";
  refuse_after_writes_ = 0;

  restart_with_fresh_fakes();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fakes_->state_problem().empty()) << fakes_->state_problem();
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  // Before anything is pressed: the write, its rig and price, and that it
  // was sent and is not settled yet.
  const std::string unfinished =
      "The automatic write of rig " + rig + " at " + price + " BTC did not finish. " + std::string(kApplyLeftSent);
  ASSERT_TRUE(worker_.interrupted_automatic_write.has_value()) << worker_.pricing_view.readiness_text;
  EXPECT_TRUE(worker_.interrupted_automatic_write->starts_with(unfinished)) << *worker_.interrupted_automatic_write;
  EXPECT_NE(worker_.pricing_view.readiness_text.find(unfinished), std::string::npos)
      << worker_.pricing_view.readiness_text;

  std::vector<std::string> shown;
  const auto say = [&](const std::string& text) {
    if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
  };
  worker_.publish_now = [&] { say(worker_.snapshot.status_text); };
  const auto open_cycle = [&] { return load_automation_head(profile_->handle()).value().active_cycle_id; };
  for (int i = 0; i < 900 && open_cycle(); ++i) {
    tick();
    if (i == 2 && !shared().account_verified) account(account_command::SignIn{});
    say(last_report_.status_text.value_or(""));
    if (last_report_.failure) say(tick_failure_line(*last_report_.failure));
  }
  EXPECT_FALSE(open_cycle().has_value()) << ::testing::PrintToString(shown);
  EXPECT_EQ(fakes_->service.accepted("pricing_observed_after_unknown").size(), 1u)
      << ::testing::PrintToString(accepted_operations());
  EXPECT_TRUE(fakes_->listing_writes().empty()) << "the change was sent again";
  EXPECT_TRUE(any_says(shown, "MiningRigRentals accepted the change of rig " + rig + " to " + price + " BTC"))
      << ::testing::PrintToString(shown);
  EXPECT_FALSE(any_says(shown, "Check the computer's date and time")) << ::testing::PrintToString(shown);
  for (const std::string& text : shown) {
    // Nothing unsent is claimed of the cycle as a whole.
    EXPECT_EQ(text.find("nothing was sent and"), std::string::npos) << text;
  }
  summarise();
  EXPECT_FALSE(worker_.interrupted_automatic_write.has_value()) << *worker_.interrupted_automatic_write;
}

// `make demo` again after a Review: the service keeps the session the
// sign-in granted and the owner economics it acknowledged, as a real one
// keeps them across its own restarts, so the restored session checks in
// with no new sign-in and the next Review reads the signed economics.
TEST_F(DemoServiceRestart, TheRestoredSessionAndTheAcknowledgedEconomicsOutliveTheServicesRestart) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  ASSERT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  const std::optional<std::string> head = fakes_->economics.head_reference(kRig);
  ASSERT_TRUE(head.has_value());

  restart_with_fresh_fakes();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fakes_->state_problem().empty()) << fakes_->state_problem();
  EXPECT_EQ(fakes_->economics.head_reference(kRig), head);
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  tick();
  ASSERT_TRUE(shared().account_verified) << shared().status_text;
  refresh_as_the_page_offers();
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  EXPECT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  EXPECT_EQ(fakes_->sign_ins.accepted(), 0u);
  // The head the service kept still names the local document: nothing to put again.
  EXPECT_EQ(fakes_->economics.puts_applied(), 0u);
}

// A service that knows nothing of the restored session (renewed, or
// restored from before the sign-in) refuses its check-in: the owner is
// asked to sign in again, and after that sign-in Review reads the signed
// economics and puts the owner's document again.
TEST_F(DemoServiceRestart, AServiceThatLostTheSessionAsksForANewSignInAfterWhichReviewWorks) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  ASSERT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;

  restart_with_fresh_fakes(true);
  ASSERT_FALSE(HasFatalFailure());
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  tick();
  EXPECT_FALSE(shared().account_verified) << shared().status_text;
  EXPECT_NE(shared().status_text.find(kSignInRequiredText), std::string::npos) << shared().status_text;
  account(account_command::SignIn{});
  EXPECT_EQ(fakes_->sign_ins.accepted(), 1u) << shared().status_text;
  tick();
  ASSERT_TRUE(shared().account_verified) << shared().status_text;
  refresh_as_the_page_offers();
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  EXPECT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  EXPECT_EQ(fakes_->economics.puts_applied(), 1u);
}

// A service restored from before it acknowledged the owner economics (it
// still knows the session) answers the economics read "missing": the next
// Review puts the owner's document again from revision 0 and goes on.
TEST_F(DemoServiceRestart, AServiceThatLostTheEconomicsIsGivenThemAgainByTheNextReview) {
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  clock_.advance_seconds(60);
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  ASSERT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;

  restart_with_fresh_fakes(false, "economics");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fakes_->state_problem().empty()) << fakes_->state_problem();
  ASSERT_FALSE(fakes_->economics.head_reference(kRig).has_value());
  save_kept_credentials();
  ASSERT_FALSE(HasFatalFailure());
  tick();
  ASSERT_TRUE(shared().account_verified) << shared().status_text;
  refresh_as_the_page_offers();
  ASSERT_TRUE(pricing(ReviewPrice{profile_generation()}).ok());
  EXPECT_TRUE(worker_.pricing_view.review.has_value()) << worker_.pricing_view.readiness_text;
  EXPECT_EQ(fakes_->economics.puts_applied(), 1u);
  EXPECT_EQ(fakes_->economics.head_revision(kRig), std::optional<std::uint64_t>(1));
  EXPECT_EQ(fakes_->sign_ins.accepted(), 0u);
}

// A state file the service cannot use (damaged, or of another kind) is
// named at start, the service starts afresh, and its first change replaces
// the file with a state the next start reads.
TEST_F(DemoServiceRestart, AStateFileItCannotUseIsNamedAndReplaced) {
  for (const char* kept : {"{\"version\": 1, \"listing_execu", "[1, 2, 3]", "{\"version\": 9}", ""}) {
    endpoint_.reset();
    fakes_.reset();
    std::FILE* file = std::fopen(kept_state_file()->c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(kept, file);
    std::fclose(file);
    start_fakes(kNow);
    EXPECT_NE(fakes_->state_problem().find("is not a state this service kept"), std::string::npos) << kept;
  }
  // The owner's Sign in, Verify and Acquire change the service's state.
  restart();
  ready_rig();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fakes_->last_save_problem().empty()) << fakes_->last_save_problem();
  const std::uint64_t generation = fakes_->controllers.rig(kRig).value().generation;
  EXPECT_GT(generation, testing::kDemoControllerGeneration);
  endpoint_.reset();
  fakes_.reset();
  start_fakes(kNow);
  EXPECT_TRUE(fakes_->state_problem().empty()) << fakes_->state_problem();
  EXPECT_EQ(fakes_->controllers.rig(kRig).value().generation, generation);
}

}  // namespace
}  // namespace bw

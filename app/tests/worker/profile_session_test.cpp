// The real dispatcher on a natively created profile, with the read-only
// owner refresh against the fake marketplace: create, save credentials,
// refresh, close and open again, each with its status byte and text.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/account/rigs/extension_review.h"
#include "app/account/rigs/rig_verification.h"
#include "app/interfaces/no_profile_views.h"
#include "app/presentation/status_setters.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/native_profile_operations.h"
#include "app/worker/profile_account_services.h"
#include "client/http/http_agent.h"
#include "client/mrr/mrr_call.h"
#include "profile/open_profile/load/profile_state.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_random.h"
#include "testing/net/test_pki.h"
#include "testing/temp_dir.h"
#include "platform/files/bound_directory.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"
#include "fake_gate_dispatcher.h"
#include "fake_mrr_fixture.h"

namespace bw {
namespace {

// Hands out the fake marketplace's credentials with fresh nonces, as the
// paced reservation of the profile's nonce store does.
class FakeMrrReservations final : public OwnerReadAccess {
 public:
  explicit FakeMrrReservations(const testing::FakeMrrAccount& account) : account_(account) {}
  StorageResult<OwnerReadGrant> reserve_owner_read(HandleProfile&) override {
    OwnerReadGrant grant;
    grant.credentials.api_key = SecretText(account_.api_key);
    grant.credentials.api_secret = SecretText(account_.api_secret);
    grant.probe_nonce = ++nonce_;
    for (auto& n : grant.data_nonces) n = ++nonce_;
    return grant;
  }
  StorageResult<OwnerReadGrant> reserve_candidate_read(HandleProfile&, const CredentialDocument& candidate) override {
    OwnerReadGrant grant;
    grant.credentials = CredentialDocument{candidate.api_key, candidate.api_secret};
    grant.probe_nonce = ++nonce_;
    for (auto& n : grant.data_nonces) n = ++nonce_;
    return grant;
  }
  StorageStatus record_mrr_backoff(HandleProfile&, std::uint64_t) override { return Ok<StorageError>(); }
  StorageResult<std::int64_t> reserve_further_read(HandleProfile&, const CredentialDocument&) override {
    ++further_reads;
    if (further_wait > 0) return storage_error(ProfileError{ProfileErrorKind::ProviderWait, further_wait});
    return ++nonce_;
  }

  int further_reads = 0;
  std::uint64_t further_wait = 0;  // seconds the pacing holds a further read back

 private:
  testing::FakeMrrAccount account_;
  std::int64_t nonce_ = 1000;
};

class ProfileSession : public worker_test::FakeMrrTest {
 protected:
  void SetUp() override {
    FakeMrrTest::SetUp();
    auto log = std::make_shared<SeamLog>();
    auto session = std::make_shared<FakeAccountRoles>(log);
    session->credentials.owner_text_after_save = "Loaded 0 owned rigs.";
    auto reservations = std::make_unique<FakeMrrReservations>(fake_mrr_->account());
    reservations_ = reservations.get();
    dispatcher_ = worker_test::fake_gate_dispatcher(
        protection_, random_, log,
        ProfileAccountParts{fake_account_roles(std::move(session)),
                            std::make_unique<HttpsMrrOwnerApi>(MrrLink{*agent_, wall_, fake_mrr_->api_base()}),
                            std::move(reservations), &clock_});
    worker_test::show_no_profile(worker_);
  }

  void run(WorkerCommand command) {
    auto result = dispatcher_->handle_worker_command(worker_, command, control_, shutdown_);
    ASSERT_TRUE(result) << static_cast<int>(result.error().kind) << " "
                        << static_cast<int>(result.error().profile.kind);
  }
  std::string profile() const { return dir_.path() + "/profile"; }

  testing::TempDir dir_{"bw-session"};
  testing::ScriptedRandom random_;
  UserProtection protection_{dir_.path() + "/user-key", random_};
  testing::FakeClock wall_{1'800'000'000};
  testing::FakeClock clock_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  FakeMrrReservations* reservations_ = nullptr;
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
};

TEST_F(ProfileSession, CreateSaveRefreshCloseAndOpen) {
  run(CreateProfile{profile()});
  EXPECT_EQ(worker_.snapshot.profile_status, static_cast<std::uint8_t>(WorkerProfileStatus::Open));
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kCreated);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(worker_.snapshot.credentials_configured);
  EXPECT_EQ(worker_.snapshot.pricing.saved_controls_text,
            "No pricing policy is saved. Choose an exact rig scope and save controls locally; fresh authority is "
            "required only for Review, Apply or Auto.");
  EXPECT_EQ(worker_.snapshot.pricing.readiness_text,
            "Refresh exact controller authority and a signed listing snapshot before Review.");

  worker_.pricing_view.saved_controls_text.clear();
  run(RefreshProfile{});  // a later summary of the same profile leaves the notice alone
  EXPECT_EQ(worker_.snapshot.pricing.saved_controls_text, "");

  // The pair is probed, saved in the profile, and the owner data read.
  run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret), 0});
  EXPECT_EQ(worker_.snapshot.status_text, std::string(dispatch_texts::kCredentialsSaved) +
                                              "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));

  run(RefreshProfile{});
  EXPECT_EQ(worker_.snapshot.profile_status, static_cast<std::uint8_t>(WorkerProfileStatus::Open));
  EXPECT_EQ(worker_.snapshot.status_text, "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  const OwnerView owner = worker_.owner_view->copy();
  EXPECT_EQ(owner.account, std::optional<std::string>(fake_mrr_->account().userid));
  ASSERT_EQ(owner.rigs.size(), 2u);
  EXPECT_EQ(owner.rigs[0].rig_id, "101");
  EXPECT_EQ(owner.phase, 3);

  run(CloseProfile{});
  EXPECT_EQ(worker_.snapshot.profile_status, static_cast<std::uint8_t>(WorkerProfileStatus::NoProfile));
  EXPECT_EQ(worker_.snapshot.status_text, "Choose your saved profile or explicitly create a new one.");
  EXPECT_EQ(worker_.owner_view->copy().phase, 0);

  // Opened with its saved credentials, the profile's owner data is read again.
  run(OpenProfile{profile()});
  EXPECT_EQ(worker_.snapshot.profile_status, static_cast<std::uint8_t>(WorkerProfileStatus::Open));
  EXPECT_EQ(worker_.snapshot.status_text, "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  EXPECT_EQ(worker_.snapshot.market.public_connections, 4);
  EXPECT_TRUE(worker_.snapshot.pricing.saved_controls_text.starts_with("No pricing policy is saved."));
}

// The fake marketplace's keys also allow renting: the owner is told to use
// a rigs-only key, once however often the pair is saved.
TEST_F(ProfileSession, AKeyWithMoreThanRigPermissionIsSavedWithTheWarning) {
  run(CreateProfile{profile()});
  for (std::uint64_t generation = 0; generation < 2; ++generation) {
    run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret),
                        generation});
    EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(generation + 1));
  }
  const std::string status = worker_.shared_status->copy().value().status_text;
  ASSERT_NE(status.find(kBroadKeyWarningText), std::string::npos);
  EXPECT_EQ(status.find(kBroadKeyWarningText), status.rfind(kBroadKeyWarningText));
}

// A key that another program used with larger nonces (here .NET ticks) is
// refused by MRR for ever: the owner is told so, and nothing is saved.
TEST_F(ProfileSession, ANonceRefusalIsNamedAsOne) {
  run(CreateProfile{profile()});
  testing::FakeMrrModes modes;
  modes.nonce_floor = 638'000'000'000'000'000;
  fake_mrr_->set_modes(modes);
  run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret), 0});
  EXPECT_EQ(worker_.snapshot.status_text,
            "MiningRigRentals refused the request's nonce: this API key was used by another program with larger "
            "nonces. Create an API key for Brackenway alone.");
  EXPECT_FALSE(worker_.snapshot.credentials_configured);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
}

// MRR pages the rental list one rental at a time: the refresh reads the
// second page under one more reservation and attaches both rentals; while
// the pacing holds that reservation back, the refresh waits like any read
// instead of showing a partial list.
TEST_F(ProfileSession, ASecondRentalPageIsReadUnderItsOwnReservation) {
  for (const char* id : {"101", "102"}) {
    fake_mrr_->put_rental(testing::FakeMrr::sample_rental(std::string("5") + id, *fake_mrr_->rig(id)));
  }
  testing::FakeMrrModes modes;
  modes.rental_page_size = 1;
  fake_mrr_->set_modes(modes);
  run(CreateProfile{profile()});
  run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret), 0});
  EXPECT_EQ(worker_.snapshot.status_text, std::string(dispatch_texts::kCredentialsSaved) +
                                              "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  EXPECT_EQ(reservations_->further_reads, 1);
  std::vector<std::string> pages;
  for (const auto& r : fake_mrr_->requests()) {
    if (r.target.rfind("/api/v2/rental?", 0) == 0) pages.push_back(r.target);
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"/api/v2/rental?type=owner&history=false&start=0&limit=1000",
                                             "/api/v2/rental?type=owner&history=false&start=1&limit=1000"}));
  const OwnerView owner = worker_.owner_view->copy();
  ASSERT_EQ(owner.rigs.size(), 2u);

  reservations_->further_wait = 30;
  run(RefreshProfile{});
  EXPECT_EQ(reservations_->further_reads, 2);
  EXPECT_EQ(worker_.owner_view->copy().phase, 2);  // paced, retried after the wait
  EXPECT_NE(worker_.snapshot.status_text.find("retry automatically in 30 seconds"), std::string::npos)
      << worker_.snapshot.status_text;
}

// A pair the marketplace refuses saves nothing and reports no failure;
// a second save with the good pair still starts from the same generation.
TEST_F(ProfileSession, RejectedCredentialsSaveNothing) {
  const struct {
    const char* name;
    testing::FakeMrrFault fault;
    const char* text;
  } cases[] = {
      {"401", testing::FakeMrrFault::Status401,
       "MiningRigRentals rejected these credentials. No credentials were saved."},
      {"refused", testing::FakeMrrFault::Refused,
       "MiningRigRentals rejected these credentials. No credentials were saved."},
      {"503", testing::FakeMrrFault::Status503,
       "MiningRigRentals is unavailable. No credentials were saved; try again later."},
  };
  run(CreateProfile{profile()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_mrr_->fail_next(c.fault, "30", "/whoami");
    run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret), 0});
    EXPECT_EQ(worker_.snapshot.status_text, c.text);
    EXPECT_FALSE(worker_.snapshot.credentials_configured);
    EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
  }
  // Nothing was selected: the profile opens again without credentials.
  run(CloseProfile{});
  run(OpenProfile{profile()});
  EXPECT_FALSE(worker_.snapshot.credentials_configured);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
  run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret), 0});
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));
  // Once a pair is saved, a refused replacement keeps it, and says so.
  fake_mrr_->fail_next(testing::FakeMrrFault::Status401, "30", "/whoami");
  run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret), 1});
  EXPECT_EQ(worker_.snapshot.status_text,
            "MiningRigRentals rejected these credentials. Existing saved credentials were retained.");
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));
}

// The rental-extension review runs on the open profile: without a fresh
// rental binding it prepares nothing and says why; a cancel of a review
// that is not pending is refused.
TEST_F(ProfileSession, ExtensionReviewRunsOnTheOpenProfile) {
  run(CreateProfile{profile()});
  const struct {
    const char* hours;
    const char* minutes;
    std::string_view text;
  } cases[] = {
      {"0", "0", kExtensionDurationInvalidText},
      {"1", "60", kExtensionDurationInvalidText},
      {"1", "30", kExtensionNoBindingText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hours) + "h" + c.minutes);
    run(ReviewRentalExtension{"101", c.hours, c.minutes, 0});
    EXPECT_EQ(worker_.shared_status->copy().value().extension_review_message, c.text);
    EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
  }
  WorkerCommand cancel = CancelRentalExtensionReview{"no-such-review", 0};
  auto refused = dispatcher_->handle_worker_command(worker_, cancel, control_, shutdown_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Binding);
}

TEST_F(ProfileSession, ARefreshWithoutAProfileIsMissing) {
  WorkerCommand command = RefreshProfile{};
  auto result = dispatcher_->handle_worker_command(worker_, command, control_, shutdown_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().profile.kind, ProfileErrorKind::Missing);
  EXPECT_EQ(fake_mrr_->writes_applied(), 0u);
}

// The commands that run on the open profile itself: the history lists from
// its journals, and a controller action, which without an account session
// sends nothing and says why.
TEST_F(ProfileSession, HistoryAndControllerActionsRunOnTheOpenProfile) {
  run(CreateProfile{profile()});
  // Every summary on an open profile refreshes its history lists.
  EXPECT_EQ(worker_.snapshot.history.notice, kHistoryLoadedNotice);
  run(LoadHistory{0});
  EXPECT_EQ(worker_.snapshot.status_text, kHistoryLoadedNotice);
  EXPECT_EQ(worker_.snapshot.history.notice, kHistoryLoadedNotice);

  run(Account{account_command::ControllerAction{"101", 0, 7}});
  EXPECT_EQ(worker_.shared_status->copy().value().rig_control_message,
            "Verify the account connection before changing rig control.");
  run(Account{account_command::ControllerAction{"101", 2, 7}});
  EXPECT_EQ(worker_.shared_status->copy().value().rig_control_message,
            "This controller changed or expired. Refresh its verified status.");
  WorkerCommand unknown = Account{account_command::ControllerAction{"101", 3, 7}};
  auto refused = dispatcher_->handle_worker_command(worker_, unknown, control_, shutdown_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::InvalidRequest);
}

// The migration commands reach the real migration driver, whose checks
// refuse an unapproved request before anything is written.
TEST_F(ProfileSession, MigrationRunsTheRealDriver) {
  std::filesystem::create_directories(dir_.path() + "/backups");
  WorkerCommand command = MigrateProfile{profile(), dir_.path() + "/nonce.sqlite3", dir_.path() + "/backups", false};
  auto result = dispatcher_->handle_worker_command(worker_, command, control_, shutdown_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StorageErrorKind::InvalidRequest);
  EXPECT_FALSE(std::filesystem::exists(profile()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() + "/backups"),
                          std::filesystem::directory_iterator()),
            0);
}

// New credentials end the binding the rigs were verified under: the owner
// is asked to verify them again, and the save goes on at the generation
// the closing of unsent reviews left.
TEST_F(ProfileSession, SavedCredentialsAskForAFreshRigVerification) {
  run(CreateProfile{profile()});
  run(SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret), 0});
  const SharedStatus shared = worker_.shared_status->copy().value();
  EXPECT_EQ(shared.observation_message, kListingTextAfterReset);
  EXPECT_EQ(shared.extension_review_message, kExtensionTextAfterReset);
  EXPECT_TRUE(shared.status_text.starts_with(kAccountTextAfterReset));
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));
}

// A worker without a status cell still ends the binding the rigs were
// verified under when new credentials are saved: the verification and the
// held snapshot of the old key go, and the save goes on at the generation
// the closing of unsent reviews left.
TEST_F(ProfileSession, ASavesBindingChangeRunsWithoutAStatusCell) {
  NativeProfileOperations operations(protection_, random_);
  auto parent = bind_directory_path(dir_.path());
  ASSERT_TRUE(parent.ok());
  auto created = operations.initialize_new_profile(*parent, "profile");
  ASSERT_TRUE(created.ok());
  HandleProfile& opened = **created;
  ProfileAccountServices services(
      ProfileAccountParts{fake_account_roles(std::make_shared<SeamLog>()),
                          std::make_unique<HttpsMrrOwnerApi>(MrrLink{*agent_, wall_, fake_mrr_->api_base()}),
                          std::make_unique<FakeMrrReservations>(fake_mrr_->account()), &clock_});
  AccountState& state = ProfileAccountServicesTestPeer::account_state(services);
  state.verified_context = VerifiedRigContext{};
  AccountSession& session = ProfileAccountServicesTestPeer::account_runtime(services).session;
  session.snapshot = HeldListingSnapshot{};
  ProfileWorker worker;
  worker.owner_view = std::make_shared<OwnerViewHolder>();
  ASSERT_FALSE(worker.shared_status);

  const SaveCredentials typed{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret),
                              0};
  auto saved = services.roles().credentials->validate_and_save_credentials(worker, opened, {&typed, nullptr}, 0,
                                                                           shutdown_);
  ASSERT_TRUE(saved.ok()) << static_cast<int>(saved.error().kind);
  EXPECT_EQ(*saved, CredentialRole::CredentialOutcome::Saved);
  EXPECT_FALSE(state.verified_context);
  EXPECT_FALSE(session.snapshot);
  EXPECT_TRUE(worker.snapshot.credentials_configured);
  EXPECT_EQ(opened.handle().read_profile_snapshot()->snapshot.generation, 1u);
}

}  // namespace
}  // namespace bw

// The worker's command sequence as the application runs it: the admitted
// app-local storage, the real dispatcher and the production account
// services (owner reads reserved in the storage's own nonce store) against
// the fake marketplace. Create, save credentials, refresh, close and open,
// then open again after a restart; each step's status byte and text.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "../storage/storage_fixture.h"
#include "app/presentation/placeholder_views.h"
#include "app/storage/storage_admission.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/native_profile_operations.h"
#include "app/worker/profile_account_services.h"
#include "app/worker/profile_status.h"
#include "app/worker/storage_gate.h"
#include "client/http/http_agent.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_pacing_clock.h"
#include "testing/net/test_pki.h"
#include "testing/worker_driver/fake_worker_clock.h"
#include "testing/worker_driver/fake_worker_seams.h"

namespace bw {
namespace {

using S = WorkerProfileStatus;

constexpr const char* kRefreshed = "Read-only MiningRigRentals refresh complete: 2 owned rigs.";
constexpr const char* kPaced =
    "MiningRigRentals safety pacing is active. Saved data remains visible; the read-only owner refresh will retry "
    "automatically in 36 seconds.";

// What a command may still ask of the inner session: bookkeeping that has
// no effect of its own. Anything else reaching it is a stand-in answering.
bool bookkeeping(const std::string& call) {
  static const char* const kAllowed[] = {"reset_account_state", "drop_public_feed", "clear_owner_refresh_schedule",
                                         "retain_uncertain_confirmation"};
  return std::any_of(std::begin(kAllowed), std::end(kAllowed), [&](const char* name) { return call == name; });
}

class ProfileSequence : public ::testing::Test {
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
    start_worker();
  }

  // A fresh start of the program: admission, then the dispatcher as the
  // desktop builds it.
  void start_worker() {
    dispatcher_.reset();
    auto admission = admit_app_storage(std::nullopt, world_.services());
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    AdmittedLayout layout = std::move(admission).value();
    profile_folder_ = layout.profile_folder;
    first_command_ = first_profile_command(layout);
    const std::string nonce_store = layout.nonce_store_path;

    auto session = std::make_unique<FakeAccountSessionServices>(log_);
    auto account = make_profile_account_services(ProfileAccountSetup{
        .session = std::move(session),
        .mrr = MrrLink{*agent_, wall_, fake_mrr_->api_base()},
        .nonce_store_path = nonce_store,
        .nonce_services = NonceStoreServices{&pacing_, nullptr, world_.make_folder("nonce-locks")},
        .protection = &protection_,
        .clock = &clock_,
        .account = nullptr});
    dispatcher_ = std::make_unique<CommandDispatcher>(
        DispatcherParts{std::make_unique<NativeProfileOperations>(protection_, system_random(), nullptr),
                        std::make_unique<AdmittedStorageGate>(std::move(layout), world_.services()),
                        std::move(account)});
    worker_ = ProfileWorker{};
    worker_.profile_folder = profile_folder_;  // as the worker's start sets it
    worker_.snapshot = empty_worker_snapshot();
    worker_.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
  }

  // Commands come 40 s apart, longer than the marketplace's safety pacing
  // (the nonce store's clock and the worker's).
  StorageStatus send(WorkerCommand command) {
    pacing_.advance_seconds(40);
    clock_.advance(std::chrono::seconds(40));
    return dispatcher_->handle_worker_command(worker_, command, control_, shutdown_);
  }
  void run(WorkerCommand command) {
    auto result = send(std::move(command));
    ASSERT_TRUE(result) << static_cast<int>(result.error().kind) << " "
                        << static_cast<int>(result.error().profile.kind);
  }
  void expect_state(S status, const std::string& text, std::optional<std::uint64_t> generation, bool credentials) {
    EXPECT_EQ(worker_.snapshot.profile_status, status_byte(status));
    EXPECT_EQ(worker_.snapshot.status_text, text);
    EXPECT_EQ(worker_.snapshot.profile_generation, generation);
    EXPECT_EQ(worker_.snapshot.credentials_configured, credentials);
  }
  void expect_no_stand_in() const {
    for (const std::string& call : log_->calls) EXPECT_TRUE(bookkeeping(call)) << "stand-in reached: " << call;
  }
  std::size_t mrr_calls(const std::string& path) const {
    const auto requests = fake_mrr_->requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const testing::RecordedRequest& r) {
      return r.target.find(path) != std::string::npos;
    }));
  }
  SaveCredentials good_pair(std::uint64_t generation) const {
    return SaveCredentials{SecretText(fake_mrr_->account().api_key), SecretText(fake_mrr_->account().api_secret),
                           generation};
  }

  static testing::TestPki* pki_;
  testing::StorageWorld world_;
  UserProtection protection_{world_.path("user-key"), system_random()};
  testing::FixedClock wall_{1'800'000'000};
  testing::FakePacingClock pacing_;
  FakeWorkerClock clock_;
  std::shared_ptr<SeamLog> log_ = std::make_shared<SeamLog>();
  std::unique_ptr<testing::FakeMrr> fake_mrr_;
  std::unique_ptr<HttpAgent> agent_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  std::string profile_folder_;
  FirstProfileCommand first_command_ = FirstProfileCommand::OpenProfile;
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
};
testing::TestPki* ProfileSequence::pki_ = nullptr;

TEST_F(ProfileSequence, CreateSaveRefreshCloseOpenAndReopenAfterARestart) {
  ASSERT_EQ(first_command_, FirstProfileCommand::CreateProfile);
  // The first open of fresh storage asks for it to be created explicitly.
  run(OpenProfile{profile_folder_});
  expect_state(S::CreateOrChoose,
               "Create this installation's app-local storage explicitly. All data will stay in the data folder "
               "beside this application.",
               std::nullopt, false);

  run(CreateProfile{profile_folder_});
  expect_state(S::Open, "New local profile created. Add your API credentials below.", 0, false);
  EXPECT_TRUE(std::filesystem::is_directory(profile_folder_));
  EXPECT_EQ(fake_mrr_->requests().size(), 0u);

  run(good_pair(0));
  expect_state(S::Open,
               std::string(dispatch_texts::kCredentialsSaved) + kRefreshed, 1, true);
  EXPECT_EQ(mrr_calls("/whoami"), 1u);

  run(RefreshProfile{});
  expect_state(S::Open, kRefreshed, 1, true);
  const OwnerView owner = worker_.owner_view->copy();
  EXPECT_EQ(owner.account, std::optional<std::string>(fake_mrr_->account().userid));
  ASSERT_EQ(owner.rigs.size(), 2u);
  EXPECT_EQ(owner.rigs[1].rig_id, "102");

  run(CloseProfile{});
  expect_state(S::NoProfile, "Choose your saved profile or explicitly create a new one.", std::nullopt, false);
  EXPECT_EQ(worker_.owner_view->copy().phase, 0);

  // Opened again with its saved credentials. The nonce store, opened anew,
  // cannot know whether the last read is still in flight, so the owner
  // read waits out the marketplace's pacing first; the refresh after it
  // reads the owner data.
  run(OpenProfile{profile_folder_});
  expect_state(S::Open, kPaced, 1, true);
  run(RefreshProfile{});
  expect_state(S::Open, kRefreshed, 1, true);

  // After a restart the admission says open, and the profile opens with
  // its credentials as before.
  start_worker();
  ASSERT_EQ(first_command_, FirstProfileCommand::OpenProfile);
  run(OpenProfile{profile_folder_});
  expect_state(S::Open, kPaced, 1, true);
  run(RefreshProfile{});
  expect_state(S::Open, kRefreshed, 1, true);

  // Every marketplace call was signed with a nonce above the last one the
  // marketplace accepted (it refuses any other), and none wrote anything.
  EXPECT_EQ(fake_mrr_->writes_applied(), 0u);
  EXPECT_EQ(mrr_calls("/whoami"), 4u);  // save, refresh, refresh, refresh
  expect_no_stand_in();
}

// The commands that open a profile refuse while one is open, and a path
// other than the admitted folder is refused before anything is opened.
TEST_F(ProfileSequence, TheAdmittedFolderAloneOpens) {
  run(CreateProfile{profile_folder_});
  run(CreateProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.status_text, "Close the current profile before opening another one.");
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.status_text, "Close the current profile before opening another one.");
  run(CloseProfile{});

  for (const std::string& other : {profile_folder_ + "/inner", world_.path("elsewhere")}) {
    SCOPED_TRACE(other);
    auto refused = send(OpenProfile{other});
    ASSERT_FALSE(refused);
    EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::NoProfile));
  }
  run(OpenProfile{profile_folder_ + "/"});  // a trailing separator is the same folder
  expect_state(S::Open, "Saved profile opened. Read-only owner data is available independently of paid automation.",
               0, false);
  expect_no_stand_in();
}

// A pair the marketplace refuses saves nothing: the generation stays, the
// profile reopens without credentials, and the good pair still saves.
TEST_F(ProfileSequence, RefusedCredentialsLeaveTheProfileAsItWas) {
  run(CreateProfile{profile_folder_});
  fake_mrr_->fail_next(testing::FakeMrrFault::Status401, "", "/whoami");
  run(good_pair(0));
  expect_state(S::Open, "MiningRigRentals rejected these credentials. Existing saved credentials were retained.", 0,
               false);
  run(CloseProfile{});
  run(OpenProfile{profile_folder_});
  expect_state(S::Open, "Saved profile opened. Read-only owner data is available independently of paid automation.",
               0, false);
  // The refused probe may still be in flight for the reopened nonce store:
  // the save waits, saves nothing, and goes through once the wait is over.
  auto paced = send(good_pair(0));
  ASSERT_FALSE(paced);
  EXPECT_EQ(paced.error().profile.kind, ProfileErrorKind::ProviderWait);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(0));
  run(good_pair(0));
  expect_state(S::Open, std::string(dispatch_texts::kCredentialsSaved) + kRefreshed, 1, true);
  // A stale generation is a conflict and saves nothing.
  auto stale = send(good_pair(0));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().profile.kind, ProfileErrorKind::Conflict);
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(1));
  expect_no_stand_in();
}

}  // namespace
}  // namespace bw

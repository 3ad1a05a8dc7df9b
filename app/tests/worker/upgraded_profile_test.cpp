// A profile an earlier version kept, brought over by Copy and upgrade, by a
// migration or by the recovery of a migration, reaches the account in the
// same run, with no restart: the owner refresh and Sign in read the
// credentials the upgrade brought along, and a save of other credentials is
// refused with its own sentence before anything is sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/common/command_progress.h"
#include "app/worker/credential_commands.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/sign_in_command.h"
#include "client/service/service_api.h"
#include "client/transport/service_transport.h"
#include "core/protocol/trusted_keys.h"
#include "fake_gate_dispatcher.h"
#include "production_worker.h"
#include "testing/earlier_profile/earlier_profile.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/session_start_script.h"
#include "testing/full_disk/small_volume.h"
#include "testing/hex_decode.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw::worker_test {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// The earlier profile of the test installation, with the fake
// marketplace's credentials, protected for `protection`.
void lay_out_earlier(const std::string& folder, const UserProtection& protection,
                     const testing::FakeMrrAccount& account) {
  const auto seed = from_hex(testing::kInstallationSeedHex);
  ASSERT_TRUE(seed.has_value());
  auto key = IdentitySigningKey::from_seed(*seed);
  ASSERT_TRUE(key.ok());
  auto credentials = normalize_credential_pair(account.api_key, account.api_secret);
  ASSERT_TRUE(credentials.ok());
  ASSERT_EQ(testing::lay_out_earlier_profile(folder, protection, *key, *credentials), "");
}

// The fake maker's service that signs the test installation in, over
// loopback HTTPS, and the account runtime that reaches it.
struct SignInService {
  explicit SignInService(const testing::TestPki& pki)
      : clock(std::make_shared<testing::FakeClock>(kNow)), service(pki, clock), sign_ins(service) {
    HttpAgentConfig trust;
    trust.ca_bundle_path = pki.ca_bundle_path();
    trust.resolve = {service.resolve_entry()};
    endpoint = std::make_shared<HttpServiceEndpoint>(service.origin(), build_service_agent(trust), clock);
  }
  std::unique_ptr<AccountRuntime> runtime() const {
    auto account = std::make_unique<AccountRuntime>();
    account->service = endpoint.get();
    return account;
  }

  std::shared_ptr<testing::FakeClock> clock;
  testing::FakeService service;
  testing::FakeSessionStartService sign_ins;
  std::shared_ptr<HttpServiceEndpoint> endpoint;
  TrustedKeySet keys = service_trusted_key_set(testing::service_key().public_key());
};

// What an owner does right after the upgrade, in the same run: refresh the
// owner data, try to save credentials again, sign in. `send` runs one
// command on the worker that made the profile.
template <class Send>
void expect_account_reached(ProfileWorker& worker, const testing::FakeMrr& mrr, const SignInService& sign_in,
                            Send send) {
  ASSERT_TRUE(worker.snapshot.credentials_configured);
  const auto calls = [&mrr](const std::string& path) {
    std::size_t n = 0;
    for (const testing::RecordedRequest& request : mrr.requests()) n += request.target.find(path) != std::string::npos;
    return n;
  };

  // The first read of a nonce store opened anew waits out the pacing; the
  // next one reads the owner data with the upgraded credentials.
  ASSERT_TRUE(send(RefreshProfile{}));
  ASSERT_TRUE(send(RefreshProfile{}));
  EXPECT_EQ(worker.snapshot.status_text, "Read-only MiningRigRentals refresh complete: 2 owned rigs.");
  const std::size_t whoami = calls("/whoami");
  EXPECT_GE(whoami, 1u);

  const std::uint64_t generation = worker.snapshot.profile_generation.value_or(0);
  const testing::FakeMrrAccount& account = mrr.account();
  ASSERT_TRUE(send(SaveCredentials{SecretText(account.api_key), SecretText(account.api_secret), generation}));
  EXPECT_EQ(worker.snapshot.status_text, kUpgradedCredentialsKeptText);
  EXPECT_EQ(calls("/whoami"), whoami);  // nothing was probed
  EXPECT_EQ(worker.snapshot.profile_generation, std::optional<std::uint64_t>(generation));
  EXPECT_TRUE(worker.snapshot.credentials_configured);

  ASSERT_TRUE(send(Account{account_command::SignIn{}}));
  EXPECT_EQ(worker.shared_status->copy()->status_text, kSignedInText);
  EXPECT_EQ(sign_in.sign_ins.accepted(), 1u);
  EXPECT_EQ(worker.snapshot.profile_generation, std::optional<std::uint64_t>(generation + 1));
}

// Copy and upgrade on the application's own road: the earlier data
// location, the admitted storage and the production account services.
class ImportedProfile : public ProductionWorker {
 protected:
  void SetUp() override {
    FakeMrrTest::SetUp();
    world_.make_folder("share/Velmorant");
    lay_out_earlier(world_.path("share/Velmorant/Brackenway"), protection_, fake_mrr_->account());
    world_.set_env("XDG_DATA_HOME", world_.path("share"));
    clock_.set_wall_seconds(kNow);
    runtime_ = sign_in_.runtime();
    start_worker();
    worker_.service_keys = sign_in_.keys;
  }

  SignInService sign_in_{*pki_};
};

TEST_F(ImportedProfile, SignsInAndRefreshesRightAfterTheImport) {
  run(OpenProfile{profile_folder_});
  ASSERT_EQ(worker_.snapshot.status_text, dispatch_texts::kImportOffered);
  run(ImportProfileCopy{true});
  expect_state(S::Open, dispatch_texts::kImported, 0, true);
  // Held as every later start holds it.
  ASSERT_EQ(opened_->handle().kind(), AdmissionKind::OpenedStore);

  expect_account_reached(worker_, *fake_mrr_, sign_in_, [this](WorkerCommand command) { return send(command); });
  expect_no_stand_in();
}

// The way on that the refusal names, tried as the owner would: in this
// installation no other profile can be made (Create is refused while its
// storage holds the upgraded profile), so a new profile is made by another
// user of the computer, with a storage, a protection key and an application
// folder of its own, and takes the credentials at once. The upgraded profile
// stays as it was, and opens again with the credentials it came with.
TEST_F(ImportedProfile, ANewProfileOfAnotherUserTakesOtherCredentials) {
  run(OpenProfile{profile_folder_});
  run(ImportProfileCopy{true});
  const std::string upgraded = profile_folder_;
  const std::uint64_t generation = worker_.snapshot.profile_generation.value_or(0);
  ASSERT_TRUE(send(good_pair(generation)));
  ASSERT_EQ(worker_.snapshot.status_text, kUpgradedCredentialsKeptText);
  run(CloseProfile{});
  EXPECT_FALSE(send(CreateProfile{profile_folder_})) << "no second profile in this installation";

  testing::StorageWorld other;
  UserProtection other_keys(other.path("user-key"), system_random());
  user_ = &other;
  keys_ = &other_keys;
  runtime_ = sign_in_.runtime();
  start_worker();
  ASSERT_NE(profile_folder_, upgraded);
  run(OpenProfile{profile_folder_});
  ASSERT_EQ(worker_.snapshot.profile_status, status_byte(S::CreateOrChoose)) << worker_.snapshot.status_text;
  run(CreateProfile{profile_folder_});
  expect_state(S::Open, "New local profile created. Add your API credentials below.", 0, false);
  run(good_pair(0));
  EXPECT_TRUE(worker_.snapshot.status_text.starts_with(dispatch_texts::kCredentialsSaved)) << worker_.snapshot.status_text;
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  run(CloseProfile{});

  // The first user's upgraded profile, untouched.
  user_ = &world_;
  keys_ = &protection_;
  runtime_ = sign_in_.runtime();
  start_worker();
  ASSERT_EQ(profile_folder_, upgraded);
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open)) << worker_.snapshot.status_text;
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  ASSERT_EQ(opened_->handle().kind(), AdmissionKind::OpenedStore);
  expect_no_stand_in();
}

// The way on that the refusal names for the same user, walked as the owner
// would with the window closed between steps: the upgraded installation is
// left as it is, the user's record of where storage lives (the layout
// value's folder, never the protection key) and the earlier version's
// folder are moved to folders of the owner's own, and a copy of the program
// in a new folder creates a new profile at its start, which takes the
// credentials. Each
// part of it is needed: the steps left out on the way are refused as shown.
// Putting the moved folders back opens the upgraded profile unchanged, and
// the new one is reached again the same way.
TEST_F(ImportedProfile, ANewFolderOfTheSameUserTakesOtherCredentials) {
  namespace fs = std::filesystem;
  run(OpenProfile{profile_folder_});
  run(ImportProfileCopy{true});
  const std::string upgraded = profile_folder_;
  const std::uint64_t generation = worker_.snapshot.profile_generation.value_or(0);
  ASSERT_TRUE(send(good_pair(generation)));
  ASSERT_EQ(worker_.snapshot.status_text, kUpgradedCredentialsKeptText);
  run(CloseProfile{});
  const auto restart = [this] {
    dispatcher_.reset();  // the window closed
    opened_ = nullptr;
    runtime_ = sign_in_.runtime();
    start_worker();
  };
  const std::string record = fs::path(world_.layout_value_path()).parent_path().string();
  const std::string earlier = world_.path("share/Velmorant/Brackenway");
  const std::string first_program = world_.executable();
  const std::string second = world_.make_folder("brackenway-new");
  fs::copy_file(first_program, second + "/brackenway");

  world_.set_executable(second + "/brackenway");
  dispatcher_.reset();
  auto elsewhere = admit_app_storage(std::nullopt, world_.services());
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().kind, RefusalKind::CanonicalElsewhere) << elsewhere.error().message;

  const std::string kept = world_.make_folder("kept");
  fs::rename(record, kept + "/record");
  restart();
  ASSERT_NE(profile_folder_, upgraded);
  ASSERT_EQ(first_command_, FirstProfileCommand::OpenProfile);
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kImportOffered) << "the earlier folder is offered again";

  // With both moved, the new copy's start creates the profile, as the
  // window's first command does.
  fs::rename(earlier, kept + "/earlier");
  restart();
  ASSERT_EQ(first_command_, FirstProfileCommand::CreateProfile);
  run(CreateProfile{profile_folder_});
  expect_state(S::Open, "New local profile created. Add your API credentials below.", 0, false);
  run(good_pair(0));
  EXPECT_TRUE(worker_.snapshot.status_text.starts_with(dispatch_texts::kCredentialsSaved)) << worker_.snapshot.status_text;
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  const std::string made = profile_folder_;
  run(CloseProfile{});

  // Back to the upgraded profile: the new record aside, the kept one back;
  // the earlier version's folder need not come back for it.
  fs::rename(record, kept + "/new-record");
  fs::rename(kept + "/record", record);
  world_.set_executable(first_program);
  restart();
  ASSERT_EQ(profile_folder_, upgraded);
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open)) << worker_.snapshot.status_text;
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(generation));
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  ASSERT_EQ(opened_->handle().kind(), AdmissionKind::OpenedStore);
  run(CloseProfile{});

  // And the new profile again, by the same swap, with the earlier folder
  // back in its place.
  fs::rename(kept + "/earlier", earlier);
  fs::rename(record, kept + "/record");
  fs::rename(kept + "/new-record", record);
  world_.set_executable(second + "/brackenway");
  restart();
  ASSERT_EQ(profile_folder_, made);
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open)) << worker_.snapshot.status_text;
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  expect_no_stand_in();
}

// Why the refusal does not name the plainer-sounding ways: with the upgraded
// profile's folder moved out of the data folder, the installation's storage
// is still there, so its start neither opens nor creates a profile, and the
// whole data folder moved is storage that needs recovery. Put back
// unchanged, each opens as it was.
TEST_F(ImportedProfile, ItsProfileFolderMovedAsideMakesNoNewProfile) {
  namespace fs = std::filesystem;
  run(OpenProfile{profile_folder_});
  run(ImportProfileCopy{true});
  const std::uint64_t generation = worker_.snapshot.profile_generation.value_or(0);
  run(CloseProfile{});
  const std::string upgraded = profile_folder_;
  const std::string kept = world_.make_folder("kept") + "/profile";
  fs::rename(upgraded, kept);
  dispatcher_.reset();
  opened_ = nullptr;
  runtime_ = sign_in_.runtime();
  start_worker();
  EXPECT_FALSE(send(OpenProfile{profile_folder_}));
  EXPECT_FALSE(send(CreateProfile{profile_folder_})) << "this installation creates no second profile";
  EXPECT_FALSE(fs::exists(upgraded));

  fs::rename(kept, upgraded);
  dispatcher_.reset();
  runtime_ = sign_in_.runtime();
  start_worker();
  run(OpenProfile{profile_folder_});
  EXPECT_EQ(worker_.snapshot.profile_status, status_byte(S::Open)) << worker_.snapshot.status_text;
  EXPECT_EQ(worker_.snapshot.profile_generation, std::optional<std::uint64_t>(generation));
  EXPECT_TRUE(worker_.snapshot.credentials_configured);
  run(CloseProfile{});

  // The whole data folder moved aside is storage that needs recovery.
  dispatcher_.reset();
  opened_ = nullptr;
  const std::string data = fs::path(upgraded).parent_path().string();
  fs::rename(data, world_.path("kept/data"));
  auto admitted = admit_app_storage(std::nullopt, world_.services());
  ASSERT_FALSE(admitted.ok());
  EXPECT_EQ(admitted.error().kind, RefusalKind::NeedsRecovery) << admitted.error().message;
  fs::rename(world_.path("kept/data"), data);
  EXPECT_TRUE(admit_app_storage(std::nullopt, world_.services()).ok());
}

// MigrateProfile and RecoverMigration run where no app-local storage record
// refuses them: the real dispatcher, the owner reads reserved in a nonce
// store of their own with the credentials the profile was admitted on.
class MigratedProfile : public FakeMrrTest {
 protected:
  void SetUp() override {
    FakeMrrTest::SetUp();
    lay_out_earlier(profile(), protection_, fake_mrr_->account());
    std::filesystem::create_directory(dir_.path() + "/backups");
    clock_.set_wall_seconds(kNow);
    auto services = std::make_unique<ProfileAccountServices>(ProfileAccountParts{
        fake_account_roles(log_), std::make_unique<HttpsMrrOwnerApi>(MrrLink{*agent_, wall_, fake_mrr_->api_base()}),
        std::make_unique<HandleOwnerReadAccess>(
            HandleOwnerReadParts{nonce_store(), {}, NonceStoreServices{&pacing_, nullptr, dir_.path()}, &protection_}),
        &clock_});
    services->set_account_runtime(sign_in_.runtime());
    auto gate = std::make_unique<FakeStorageGate>(log_);
    gate->record = false;
    dispatcher_ = std::make_unique<CommandDispatcher>(
        DispatcherParts{std::make_unique<NativeProfileOperations>(protection_, system_random()), std::move(gate),
                        account_roles_of(std::move(services))});
    show_no_profile(worker_);
    worker_.service_keys = sign_in_.keys;
  }

  StorageStatus send(WorkerCommand command) {
    pacing_.advance_seconds(40);
    clock_.advance_monotonic(std::chrono::seconds(40));
    return dispatcher_->handle_worker_command(worker_, command, control_, shutdown_);
  }
  std::string profile() const { return dir_.path() + "/profile"; }
  std::string nonce_store() const { return dir_.path() + "/provider-nonce.sqlite3"; }
  MigrateProfile migration() const { return MigrateProfile{profile(), nonce_store(), dir_.path() + "/backups", true}; }

  testing::TempDir dir_{"bw-upgraded"};
  UserProtection protection_{dir_.path() + "/user-key", system_random()};
  testing::FakeClock wall_{kNow};
  testing::FakeClock pacing_;
  testing::FakeClock clock_;
  SignInService sign_in_{*pki_};
  std::shared_ptr<SeamLog> log_ = std::make_shared<SeamLog>();
  std::unique_ptr<CommandDispatcher> dispatcher_;
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
};

TEST_F(MigratedProfile, SignsInAndRefreshesRightAfterTheMigration) {
  ASSERT_TRUE(send(migration()));
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kMigrated);
  expect_account_reached(worker_, *fake_mrr_, sign_in_, [this](WorkerCommand command) { return send(command); });
  for (const std::string& call : log_->calls) EXPECT_TRUE(bookkeeping(call)) << "stand-in reached: " << call;
}

// A migration whose recovery backup the disk refused part way is the full
// disk and leaves nothing in the backups folder; once the owner frees room
// the next try migrates, and only its own recovery folder is there.
TEST_F(MigratedProfile, ARecoveryBackupTheDiskRefusedLeavesNothingAndTheNextTryMigrates) {
  testing::SmallVolume volume(8U << 20, 512);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  const auto names = [&volume] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(volume.path())) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  };
  MigrateProfile on_volume = migration();
  on_volume.backup_parent = volume.path();
  ASSERT_TRUE(volume.fill_leaving(16U << 10));
  auto refused = send(on_volume);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::DiskFull)
      << int(refused.error().kind) << " " << int(refused.error().profile.kind);
  EXPECT_EQ(refused.error().detail, disk_full_place::kBackups) << "the backups' disk, not the profile's";
  volume.free_space();
  EXPECT_EQ(names(), std::vector<std::string>{});

  ASSERT_TRUE(send(on_volume));
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kMigrated);
  const std::vector<std::string> after = names();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].starts_with("brackenway-recovery-")) << after[0];
}

// The recovery of the migration's finished attempt.
TEST_F(MigratedProfile, SignsInAndRefreshesRightAfterTheRecoveryOfAMigration) {
  ASSERT_TRUE(send(migration()));
  const std::string attempt = read_command_progress(control_).detail;
  ASSERT_TRUE(send(CloseProfile{}));
  const MigrateProfile m = migration();
  ASSERT_TRUE(send(RecoverMigration{m.profile_folder, m.nonce_store_path, m.backup_parent, true, attempt}));
  EXPECT_EQ(worker_.snapshot.status_text, dispatch_texts::kMigrationRecovered);
  expect_account_reached(worker_, *fake_mrr_, sign_in_, [this](WorkerCommand command) { return send(command); });
  for (const std::string& call : log_->calls) EXPECT_TRUE(bookkeeping(call)) << "stand-in reached: " << call;
}

}  // namespace
}  // namespace bw::worker_test

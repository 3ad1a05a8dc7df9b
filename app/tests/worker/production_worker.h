#pragma once
// The worker as the application builds it on admitted app-local storage:
// the real dispatcher, the native profile operations and the production
// account services, with owner reads reserved in the storage's own nonce
// store and sent to the fake marketplace. The inner session is a logging
// stand-in; `expect_no_stand_in` fails a test that reached it with more
// than bookkeeping.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "../storage/storage_fixture.h"
#include "fake_gate_dispatcher.h"
#include "fake_mrr_fixture.h"
#include "app/interfaces/no_profile_views.h"
#include "app/storage/storage_admission.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/native_profile_operations.h"
#include "app/worker/profile_account_services.h"
#include "app/interfaces/profile_status.h"
#include "app/worker/storage_gate.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"

namespace bw::worker_test {

using S = WorkerProfileStatus;

// What a command may still ask of the inner session: bookkeeping that has
// no effect of its own. Anything else reaching it is a stand-in answering.
inline bool bookkeeping(const std::string& call) {
  static const char* const kAllowed[] = {"reset_account_state", "drop_public_feed", "clear_owner_refresh_schedule",
                                         "retain_uncertain_confirmation"};
  return std::any_of(std::begin(kAllowed), std::end(kAllowed), [&](const char* name) { return call == name; });
}

// The native operations, noting the profile each open or creation hands
// the dispatcher, so that a test can act on the profile as the owner's
// commands find it.
class NotedProfileOperations final : public ProfileOperations {
 public:
  NotedProfileOperations(std::unique_ptr<ProfileOperations> inner, HandleProfile*& opened)
      : inner_(std::move(inner)), opened_(opened) {}

  OpenedProfileResult open_native_profile(const std::filesystem::path& folder) override {
    return note(inner_->open_native_profile(folder));
  }
  OpenedProfileResult initialize_new_profile(BoundDirectory& parent, const std::string& name) override {
    return note(inner_->initialize_new_profile(parent, name));
  }
  OpenedProfileResult recover_initialization(const std::filesystem::path& folder) override {
    return note(inner_->recover_initialization(folder));
  }
  OpenedProfileResult recover_credential_selection(const std::filesystem::path& folder) override {
    return note(inner_->recover_credential_selection(folder));
  }
  OpenedProfileResult drive_migration_cutover(const MigrationRequest& request,
                                              const std::optional<std::string>& interrupted_folder,
                                              const CommandControl& control) override {
    return note(inner_->drive_migration_cutover(request, interrupted_folder, control));
  }
  OpenedProfileResult run_copy_import(StorageGate& storage, bool approved, const CommandControl& control) override {
    return note(inner_->run_copy_import(storage, approved, control));
  }
  bool load_mrr_credentials(HandleProfile& profile) override { return inner_->load_mrr_credentials(profile); }
  StorageStatus set_automatic_updates(ProfileHandle& profile, std::uint64_t generation, bool enabled) override {
    return inner_->set_automatic_updates(profile, generation, enabled);
  }
  StorageStatus save_display_currency(ProfileHandle& profile, std::uint64_t generation,
                                      DisplayCurrencyChoice currency) override {
    return inner_->save_display_currency(profile, generation, currency);
  }
  StorageStatus save_public_connections(ProfileHandle& profile, std::uint64_t generation, bool enabled,
                                        std::uint8_t count) override {
    return inner_->save_public_connections(profile, generation, enabled, count);
  }
  StorageResult<PriceHistoryRemoval> remove_old_price_history(ProfileHandle& profile, std::uint64_t generation,
                                                              std::uint32_t through,
                                                              const std::optional<std::string>& backups) override {
    return inner_->remove_old_price_history(profile, generation, through, backups);
  }
  StorageResult<SealedHistoryResolution> resolve_sealed_history_file(
      ProfileHandle& profile, std::uint64_t generation, std::uint32_t segment,
      const std::optional<std::filesystem::path>& backup_folder) override {
    return inner_->resolve_sealed_history_file(profile, generation, segment, backup_folder);
  }

 private:
  OpenedProfileResult note(OpenedProfileResult opened) {
    if (opened) opened_ = opened->get();
    return opened;
  }
  std::unique_ptr<ProfileOperations> inner_;
  HandleProfile*& opened_;
};

class ProductionWorker : public FakeMrrTest {
 protected:
  void SetUp() override {
    FakeMrrTest::SetUp();
    start_worker();
  }

  // A fresh start of the program: admission, then the dispatcher as the
  // desktop builds it.
  void start_worker() {
    dispatcher_.reset();
    auto admission = admit_app_storage(std::nullopt, user_->services());
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    AdmittedLayout layout = std::move(admission).value();
    profile_folder_ = layout.profile_folder;
    first_command_ = first_profile_command(layout);
    const std::string nonce_store = layout.nonce_store_path;

    auto account = make_profile_account_services(ProfileAccountSetup{
        .fallback = fake_account_roles(log_),
        .mrr = MrrLink{*agent_, wall_, fake_mrr_->api_base()},
        .nonce_store_path = nonce_store,
        .nonce_services = NonceStoreServices{&pacing_, nullptr, user_->make_folder("nonce-locks")},
        .protection = keys_,
        .clock = &clock_,
        .account = runtime_ ? std::move(runtime_) : nullptr});
    services_ = account.get();
    opened_ = nullptr;
    dispatcher_ = std::make_unique<CommandDispatcher>(
        DispatcherParts{std::make_unique<NotedProfileOperations>(
                            std::make_unique<NativeProfileOperations>(*keys_, system_random()), opened_),
                        std::make_unique<AdmittedStorageGate>(std::move(layout), user_->services()),
                        account_roles_of(std::move(account))});
    worker_ = ProfileWorker{};
    worker_.profile_folder = profile_folder_;  // as the worker's start sets it
    show_no_profile(worker_);
  }

  // Commands come 40 s apart, longer than the marketplace's safety pacing
  // (the nonce store's clock and the worker's).
  StorageStatus send(WorkerCommand command) {
    pacing_.advance_seconds(40);
    clock_.advance_monotonic(std::chrono::seconds(40));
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

  testing::StorageWorld world_;
  UserProtection protection_{world_.path("user-key"), system_random()};
  // The user the next start runs as: its folders and its protection key.
  testing::StorageWorld* user_ = &world_;
  UserProtection* keys_ = &protection_;
  testing::FakeClock wall_{1'800'000'000};
  testing::FakeClock pacing_;
  testing::FakeClock clock_;
  std::shared_ptr<SeamLog> log_ = std::make_shared<SeamLog>();
  std::unique_ptr<CommandDispatcher> dispatcher_;
  // Handed to the next start's account services (none: no check-in road).
  std::unique_ptr<AccountRuntime> runtime_;
  ProfileAccountServices* services_ = nullptr;  // owned by the dispatcher
  // The profile the operations last opened or created; the dispatcher's,
  // and only while it holds it open.
  HandleProfile* opened_ = nullptr;
  std::string profile_folder_;
  FirstProfileCommand first_command_ = FirstProfileCommand::OpenProfile;
  ProfileWorker worker_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> shutdown_{false};
};

}  // namespace bw::worker_test

#pragma once
// The dispatcher of the twenty-one worker commands: the storage admission
// step, then each command's handler, then for most the pricing readiness
// summary. Failures pass through unchanged to the failure report; refusals
// that set a status of their own end with success so no failure text
// overwrites them.

#include <memory>

#include "app/worker/account_roles.h"
#include "app/worker/failure_report.h"
#include "app/worker/worker_seams.h"

namespace bw {

struct DispatcherParts {
  std::unique_ptr<ProfileOperations> operations;
  std::unique_ptr<StorageGate> storage;  // never null; reports no record when there is none
  AccountRoles account;  // every role set
};

class CommandDispatcher final : public WorkerDispatch, public OpenProfileSession {
 public:
  explicit CommandDispatcher(DispatcherParts parts);

  StorageStatus handle_worker_command(ProfileWorker& worker, WorkerCommand& command, const CommandControl& control,
                                      const std::atomic<bool>& shutdown) override;
  void report_command_failure(ProfileWorker& worker, const StorageError& failure) override;
  void run_account_tick(ProfileWorker& worker, const std::atomic<bool>& shutdown,
                        std::chrono::nanoseconds now) override;

  bool is_profile_open() const override { return profile_ != nullptr; }
  StorageStatus refresh_readiness_summary(ProfileWorker& worker) override;
  void release_open_profile(ProfileWorker& worker) override;

 private:
  enum class Admission : std::uint8_t { Run, RunWithoutBindingCheck, Finished, Rejected };
  Admission admit(ProfileWorker& worker, const WorkerCommand& command);
  StorageStatus dispatch(ProfileWorker& worker, WorkerCommand& command, const CommandControl& control,
                         const std::atomic<bool>& shutdown);
  StorageStatus summarise(ProfileWorker& worker);
  // Every road that opens a profile ends here: the open profile is held,
  // with what its database shows against the nonce store.
  StorageStatus install(ProfileWorker& worker, std::unique_ptr<HandleProfile> profile);
  // The road's own sentence, or the older database's while pricing is held.
  std::string opened_text(const char* text) const;
  // While an older database holds pricing: its sentence on the status line,
  // and true.
  bool say_pricing_held(ProfileWorker& worker);

  StorageStatus open_profile(ProfileWorker& worker, const OpenProfile& command);
  StorageStatus create_profile(ProfileWorker& worker, const CreateProfile& command);
  StorageStatus recover_initialization(ProfileWorker& worker, const RecoverInitialization& command);
  StorageStatus recover_credential_selection(ProfileWorker& worker, const RecoverCredentialSelection& command);
  StorageStatus migrate(ProfileWorker& worker, const std::filesystem::path& profile_folder,
                        const std::filesystem::path& backup_parent, const std::filesystem::path& nonce_store_path,
                        bool approved, const std::filesystem::path* recovery_folder, const CommandControl& control);
  StorageStatus import_copy(ProfileWorker& worker, const ImportProfileCopy& command, const CommandControl& control);
  StorageStatus close_profile(ProfileWorker& worker);
  StorageStatus refresh_after_open(ProfileWorker& worker);

  StorageStatus save_credentials(ProfileWorker& worker, CredentialRole::CredentialSource source,
                                 std::uint64_t generation, const std::atomic<bool>& shutdown);
  StorageStatus set_public_connections(ProfileWorker& worker, const SetPublicConnections& command);
  StorageStatus set_market_display_currency(ProfileWorker& worker, const SetMarketDisplayCurrency& command);
  StorageStatus remove_old_price_history(ProfileWorker& worker, const RemoveOldPriceHistory& command);
  StorageStatus resolve_sealed_history_file(ProfileWorker& worker, const ResolveSealedHistoryFile& command);
  StorageStatus accept_older_database(ProfileWorker& worker, const AcceptOlderDatabase& command);
  StorageStatus load_history(ProfileWorker& worker, const LoadHistory& command);
  StorageStatus pricing_control(ProfileWorker& worker, const PricingControl& command,
                                const std::atomic<bool>& shutdown);
  StorageStatus account(ProfileWorker& worker, const Account& command, const CommandControl& control,
                        const std::atomic<bool>& shutdown);

  DispatcherParts parts_;
  std::unique_ptr<HandleProfile> profile_;  // none while no profile is open
  // The command that just ran was a copy import that failed.
  bool import_failed_ = false;
  // The command that just ran was a Create that failed and left nothing in
  // the way of the next one.
  bool create_failed_ = false;
};

// The texts the dispatcher sets itself.
namespace dispatch_texts {
inline constexpr const char* kCloseFirst = "Close the current profile before opening another one.";
inline constexpr const char* kCloseBeforeMigrating =
    "Close the current profile before migrating or recovering another one.";
inline constexpr const char* kImportOffered =
    "An earlier Brackenway profile is ready for a verified copy import. Close the earlier app, review Migration, "
    "and approve the backup. The original remains untouched.";
inline constexpr const char* kCreateStorage =
    "Create this installation's app-local storage explicitly. All data will stay in the data folder beside this "
    "application.";
inline constexpr const char* kTransferUnavailable =
    "External profiles and credential selectors require a verified app-local transfer. Existing data was "
    "retained; no transfer is available yet.";
inline constexpr const char* kNoProfileHere =
    "No profile exists at this location. Create one explicitly, or select your saved profile.";
inline constexpr const char* kOpened =
    "Saved profile opened. Read-only owner data is available independently of paid automation.";
inline constexpr const char* kCreated = "New local profile created. Add your API credentials below.";
inline constexpr const char* kInitializationRecovered = "Interrupted initialization reconciled with the saved identity.";
inline constexpr const char* kSelectionRecovered = "Credential selection reconciled from its encrypted journal.";
inline constexpr const char* kMigrated =
    "Verified recovery backup and migration completed. Saved data is retained; automatic pricing remains paused.";
inline constexpr const char* kMigrationRecovered =
    "Interrupted migration reconciled. Saved identity and operations are retained; no pricing was enabled.";
inline constexpr const char* kAlreadyOpen = "The app-local profile is already open; no import ran.";
inline constexpr const char* kImported =
    "Verified app-local copy import completed. Settings, identity, history and pending operations were retained; "
    "the earlier profile is unchanged and automatic pricing remains paused.";
// This build keeps saved credentials encrypted with the user's own
// protection key, not with the Windows service the sentence once named.
inline constexpr const char* kCredentialsSaved =
    "Validated API credentials saved locally, encrypted with your user account's protection key. ";
inline constexpr const char* kCredentialFileSelected = "Validated credential file selected in place. ";
inline constexpr const char* kUpdatesSaved =
    "Automatic-update preference saved. Download/install service is not configured yet.";
inline constexpr const char* kConnectionsSaved = "Public market connection preference saved.";
inline constexpr const char* kPriceHistoryKept =
    "Old price history was not removed: the profile changed since you confirmed, or an open price change still "
    "needs it. Nothing was removed. Check Space used and try again when pricing is idle.";
inline constexpr const char* kOlderDatabaseKept =
    "This customer.sqlite3 was not accepted: the profile or the nonce store changed since Settings showed it. "
    "Nothing was changed. Check Settings, under Your saved profile, and answer again.";
inline constexpr const char* kSealedHistoryKept =
    "The sealed price history file was not changed: the profile changed since Settings showed it. Nothing was "
    "changed. Check Space used and try again.";
inline constexpr const char* kReviewDone =
    "Rental-extension Review completed on the local profile worker. Confirm remains unavailable and no provider "
    "request was sent.";
inline constexpr const char* kReviewCancelled =
    "Rental-extension Review cancellation was signed and saved locally as definitely not sent. No provider request "
    "occurred.";
}  // namespace dispatch_texts

}  // namespace bw

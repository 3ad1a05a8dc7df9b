#pragma once
// What the dispatcher needs of the layers that carry out its commands: the
// profile operations, the app-local storage record and its checks, and the
// account session with the pricing runtime. Each is an interface so the
// dispatcher runs on fakes in tests; the application wires the real ones as
// they land.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/tick_report.h"
#include "app/common/clock_readings.h"
#include "app/common/command_control.h"
#include "app/storage/admitted_layout.h"
#include "app/storage/migration_driver.h"
#include "app/storage/storage_services.h"
#include "app/worker/profile_worker.h"
#include "app/interfaces/worker_commands.h"
#include "platform/files/bound_directory.h"
#include "profile/common/storage_error.h"

namespace bw {

// The open profile as the dispatcher holds it; the real one owns the
// profile's ProfileHandle.
class OpenedProfile {
 public:
  virtual ~OpenedProfile() = default;
};
using OpenedProfileResult = StorageResult<std::unique_ptr<OpenedProfile>>;

class StorageGate;

// The profile operations that open, create, recover and change a profile.
class ProfileOperations {
 public:
  virtual ~ProfileOperations() = default;
  virtual OpenedProfileResult open_native_profile(const std::filesystem::path& folder) = 0;
  virtual OpenedProfileResult initialize_new_profile(BoundDirectory& parent, const std::string& name) = 0;
  virtual OpenedProfileResult recover_initialization(const std::filesystem::path& folder) = 0;
  virtual OpenedProfileResult recover_credential_selection(const std::filesystem::path& folder) = 0;
  // The stop flag and progress cell of `control` go to the operation. The
  // request is the migration driver's own; `interrupted_folder` only when
  // resuming an interrupted migration.
  virtual OpenedProfileResult drive_migration_cutover(const MigrationRequest& request,
                                                      const std::optional<std::string>& interrupted_folder,
                                                      const CommandControl& control) = 0;
  // Into the app-local storage that `storage` admitted.
  virtual OpenedProfileResult run_copy_import(StorageGate& storage, bool approved, const CommandControl& control) = 0;
  // Whether the profile's marketplace credentials load (they are dropped at
  // once).
  virtual bool load_mrr_credentials(OpenedProfile& profile) = 0;
  virtual StorageStatus set_automatic_updates(OpenedProfile& profile, std::uint64_t generation, bool enabled) = 0;
  // The current presentation settings with only the display currency
  // replaced.
  virtual StorageStatus save_display_currency(OpenedProfile& profile, std::uint64_t generation,
                                              std::uint8_t currency) = 0;
  // Enabled with a count outside 1 to 8 gives Binding and saves nothing.
  virtual StorageStatus save_public_connections(OpenedProfile& profile, std::uint64_t generation, bool enabled,
                                                std::uint8_t count) = 0;
  // Removes the sealed price history segments up to `through`: Conflict,
  // with nothing removed, when the profile moved or one of them is still
  // needed. Profiles that hold no handle have no sealed segments.
  struct PriceHistoryRemoval {
    std::uint32_t removed = 0;
    std::uint64_t freed_bytes = 0;
    bool files_left = false;  // deleted at the next open
  };
  virtual StorageResult<PriceHistoryRemoval> remove_old_price_history(OpenedProfile&, std::uint64_t,
                                                                      std::uint32_t) {
    return storage_error(ProfileError{ProfileErrorKind::Unsupported});
  }
  // Restores sealed segment `segment` from `backup_folder`, or sets it
  // aside without one: the owner's sentence, and whether anything changed
  // (a refused file changes nothing). Conflict when the profile moved.
  struct SealedHistoryResolution {
    bool changed = false;
    std::string text;
  };
  virtual StorageResult<SealedHistoryResolution> resolve_sealed_history_file(
      OpenedProfile&, std::uint64_t, std::uint32_t, const std::optional<std::filesystem::path>&) {
    return storage_error(ProfileError{ProfileErrorKind::Unsupported});
  }
};

// The app-local storage record of the admission, when there is one.
class StorageGate {
 public:
  virtual ~StorageGate() = default;
  virtual bool has_record() const = 0;
  virtual bool storage_created() const = 0;
  // An earlier profile's folder is present, unless its import finished and
  // its record exists.
  virtual bool copy_import_offer_ready() const = 0;
  // The admitted storage is still the same folders and files.
  virtual bool check_storage_binding() = 0;
  // The same check as the idle tick runs it, at the worker's steady `now`:
  // a gate may skip reading what it proved unchanged since its last check.
  virtual bool check_storage_binding_on_tick(std::chrono::nanoseconds /*now*/) { return check_storage_binding(); }
  // Nothing, or the refusal's own sentence.
  virtual std::optional<std::string> create_app_local_storage() = 0;
  virtual bool check_app_local_storage_state() = 0;
  // The admitted record and the storage services the copy import runs on;
  // none without a record.
  virtual AdmittedLayout* admitted_layout() { return nullptr; }
  virtual const StorageServices* storage_services() const { return nullptr; }
};

// The account session, the public feed, the owner refresh and the pricing
// runtime, as far as the commands reach them.
class AccountSessionServices {
 public:
  virtual ~AccountSessionServices() = default;
  virtual void reset_account_state(ProfileWorker& worker) = 0;
  virtual bool public_feed_running() const = 0;
  virtual void drop_public_feed() = 0;
  // Success only when the running feed took the change.
  virtual bool set_public_feed_active(bool enabled, std::uint8_t count) = 0;
  virtual void set_public_feed_currency(std::uint8_t currency) = 0;
  virtual void clear_owner_refresh_schedule() = 0;
  // Mode 2: the owner's explicit refresh.
  virtual StorageStatus refresh_profile_state(ProfileWorker& worker, OpenedProfile& profile, std::uint8_t mode) = 0;
  // `profile` is null while none is open (the no-profile views).
  virtual StorageStatus build_pricing_readiness_summary(ProfileWorker& worker, OpenedProfile* profile,
                                                        bool refresh_history) = 0;

  // The credential commands: true when an uncertain exact confirmation is
  // retained, so nothing may be validated or saved.
  virtual bool retain_uncertain_confirmation(ProfileWorker& worker) = 0;
  // Probes, settles the open reviews, resets the account, saves and fetches
  // the owner data, holding the marketplace mutexes throughout; the typed
  // key and secret or the selected file are the source.
  struct CredentialSource {
    const SaveCredentials* typed = nullptr;
    const SelectCredentialFile* file = nullptr;
  };
  enum class CredentialOutcome : std::uint8_t { Saved, Rejected };
  virtual StorageResult<CredentialOutcome> validate_and_save_credentials(ProfileWorker& worker,
                                                                         OpenedProfile& profile,
                                                                         CredentialSource source,
                                                                         std::uint64_t generation,
                                                                         const std::atomic<bool>& shutdown) = 0;

  virtual StorageStatus build_history_view(ProfileWorker& worker, OpenedProfile& profile, std::uint8_t kind) = 0;
  virtual StorageStatus check_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                               const ReviewRentalExtension& review) = 0;
  virtual StorageStatus cancel_rental_extension_review(ProfileWorker& worker, OpenedProfile& profile,
                                                       const CancelRentalExtensionReview& cancel) = 0;
  virtual StorageStatus handle_pricing_control(ProfileWorker& worker, OpenedProfile& profile,
                                               const PricingControlCommand& command,
                                               const std::vector<std::string>& rig_ids,
                                               const std::atomic<bool>& shutdown) = 0;
  // The rig list a pricing command hands the controller (the policy's own
  // rigs or the controller lease map's, in key order).
  virtual std::vector<std::string> pricing_rig_ids(const ProfileWorker& worker,
                                                   const PricingControlCommand& command) = 0;
  virtual bool renewal_in_progress() const = 0;
  virtual std::uint64_t preparation_sequence() const = 0;
  // Stage 1 to 10, from confirming names to stopped.
  virtual bool preparation_active() const = 0;
  virtual StorageResult<bool> automatic_pricing_enabled(OpenedProfile& profile) = 0;
  virtual StorageStatus stop_automation(OpenedProfile& profile) = 0;
  virtual void cancel_pricing_preparation(ProfileWorker& worker, std::uint64_t sequence) = 0;
  // Drops the pricing-controls view's pending Review as the pricing
  // controller does when it drops one.
  virtual void drop_pending_review(ProfileWorker& worker) = 0;
  virtual StorageStatus advance_preparation_confirmation(ProfileWorker& worker, OpenedProfile& profile,
                                                         const AccountCommand& command,
                                                         const CommandControl& control,
                                                         const std::atomic<bool>& shutdown) = 0;
  virtual void run_account_tick(ProfileWorker& worker, OpenedProfile* profile, const std::atomic<bool>& shutdown,
                                std::chrono::nanoseconds now) = 0;
  // A command ran: whatever the tick kept of the profile may be stale.
  virtual void command_ran() {}
  // The tick as the dispatcher runs it, with the admitted storage's gate
  // whose binding it checks (none without a binding); the report says
  // whether a failure is to be reported or the profile closed.
  virtual AccountTickReport run_profile_tick(ProfileWorker& worker, OpenedProfile* profile,
                                             StorageGate* storage_binding, const std::atomic<bool>& shutdown,
                                             std::chrono::nanoseconds now) {
    (void)storage_binding;
    run_account_tick(worker, profile, shutdown, now);
    return {};
  }
};

}  // namespace bw

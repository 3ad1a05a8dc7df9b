#pragma once
// What the dispatcher needs of the layers that carry out its commands: the
// profile operations and the app-local storage record with its checks (the
// account session's roles are in account_roles.h). Each is an interface so
// the dispatcher runs on fakes in tests.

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
#include "app/interfaces/worker_commands.h"
#include "app/storage/admitted_layout.h"
#include "app/storage/migration_driver.h"
#include "app/storage/storage_services.h"
#include "app/worker/profile_worker.h"
#include "platform/files/bound_directory.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class HandleProfile;
class ProfileHandle;

// A profile the operations opened, held through its handle.
using OpenedProfileResult = StorageResult<std::unique_ptr<HandleProfile>>;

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
  virtual bool load_mrr_credentials(HandleProfile& profile) = 0;
  virtual StorageStatus set_automatic_updates(ProfileHandle& profile, std::uint64_t generation, bool enabled) = 0;
  // The current presentation settings with only the display currency
  // replaced.
  virtual StorageStatus save_display_currency(ProfileHandle& profile, std::uint64_t generation,
                                              DisplayCurrencyChoice currency) = 0;
  // Enabled with a count outside 1 to 8 gives Binding and saves nothing.
  virtual StorageStatus save_public_connections(ProfileHandle& profile, std::uint64_t generation, bool enabled,
                                                std::uint8_t count) = 0;
  // Removes the sealed price history segments up to `through`, and their
  // copies in the sealed-history store in `backups_folder` when given:
  // Conflict, with nothing removed, when the profile moved or one of them
  // is still needed. Operations that keep no price history have no sealed
  // segments.
  struct PriceHistoryRemoval {
    std::uint32_t removed = 0;
    std::uint64_t freed_bytes = 0;
    bool files_left = false;  // deleted at the next open
    std::uint32_t stored_copies_removed = 0;
    std::uint64_t stored_bytes_freed = 0;
    bool stored_copies_left = false;  // deleted by the next backup that reaches the store
    // Why the store was refused, as a backup refuses it (0: it could not be
    // reached now), and its folder.
    std::uint8_t store_refusal = 0;
    std::string store_folder = {};
  };
  virtual StorageResult<PriceHistoryRemoval> remove_old_price_history(ProfileHandle&, std::uint64_t, std::uint32_t,
                                                                      const std::optional<std::string>&) {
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
      ProfileHandle&, std::uint64_t, std::uint32_t, const std::optional<std::filesystem::path>&) {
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
  // Nothing, or the refusal (its own sentence and kind).
  virtual std::optional<StorageRefusal> create_app_local_storage() = 0;
  // Before a copy import: the application folder, the earlier profile's
  // folder and the import's records and storage still the ones admitted. A
  // try that failed, stopped or was cut short left them for the next one.
  virtual bool check_import_binding() = 0;
  // The admitted record and the storage services the copy import runs on;
  // none without a record.
  virtual AdmittedLayout* admitted_layout() { return nullptr; }
  virtual const StorageServices* storage_services() const { return nullptr; }
};

}  // namespace bw

#pragma once
// The profile operations of the application: open, create and the two
// recoveries run natively on the profile's folder, the migration and the
// copy import on the storage layer's drivers, and every opened profile is
// held through its handle.

#include "app/worker/worker_seams.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"

namespace bw {

// Not final: the application derives a holder that owns the protection
// ahead of the operations.
class NativeProfileOperations : public ProfileOperations {
 public:
  // `protection` and `random` must outlive the operations.
  NativeProfileOperations(const UserProtection& protection, RandomSource& random);

  // A store without any initialization trace is admitted through the
  // credential files its selector binds.
  OpenedProfileResult open_native_profile(const std::filesystem::path& folder) override;
  OpenedProfileResult initialize_new_profile(BoundDirectory& parent, const std::string& name) override;
  OpenedProfileResult recover_initialization(const std::filesystem::path& folder) override;
  OpenedProfileResult recover_credential_selection(const std::filesystem::path& folder) override;
  // The migration driver and the verified copy import on the real
  // backup, cutover and publication operations.
  OpenedProfileResult drive_migration_cutover(const MigrationRequest& request,
                                              const std::optional<std::string>& interrupted_folder,
                                              const CommandControl& control) override;
  OpenedProfileResult run_copy_import(StorageGate& storage, bool approved, const CommandControl& control) override;
  // Through the credential files the profile was admitted on; false while
  // none are selected.
  bool load_mrr_credentials(HandleProfile& profile) override;
  StorageStatus set_automatic_updates(ProfileHandle& profile, std::uint64_t generation, bool enabled) override;
  StorageStatus save_display_currency(ProfileHandle& profile, std::uint64_t generation,
                                      DisplayCurrencyChoice currency) override;
  StorageStatus save_public_connections(ProfileHandle& profile, std::uint64_t generation, bool enabled,
                                        std::uint8_t count) override;
  // Settings' Remove old price history, and its Restore and Set aside of a
  // missing or damaged sealed file.
  StorageResult<PriceHistoryRemoval> remove_old_price_history(ProfileHandle& profile, std::uint64_t generation,
                                                              std::uint32_t through,
                                                              const std::optional<std::string>& backups_folder) override;
  StorageResult<SealedHistoryResolution> resolve_sealed_history_file(
      ProfileHandle& profile, std::uint64_t generation, std::uint32_t segment,
      const std::optional<std::filesystem::path>& backup_folder) override;

 private:
  const UserProtection& protection_;
  RandomSource& random_;
};

}  // namespace bw

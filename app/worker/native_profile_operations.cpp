#include "app/worker/native_profile_operations.h"

#include <utility>
#include <variant>

#include "app/worker/handle_profile.h"
#include "app/worker/profile_transfer.h"
#include "app/worker/sealed_history_operations.h"
#include "profile/open_profile/credentials/initialization_recovery.h"
#include "profile/open_profile/initialization/profile_creation.h"

namespace bw {
namespace {

OpenedProfileResult opened(StorageResult<InitializedProfile> result) {
  BW_TRY(auto profile, std::move(result));
  return std::make_unique<HandleProfile>(std::move(profile.handle), std::move(profile.files));
}

OpenedProfileResult admitted(StorageResult<NativeProfile> result, const UserProtection& protection) {
  BW_TRY(auto profile, std::move(result));
  return opened(admit_for_initialization(std::move(profile), protection));
}

}  // namespace

NativeProfileOperations::NativeProfileOperations(const UserProtection& protection, RandomSource& random)
    : protection_(protection), random_(random) {}

OpenedProfileResult NativeProfileOperations::open_native_profile(const std::filesystem::path& folder) {
  BW_TRY(auto profile, bw::open_native_profile(protection_, folder.string()));
  if (auto* untraced = std::get_if<UntracedNativeStore>(&profile)) {
    BW_TRY(auto store, admit_untraced_native_store(std::move(*untraced), protection_));
    return std::make_unique<HandleProfile>(std::move(store.handle), nullptr, std::move(store.layout));
  }
  return admitted(std::get<NativeProfile>(std::move(profile)), protection_);
}

OpenedProfileResult NativeProfileOperations::initialize_new_profile(BoundDirectory& parent, const std::string& name) {
  const std::string path = (std::filesystem::path(parent.final_path()) / name).string();
  return admitted(bw::initialize_new_profile(protection_, random_, path), protection_);
}

OpenedProfileResult NativeProfileOperations::recover_initialization(const std::filesystem::path& folder) {
  return opened(bw::recover_initialization(protection_, folder.string()));
}

OpenedProfileResult NativeProfileOperations::recover_credential_selection(const std::filesystem::path& folder) {
  return opened(bw::recover_credential_selection(protection_, folder.string()));
}

OpenedProfileResult NativeProfileOperations::drive_migration_cutover(const MigrationRequest& request,
                                                                     const std::optional<std::string>& interrupted_folder,
                                                                     const CommandControl& control) {
  return migrate_native_profile(protection_, request, interrupted_folder, control);
}

OpenedProfileResult NativeProfileOperations::run_copy_import(StorageGate& storage, bool approved,
                                                             const CommandControl& control) {
  return import_profile_copy(protection_, storage, approved, control);
}

bool NativeProfileOperations::load_mrr_credentials(HandleProfile& profile) {
  auto reader = credential_reader_of(profile, protection_);
  // The credentials are dropped at once (the document wipes itself).
  return reader && bw::load_mrr_credentials(profile.handle(), *reader).ok();
}

StorageStatus NativeProfileOperations::set_automatic_updates(ProfileHandle& profile, std::uint64_t generation,
                                                             bool enabled) {
  return save_automatic_updates(profile, generation, enabled);
}

StorageStatus NativeProfileOperations::save_display_currency(ProfileHandle& profile, std::uint64_t generation,
                                                             DisplayCurrencyChoice currency) {
  return bw::save_display_currency(profile, generation, currency);
}

StorageStatus NativeProfileOperations::save_public_connections(ProfileHandle& profile, std::uint64_t generation,
                                                               bool enabled, std::uint8_t count) {
  return bw::save_public_connections(profile, generation, enabled, count);
}

StorageResult<ProfileOperations::PriceHistoryRemoval> NativeProfileOperations::remove_old_price_history(
    ProfileHandle& profile, std::uint64_t generation, std::uint32_t through,
    const std::optional<std::string>& backups_folder) {
  return remove_old_sealed_history(profile, generation, through, backups_folder);
}

StorageResult<ProfileOperations::SealedHistoryResolution> NativeProfileOperations::resolve_sealed_history_file(
    ProfileHandle& profile, std::uint64_t generation, std::uint32_t segment,
    const std::optional<std::filesystem::path>& backup_folder) {
  return resolve_sealed_history(profile, generation, segment, backup_folder);
}

}  // namespace bw

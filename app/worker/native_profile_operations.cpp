#include "app/worker/native_profile_operations.h"

#include <utility>
#include <variant>

#include "app/worker/handle_profile.h"
#include "app/worker/profile_transfer.h"
#include "app/worker/sealed_history_operations.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/native_initialization.h"
#include "profile/open_profile/initialization/profile_creation.h"

namespace bw {
namespace {

OpenedProfileResult admitted(StorageResult<NativeProfile> native, const UserProtection& protection) {
  if (!native) return Err{native.error()};
  auto handle = admit_for_initialization(std::move(*native), protection);
  if (!handle) return Err{handle.error()};
  return std::make_unique<HandleProfile>(std::move(handle->handle), std::move(handle->files));
}

}  // namespace

NativeProfileOperations::NativeProfileOperations(const UserProtection& protection, RandomSource& random,
                                                 std::unique_ptr<ProfileOperations> pending)
    : protection_(protection), random_(random), pending_(std::move(pending)) {}

OpenedProfileResult NativeProfileOperations::open_native_profile(const std::filesystem::path& folder) {
  auto opened = bw::open_native_profile(protection_, folder.string());
  if (!opened) return Err{opened.error()};
  auto* native = std::get_if<NativeProfile>(&*opened);
  // A store without any initialization trace is admitted only through its
  // bound credential files, which a native profile of this build never has.
  if (!native) return storage_error(ProfileError{ProfileErrorKind::CutoverRequired});
  return admitted(std::move(*native), protection_);
}

OpenedProfileResult NativeProfileOperations::initialize_new_profile(BoundDirectory& parent, const std::string& name) {
  const std::string path = (std::filesystem::path(parent.final_path()) / name).string();
  return admitted(bw::initialize_new_profile(protection_, random_, path), protection_);
}

OpenedProfileResult NativeProfileOperations::recover_initialization(const std::filesystem::path& folder) {
  auto bound = bind_directory_path(folder.string());
  if (!bound) return storage_error(bound.error());
  auto intent_file = read_file_binding((folder / kInitializationIntentFile).string());
  if (!intent_file) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
  auto intent = read_initialization_intent(*intent_file);
  if (!intent) return Err{intent.error()};
  if (auto stage = verify_initialization_identity_stage(protection_, *intent, *bound); !stage) {
    return Err{stage.error()};
  }
  return admitted(complete_native_initialization(protection_, *bound, *intent, std::move(*intent_file)),
                  protection_);
}

OpenedProfileResult NativeProfileOperations::recover_credential_selection(const std::filesystem::path& folder) {
  if (!pending_) return storage_error(ProfileError{ProfileErrorKind::Unsupported});
  return pending_->recover_credential_selection(folder);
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
                                                             std::uint8_t currency) {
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

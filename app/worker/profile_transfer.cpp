/*
 * Runs a profile migration or a copy import and hands the outcome back as an opened profile or a
 * StorageError. Both entry points give their operation a set of steps built from the user
 * protection, then pass its result through one helper, which wraps the handle or translates the
 * error. Nothing is kept here between calls.
 */
#include "app/worker/profile_transfer.h"

#include <memory>
#include <utility>

#include "app/storage/copy_import_operations.h"
#include "app/storage/copy_import_run.h"
#include "app/storage/migration_operations.h"
#include "app/worker/handle_profile.h"

namespace bw {
namespace {

OpenedProfileResult opened_migrated(MigrationResult<ProfileHandle> handle) {
  BW_TRY_AS(storage_error_of, auto opened, std::move(handle));
  return std::make_unique<HandleProfile>(std::move(opened));
}

}  // namespace

// Chooses by kind first and trusts the payload only if it holds the type that kind calls for. A
// Platform error carrying a PlatformError yields that error's own code; a Platform error carrying
// anything else leaves the switch and becomes Changed.
StorageError storage_error_of(const MigrationError& error) {
  switch (error.kind) {
    case MigrationErrorKind::Profile:
      if (const auto* kind = std::get_if<ProfileError>(&error.payload)) return storage_error(*kind).code;
      break;
    case MigrationErrorKind::Platform:
      if (const auto* kind = std::get_if<PlatformError>(&error.payload)) return storage_error(*kind).code;
      break;
    case MigrationErrorKind::Operation:
      if (const auto* inner = std::get_if<StorageError>(&error.payload)) return *inner;
      break;
    case MigrationErrorKind::InvalidRequest:
      return StorageError{StorageErrorKind::InvalidRequest};
    case MigrationErrorKind::System:
      return StorageError{StorageErrorKind::Io};
    case MigrationErrorKind::Encoding:
      return StorageError{StorageErrorKind::Encoding};
    case MigrationErrorKind::RecordMismatch:
      return StorageError{StorageErrorKind::Changed};
    case MigrationErrorKind::Stopped:
      return StorageError{StorageErrorKind::Cancelled};
  }
  // Reached when kind and payload disagree, so the caller still gets a failure.
  return StorageError{StorageErrorKind::Changed};
}

OpenedProfileResult migrate_native_profile(const UserProtection& protection, const MigrationRequest& request,
                                           const std::optional<std::string>& interrupted_folder,
                                           const CommandControl& control) {
  return opened_migrated(drive_migration_cutover<ProfileHandle>(request, interrupted_folder, control, std::nullopt,
                                                                profile_migration_steps(protection)));
}

OpenedProfileResult import_profile_copy(const UserProtection& protection, StorageGate& storage, bool approved,
                                        const CommandControl& control) {
  AdmittedLayout* layout = storage.admitted_layout();
  const StorageServices* services = storage.storage_services();
  // Both pointers are dereferenced in the call below, so either one missing ends here, before an
  // import step can run.
  if (layout == nullptr || services == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  return opened_migrated(
      run_copy_import<ProfileHandle>(*layout, approved, control, *services, profile_copy_import_steps(protection)));
}

}  // namespace bw

#include "app/storage/migration_error.h"

#include <utility>

#include "profile/backup/auxiliary_stores.h"
#include "profile/store/files/payload_file_binding.h"

namespace bw {

Err<MigrationError> migration_error(MigrationErrorKind kind) { return Err{MigrationError{kind, {}}}; }

Err<MigrationError> migration_platform_error(PlatformError error) {
  return Err{MigrationError{MigrationErrorKind::Platform, error}};
}

Err<MigrationError> migration_profile_error(ProfileError error) {
  return Err{MigrationError{MigrationErrorKind::Profile, error}};
}

Err<MigrationError> migration_operation_error(StorageError error) {
  return Err{MigrationError{MigrationErrorKind::Operation, std::move(error)}};
}

namespace {

// The owner's Stop, met first by a backup's payload copy or one of its
// auxiliary stores, which carry it as their own sub-kind.
bool is_stop_inside_backup(const StorageError& error) {
  if (error.kind == StorageErrorKind::Payload) {
    return error.detail == static_cast<std::uint8_t>(PayloadErrorKind::Cancelled);
  }
  if (error.kind == StorageErrorKind::Auxiliary) {
    return error.detail == static_cast<std::uint8_t>(AuxiliaryFailureKind::Cancelled);
  }
  return false;
}

}  // namespace

Err<MigrationError> migration_error_from_storage(StorageError error) {
  if (is_stop_inside_backup(error)) return migration_error(MigrationErrorKind::Stopped);
  switch (error.kind) {
    case StorageErrorKind::Profile:
      // A full disk that is the backups' keeps its place, so that the owner
      // is told which disk to free.
      if (error.profile.kind == ProfileErrorKind::DiskFull && error.detail != disk_full_place::kProfile) {
        return migration_operation_error(std::move(error));
      }
      return migration_profile_error(error.profile);
    case StorageErrorKind::Platform:
      return migration_platform_error(error.platform);
    case StorageErrorKind::Cancelled:
      return migration_error(MigrationErrorKind::Stopped);
    default:
      return migration_operation_error(std::move(error));
  }
}

}  // namespace bw

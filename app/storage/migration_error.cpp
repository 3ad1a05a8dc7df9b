#include "app/storage/migration_error.h"

#include <utility>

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

Err<MigrationError> migration_error_from_storage(StorageError error) {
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

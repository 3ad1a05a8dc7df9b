#pragma once
// The error of a migration and of a verified copy import: a tag and, for
// the errors of the operations called, their own error unchanged, so that
// the worker's texts apply to them.

#include <cstdint>
#include <variant>

#include "core/util/result.h"
#include "platform/platform_error.h"
#include "profile/profile_error.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

enum class MigrationErrorKind : std::uint8_t {
  Profile = 0,         // an error of the profile operations called
  Platform = 1,        // a folder cannot be bound or changed its identity
  Operation = 2,       // an error of the backup and cutover operations called
  InvalidRequest = 5,  // approval missing, a path not absolute, a bad plan, the clock before 1970
  System = 6,          // the random generator, or listing or probing a folder
  Encoding = 7,        // a record could not be encoded
  RecordMismatch = 8,  // a stored record is malformed or differs from what is expected
  Stopped = 9,         // the command's stop flag was seen at a stop point
};

struct MigrationError {
  MigrationErrorKind kind = MigrationErrorKind::InvalidRequest;
  std::variant<std::monostate, ProfileError, PlatformError, StorageError> payload;

  friend bool operator==(const MigrationError&, const MigrationError&) = default;
};

template <class T>
using MigrationResult = Result<T, MigrationError>;
using MigrationStatus = Status<MigrationError>;

Err<MigrationError> migration_error(MigrationErrorKind kind);
Err<MigrationError> migration_platform_error(PlatformError error);
Err<MigrationError> migration_profile_error(ProfileError error);
Err<MigrationError> migration_operation_error(StorageError error);

// An error of a called profile, backup or cutover operation, unchanged: its
// profile and platform kinds as such, a cancel as Stopped, the rest as the
// operation's own error.
Err<MigrationError> migration_error_from_storage(StorageError error);

}  // namespace bw

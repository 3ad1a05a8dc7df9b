#pragma once
// The error of the profile store's open, recheck and runtime operations and
// of every storage operation built on them.

#include <cstdint>

#include "platform/platform_error.h"
#include "profile/profile_error.h"

namespace bw {

// GCC warns that a scoped enumerator shadows a namespace-level name of the same
// spelling, although the two can never be confused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
// One failure of every profile storage, backup, copy-import, creation and
// opening operation, in the order the worker reports them.
enum class StorageErrorKind : std::uint8_t {
  Profile,          // `profile` holds the kind
  Platform,         // `platform` holds the kind
  Auxiliary,        // an auxiliary store's snapshot or publication failed: `detail`, `subject`
  Payload,          // a backup payload failed: `detail`, `subject` (its role)
  Inventory,        // the inventory scan refused an entry: `detail`
  InvalidRequest,   // refused arguments, paths, names, roles, digests or layout records
  Io,               // a file-system failure outside the bound-file routines
  Encoding,         // a record that cannot be written as JSON
  Changed,          // existing state differs from what the step requires
  Cancelled,        // the command's cancel flag was set
  DeadlineExpired,  // the operation deadline passed
  Limit,            // a bound was reached: `needed` (the value reached), `allowed`
};
#pragma GCC diagnostic pop

struct StorageError {
  StorageErrorKind kind = StorageErrorKind::Profile;
  ProfileError profile{};
  PlatformError platform = PlatformError::Io;
  std::uint64_t needed = 0;
  std::uint64_t allowed = 0;
  // The sub-kind and the store or role of Auxiliary, Payload and Inventory,
  // and which bound a Limit names; each owner defines its own codes.
  std::uint8_t detail = 0;
  std::uint8_t subject = 0;

  friend bool operator==(const StorageError&, const StorageError&) = default;
};

template <class T>
using StorageResult = Result<T, StorageError>;
using StorageStatus = Status<StorageError>;

inline Err<StorageError> storage_error(ProfileError error) {
  return Err{StorageError{StorageErrorKind::Profile, error}};
}
inline Err<StorageError> storage_error(PlatformError error) {
  return Err{StorageError{StorageErrorKind::Platform, {}, error}};
}
inline Err<StorageError> storage_error(StorageErrorKind kind) { return Err{StorageError{kind}}; }
inline Err<StorageError> storage_error(ProfileErrorKind kind) { return storage_error(ProfileError{kind}); }
// The storage failures most bodies name, written once for the layer.
inline Err<StorageError> storage_invalid() { return storage_error(StorageErrorKind::InvalidRequest); }
inline Err<StorageError> storage_changed() { return storage_error(StorageErrorKind::Changed); }
inline Err<StorageError> storage_io() { return storage_error(StorageErrorKind::Io); }
inline Err<StorageError> storage_binding() { return storage_error(ProfileErrorKind::Binding); }
inline Err<StorageError> storage_recovery_required() { return storage_error(ProfileErrorKind::RecoveryRequired); }

// Whether the failure is a volume without room for a write: a SQLite write,
// or a plain file's write, flush or creation (ENOSPC, EDQUOT). Nothing
// speaks against the profile; freeing space is the way on.
constexpr bool is_disk_full(const StorageError& error) noexcept {
  return (error.kind == StorageErrorKind::Profile && error.profile.kind == ProfileErrorKind::DiskFull) ||
         (error.kind == StorageErrorKind::Platform && error.platform == PlatformError::NoSpace);
}

// Where a full disk was met, in `detail` of a DiskFull failure: the
// profile's own folder, or the folder the backup was written to (which may
// be on another disk).
namespace disk_full_place {
inline constexpr std::uint8_t kProfile = 0;
inline constexpr std::uint8_t kBackups = 1;
}  // namespace disk_full_place

// A plain file's write, flush or creation outside the bound-file routines
// that failed with `error_number`: DiskFull when the volume had no room,
// else Io.
inline Err<StorageError> storage_write_failure(int error_number) {
  if (profile_error_of_write_errno(error_number) == ProfileErrorKind::DiskFull) {
    return storage_error(ProfileError{ProfileErrorKind::DiskFull});
  }
  return storage_error(StorageErrorKind::Io);
}
inline Err<StorageError> storage_write_failure(PlatformError error) {
  if (error == PlatformError::NoSpace) return storage_error(ProfileError{ProfileErrorKind::DiskFull});
  return storage_error(StorageErrorKind::Io);
}

}  // namespace bw

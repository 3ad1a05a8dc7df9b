#pragma once
// How the backup's sub-operation failures travel inside a StorageError:
// `detail` holds the sub-kind, `subject` the role or store, and a size
// failure its two numbers.

#include "profile/backup/auxiliary_stores.h"
#include "profile/backup/inventory_record.h"

namespace bw {

// A copy the volume had no room for is a full disk, whichever step made it.
inline StorageError storage_error_of(const PayloadError& error) {
  if (error.kind == PayloadErrorKind::NoSpace) return StorageError{StorageErrorKind::Profile, {ProfileErrorKind::DiskFull}};
  StorageError out{StorageErrorKind::Payload};
  out.detail = static_cast<std::uint8_t>(error.kind);
  out.subject = static_cast<std::uint8_t>(error.role);
  out.needed = error.needed;
  out.allowed = error.allowed;
  return out;
}

inline StorageError storage_error_of(const AuxiliaryFailure& failure) {
  if (failure.kind == AuxiliaryFailureKind::NoSpace) {
    return StorageError{StorageErrorKind::Profile, {ProfileErrorKind::DiskFull}};
  }
  StorageError out{StorageErrorKind::Auxiliary};
  out.detail = static_cast<std::uint8_t>(failure.kind);
  out.subject = static_cast<std::uint8_t>(failure.store);
  out.needed = failure.needed;
  out.allowed = failure.allowed;
  return out;
}

inline StorageError storage_error_of(const InventoryError& error) {
  StorageError out{StorageErrorKind::Inventory};
  out.detail = error.code;
  return out;
}

}  // namespace bw

#pragma once
// The error of the profile store's open, recheck and runtime operations: a
// profile error, a platform failure of a bound file or folder, or one of the
// store's own conditions.

#include <cstdint>

#include "platform/platform_error.h"
#include "profile/profile_error.h"

namespace bw {

enum class StoreErrorKind : std::uint8_t {
  Profile,    // `profile` holds the kind
  Platform,   // `platform` holds the kind
  Invalid,    // refused arguments, paths, sizes or layout records
  Io,         // a file-system failure outside the bound-file routines
  Changed,    // a bound file was replaced, a side file appeared, a name is not the bound one
  Cancelled,  // the command's cancel flag was set
  Expired,    // the operation deadline passed
  Limit,      // a copy would exceed its byte budget: `needed`, `allowed`
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Profile;
  ProfileError profile{};
  PlatformError platform = PlatformError::Io;
  std::uint64_t needed = 0;
  std::uint64_t allowed = 0;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T>
using StoreResult = Result<T, StoreError>;
using StoreStatus = Status<StoreError>;

inline Err<StoreError> store_error(ProfileError error) {
  return Err{StoreError{StoreErrorKind::Profile, error}};
}
inline Err<StoreError> store_error(PlatformError error) {
  return Err{StoreError{StoreErrorKind::Platform, {}, error}};
}
inline Err<StoreError> store_error(StoreErrorKind kind) { return Err{StoreError{kind}}; }

}  // namespace bw

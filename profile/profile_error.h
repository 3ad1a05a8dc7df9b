#pragma once
// The error of every profile-store operation. Two kinds carry a time in
// whole seconds: how long to wait before the next provider send, and what is
// left of a reservation's send window. One kind names the lifetime limit of
// the profile that a write would pass.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/result.h"
#include "platform/platform_error.h"

namespace bw {

enum class ProfileErrorKind : std::uint8_t {
  Missing,
  Database,
  Unsupported,
  UnsupportedJournal,
  Corrupt,
  Binding,
  Conflict,
  Pending,
  Overflow,
  Update,
  Backup,
  Io,
  InUse,
  Revoked,
  CutoverRequired,
  RecoveryRequired,
  ProviderPriceMigrationRequired,
  AutomationIndexRequired,
  CredentialsNotConfigured,
  ProviderWait,                // seconds: whole seconds to wait
  ProviderReservationExpired,  // seconds: whole seconds left of the 96-second window
  LimitReached,                // limit: the lifetime limit the write would pass
  // The disk had no room for a write: SQLITE_FULL, or a failed write,
  // flush or creation whose system error number says so (ENOSPC, EDQUOT).
  // The write was rolled back; nothing speaks against the store itself.
  DiskFull,
};

// The profile's lifetime limits. Reaching one refuses the write for good
// (nothing rotates the journals), which is no fault of the data and must
// never read as a record of another installation.
enum class LifetimeLimit : std::uint8_t {
  None,
  PriceExecutions,  // 4,096 executions in the price journal
  JournalEntries,   // 36,864 price journal entries (4,096 executions times 9 phases)
  PhaseCellBytes,   // 64 MiB of stored price phases
  PricingRows,      // 4,096 pricing exchanges
  EconomicsEvents,  // 65,536 owner economics events
};

struct ProfileError {
  ProfileErrorKind kind = ProfileErrorKind::Database;
  std::uint64_t seconds = 0;  // ProviderWait and ProviderReservationExpired only
  LifetimeLimit limit = LifetimeLimit::None;  // LimitReached only

  friend bool operator==(const ProfileError&, const ProfileError&) = default;
};

template <class T>
using ProfileResult = Result<T, ProfileError>;
using ProfileStatus = Status<ProfileError>;

inline Err<ProfileError> profile_error(ProfileErrorKind kind, std::uint64_t seconds = 0) {
  return Err{ProfileError{kind, seconds}};
}

// The failures most bodies name, written once for the layer (a unity build
// puts several sources in one unit, where file-local copies would clash).
inline Err<ProfileError> profile_corrupt() { return profile_error(ProfileErrorKind::Corrupt); }
inline Err<ProfileError> profile_binding() { return profile_error(ProfileErrorKind::Binding); }
inline Err<ProfileError> profile_io() { return profile_error(ProfileErrorKind::Io); }
inline Err<ProfileError> profile_conflict() { return profile_error(ProfileErrorKind::Conflict); }

inline Err<ProfileError> limit_reached(LifetimeLimit limit) {
  return Err{ProfileError{ProfileErrorKind::LimitReached, 0, limit}};
}

std::string_view profile_error_name(ProfileErrorKind kind) noexcept;
std::string_view lifetime_limit_name(LifetimeLimit limit) noexcept;

// The kind's name; the two kinds with a time add it in parentheses, in full
// and without spaces: "ProviderWait(12)"; LimitReached adds the limit's
// name: "LimitReached(PriceExecutions)".
std::string profile_error_debug_text(ProfileError error);
// The form shown to the owner: "profile_" and the debug text.
std::string profile_error_display_text(ProfileError error);

// The owner's sentence for a reached limit, naming it: "This profile has
// reached its limit of 4,096 price executions. ..."
std::string_view lifetime_limit_sentence(LifetimeLimit limit) noexcept;

// Platform failures as the stores report them: a missing object or one of
// the wrong kind is a binding fault, a changed identity needs recovery, a
// volume without room is a full disk.
ProfileErrorKind profile_error_of_platform(PlatformError error) noexcept;

// A failed write, flush or creation of a plain file by its errno: DiskFull
// when the volume had no room for it, else Io. Read errno at once, before
// any clean-up call can change it.
ProfileErrorKind profile_error_of_write_errno(int error_number) noexcept;
inline Err<ProfileError> write_failure(int error_number) {
  return Err{ProfileError{profile_error_of_write_errno(error_number)}};
}
// The same for a platform write or flush that failed: DiskFull for
// NoSpace, else Io.
inline Err<ProfileError> write_failure(PlatformError error) {
  return Err{ProfileError{error == PlatformError::NoSpace ? ProfileErrorKind::DiskFull : ProfileErrorKind::Io}};
}

}  // namespace bw

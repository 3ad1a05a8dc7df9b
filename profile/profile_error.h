#pragma once
// The error of every profile-store operation. Two kinds carry a time in
// whole seconds: how long to wait before the next provider send, and what is
// left of a reservation's send window.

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
};

struct ProfileError {
  ProfileErrorKind kind = ProfileErrorKind::Database;
  std::uint64_t seconds = 0;  // ProviderWait and ProviderReservationExpired only

  friend bool operator==(const ProfileError&, const ProfileError&) = default;
};

template <class T>
using ProfileResult = Result<T, ProfileError>;
using ProfileStatus = Status<ProfileError>;

inline Err<ProfileError> profile_error(ProfileErrorKind kind, std::uint64_t seconds = 0) {
  return Err{ProfileError{kind, seconds}};
}

std::string_view profile_error_name(ProfileErrorKind kind) noexcept;

// The kind's name; the two kinds with a payload add it in parentheses, in
// full and without spaces: "ProviderWait(12)".
std::string profile_error_debug_text(ProfileError error);
// The form shown to the owner: "profile_" and the debug text.
std::string profile_error_display_text(ProfileError error);

// Platform failures as the stores report them: a missing object or one of
// the wrong kind is a binding fault, a changed identity needs recovery.
ProfileErrorKind profile_error_of_platform(PlatformError error) noexcept;

}  // namespace bw

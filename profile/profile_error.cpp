#include "profile/profile_error.h"

namespace bw {

std::string_view profile_error_name(ProfileErrorKind kind) noexcept {
  switch (kind) {
    case ProfileErrorKind::Missing: return "Missing";
    case ProfileErrorKind::Database: return "Database";
    case ProfileErrorKind::Unsupported: return "Unsupported";
    case ProfileErrorKind::UnsupportedJournal: return "UnsupportedJournal";
    case ProfileErrorKind::Corrupt: return "Corrupt";
    case ProfileErrorKind::Binding: return "Binding";
    case ProfileErrorKind::Conflict: return "Conflict";
    case ProfileErrorKind::Pending: return "Pending";
    case ProfileErrorKind::Overflow: return "Overflow";
    case ProfileErrorKind::Update: return "Update";
    case ProfileErrorKind::Backup: return "Backup";
    case ProfileErrorKind::Io: return "Io";
    case ProfileErrorKind::InUse: return "InUse";
    case ProfileErrorKind::Revoked: return "Revoked";
    case ProfileErrorKind::CutoverRequired: return "CutoverRequired";
    case ProfileErrorKind::RecoveryRequired: return "RecoveryRequired";
    case ProfileErrorKind::ProviderPriceMigrationRequired: return "ProviderPriceMigrationRequired";
    case ProfileErrorKind::AutomationIndexRequired: return "AutomationIndexRequired";
    case ProfileErrorKind::CredentialsNotConfigured: return "CredentialsNotConfigured";
    case ProfileErrorKind::ProviderWait: return "ProviderWait";
    case ProfileErrorKind::ProviderReservationExpired: return "ProviderReservationExpired";
  }
  return "Unknown";
}

std::string profile_error_debug_text(ProfileError error) {
  std::string text(profile_error_name(error.kind));
  if (error.kind == ProfileErrorKind::ProviderWait ||
      error.kind == ProfileErrorKind::ProviderReservationExpired) {
    text += '(';
    text += std::to_string(error.seconds);
    text += ')';
  }
  return text;
}

std::string profile_error_display_text(ProfileError error) {
  return "profile_" + profile_error_debug_text(error);
}

ProfileErrorKind profile_error_of_platform(PlatformError error) noexcept {
  switch (error) {
    case PlatformError::NotFound:
    case PlatformError::Unsafe:  // wrong kind of object, unsafe path, bad mutex name
      return ProfileErrorKind::Binding;
    case PlatformError::InUse:
      return ProfileErrorKind::InUse;
    case PlatformError::Changed:
    case PlatformError::NotBound:
    case PlatformError::Mismatch:
      return ProfileErrorKind::RecoveryRequired;
    default:
      return ProfileErrorKind::Io;
  }
}

}  // namespace bw

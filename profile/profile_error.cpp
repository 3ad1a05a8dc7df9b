/*
 * Turns profile errors into fixed names and owner-facing text, and folds platform failures and
 * errno values into the profile's own error kinds. The text functions build on one another: the
 * display text prefixes the debug text, which starts with the kind's name and adds a time or a
 * limit name where the kind carries one. The name and sentence functions return views of string
 * literals, so a caller may keep the view without owning anything.
 */
#include "profile/profile_error.h"

#include "platform/paths/errno_kind.h"

namespace bw {

// There is no default label, so a compiler that warns about unhandled enumerators can point out a
// newly added kind. "Unknown" is reached only by a value outside the listed ones.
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
    case ProfileErrorKind::LimitReached: return "LimitReached";
    case ProfileErrorKind::DiskFull: return "DiskFull";
  }
  return "Unknown";
}

std::string_view lifetime_limit_name(LifetimeLimit limit) noexcept {
  switch (limit) {
    case LifetimeLimit::None: return "None";
    case LifetimeLimit::PriceExecutions: return "PriceExecutions";
    case LifetimeLimit::JournalEntries: return "JournalEntries";
    case LifetimeLimit::PhaseCellBytes: return "PhaseCellBytes";
    case LifetimeLimit::PricingRows: return "PricingRows";
    case LifetimeLimit::EconomicsEvents: return "EconomicsEvents";
  }
  return "Unknown";
}

// The figures are written into the literals, so a changed limit needs its sentence edited as well.
// None, or a value outside the enum, falls through to the general sentence, which names no limit.
std::string_view lifetime_limit_sentence(LifetimeLimit limit) noexcept {
  switch (limit) {
    case LifetimeLimit::PriceExecutions:
      return "This profile has reached its limit of 4,096 price executions. No price was "
             "changed; saved data is retained.";
    case LifetimeLimit::JournalEntries:
      return "This profile has reached its limit of 36,864 price journal entries. No price was "
             "changed; saved data is retained.";
    case LifetimeLimit::PhaseCellBytes:
      return "This profile has reached its limit of 64 MiB of stored price steps. No price was "
             "changed; saved data is retained.";
    case LifetimeLimit::PricingRows:
      return "This profile has reached its limit of 4,096 pricing exchanges. No request was "
             "sent; saved data is retained.";
    case LifetimeLimit::EconomicsEvents:
      return "This profile has reached its limit of 65,536 owner economics events. The change was "
             "not saved; saved data is retained.";
    case LifetimeLimit::None:
      break;
  }
  return "This profile has reached one of its storage limits. Saved data is retained.";
}

std::string profile_error_debug_text(ProfileError error) {
  std::string text(profile_error_name(error.kind));
  // The number is added even when it is 0, so a ProviderWait built without seconds reads
  // "ProviderWait(0)". For kinds outside these branches, seconds and limit are ignored.
  if (error.kind == ProfileErrorKind::ProviderWait ||
      error.kind == ProfileErrorKind::ProviderReservationExpired) {
    text += '(';
    text += std::to_string(error.seconds);
    text += ')';
  } else if (error.kind == ProfileErrorKind::LimitReached) {
    text += '(';
    // An error built with profile_error() instead of limit_reached() keeps the default limit and
    // reads "LimitReached(None)".
    text += lifetime_limit_name(error.limit);
    text += ')';
  }
  return text;
}

// A ProviderWait of 12 seconds becomes "profile_ProviderWait(12)", and a DiskFull becomes
// "profile_DiskFull".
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
    case PlatformError::NoSpace:
      return ProfileErrorKind::DiskFull;
    // Unlike the name switches, this one has a default: a platform error without a case of its own
    // is reported as Io, and the compiler will not point it out.
    default:
      return ProfileErrorKind::Io;
  }
}

// Takes the number as an argument instead of reading errno itself, so the caller can save it first
// and then clean up.
ProfileErrorKind profile_error_of_write_errno(int error_number) noexcept {
  return errno_means_no_space(error_number) ? ProfileErrorKind::DiskFull : ProfileErrorKind::Io;
}

}  // namespace bw

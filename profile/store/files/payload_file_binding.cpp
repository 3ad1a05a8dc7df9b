/*
 * Binds a backup payload's path to its folder and file, or to the file's absence, and later checks
 * that the same state still holds. Binding opens the folder first and then the file; the check
 * follows the same order. Platform failures are translated into payload errors that carry the
 * role, so a caller can tell which payload failed.
 */
#include "profile/store/files/payload_file_binding.h"

#include <sys/stat.h>

#include "platform/paths/path_rules.h"

namespace bw {
namespace {

Err<PayloadError> fail(PayloadErrorKind kind, PayloadRole role) {
  return Err{PayloadError{kind, role}};
}

Err<PayloadError> fail(PlatformError error, PayloadRole role) {
  return fail(payload_error_of_platform(error), role);
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  const PathComponents components = split_path(path);
  if (components.names.empty()) return std::nullopt;
  return components.names.back();
}

}  // namespace

// A value outside the enumerators falls past the switch and gives an empty text.
std::string_view payload_role_text(PayloadRole role) noexcept {
  switch (role) {
    case PayloadRole::InstallationIdentity: return "installation_identity";
    case PayloadRole::SelectedCredentials: return "selected_credentials";
    case PayloadRole::Selector: return "selector";
    case PayloadRole::LocalMiners: return "local_miners";
    case PayloadRole::CompletedShutdown: return "completed_shutdown";
  }
  return "";
}

std::string_view auxiliary_store_role_text(AuxiliaryStoreRole role) noexcept {
  switch (role) {
    case AuxiliaryStoreRole::ProviderBudget: return "provider_budget";
    case AuxiliaryStoreRole::SharedNonce: return "shared_nonce";
    case AuxiliaryStoreRole::Alerts: return "alerts";
  }
  return "";
}

// A replaced entry and one of the wrong kind both become Changed; errors not listed here become
// Io.
PayloadErrorKind payload_error_of_platform(PlatformError error) noexcept {
  switch (error) {
    case PlatformError::NotFound: return PayloadErrorKind::Missing;
    case PlatformError::Unsafe:  // a directory, a link or an unsafe path: the wrong kind
    case PlatformError::Changed:
    case PlatformError::NotBound:
      return PayloadErrorKind::Changed;
    case PlatformError::InUse: return PayloadErrorKind::InUse;
    case PlatformError::NoSpace: return PayloadErrorKind::NoSpace;
    default: return PayloadErrorKind::Io;
  }
}

PayloadResult<PayloadFileBinding> bind_payload_file(PayloadRole role, std::string_view path,
                                                    bool required, std::size_t size_limit,
                                                    const Clock& clock) {
  const auto as_role = [role](PlatformError error) { return fail(error, role); };
  auto parent = parent_path(path);
  if (!parent || !file_name_of(path)) return fail(PayloadErrorKind::Changed, role);
  BW_TRY_AS(as_role, auto folder, bind_directory_path(*parent));
  std::optional<BoundFile> file;
  auto opened = open_file_exclusive_read(path);
  // NotFound passes just for an optional payload. `file` then stays empty, which records the
  // absence that the later check requires.
  if (opened) {
    file.emplace(std::move(*opened));
  } else if (opened.error() != PlatformError::NotFound || required) {
    return fail(opened.error(), role);
  }
  auto now = clock.wall_time();
  // A clock that cannot be read and a time that does not convert to milliseconds end alike, as Io,
  // and the bindings made so far are released.
  auto milliseconds = now ? unix_milliseconds(*now) : std::nullopt;
  if (!milliseconds) return fail(PayloadErrorKind::Io, role);
  return PayloadFileBinding{role, std::string(path), std::move(folder), std::move(file), size_limit, *milliseconds,
                            false};
}

PayloadStatus check_payload_file_binding(PayloadFileBinding& binding) {
  const PayloadRole role = binding.role;
  const auto as_role = [role](PlatformError error) { return fail(error, role); };
  BW_TRY_STATUS_AS(as_role, recheck_bound_directory(binding.folder));
  // The payload was absent when bound, so it must still be absent: a file that can now be opened
  // is Changed, NotFound is success, and another error is reported as itself.
  if (!binding.file) {
    auto opened = open_file_exclusive_read(binding.path);
    if (opened) return fail(PayloadErrorKind::Changed, role);
    if (opened.error() == PlatformError::NotFound) return Ok<PayloadError>();
    return fail(opened.error(), role);
  }
  BoundFile& file = *binding.file;
  BW_TRY_STATUS_AS(as_role, recheck_bound_file(file));
  auto name = file_name_of(binding.path);
  if (!name) return fail(PayloadErrorKind::Changed, role);
  // Looks the name up again in the folder and compares volume and index with the held file. A
  // different file moved onto the name is therefore Changed, even with identical content.
  BW_TRY_AS(as_role, auto folder, open_directory_no_follow(binding.folder.final_path()));
  BW_TRY_AS(as_role, auto entry, stat_child_no_follow(folder, *name));
  if (entry.reparse_tag || !S_ISREG(entry.mode) || entry.volume_serial != file.volume_serial() ||
      entry.file_index != file.file_index()) {
    return fail(PayloadErrorKind::Changed, role);
  }
  return Ok<PayloadError>();
}

// A stop request is reported ahead of an expired deadline. The deadline itself already counts as
// expired: with a deadline of 12:00:00, a check at exactly 12:00:00 fails. An unreadable clock is
// Io, so the copy does not go on without a known time.
PayloadStatus check_copy_guard(bool stop, const WallTime& deadline, PayloadRole role,
                               const Clock& clock) {
  if (stop) return fail(PayloadErrorKind::Cancelled, role);
  auto now = clock.wall_time();
  if (!now) return fail(PayloadErrorKind::Io, role);
  if (*now >= deadline) return fail(PayloadErrorKind::Expired, role);
  return Ok<PayloadError>();
}

}  // namespace bw

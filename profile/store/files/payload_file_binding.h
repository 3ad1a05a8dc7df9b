#pragma once
// Payload files of the profile folder (the installation identity file, the
// selected credentials, the credential selector, the local miners list, a
// completed shutdown record) bound when first seen: their folder and the
// file itself, or the fact that it is absent, held by identity, so that a
// later step can prove that nothing was replaced, moved or created since.
// Also the guard that stops a copy on request or at its deadline, and the
// role texts that inventory and manifest records carry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "core/util/clock.h"

namespace bw {

enum class PayloadRole : std::uint8_t {
  InstallationIdentity,
  SelectedCredentials,
  Selector,
  LocalMiners,
  CompletedShutdown,
};

enum class AuxiliaryStoreRole : std::uint8_t { ProviderBudget, SharedNonce, Alerts };

// "installation_identity", "selected_credentials", "selector",
// "local_miners", "completed_shutdown".
std::string_view payload_role_text(PayloadRole role) noexcept;
// "provider_budget", "shared_nonce", "alerts".
std::string_view auxiliary_store_role_text(AuxiliaryStoreRole role) noexcept;

// The limits the copy steps bind their payloads with.
inline constexpr std::size_t kIdentityPayloadLimit = 32768;
inline constexpr std::size_t kCredentialsPayloadLimit = 32768;
inline constexpr std::size_t kSelectorPayloadLimit = 8192;
inline constexpr std::size_t kLocalMinersPayloadLimit = 262144;

enum class PayloadErrorKind : std::uint8_t {
  Io,         // any other platform failure, or an unreadable clock
  Missing,    // a required file was not found
  InUse,      // the file or folder is open elsewhere
  Changed,    // another identity or kind, no longer bound, or an absent file appeared
  Cancelled,  // the command's stop flag was set
  Expired,    // the copy deadline passed
  Limit,      // bytes needed and allowed (raised by the copy steps)
  // Raised by the backup's payload capture and copy:
  InvalidSelector,  // the credential selector cannot be read
  Unreadable,       // the identity or credentials cannot be unprotected or read
  InvalidBudget,    // a copy budget outside its ranges
  NoSpace,          // the backup's volume had no room for the copy
};

struct PayloadError {
  PayloadErrorKind kind = PayloadErrorKind::Io;
  PayloadRole role = PayloadRole::InstallationIdentity;
  std::uint64_t needed = 0;   // Limit only
  std::uint64_t allowed = 0;  // Limit only

  friend bool operator==(const PayloadError&, const PayloadError&) = default;
};

template <class T>
using PayloadResult = Result<T, PayloadError>;
using PayloadStatus = Status<PayloadError>;

// Not found: Missing; wrong kind, changed identity, not bound: Changed; in
// use: InUse; any other: Io.
PayloadErrorKind payload_error_of_platform(PlatformError error) noexcept;

struct PayloadFileBinding {
  PayloadRole role = PayloadRole::InstallationIdentity;
  std::string path;
  BoundDirectory folder;
  std::optional<BoundFile> file;  // absent: the file did not exist and the role allows that
  std::size_t size_limit = 0;
  std::uint64_t bound_at_ms = 0;  // wall clock, milliseconds since the epoch
  bool source = false;            // false when bound here; the copy steps set it
};

// Binds the parent folder (a path without one: Changed), then opens the file
// for exclusive reading without following a link; a missing file is Missing
// for a required role and absent for an optional one. The wall clock is read
// last (unreadable or beyond 64-bit milliseconds: Io).
PayloadResult<PayloadFileBinding> bind_payload_file(PayloadRole role, std::string_view path,
                                                    bool required, std::size_t size_limit,
                                                    const Clock& clock);

// Stops at the first failure: the folder still bound; a file bound as absent
// still missing (Changed once it opens); a bound file still bound and still
// the regular file of that name in the folder, looked up again without
// following a link (Changed for any difference).
PayloadStatus check_payload_file_binding(PayloadFileBinding& binding);

// Cancelled when `stop` is set (before the deadline is looked at), else
// Expired at or after `deadline`; both carry `role`. An unreadable clock is
// Io.
PayloadStatus check_copy_guard(bool stop, const WallTime& deadline, PayloadRole role,
                               const Clock& clock);

}  // namespace bw

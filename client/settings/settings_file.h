#pragma once
// Reading the settings file that sits beside the executable. A missing file
// means the built-in settings; any other failure to read it, and any refusal
// of its contents, is a settings error the caller reports at start-up.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/settings/client_settings.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::string_view kSettingsFileName = "brackenway-settings.json";
inline constexpr std::size_t kMaxSettingsFileBytes = 65'536;
// Debian's whole system bundle is about 220 KB.
inline constexpr std::size_t kMaxCaBundleBytes = 4 * 1024 * 1024;

// Reads `directory`/brackenway-settings.json, at most kMaxSettingsFileBytes
// (TooLarge above), and parses it with parse_client_settings. A `ca_bundle`
// that is not an absolute path is taken relative to `directory`; the bundle
// is read into `ca_bundle_pem` (at most kMaxCaBundleBytes), and a missing or
// empty one is Unreadable. Either file is refused when its name is a symbolic
// link (SymbolicLink), when group or others may write to it
// (WritableByOthers), or when it is owned by neither this user nor root
// (ForeignOwner), and so is a file in a folder, anywhere on its path, that
// group or others may write (unless root's and sticky, as /tmp is) or that
// neither this user nor root owns (FolderWritableByOthers,
// FolderForeignOwner). Symbolic links to folders on the way are followed, and
// every folder reached is checked; a link that link_allowed refuses is not
// followed (FolderForeignOwner). The errors of the bundle name the member
// "ca_bundle".
SettingsResult load_client_settings(const std::string& directory);

// Whether the walk follows the symbolic link `link` found in `folder` (both
// as fstat gives them), for the effective user `euid`. In a sticky folder
// that everyone may write, as /tmp is, anyone can plant a link under a name
// we would walk through; there only a link of this user or of the folder's
// owner is followed, as the kernel's protected_symlinks rule has it. Root is
// held to the same rule.
bool link_allowed(const struct stat& folder, const struct stat& link, uid_t euid);

// The folder of the running executable (from /proc/self/exe); Unreadable
// when the system cannot tell it.
Result<std::string, SettingsError> executable_directory();

// The file checks of the settings file for another file that decides where
// traffic goes or whom it trusts: its bytes (at most `limit`, TooLarge
// above), nothing when it does not exist, or the error naming `member`.
Result<std::optional<std::string>, SettingsError> read_trusted_settings_file(const std::string& path,
                                                                             std::size_t limit,
                                                                             std::string_view member);

// The production road: load_client_settings of executable_directory().
SettingsResult load_settings_beside_executable();

}  // namespace bw

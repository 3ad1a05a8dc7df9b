#pragma once
// What a path names, read without following a symbolic link at the path
// itself, and the two creations of the data folder whose failures must tell
// a refused permission apart from every other failure.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"
#include "platform/files/unique_fd.h"
#include "platform/platform_error.h"

namespace bw {

enum class PathKind : std::uint8_t { Directory, SymbolicLink, Other };

// lstat of a safe absolute path (else Unsafe). A missing path or a missing
// directory on the way: NotFound; any other failure: Io.
PlatformResult<PathKind> read_path_kind_no_follow(std::string_view path);

// How a creation failed: the permission was refused (also a read-only file
// system), the name exists, the volume had no room (out of space or files,
// or over a quota), or anything else.
enum class CreationFailure : std::uint8_t { Denied, Exists, Other, NoSpace };

// mkdir of one directory (mode 0700) whose parent exists; an unsafe path is
// Other.
Result<Unit, CreationFailure> create_one_directory(std::string_view path);

// Whether the directory held by `directory_fd` (O_PATH is enough) is one
// this user may take over as if create_one_directory had made it just now:
// owned by this user and empty (a mount point made ready, say). The root
// of a file system of its own holds the lost+found its making put there:
// a folder of root's, not a link, empty when this user may list it (one
// this user may not read holds nothing this user could have put there).
// A failed look is Io.
PlatformResult<bool> is_fresh_private_directory(int directory_fd);

// As is_fresh_private_directory, but the directory may also hold what a
// creation of this user's left in it when it stopped: the folders and
// files that `folders` and `files` name (paths relative to it, a folder
// before what it holds; not all need be there), each this user's and never
// a link, a folder with mode 0700 exactly and holding nothing else.
PlatformResult<bool> holds_only_own_entries(int directory_fd, const std::vector<std::string>& folders,
                                            const std::vector<std::string>& files);

// The first entry below the directory held by `directory_fd` that the rules
// of holds_only_own_entries refuse, by its path relative to it, so that the
// owner can be told what to move; none when every entry passes. The
// directory's own owner is not looked at. A failed look is Io.
PlatformResult<std::optional<std::string>> find_foreign_entry(int directory_fd, const std::vector<std::string>& folders,
                                                              const std::vector<std::string>& files);

// Whether the directory held by `directory_fd` (O_PATH is enough) is this
// user's own: a folder owned by this user, never a link. A failed look is
// Io.
PlatformResult<bool> is_own_directory(int directory_fd);

// Gives the directory held by `directory_fd` (O_PATH is enough), which
// must be this user's, the mode create_one_directory gives: 0700. The
// permission bits it had, when they were others; none when it had 0700.
// A failure is Io.
PlatformResult<std::optional<mode_t>> close_directory_to_others(int directory_fd);

// The write probe: a new file `name` created in the directory held by
// `directory_fd` (O_PATH is enough), opened for writing, and unlinked at
// once by name, so that nothing is left behind whether the caller closes the
// returned descriptor or dies. Nothing is written to it.
Result<UniqueFd, CreationFailure> create_write_probe(int directory_fd, std::string_view name);

}  // namespace bw

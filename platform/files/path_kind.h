#pragma once
// What a path names, read without following a symbolic link at the path
// itself, and the two creations of the data folder whose failures must tell
// a refused permission apart from every other failure.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/result.h"
#include "platform/files/unique_fd.h"
#include "platform/platform_error.h"

namespace bw {

enum class PathKind : std::uint8_t { Directory, SymbolicLink, Other };

// lstat of a safe absolute path (else Unsafe). A missing path or a missing
// directory on the way: NotFound; any other failure: Io.
PlatformResult<PathKind> read_path_kind_no_follow(std::string_view path);

// How a creation failed: the permission was refused (also a read-only file
// system), the name exists, or anything else.
enum class CreationFailure : std::uint8_t { Denied, Exists, Other };

// mkdir of one directory (mode 0700) whose parent exists; an unsafe path is
// Other.
Result<Unit, CreationFailure> create_one_directory(std::string_view path);

// Whether the directory held by `directory_fd` (O_PATH is enough) is one
// this user may take over as if create_one_directory had made it just now:
// owned by this user and empty (a mount point made ready, say). A failed
// look is Io.
PlatformResult<bool> is_fresh_private_directory(int directory_fd);

// Gives the directory held by `directory_fd` (O_PATH is enough) the mode
// create_one_directory gives: 0700. A failure is Io.
PlatformResult<Unit> close_directory_to_others(int directory_fd);

// The write probe: a new file `name` created in the directory held by
// `directory_fd` (O_PATH is enough), opened for writing, and unlinked at
// once by name, so that nothing is left behind whether the caller closes the
// returned descriptor or dies. Nothing is written to it.
Result<UniqueFd, CreationFailure> create_write_probe(int directory_fd, std::string_view name);

}  // namespace bw

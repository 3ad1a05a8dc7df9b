#pragma once
// The rule that decides whether a path may be handed to the file system, and
// path equality by components. POSIX paths: '/' separates names; repeated and
// trailing separators and '.' names make no component; '..' always stays
// (and so makes a path unsafe); names are compared byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"

namespace bw {

struct PathComponents {
  bool absolute = false;                // the path begins with '/'
  std::vector<std::string_view> names;  // views into the split path
};

// Splits without any system call. The views point into `path`.
PathComponents split_path(std::string_view path);

// True for a path that begins with '/', holds no NUL byte and has no '..'
// component. "/" itself (the root) is safe. No system call is made.
bool is_safe_absolute_path(std::string_view path);

// Same absoluteness and the same names byte for byte; textual differences the
// split removes ("//", a trailing '/', "/./") make no difference.
bool paths_equal_by_components(std::string_view a, std::string_view b);

// `directory` + '/' + `name` (no separator added when `directory` already
// ends in one). `name` must be exactly one plain name: not empty, no '/'
// inside, not "." or "..", no NUL; one or more trailing '/' are ignored. The
// result must be a safe absolute path. Otherwise Unsafe.
PlatformResult<std::string> join_child_name(std::string_view directory, std::string_view name);

// The parent of a safe absolute path, rendered as "/a/b" ("/" for a one-name
// path); nothing for the root or a path that is not safe.
std::optional<std::string> parent_path(std::string_view path);

// The last name of a safe absolute path; nothing for the root or a path that
// is not safe.
std::optional<std::string> last_path_name(std::string_view path);

}  // namespace bw

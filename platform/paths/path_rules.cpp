/*
 * Works on the text of POSIX paths without asking the file system. One split into names underlies
 * the safety check, the comparison and the parent and last-name lookups, so they agree on what
 * counts as a component. Joining checks the child name first and then the whole result.
 */
#include "platform/paths/path_rules.h"

#include <algorithm>

namespace bw {

namespace {

bool is_parent_name(std::string_view name) { return name == ".."; }

// Joins the first `count` names; parent_path passes one less than it has, so "/a/b" gives "/a",
// and a count of 0 gives the root.
std::string render(const std::vector<std::string_view>& names, std::size_t count) {
  if (count == 0) return std::string(1, '/');
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += names[i];
  }
  return out;
}

}  // namespace

PathComponents split_path(std::string_view path) {
  PathComponents parts;
  parts.absolute = !path.empty() && path.front() == '/';
  std::size_t pos = 0;
  while (pos < path.size()) {
    // After the last separator find returns npos, which min turns into the path's size, so the
    // final name is cut like the others.
    const std::size_t next = std::min(path.find('/', pos), path.size());
    const std::string_view name = path.substr(pos, next - pos);
    if (!name.empty() && name != ".") parts.names.push_back(name);
    pos = next + 1;
  }
  return parts;
}

bool is_safe_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // A C-string system call would stop at the NUL and act on a shorter path than the one checked
  // here.
  if (path.find('\0') != std::string_view::npos) return false;
  const PathComponents parts = split_path(path);
  return std::none_of(parts.names.begin(), parts.names.end(), is_parent_name);
}

bool paths_equal_by_components(std::string_view a, std::string_view b) {
  const PathComponents pa = split_path(a);
  const PathComponents pb = split_path(b);
  return pa.absolute == pb.absolute && pa.names == pb.names;
}

PlatformResult<std::string> join_child_name(std::string_view directory, std::string_view name) {
  std::string_view plain = name;
  while (!plain.empty() && plain.back() == '/') plain.remove_suffix(1);
  if (plain.empty() || plain == "." || plain == ".." ||
      plain.find('/') != std::string_view::npos || plain.find('\0') != std::string_view::npos) {
    return Err{PlatformError::Unsafe};
  }
  std::string joined(directory);
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(plain);
  // The name is plain by now, so this refuses faults that come from `directory`: a relative path,
  // a '..' name or a NUL.
  if (!is_safe_absolute_path(joined)) return Err{PlatformError::Unsafe};
  return joined;
}

std::optional<std::string> parent_path(std::string_view path) {
  if (!is_safe_absolute_path(path)) return std::nullopt;
  const PathComponents parts = split_path(path);
  if (parts.names.empty()) return std::nullopt;
  return render(parts.names, parts.names.size() - 1);
}

std::optional<std::string> last_path_name(std::string_view path) {
  if (!is_safe_absolute_path(path)) return std::nullopt;
  const PathComponents parts = split_path(path);
  if (parts.names.empty()) return std::nullopt;
  return std::string(parts.names.back());
}

}  // namespace bw

/*
 * Splits paths into their non-empty components and compares or rebuilds them from those lists,
 * without reading the disk, so links and `..` are not resolved.
 */
#include "app/worker/worker_paths.h"

#include <vector>

namespace bw {
namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const std::filesystem::path& part : path) {
    // Iterating "a/b/" ends with an empty element; kept, it would make "a/b/" differ from "a/b".
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

bool is_path_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const auto f = components(file);
  const auto d = components(folder);
  // A folder is not inside itself, and the loop below needs `f` to be the longer list.
  if (f.size() <= d.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (f[i] != d[i]) return false;
  }
  return true;
}

std::filesystem::path parent_by_components(const std::filesystem::path& folder) {
  auto parts = components(folder);
  std::filesystem::path parent;
  if (!parts.empty()) parts.pop_back();
  for (const auto& part : parts) parent /= part;
  return parent;
}

}  // namespace bw

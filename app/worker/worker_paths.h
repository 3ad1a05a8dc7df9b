#pragma once
// The path rules of submissions, against the admitted profile folder. Paths
// compare component by component, each component exactly; a trailing
// separator adds no component.

#include <filesystem>

namespace bw {

bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `file` lies inside `folder` (the folder's components are a proper prefix
// of the file's).
bool is_path_inside(const std::filesystem::path& file, const std::filesystem::path& folder);
// The admitted folder's parent, by components.
std::filesystem::path parent_by_components(const std::filesystem::path& folder);

}  // namespace bw

/*
 * Both texts are copied with each backslash turned into '/', so `C:\a\b` and `C:/a/b` reach the
 * component comparison in one spelling.
 */
#include "app/storage/path_texts.h"

#include <algorithm>
#include <string>

#include "platform/paths/path_rules.h"

namespace bw {
namespace {

std::string with_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

bool compare_path_texts(std::string_view a, std::string_view b) {
  return paths_equal_by_components(with_slashes(a), with_slashes(b));
}

}  // namespace bw

#pragma once
// Stored path texts compared as paths.

#include <string_view>

namespace bw {

// '\' and '/' both separate; repeated separators and '.' names are ignored;
// names compare byte for byte.
bool compare_path_texts(std::string_view a, std::string_view b);

}  // namespace bw

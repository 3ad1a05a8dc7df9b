#pragma once
// The JSON value tree of the core. nlohmann's default json keeps object
// members in a std::map, so members are held in ascending byte order of their
// names, as the protocols expect of a value tree.

#include <nlohmann/json.hpp>

namespace bw {
using Json = nlohmann::json;
}  // namespace bw

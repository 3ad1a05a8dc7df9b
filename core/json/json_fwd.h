#pragma once
// The JSON value tree's name alone, for headers that only pass trees by
// reference or declare functions that return one; the full library header
// (core/json/json.h) is for the code that builds or reads trees.

#include <nlohmann/json_fwd.hpp>

namespace bw {
using Json = nlohmann::json;
}  // namespace bw

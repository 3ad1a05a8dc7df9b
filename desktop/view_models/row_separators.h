#pragma once
// The separator the window's rows put between the parts of one line.

#include <string_view>

namespace bw {

inline constexpr std::string_view kDot = " \u00b7 ";

}  // namespace bw

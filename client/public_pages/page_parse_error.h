#pragma once
// The one-byte code with which a public market page is refused. Every
// reader of the public pages stops at its first failure and returns it.

#include <cstdint>

#include "core/util/result.h"

namespace bw {

enum class PageParseError : std::uint8_t {
  Limit = 0,
  Structure = 1,
  Number = 2,
  Format = 3,
  Duplicate = 4,
  Inconsistent = 5,
};

template <class T>
using PageResult = Result<T, PageParseError>;

}  // namespace bw

#pragma once
// Values and helpers the high-water record tests share.

#include <optional>
#include <string>

#include "client/update/release_high_water.h"

namespace bw::high_water_test {

inline const std::string kDigestA(64, 'a');
inline const std::string kDigestB =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Nothing for success, else the failure kind.
template <class T>
std::optional<HighWaterError> error_of(const HighWaterResult<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

}  // namespace bw::high_water_test

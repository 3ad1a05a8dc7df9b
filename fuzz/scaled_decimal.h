#pragma once
// An independent writer of fixed-point decimals for the decimal targets: the
// shortest text of `value` / `one`, with `digits` fraction digits at most.

#include <cstddef>
#include <string>

#include "core/util/fixed_decimal.h"

namespace bw::fuzz {

inline std::string write_scaled_decimal(Fixed18 value, Fixed18 one, std::size_t digits) {
  std::string text = u128_to_string(value / one);
  const Fixed18 fraction = value % one;
  if (fraction != 0) {
    const std::string written = u128_to_string(fraction);
    std::string padded(digits - written.size(), '0');
    padded += written;
    padded.erase(padded.find_last_not_of('0') + 1);
    text += '.';
    text += padded;
  }
  return text;
}

}  // namespace bw::fuzz

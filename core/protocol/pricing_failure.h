#pragma once
// The one-byte failure code of the signed pricing protocol's operations.

#include <cstdint>

#include "core/util/result.h"

namespace bw {

enum class PricingFailure : std::uint8_t {
  Malformed = 0,   // not the required JSON, or a value/digest that cannot be formed
  Mismatch = 1,    // a member missing, of the wrong form, or not what was required
  Signature = 2,   // no usable signature, unknown key, failed verification
  TimeWindow = 3,  // a time outside the allowed window
  Decimal = 4,     // a decimal text that is not canonical or has too many digits
  TooLarge = 5,    // a text over its byte limit
};

// Checks that report a byte code use this value for success.
inline constexpr std::uint8_t kCheckPassed = 255;

template <class T>
using PricingResult = Result<T, PricingFailure>;
using PricingStatus = Status<PricingFailure>;

inline std::uint8_t code_of(PricingFailure failure) { return static_cast<std::uint8_t>(failure); }

}  // namespace bw

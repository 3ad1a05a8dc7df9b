#pragma once
// The failure most checks of a listing update's replies report: a member
// missing or not what the request required.

#include "core/protocol/pricing_failure.h"

namespace bw {

inline PricingStatus pricing_mismatch() { return Err{PricingFailure::Mismatch}; }

}  // namespace bw

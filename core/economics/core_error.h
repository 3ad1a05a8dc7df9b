#pragma once
// The failure kinds of the owner-economics operations. They share the
// one-byte codes of the signed pricing protocol, so a kind passes between
// the two unchanged; the names below are the ones these records speak of.

#include <cstdint>

#include "core/json/canonical_json.h"
#include "core/protocol/pricing_failure.h"
#include "core/util/result.h"

namespace bw {

using CoreError = PricingFailure;

template <class T>
using CoreResult = Result<T, CoreError>;
using CoreStatus = Status<CoreError>;

namespace core_error {
// A JSON value or text cannot be built, written or parsed, base64url does not
// decode, or the random source failed.
inline constexpr CoreError Encoding = PricingFailure::Malformed;  // 0
// A rule or a comparison failed.
inline constexpr CoreError Invalid = PricingFailure::Mismatch;  // 1
// A signature is missing, undecodable, of an unknown key or does not verify.
inline constexpr CoreError Signature = PricingFailure::Signature;  // 2
// The canonical writer refused the tree (a floating-point number). Code 3 is
// the time-window code elsewhere; no economics check reports a time window
// under it.
inline constexpr CoreError Unencodable = PricingFailure::TimeWindow;  // 3
// A text is not a valid decimal amount.
inline constexpr CoreError Amount = PricingFailure::Decimal;  // 4
// A request, reply or stored record longer than 65,536 bytes.
inline constexpr CoreError TooLarge = PricingFailure::TooLarge;  // 5
}  // namespace core_error

// The canonical writer's refusal under its own code, 3.
inline CoreError core_error_of(CanonicalFailure) { return core_error::Unencodable; }

}  // namespace bw

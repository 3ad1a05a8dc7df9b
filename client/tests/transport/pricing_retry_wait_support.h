#pragma once
// The pricing controller's wait before it asks the maker's pricing service
// again, set from the retry hint of the service's last reply.

#include <chrono>
#include <cstdint>
#include <optional>

namespace bw {

enum class PricingRetryKind : std::uint8_t { NoWait = 1, Waiting = 2, Invalid = 3 };

struct PricingRetryState {
  PricingRetryKind kind = PricingRetryKind::NoWait;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::uint64_t wait_seconds = 0;
};

struct PricingRetryHint {
  enum class Kind : std::uint8_t { None, Seconds, Unusable };
  Kind kind = Kind::None;
  std::uint64_t seconds = 0;  // Seconds only
};

inline constexpr std::uint64_t kMinPricingRetrySeconds = 1;
inline constexpr std::uint64_t kMaxPricingRetrySeconds = 300;

// Clears the deadline and seconds first; then none: no wait; seconds: a wait
// clamped to 1..300 s from `now` (a deadline that cannot be represented makes
// the state Invalid); unusable: Invalid. `now` is the monotonic clock's
// reading, passed in so that tests need no real time.
void set_pricing_retry_wait(PricingRetryState& state, const PricingRetryHint& hint,
                            std::chrono::steady_clock::time_point now);

}  // namespace bw

/*
 * Turns a retry hint into the controller's wait state. The old deadline and seconds are wiped
 * before the switch, so the early returns leave no stale wait behind.
 */
#include "client/tests/transport/pricing_retry_wait_support.h"

#include <algorithm>
#include <limits>

namespace bw {

void set_pricing_retry_wait(PricingRetryState& state, const PricingRetryHint& hint,
                            std::chrono::steady_clock::time_point now) {
  state.deadline.reset();
  state.wait_seconds = 0;
  switch (hint.kind) {
    case PricingRetryHint::Kind::None:
      state.kind = PricingRetryKind::NoWait;
      return;
    case PricingRetryHint::Kind::Unusable:
      state.kind = PricingRetryKind::Invalid;
      return;
    case PricingRetryHint::Kind::Seconds:
      break;
  }
  const std::uint64_t wait =
      std::clamp(hint.seconds, kMinPricingRetrySeconds, kMaxPricingRetrySeconds);
  using Clock = std::chrono::steady_clock;
  const auto step = std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(static_cast<std::int64_t>(wait)));
  // Compares by subtraction because now + step could overflow the clock's signed count; step is at
  // most 300 s, so the subtraction itself cannot.
  if (now.time_since_epoch() > Clock::duration::max() - step) {
    state.kind = PricingRetryKind::Invalid;
    return;
  }
  state.kind = PricingRetryKind::Waiting;
  state.deadline = now + step;
  state.wait_seconds = wait;
}

}  // namespace bw

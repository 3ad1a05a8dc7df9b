/*
 * Checks set_pricing_retry_wait against fixed clock readings, so no test sleeps: a table covers
 * the hint kinds and both ends of the clamp, and a last call covers a deadline past the clock's
 * range.
 */
#include "client/tests/transport/pricing_retry_wait_support.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

using Clock = std::chrono::steady_clock;
using Hint = PricingRetryHint;

TEST(PricingRetryWait, HintsSetTheStateFromAClearedOne) {
  const Clock::time_point now{std::chrono::seconds(1000)};
  struct Case {
    Hint hint;
    PricingRetryKind kind;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {{Hint::Kind::None, 0}, PricingRetryKind::NoWait, 0},
      {{Hint::Kind::Seconds, 0}, PricingRetryKind::Waiting, 1},
      {{Hint::Kind::Seconds, 45}, PricingRetryKind::Waiting, 45},
      {{Hint::Kind::Seconds, 301}, PricingRetryKind::Waiting, 300},
      {{Hint::Kind::Unusable, 0}, PricingRetryKind::Invalid, 0},
  };
  for (const Case& c : cases) {
    // Starts from a stale wait of 99 s, so a branch that forgot to clear the old deadline or
    // seconds would fail its row.
    PricingRetryState state{PricingRetryKind::Waiting, now, 99};
    set_pricing_retry_wait(state, c.hint, now);
    EXPECT_EQ(state.kind, c.kind);
    EXPECT_EQ(state.wait_seconds, c.seconds);
    EXPECT_EQ(state.deadline.has_value(), c.kind == PricingRetryKind::Waiting);
    if (state.deadline) {
      EXPECT_EQ(*state.deadline - now, std::chrono::seconds(c.seconds));
    }
  }
  PricingRetryState state;
  // No room is left after the largest time_point, so even 10 s cannot be added.
  set_pricing_retry_wait(state, {Hint::Kind::Seconds, 10}, Clock::time_point::max());
  EXPECT_EQ(state.kind, PricingRetryKind::Invalid);
  EXPECT_FALSE(state.deadline.has_value());
}

}  // namespace
}  // namespace bw

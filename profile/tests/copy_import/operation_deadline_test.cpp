/*
 * Checks how an operation's cancel flag and deadline combine, through both the plain check and the
 * one that returns the time left. For each case the two must agree: either both fail with the same
 * error kind, or both succeed.
 */
#include "profile/copy_import/operation_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "testing/fake_pacing_clock.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

TEST(OperationDeadline, CancelIsSeenFirstAndTheDeadlineItselfHasPassed) {
  bw::testing::FakePacingClock clock;
  const MonoInstant now = clock.monotonic();
  struct Case {
    const char* what;
    bool cancelled;
    MonoInstant deadline;
    std::optional<StorageErrorKind> kind;  // none: the time left is given
  };
  // The cases share one reading of the fake clock, which has to stand still for exactly 5ms to be
  // left. A deadline equal to `now` has already expired, and a set cancel flag wins even when the
  // deadline has passed too.
  const Case cases[] = {
      {"time left", false, now + 5ms, std::nullopt},
      {"at the deadline", false, now, StorageErrorKind::DeadlineExpired},
      {"after the deadline", false, now - 1ms, StorageErrorKind::DeadlineExpired},
      {"cancelled with time left", true, now + 5ms, StorageErrorKind::Cancelled},
      {"cancelled after the deadline", true, now - 1ms, StorageErrorKind::Cancelled},
  };
  for (const Case& c : cases) {
    const OperationDeadline deadline{std::make_shared<std::atomic<bool>>(c.cancelled), c.deadline, &clock};
    const StorageStatus checked = check_deadline_or_cancel(deadline);
    const auto left = remaining_before_deadline(deadline);
    if (c.kind) {
      ASSERT_FALSE(checked.ok()) << c.what;
      EXPECT_EQ(checked.error().kind, *c.kind) << c.what;
      ASSERT_FALSE(left.ok()) << c.what;
      EXPECT_EQ(left.error().kind, *c.kind) << c.what;
    } else {
      EXPECT_TRUE(checked.ok()) << c.what;
      ASSERT_TRUE(left.ok()) << c.what;
      EXPECT_EQ(*left, 5ms) << c.what;
    }
  }
}

}  // namespace
}  // namespace bw

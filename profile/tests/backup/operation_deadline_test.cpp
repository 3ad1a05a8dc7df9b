/*
 * Checks how an OperationDeadline's cancel flag and end time become either a length of time or an
 * error kind. Each table row builds its own deadline around one reading of a fake clock that the
 * tests never advance, so results can be compared exactly.
 */
#include "profile/backup/operation_deadline.h"
#include "profile/backup/backup_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <variant>

#include "testing/fake_clock.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

TEST(OperationDeadline, CancelIsSeenFirstAndTheDeadlineItselfHasPassed) {
  bw::testing::FakeClock clock;
  const MonoInstant now = clock.monotonic();
  struct Case {
    const char* what;
    bool cancelled;
    MonoInstant deadline;
    std::optional<StorageErrorKind> kind;  // none: the time left is given
  };
  // Zero time left already counts as expired. In the last row both reasons hold, since the flag is
  // up and the deadline is 1 ms past, and Cancelled must win.
  const Case cases[] = {
      {"time left", false, now + 5ms, std::nullopt},
      {"at the deadline", false, now, StorageErrorKind::DeadlineExpired},
      {"after the deadline", false, now - 1ms, StorageErrorKind::DeadlineExpired},
      {"cancelled with time left", true, now + 5ms, StorageErrorKind::Cancelled},
      {"cancelled after the deadline", true, now - 1ms, StorageErrorKind::Cancelled},
  };
  for (const Case& c : cases) {
    const OperationDeadline deadline{std::make_shared<std::atomic<bool>>(c.cancelled), c.deadline, &clock};
    // Both functions get the same deadline and must give the same verdict; only the second also
    // tells how much time is left.
    const StorageStatus checked = check_deadline_or_cancel(deadline);
    const auto left = remaining_before_deadline(deadline);
    if (c.kind) {
      // ASSERT stops the test here, because error() is read next and needs a failed result.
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

// Each step may take its own time-out, never past the deadline; a stopped
// command gives no time-out at all.
TEST(OperationDeadline, AStepTimeOutIsCutToTheTimeLeft) {
  bw::testing::FakeClock clock;
  const MonoInstant now = clock.monotonic();
  struct Case {
    const char* what;
    bool cancelled;
    MonoInstant deadline;
    std::chrono::nanoseconds step;
    std::variant<std::chrono::nanoseconds, StorageErrorKind> expected;
  };
  // The result is the smaller of the step and the time left: 30 s with 5 s left gives 5 s, and
  // with 1 ns left gives 1 ns. With nothing left the answer is an error, not a time-out of zero.
  const Case cases[] = {
      {"shorter than the time left", false, now + 5s, 2s, std::chrono::nanoseconds(2s)},
      {"equal to the time left", false, now + 5s, 5s, std::chrono::nanoseconds(5s)},
      {"longer than the time left", false, now + 5s, 30s, std::chrono::nanoseconds(5s)},
      {"one nanosecond left", false, now + 1ns, 30s, std::chrono::nanoseconds(1ns)},
      {"at the deadline", false, now, 30s, StorageErrorKind::DeadlineExpired},
      {"cancelled", true, now + 5s, 2s, StorageErrorKind::Cancelled},
  };
  for (const Case& c : cases) {
    const OperationDeadline deadline{std::make_shared<std::atomic<bool>>(c.cancelled), c.deadline, &clock};
    const auto bounded = bound_step_timeout(deadline, c.step);
    // get_if gives null for a row that expects a duration, which is what makes the std::get in the
    // other branch valid.
    if (const auto* kind = std::get_if<StorageErrorKind>(&c.expected)) {
      ASSERT_FALSE(bounded.ok()) << c.what;
      EXPECT_EQ(bounded.error().kind, *kind) << c.what;
    } else {
      ASSERT_TRUE(bounded.ok()) << c.what;
      EXPECT_EQ(*bounded, std::get<std::chrono::nanoseconds>(c.expected)) << c.what;
    }
  }
}

}  // namespace
}  // namespace bw

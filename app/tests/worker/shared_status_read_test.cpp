/*
 * Checks that copy_shared_status decides observation_fresh for the copy it returns from the
 * monotonic and the wall clock together, leaving the cell's own value alone. Each test fills a
 * cell from ready_status, moves the fake clock and then reads a copy.
 */
#include "app/worker/shared_status_read.h"

#include <gtest/gtest.h>

#include "app/interfaces/no_profile_views.h"
#include "testing/fake_clock.h"
#include "app/tests/interfaces/shared_status_cell_support.h"

namespace bw {
namespace {

// A Review-ready listing snapshot captured now, valid for 90 s by both clocks.
SharedStatus ready_status(const testing::FakeClock& clock) {
  SharedStatus s = build_no_profile_account_view();
  const std::uint64_t now = *clock.unix_seconds();
  const auto mono = clock.monotonic() + std::chrono::seconds(90);
  s.observed_from = now;
  s.valid_until = now + 90;
  // The deadline is held in whole seconds of the monotonic clock, so a step of 91 passes it
  // whatever the wall clock says.
  s.observation_deadline =
      Instant{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(mono).count()), 0};
  s.observation_fresh = true;
  return s;
}

TEST(WorkerSharedStatus, TheCopysReviewReadyFlagFollowsBothClocks) {
  struct Case {
    const char* name;
    std::int64_t monotonic_step_s;
    std::int64_t wall_shift_s;  // from the capture second
    bool saved_review;
    bool ready;
  };
  // The wall window includes its start and excludes its end: a shift of 0 is fresh, -1 falls
  // before observed_from, and 90 lands on valid_until and is already stale.
  const Case cases[] = {
      {"fresh", 0, 0, false, true},
      {"monotonic deadline passed while the worker was busy", 91, 0, false, false},
      {"wall clock before the capture", 0, -1, false, false},
      {"valid-until reached", 0, 90, false, false},
      {"saved review keeps the worker's flag", 91, 0, true, true},
  };
  for (const Case& c : cases) {
    testing::FakeClock clock;
    SharedStatusCell cell(ready_status(clock));
    // Even an empty review counts: its presence alone keeps the flag as stored, 91 seconds on.
    if (c.saved_review) cell.update([](SharedStatus& s) { s.extension_review = ExtensionReview{}; });
    clock.advance_monotonic(std::chrono::seconds(c.monotonic_step_s));
    clock.set_wall_seconds(static_cast<std::int64_t>(*clock.unix_seconds()) + c.wall_shift_s);
    EXPECT_EQ(copy_shared_status(cell, clock).observation_fresh, c.ready) << c.name;
    EXPECT_TRUE(cell.copy()->observation_fresh) << c.name;  // the shared value is untouched
  }
}

TEST(WorkerSharedStatus, AWallClockBefore1970ClearsTheFlagAndAPoisonedLockGivesTheDefault) {
  testing::FakeClock clock;
  SharedStatusCell cell(ready_status(clock));
  clock.set_wall_seconds(-5);
  EXPECT_FALSE(copy_shared_status(cell, clock).observation_fresh);
  poison_shared_status(cell);
  EXPECT_EQ(copy_shared_status(cell, clock).status_text, "Open your local profile before signing in.");
}

}  // namespace
}  // namespace bw

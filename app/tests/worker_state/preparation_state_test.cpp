// The preparation's stage changes, progress text and retry deadlines.

#include "app/worker_state/preparation_state.h"

#include <gtest/gtest.h>

#include <limits>

namespace bw {
namespace {

using namespace std::chrono_literals;
using S = PreparationStage;

// Exercises the preparation's functions on plain PreparationState values, with the present time
// passed in as a duration, so no clock or worker takes part. Most cases start from this helper:
// sequence 3, two rigs in scope with one confirmed, verified rigs and a 10s deadline. A test then
// overrides a field or two, calls a function and checks the changed state or the view built from
// it. Later expectations lean on these values, so changing the sequence or the deadline here
// shifts the cancel cases and every expected countdown.
PreparationState running(S stage) {
  PreparationState state;
  state.stage = stage;
  state.sequence = 3;
  state.scope_rig_ids = {"7", "42"};
  state.confirmed_rig_ids = {"7"};
  state.verified_rigs = true;
  state.deadline = 10s;
  return state;
}

TEST(PreparationState, SecondsUntilTheDeadlineRoundUpAndSaturate) {
  EXPECT_EQ(seconds_until(10s, 10s), 0u);
  EXPECT_EQ(seconds_until(9s, 10s), 0u);
  // A single nanosecond left still counts as a whole second, so the countdown reaches 0 only once
  // the deadline has come.
  EXPECT_EQ(seconds_until(10s + 1ns, 10s), 1u);
  EXPECT_EQ(seconds_until(12s, 10s), 2u);
  // This difference does not fit a signed 64-bit nanosecond count, so a plain subtraction would
  // overflow; the expected result is the largest unsigned value instead.
  EXPECT_EQ(seconds_until(std::chrono::nanoseconds::max(), std::chrono::nanoseconds::min()),
            std::numeric_limits<std::uint64_t>::max());

  PreparationState active = running(S::Waiting);
  // The deadline is 10s and the time 8.5s, so 1.5s remain and round up to 2.
  EXPECT_EQ(build_preparation_view(active, 1, 8500ms).seconds_remaining, 2u);
  EXPECT_EQ(build_preparation_view(active, 1, 8500ms).rigs_total, 2u);
  active.stage = S::Ready;
  // At time 0s the deadline is still 10s ahead, yet Ready shows no countdown: the stage decides as
  // well as the clock.
  EXPECT_EQ(build_preparation_view(active, 2, 0s).seconds_remaining, 0u);
}

TEST(PreparationState, StageChangesDoNothingWhileIdleAndFinalStagesEndTheWork) {
  PreparationState idle;
  EXPECT_FALSE(set_preparation_stage(idle, S::Stopped, std::nullopt, std::nullopt));
  EXPECT_EQ(idle.stage, S::Idle);

  PreparationState state = running(S::RenewControl);
  state.renewal_in_progress = true;
  // A move between working stages keeps what the run has gathered: the confirmed rig and the
  // renewal flag both survive it.
  ASSERT_TRUE(set_preparation_stage(state, S::AcquireControl, "42", std::nullopt));
  EXPECT_EQ(state.confirmed_rig_ids.size(), 1u);
  EXPECT_TRUE(state.renewal_in_progress);
  // Blocked is a final stage, so entering it drops the confirmed rigs and the renewal flag, and
  // passing no text leaves none behind.
  ASSERT_TRUE(set_preparation_stage(state, S::Blocked, std::nullopt,
                                    PreparationNotice{PreparationNotice::Tag::HeldElsewhere, {"42"}}));
  EXPECT_TRUE(state.confirmed_rig_ids.empty());
  EXPECT_FALSE(state.renewal_in_progress);
  EXPECT_FALSE(state.stage_text);
}

TEST(PreparationState, CancelOnlyTheCurrentUnfinishedPreparation) {
  struct Case {
    S stage;
    std::uint64_t sequence;
    bool cancels;
  };
  // A cancel needs the current sequence, here 3, and a stage other than Idle or Cancelled. Stopped
  // can still be cancelled; sequence 2 is refused even in Waiting.
  for (const Case& c : {Case{S::ProveOwnership, 3, true}, Case{S::Stopped, 3, true}, Case{S::Cancelled, 3, false},
                        Case{S::Idle, 3, false}, Case{S::Waiting, 2, false}}) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    PreparationState state = running(c.stage);
    state.retry_blocked = true;
    state.accepted_receipt_id = "receipt";
    EXPECT_EQ(cancel_pricing_preparation(state, c.sequence), c.cancels);
    EXPECT_EQ(state.stage, c.cancels ? S::Cancelled : c.stage);
    // An accepted cancel clears the retry block and the receipt, while a refused one must leave
    // both as they were.
    EXPECT_EQ(state.retry_blocked, !c.cancels);
    EXPECT_EQ(state.accepted_receipt_id.has_value(), !c.cancels);
  }
}

TEST(PreparationState, ProgressTextByStage) {
  struct Case {
    S stage;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {S::ConfirmNames, std::nullopt},
      {S::ProveOwnership, "Refreshing rig ownership"},
      {S::CheckPendingControl, "Checking the previous rig-control request"},
      {S::RenewControl, "Refreshing rig control"},
      {S::AcquireControl, "Refreshing rig control"},
      {S::RefreshListings, "Refreshing listing prices and rental status"},
      {S::Waiting, "Refreshing rig status and price permissions"},
      {S::Ready, "Refreshing rig status and price permissions"},
      {S::Blocked, std::nullopt},
      {S::Stopped, std::nullopt},
      {S::Cancelled, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    // At 7s against the 10s deadline, each stage that has a text shows 3 seconds.
    auto progress = describe_preparation_progress(running(c.stage), true, 7s);
    EXPECT_EQ(progress ? std::optional(progress->text) : std::nullopt, c.text);
    if (progress) {
      EXPECT_EQ(progress->seconds, 3u);
    }
  }
  PreparationState blocked = running(S::ProveOwnership);
  blocked.retry_blocked = true;
  EXPECT_FALSE(describe_preparation_progress(blocked, true, 0s));
  EXPECT_FALSE(describe_preparation_progress(running(S::ProveOwnership), false, 0s));
  PreparationState unverified = running(S::ProveOwnership);
  unverified.verified_rigs = false;
  EXPECT_FALSE(describe_preparation_progress(unverified, true, 0s));
  // A renewal under way is enough to show progress even though the rigs are not verified.
  unverified.renewal_in_progress = true;
  EXPECT_TRUE(describe_preparation_progress(unverified, true, 0s));
}

TEST(PreparationState, AFailedVerificationStopsOrWaits) {
  struct Case {
    std::uint8_t kind;
    std::uint64_t retry;
    S stage;
    std::optional<std::chrono::nanoseconds> deadline;  // none: it stops
  };
  // Times count from 100s. A retry of 12 gives 112s, a retry of 0 is raised to one second and
  // gives 101s, and kind 7 waits 30 seconds despite its retry of 5. Kinds 3, 8 and 11 stop the
  // preparation.
  const Case cases[] = {
      {0, 12, S::RefreshListings, 112s}, {9, 0, S::RefreshListings, 101s}, {7, 5, S::RenewControl, 130s},
      {10, 0, S::ProveOwnership, 101s},  {3, 5, S::ProveOwnership, std::nullopt},
      {8, 5, S::RenewControl, std::nullopt}, {11, 5, S::ConfirmNames, std::nullopt},
      {0, 12, S::ConfirmNames, 112s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.kind} << " in " << static_cast<int>(c.stage));
    PreparationState state = running(c.stage);
    state.stage_text = "42";
    ASSERT_TRUE(defer_verification_retry(state, c.kind, c.retry, 100s));
    if (!c.deadline) {
      EXPECT_EQ(state.stage, S::Stopped);
      EXPECT_TRUE(state.retry_blocked);
      EXPECT_EQ(state.notice, (PreparationNotice{PreparationNotice::Tag::NeedsAttention, {}}));
      continue;
    }
    EXPECT_EQ(state.deadline, *c.deadline);
    // ConfirmNames keeps its own stage while it waits; the other stages move to Waiting.
    EXPECT_EQ(state.stage, c.stage == S::ConfirmNames ? S::ConfirmNames : S::Waiting);
    EXPECT_FALSE(state.retry_blocked);
  }
  PreparationState final_state = running(S::Ready);
  EXPECT_FALSE(defer_verification_retry(final_state, 0, 5, 0s));

  PreparationState overflow = running(S::RefreshListings);
  // A retry too large for the deadline's type blocks further retries and leaves the old 10s
  // deadline untouched, yet the call still returns true.
  ASSERT_TRUE(defer_verification_retry(overflow, 0, std::numeric_limits<std::uint64_t>::max(), 0s));
  EXPECT_TRUE(overflow.retry_blocked);
  EXPECT_EQ(overflow.deadline, 10s);
}

TEST(PreparationState, ARecheckWaitsAtLeastThirtySeconds) {
  struct Case {
    std::uint8_t kind;
    std::uint64_t retry;
    std::chrono::nanoseconds deadline;
  };
  // The wait is the larger of 30 seconds and the retry, so 5 gives 130s and 45 gives 145s. Kind 3
  // ignores its retry: 600 still gives 130s.
  for (const Case& c : {Case{0, 5, 130s}, Case{9, 45, 145s}, Case{10, 0, 130s}, Case{3, 600, 130s}}) {
    SCOPED_TRACE(int{c.kind});
    PreparationState state;
    schedule_verification_recheck(state, c.kind, c.retry, 100s);
    EXPECT_EQ(state.deadline, c.deadline);
  }
}

}  // namespace
}  // namespace bw

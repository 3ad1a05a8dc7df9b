/*
 * Drives CheckinSchedule with scripted outcomes and a plain counter as the clock, so no service or
 * client takes part. A table row becomes a ScriptedRun, and its steps go in order through one
 * schedule, because the back-off depends on the failures before it. The loop makes the first
 * check-in due with restore, hands a step to after_success or after_failure, then moves the
 * counter on by the expected delay. A separate test places the schedule just below the top of the
 * 64-bit range.
 */
#include "app/account/session/checkin_schedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace bw {
namespace {

// One check-in outcome of a scripted run, and what must follow from it.
struct ScheduleStep {
  // Decides which call the step makes: when set, it goes to after_failure and reply is not read.
  std::optional<SignedExchangeError> failure;  // none: a verified reply
  VerifiedCheckinReply reply{};
  // Seconds expected from the schedule, and also how far the loop moves the clock afterwards. It
  // has to be at least 1, since the loop looks at the instant one second before it.
  std::uint64_t delay = 0;
  CheckinReaction reaction = CheckinReaction::Nothing;
  // None means the step must leave the shown text alone, not that the text becomes empty.
  std::optional<std::string_view> text;
  bool due_later = true;  // a check-in is due once the delay has passed
};

SignedExchangeError transport(TransportError error) { return {SignedExchangeErrorKind::Transport, error}; }
SignedExchangeError exchange(SignedExchangeErrorKind kind) { return {kind, {}}; }
ScheduleStep ok(std::uint64_t delay, std::optional<std::string_view> text) {
  return {std::nullopt, {}, delay, CheckinReaction::Verified, text, true};
}
// A hint of 0 is how a refusal without a retry-after is written, so the schedule falls back to its
// own back-off.
ScheduleStep unavailable(std::uint64_t hint, std::uint64_t delay) {
  return {transport(TransportError::unavailable(hint)), {}, delay, CheckinReaction::Delayed, kAccountDelayedText, true};
}
ScheduleStep untrusted(std::uint64_t delay) {
  return {exchange(SignedExchangeErrorKind::InvalidSignedReply), {}, delay, CheckinReaction::AuthorityPaused,
          kReplyUntrustedText, true};
}

struct ScriptedRun {
  const char* name;
  std::vector<ScheduleStep> steps;
};

TEST(CheckinSchedule, OutcomesMoveTheNextCheckinAsTheTableSays) {
  VerifiedCheckinReply ended;
  ended.ended_or_transferring = true;
  VerifiedCheckinReply with_command;
  // An empty object is enough, because a command in the reply is what changes the reaction here,
  // not its content.
  with_command.commands.push_back(Json::object());
  // Without a hint the delay stays at 10 for three failures, then goes 16, 32, 64 and stays at 64.
  // In the busy row 16 comes at the fourth unavailable step; had Busy been counted, it would have
  // come one step earlier.
  const std::vector<ScriptedRun> runs = {
      {"success, the verified text only on the transition", {ok(10, kAccountVerifiedText), ok(10, std::nullopt)}},
      {"retry-after honoured and capped", {unavailable(600, 600), unavailable(100'000, 86'400), ok(10, kAccountVerifiedText)}},
      {"back-off without a hint",
       {unavailable(0, 10), unavailable(0, 10), unavailable(0, 10), unavailable(0, 16), unavailable(0, 32),
        unavailable(0, 64), unavailable(0, 64)}},
      {"a success resets the untrusted count",
       {untrusted(10), untrusted(10), untrusted(10), untrusted(16), ok(10, kAccountVerifiedText), untrusted(10)}},
      {"an invalid response is untrusted too",
       {{transport(TransportError::invalid_response()), {}, 10, CheckinReaction::AuthorityPaused, kReplyUntrustedText,
         true}}},
      {"401 ends the session",
       {{transport(TransportError::denied(DenialReason::SessionRejected)), {}, 10, CheckinReaction::SessionEnded,
         kSignInRequiredText, false}}},
      {"another refusal ends it unverified",
       {{transport(TransportError::denied(DenialReason::ServiceDisabled)), {}, 10, CheckinReaction::SessionEnded,
         kSessionUnverifiedText, false}}},
      {"the ended flag ends it", {{std::nullopt, ended, 10, CheckinReaction::SessionEnded, kSessionEndedText, false}}},
      {"a session command needs attention and check-ins go on",
       {{std::nullopt, with_command, 10, CheckinReaction::TransferNeedsAttention, kTransferNeedsAttentionText, true}}},
      {"busy leaves the failure count alone",
       {unavailable(0, 10), {exchange(SignedExchangeErrorKind::Busy), {}, 10, CheckinReaction::Nothing, std::nullopt,
                             true},
        unavailable(0, 10), unavailable(0, 10), unavailable(0, 16)}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    std::uint64_t now = 1'000;
    CheckinSchedule schedule;
    // A new schedule has nothing due until restore is called.
    EXPECT_FALSE(schedule.due(now));
    schedule.restore(now);
    // Carries the caller's view between steps, so that after_success gives the verified text on
    // the change to ready and none on a repeat.
    bool ready = false;
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& step = run.steps[i];
      // A step with due_later false must be the last of its run, as a following step would stop
      // here.
      ASSERT_TRUE(schedule.due(now));
      const CheckinStep got = step.failure ? schedule.after_failure(*step.failure, now)
                                           : schedule.after_success(step.reply, ready, now);
      EXPECT_EQ(got.reaction, step.reaction);
      EXPECT_EQ(got.status_text, step.text);
      EXPECT_EQ(got.delay_seconds, step.delay);
      if (got.reaction == CheckinReaction::Verified) ready = true;
      // Nothing keeps ready as it was, while the other reactions besides Verified clear it.
      if (got.reaction != CheckinReaction::Verified && got.reaction != CheckinReaction::Nothing) ready = false;
      // Checks both sides of the limit: with a delay of 10 from 1000, a check-in is not due at
      // 1009 and is due at 1010.
      EXPECT_FALSE(schedule.due(now + step.delay - 1));
      EXPECT_EQ(schedule.due(now + step.delay), step.due_later);
      now += step.delay;
    }
  }
}

TEST(CheckinSchedule, AnInstantNearTheClockLimitDoesNotWrap) {
  CheckinSchedule schedule;
  // Five below the maximum, so adding 600 would wrap round to 594, an instant long past that would
  // be due at once.
  const std::uint64_t late = std::numeric_limits<std::uint64_t>::max() - 5;
  schedule.restore(late);
  const auto step = schedule.after_failure(transport(TransportError::unavailable(600)), late);
  // The reported delay is still the full 600; just the stored instant stops at the maximum.
  EXPECT_EQ(step.delay_seconds, 600u);
  // Due at the clock's last instant, not before and not at once.
  EXPECT_FALSE(schedule.due(late));
  EXPECT_FALSE(schedule.due(std::numeric_limits<std::uint64_t>::max() - 1));
  EXPECT_TRUE(schedule.due(std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace
}  // namespace bw

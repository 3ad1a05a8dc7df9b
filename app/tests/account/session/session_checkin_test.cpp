// The check-in schedule driven by real check-ins against the fake service,
// one clock shared by both sides and stepped by the test.

#include "app/account/session/session_checkin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/session/checkin_schedule.h"
#include "app/tests/account/checkin_service_fixture.h"
#include "core/protocol/service_identity.h"
#include "testing/fake_random.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using account_test::CheckinServiceFixture;
using account_test::test_checkin_client;
using testing::CheckinOutcome;
using testing::ServiceFault;
using testing::ServiceFaultKind;

// Joins the two halves the application uses: run_session_checkin makes the exchange, and the
// schedule is told the outcome.
class SessionCheckinTest : public CheckinServiceFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first, as this override replaces its SetUp and the tests use its
    // service, clock and api.
    CheckinServiceFixture::SetUp();
    client_ = test_checkin_client();
  }

  // Read from the service's clock, so moving that clock moves the schedule's time as well.
  std::uint64_t now() const { return service_clock_->now_unix_seconds(); }

  // One due check-in, its outcome given to the schedule.
  CheckinStep check_in(bool was_ready) {
    // The result holds either a verified reply or an error, and exactly one of the two schedule
    // calls follows. now() is read after the exchange has finished.
    auto result = run_session_checkin(*client_, *api_, closed_, *clock_, random_, std::nullopt);
    if (result) return schedule_.after_success(*result, was_ready, now());
    return schedule_.after_failure(result.error(), now());
  }

  std::unique_ptr<CheckinClient> client_;
  // Stays false throughout these tests, so no check-in is stopped from this side.
  std::atomic<bool> closed_{false};
  CheckinSchedule schedule_;
};

TEST_F(SessionCheckinTest, TheScheduleFollowsEachRealOutcome) {
  struct Step {
    const char* name;
    // None lets the service answer normally.
    std::optional<ServiceFault> fault;
    std::uint64_t delay;
    CheckinReaction reaction;
  };
  // The steps share one failure count. After the second success, five 503 answers give 10, 10, 10,
  // 16 and 32, and the bad signature is the sixth failure and gives 64, although its reaction is a
  // different one. The next success clears the count, so the same fault then gives 10 again. A
  // retry-after of 600 replaces the back-off.
  const std::vector<Step> steps = {
      {"success", std::nullopt, 10, CheckinReaction::Verified},
      {"retry-after", ServiceFault::refusal(503, "control_busy", "600"), 600, CheckinReaction::Delayed},
      {"success again", std::nullopt, 10, CheckinReaction::Verified},
      {"503 1", ServiceFault::refusal(503, "control_busy"), 10, CheckinReaction::Delayed},
      {"503 2", ServiceFault::refusal(503, "control_busy"), 10, CheckinReaction::Delayed},
      {"503 3", ServiceFault::refusal(503, "control_busy"), 10, CheckinReaction::Delayed},
      {"503 4", ServiceFault::refusal(503, "control_busy"), 16, CheckinReaction::Delayed},
      {"503 5", ServiceFault::refusal(503, "control_busy"), 32, CheckinReaction::Delayed},
      {"bad signature", ServiceFault::of(ServiceFaultKind::BadSignature), 64, CheckinReaction::AuthorityPaused},
      {"success resets", std::nullopt, 10, CheckinReaction::Verified},
      {"bad signature after the reset", ServiceFault::of(ServiceFaultKind::BadSignature), 10,
       CheckinReaction::AuthorityPaused},
      {"401", ServiceFault::refusal(401, "control_session_invalid"), 10, CheckinReaction::SessionEnded},
  };
  // Makes the first check-in due at the current instant; without it the first assertion in the
  // loop would fail.
  schedule_.restore(now());
  bool ready = false;
  std::size_t sent = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(schedule_.due(now()));
    // Set just before the check-in, so that it hits this step's request.
    if (step.fault) service_->fail_next("session_checkin", *step.fault);
    const CheckinStep got = check_in(ready);
    ++sent;
    EXPECT_EQ(got.reaction, step.reaction);
    EXPECT_EQ(got.delay_seconds, step.delay);
    if (got.reaction == CheckinReaction::Verified) {
      // ready still holds the state before this step, so the text is expected on a change to
      // verified and not when the session was already ready.
      EXPECT_EQ(got.status_text, ready ? std::nullopt : std::optional(kAccountVerifiedText));
      ready = true;
    } else {
      ready = false;
    }
    // Nothing is due before the delay has passed.
    service_clock_->advance_wall(std::chrono::seconds(step.delay - 1));
    EXPECT_FALSE(schedule_.due(now()));
    // The last second of the delay makes the next step due, which the top of the loop asserts.
    service_clock_->advance_wall(std::chrono::seconds(1));
  }
  // Refused check-ins are in the log too, and a difference would mean a step sent no request or
  // more than one.
  ASSERT_EQ(service_->log().size(), sent);
  // After the 401 the session has ended: no tick sends another check-in.
  for (int tick = 0; tick < 1'000; ++tick) {
    EXPECT_FALSE(schedule_.due(now()));
    service_clock_->advance_wall(std::chrono::seconds(1));
  }
  EXPECT_EQ(service_->log().size(), sent);
  // Of the 12 steps, six 503 answers and one 401 are refusals. The three successes and the two bad
  // signatures make up the 5.
  EXPECT_EQ(checkins_->checkins(), 5u);  // the refused ones never reached the script
}

TEST_F(SessionCheckinTest, TheEndedFlagEndsTheSession) {
  CheckinOutcome ended;
  ended.session_state = "ended";
  // An ended session has no ready period to report, so the default one is taken out.
  ended.ready_for_seconds.reset();
  checkins_->answer_next(ended);
  schedule_.restore(now());
  // Passes true, as if the session had been ready, to show that the ended flag wins over a running
  // session.
  const CheckinStep got = check_in(true);
  EXPECT_EQ(got.reaction, CheckinReaction::SessionEnded);
  EXPECT_EQ(got.status_text, kSessionEndedText);
  // Ten seconds is the usual gap after a success, so a check-in would be due now had the session
  // gone on.
  service_clock_->advance_wall(std::chrono::seconds(10));
  EXPECT_FALSE(schedule_.due(now()));
}

}  // namespace
}  // namespace bw

// The fake service's scripted check-ins, driven with the real check-in
// builder, the real service endpoint and the real reply check.

#include "testing/fake_service/checkin_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/service/service_api.h"
#include "client/tests/fake_service/fake_service_fixture.h"
#include "core/checkin/checkin_reply.h"
#include "core/checkin/checkin_signing.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/trusted_keys.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using fake_service_test::FakeServiceFixture;
using fake_service_test::kNow;
using testing::CheckinOutcome;
using testing::FakeCheckinService;
using testing::ServiceFault;

// Posts signed check-ins through the real HTTP endpoint to a fake service scripted in advance,
// then checks what the client makes of the answer. A test first queues outcomes with answer_next
// or a refusal with fail_next, then posts a fresh heartbeat(). Accepted replies go through
// verify_checkin_reply together with the request they answer, while refusals must surface as
// transport errors.
class FakeCheckinTest : public FakeServiceFixture {
 protected:
  void SetUp() override {
    // The base must run first: it creates the service_ that the next line dereferences.
    FakeServiceFixture::SetUp();
    checkin_ = std::make_unique<FakeCheckinService>(*service_);
  }

  CheckinRequest heartbeat() {
    auto request = build_checkin_request(testing::installation_signer(), capabilities_, kNow,
                                         std::nullopt, random_);
    // EXPECT, because a fatal ASSERT only compiles in a function returning void.
    EXPECT_TRUE(request.ok());
    return std::move(request).value();
  }

  // Holds a reference into the base's service_; as a derived-class member it is destroyed before
  // it.
  std::unique_ptr<FakeCheckinService> checkin_;
  // Both the request builder and the reply check take this one list, so the two sides agree on
  // what was offered.
  std::vector<std::string> capabilities_{std::string(kCheckinCapability)};
};

TEST_F(FakeCheckinTest, ScriptedOutcomesPassTheRealCheckInOrder) {
  CheckinOutcome ended;
  ended.session_state = "ended";
  // With no ready time in the outcome, the verified reply has no ready_until, hence the false in
  // the first expectation.
  ended.ready_for_seconds.reset();
  CheckinOutcome with_command;
  with_command.commands = {Json{{"kind", "refresh"}}};
  checkin_->answer_next(ended);
  checkin_->answer_next(with_command);

  struct Expect {
    bool ended;
    std::size_t commands;
    bool ready;
  };
  // Two outcomes are queued but three check-ins sent: the third gets the default answer, which is
  // not ended, has no commands and is ready.
  for (const Expect& expect : {Expect{true, 0, false}, Expect{false, 1, true},
                               Expect{false, 0, true}}) {
    const CheckinRequest request = heartbeat();
    auto reply = api_->post_session_checkin(request);
    ASSERT_TRUE(reply.ok()) << transport_error_text(reply.error());
    const std::string body(reply->begin(), reply->end());
    auto verified = verify_checkin_reply(body, request,
                                         service_trusted_key_set(testing::service_key().public_key()),
                                         capabilities_, kServiceIssuer, kNow);
    ASSERT_TRUE(verified.ok()) << int(verified.error());
    EXPECT_EQ(verified->ended_or_transferring, expect.ended);
    EXPECT_EQ(verified->commands.size(), expect.commands);
    EXPECT_EQ(verified->ready_until.has_value(), expect.ready);
    EXPECT_EQ(verified->accepted_capability, std::string(kCheckinCapability));
  }
  EXPECT_EQ(checkin_->checkins(), 3U);
}

TEST_F(FakeCheckinTest, RefusalsCarryTheirClassAndRetryHint) {
  struct Case {
    ServiceFault fault;
    TransportError error;
  };
  // The retry hint "600" must arrive as the number in unavailable(600); the 401 carries none and
  // maps to a denial.
  const std::vector<Case> cases = {
      {ServiceFault::refusal(503, "control_busy", "600"), TransportError::unavailable(600)},
      {ServiceFault::refusal(401, "control_session_invalid"),
       TransportError::denied(DenialReason::SessionRejected)},
  };
  for (const Case& c : cases) {
    service_->fail_next("session_checkin", c.fault);
    auto reply = api_->post_session_checkin(heartbeat());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.error) << transport_error_text(reply.error());
  }
  EXPECT_EQ(checkin_->checkins(), 0U);  // refused before the service decided anything
}

}  // namespace
}  // namespace bw

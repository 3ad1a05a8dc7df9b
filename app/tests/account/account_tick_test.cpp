// The account tick against the fake service and the fake marketplace, on a
// stepped clock: idle ticks send nothing, a due tick checks in once, and
// each outcome leaves the shared status the owner sees.

#include "app/account/account_tick.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tests/account/checkin_service_fixture.h"
#include "core/protocol/service_identity.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_random.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/test_keys.h"
#include "app/tests/interfaces/shared_status_cell_support.h"

namespace bw {
namespace {

using account_test::CheckinServiceFixture;
using namespace std::chrono_literals;
using testing::FakeMrr;
using testing::ServiceFault;
using testing::ServiceFaultKind;

class AccountTickTest : public CheckinServiceFixture {
 protected:
  void SetUp() override {
    CheckinServiceFixture::SetUp();
    mrr_ = std::make_unique<FakeMrr>(*pki_);
    account_.service = api_.get();
    account_.random = &random_;
    account_.clock = clock_.get();
    account_.shared_status = std::make_shared<SharedStatusCell>();
    base_unix_ = service_clock_->now_unix_seconds() - monotonic_whole_seconds(now_);
  }

  // A signed-in session whose first check-in is due now.
  void sign_in() {
    account_.session.client = account_test::test_session_client(*api_);
    account_.schedule.restore(monotonic_whole_seconds(now_));
  }

  // One tick at the current instant, the service's wall clock first brought
  // to the same whole second; then the instant moves by `step`.
  void tick(std::chrono::nanoseconds step = 100ms) {
    const std::uint64_t wall = base_unix_ + monotonic_whole_seconds(now_);
    const std::uint64_t current = service_clock_->now_unix_seconds();
    if (wall > current) service_clock_->advance_wall(std::chrono::seconds(wall - current));
    worker_.published_state_changed = false;
    run_account_tick(account_, worker_, shutdown_, now_);
    now_ += step;
  }

  SharedStatus status() const { return *account_.shared_status->copy(); }

  std::unique_ptr<FakeMrr> mrr_;
  AccountRuntime account_;
  ProfileWorker worker_;
  std::atomic<bool> shutdown_{false};
  std::chrono::nanoseconds now_{1'000s};
  std::uint64_t base_unix_ = 0;
};

TEST_F(AccountTickTest, ThousandIdleTicksMakeNoRequestToEitherFake) {
  // Without a session nothing is ever due.
  for (int i = 0; i < 1'000; ++i) {
    ASSERT_EQ(decide_account_tick(account_, now_), AccountTickDecision::NothingDue);
    tick();
    EXPECT_FALSE(worker_.published_state_changed);
  }
  EXPECT_TRUE(service_->log().empty());

  // A verified session: the first tick checks in, then 1,000 ticks inside
  // the 10 s interval send nothing, and the tick at 10 s sends one.
  sign_in();
  tick(9ms);
  ASSERT_EQ(service_->log().size(), 1u);
  EXPECT_TRUE(status().account_verified);
  const auto verified_at = now_ - 9ms;
  for (int i = 0; i < 1'000; ++i) {
    ASSERT_EQ(decide_account_tick(account_, now_), AccountTickDecision::NothingDue);
    tick(8ms);
  }
  EXPECT_EQ(service_->log().size(), 1u);
  now_ = verified_at + 10s;
  EXPECT_EQ(decide_account_tick(account_, now_), AccountTickDecision::CheckinDue);
  tick();
  EXPECT_EQ(service_->log().size(), 2u);
  EXPECT_TRUE(mrr_->requests().empty());
}

TEST_F(AccountTickTest, EachOutcomeWritesTheAccountStatus) {
  struct Case {
    const char* name;
    std::optional<ServiceFault> fault;
    bool ready;
    bool ready_until;
    bool session_kept;
    std::string_view text;
    std::string_view extension_text;
  };
  const std::vector<Case> cases = {
      {"success", std::nullopt, true, true, true, kAccountVerifiedText, ""},
      {"unavailable", ServiceFault::refusal(503, "control_busy"), false, true, true, kAccountDelayedText, ""},
      {"bad signature", ServiceFault::of(ServiceFaultKind::BadSignature), false, false, true, kReplyUntrustedText,
       kAuthorityPausedExtensionText},
      {"401", ServiceFault::refusal(401, "control_session_invalid"), false, false, false, kSignInRequiredText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    account_.shared_status = std::make_shared<SharedStatusCell>();
    sign_in();
    // A verified check-in first, so the retained status can be seen.
    tick(1s);
    ASSERT_TRUE(status().account_verified);
    const auto last_verified = status().account_last_verified;
    ASSERT_TRUE(last_verified.has_value());
    now_ += 10s;
    if (c.fault) service_->fail_next("session_checkin", *c.fault);
    tick(1s);
    EXPECT_TRUE(worker_.published_state_changed);
    const SharedStatus got = status();
    EXPECT_EQ(got.account_verified, c.ready);
    EXPECT_EQ(got.account_ready_until.has_value(), c.ready_until);
    EXPECT_EQ(got.account_last_verified.has_value(), true);  // the last verified time is never dropped
    EXPECT_EQ(account_.session.client != nullptr, c.session_kept);
    if (c.fault) {
      EXPECT_EQ(got.status_text, c.text);
    } else {
      // A repeated success leaves the verified text as it is.
      EXPECT_EQ(got.status_text, kAccountVerifiedText);
    }
    EXPECT_EQ(got.extension_review_message, c.extension_text);
  }
}

TEST_F(AccountTickTest, AShutdownBeforeTheTickSendsNothingAndKeepsTheSchedule) {
  sign_in();
  shutdown_ = true;
  tick();
  EXPECT_TRUE(service_->log().empty());
  EXPECT_EQ(decide_account_tick(account_, now_), AccountTickDecision::CheckinDue);
}

TEST_F(AccountTickTest, APoisonedStatusLockChangesNothingButTheScheduleGoesOn) {
  sign_in();
  poison_shared_status(*account_.shared_status);
  tick();
  ASSERT_EQ(service_->log().size(), 1u);
  EXPECT_EQ(decide_account_tick(account_, now_), AccountTickDecision::NothingDue);
  EXPECT_FALSE(account_.shared_status->copy().has_value());
}

TEST_F(AccountTickTest, AShutdownDuringTheCheckinIgnoresItsAnswer) {
  sign_in();
  service_->fail_next("session_checkin", ServiceFault::delay(0));
  service_->on_delay([this](std::uint64_t) { shutdown_ = true; });
  tick();
  ASSERT_EQ(service_->log().size(), 1u);
  EXPECT_FALSE(status().account_verified);
  EXPECT_TRUE(status().status_text.empty());
  EXPECT_NE(account_.session.client, nullptr);
  // The schedule did not move: the next worker checks in at once.
  EXPECT_EQ(decide_account_tick(account_, now_), AccountTickDecision::CheckinDue);
}

TEST(AccountTickCountdown, RoundsUpAndChangesOncePerSecond) {
  struct Case {
    std::chrono::nanoseconds left;
    std::uint64_t shown;
  };
  for (const auto& c : std::vector<Case>{{2'100ms, 3}, {2s, 2}, {1ns, 1}, {0s, 0}, {-5s, 0}}) {
    EXPECT_EQ(remaining_whole_seconds(10s + c.left, 10s), c.shown) << c.left.count();
  }

  // Ticks every 100 ms over a deadline 2.1 s away: one change per shown value.
  AccountRuntime account;
  ProfileWorker worker;
  std::atomic<bool> shutdown{false};
  account.preparation_deadline = 2'100ms;
  int changes = 0;
  for (auto now = 0ms; now <= 3'000ms; now += 100ms) {
    worker.published_state_changed = false;
    run_account_tick(account, worker, shutdown, now);
    if (worker.published_state_changed) ++changes;
  }
  EXPECT_EQ(changes, 4);  // 3, 2, 1, 0
  EXPECT_EQ(account.preparation_remaining, 0u);
}

}  // namespace
}  // namespace bw

// The production check-in road on a real profile: opening it restores the
// saved account session its installation identity retains, the tick checks
// in with that session against the fake maker's service over loopback
// HTTPS, and the session's signed client follows; closing drops it all.

#include "app/tests/worker/profile_checkin_fixture.h"
#include "app/worker/public_feed_commands.h"
#include "client/tests/public_feed/feed_fakes.h"

namespace bw::review_test {
namespace {

TEST_F(ProfileCheckin, TheSavedSessionChecksInOnTheTickAndItsSignedClientFollows) {
  retain(saved_session());
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  const AccountRuntime& runtime = account_runtime();
  ASSERT_NE(runtime.session.client, nullptr);
  const SessionCheckinClient* restored = runtime.session.client.get();
  EXPECT_EQ(restored->read_status().status, kSessionNoCheckinYet);
  worker_clock_.advance_monotonic(std::chrono::seconds(1));
  (void)services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_, worker_clock_.monotonic());

  // The tick checked in with the restored client itself: its status cell
  // shows the check-in.
  EXPECT_EQ(checkins_->checkins(), 1u);
  ASSERT_EQ(runtime.session.client.get(), restored);
  EXPECT_EQ(restored->read_status().status, kSessionCheckedIn);
  const SharedStatus status = shared();
  EXPECT_TRUE(status.account_session);
  EXPECT_TRUE(status.account_verified);
  EXPECT_EQ(status.account_label, "acct-1");
  ASSERT_NE(account_state().client, nullptr);
  EXPECT_EQ(restored->signer().session_id(), testing::kTestSessionId);

  // Opening again within the run binds nothing twice.
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  EXPECT_EQ(runtime.session.client.get(), restored);

  // Closing the profile ends the session and drops the signed client.
  services_->roles().tick->reset_account_state(worker_);
  EXPECT_EQ(account_runtime().session.client, nullptr);
  EXPECT_EQ(account_state().client, nullptr);
  EXPECT_FALSE(shared().account_session);
}

TEST_F(ProfileCheckin, AVerifiedCheckInStartsThePublicFeedForItsReadyUntil) {
  std::vector<std::uint64_t> deadlines;
  testing::FakeClock feed_clock(static_cast<std::int64_t>(kNow), feed_test::kFeedMonotonicStart);
  services_->set_public_feed(std::make_unique<PublicFeedHolder>(
      [&](std::uint64_t deadline) -> Result<std::unique_ptr<PublicFeedState>, FeedOutcome> {
        deadlines.push_back(deadline);
        return Err{FeedOutcome::Internal};  // what starts it is shown here, not the feed itself
      },
      &feed_clock));
  retain(saved_session());
  open_and_tick();

  const SharedStatus status = shared();
  ASSERT_TRUE(status.account_verified);
  ASSERT_TRUE(status.account_ready_until);
  EXPECT_EQ(deadlines, std::vector<std::uint64_t>{*status.account_ready_until});
}

TEST_F(ProfileCheckin, WithoutASavedSessionNothingChecksIn) {
  retain(std::nullopt);
  open_and_tick();

  EXPECT_EQ(checkins_->checkins(), 0u);
  EXPECT_EQ(account_runtime().session.client, nullptr);
  EXPECT_EQ(account_state().client, nullptr);
  EXPECT_FALSE(shared().account_session);
}

TEST_F(ProfileCheckin, AFreshProfilesOwnIdentityRetainsNoSession) {
  // A freshly created profile retains no session: the real read succeeds
  // and leaves the road idle.
  auto identity = read_installation_identity(profile_->handle());
  ASSERT_TRUE(identity.ok());
  EXPECT_FALSE(identity->retained_account_session.has_value());
  open_and_tick();
  EXPECT_EQ(checkins_->checkins(), 0u);
}

}  // namespace
}  // namespace bw::review_test

// The production check-in road on a real profile: opening it restores the
// saved account session its installation identity retains, the tick checks
// in with that session against the fake maker's service over loopback
// HTTPS, and the session's signed client follows; closing drops it all.

#include "app/tests/worker/profile_checkin_fixture.h"

#include "app/tests/account/checkin_service_fixture.h"
#include "app/worker/public_feed_commands.h"
#include "app/worker/retained_session_step.h"
#include "client/tests/public_feed/feed_fakes.h"
#include "profile/open_profile/load/profile_state.h"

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
  services_->roles().tick->reset_account_state();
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

class KeptSession : public ProfileCheckin {
 protected:
  // A session running as a sign-in leaves it, whatever the profile keeps.
  void run_session() {
    AccountRuntime& runtime = account_runtime();
    runtime.shared_status = worker_.shared_status;
    runtime.session.client = account_test::test_session_client(*endpoint_);
    runtime.session.identity = {std::string(32, 'A'), testing::kTestSessionId, 7};
    worker_.shared_status->update([](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = "acct-1";
    });
  }
  void expect_closed() {
    EXPECT_EQ(account_runtime().session.client, nullptr);
    EXPECT_FALSE(account_runtime().session.identity.session_id);
    EXPECT_FALSE(shared().account_session);
    EXPECT_FALSE(shared().account_verified);
    EXPECT_EQ(shared().account_label, "");
  }
  std::uint64_t stored_generation() { return profile_->handle().read_profile_snapshot()->snapshot.generation; }
};

// A session running while the profile keeps none (nothing committed it)
// is closed by the next summary, which succeeds.
TEST_F(KeptSession, ASessionTheProfileDoesNotKeepIsClosedByTheNextSummary) {
  retain(std::nullopt);
  run_session();
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  expect_closed();
  EXPECT_EQ(account_state().client, nullptr);
}

// The kept session is read at the generation the caller worked with and
// checked in; a read that fails, a Conflict with a profile that moved on
// among them, closes the running session, checks nothing in and is the
// result.
TEST_F(KeptSession, AReadThatFailsClosesTheRunningSessionAndIsTheResult) {
  retain(saved_session());
  std::vector<std::string> checked_in;
  RetainedSessionStep step{account_runtime(), [&](const RetainedAccountSession& retained) {
                             checked_in.push_back(retained.session_id);
                             return Ok<StorageError>();
                           }};
  run_session();
  const std::uint64_t stored = stored_generation();
  ASSERT_TRUE(keep_retained_session(step, profile_->handle(), stored).ok());
  EXPECT_EQ(checked_in, std::vector<std::string>{testing::kTestSessionId});
  EXPECT_NE(account_runtime().session.client, nullptr);

  struct Case {
    const char* name;
    std::uint64_t generation;
    std::optional<ProfileErrorKind> unreadable;  // every load of the profile fails with it
    ProfileErrorKind failure;
  };
  const Case cases[] = {
      {"the profile moved on", stored + 1, std::nullopt, ProfileErrorKind::Conflict},
      {"an older generation", stored - 1, std::nullopt, ProfileErrorKind::Conflict},
      {"the profile cannot be read", stored, ProfileErrorKind::Corrupt, ProfileErrorKind::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checked_in.clear();
    run_session();
    fail_context_read_ = c.unreadable;
    const StorageStatus kept = keep_retained_session(step, profile_->handle(), c.generation);
    fail_context_read_.reset();
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().kind, StorageErrorKind::Profile);
    EXPECT_EQ(kept.error().profile.kind, c.failure) << profile_error_name(kept.error().profile.kind);
    expect_closed();
    EXPECT_TRUE(checked_in.empty());
  }
}

}  // namespace
}  // namespace bw::review_test

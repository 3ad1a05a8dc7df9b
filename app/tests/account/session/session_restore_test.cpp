// Restoring a retained account session: a new client that checks in on the
// next tick against the fake service, the running session kept, at most one
// restore per run, and each refusal's text.

#include "app/account/session/session_restore.h"

#include <gtest/gtest.h>

#include "app/interfaces/no_profile_views.h"
#include "app/tests/account/checkin_service_fixture.h"
#include "core/util/hex.h"
#include "testing/test_keys.h"
#include "testing/hex_decode.h"

namespace bw {
namespace {

// Holds what a restore works on: the shared status, the schedule, the running session and the
// retained one. They last for a whole test, so that several restores can follow one another.
class SessionRestoreTest : public account_test::CheckinServiceFixture {
 public:
  void SetUp() override {
    CheckinServiceFixture::SetUp();
    shared_.update([](SharedStatus& s) { s = build_no_profile_account_view(); });
    session_.capabilities = std::vector<std::string>{std::string(kCheckinCapability)};
    // The session id and epoch are those of the test installation, as a later check-in must be
    // accepted by the fake service.
    retained_ = {"acct-1", std::string(32, 'n'), testing::kTestSessionId, testing::kTestActivationEpoch};
  }

  ProfileResult<SessionRestore> restore() {
    // The identity is loaded through a function, so a test can count the loads and make one fail.
    // It captures this, and parts is used within this call alone.
    SessionRestoreParts parts{shared_, schedule_, *api_, keys_, kServiceIssuer, now(), [this] {
                                // Counted before the failure is looked at, so a failed load counts
                                // as well.
                                ++loads_;
                                if (load_fails_) return ProfileResult<InstallationIdentity>(Err{ProfileError{ProfileErrorKind::Io}});
                                // Builds the signing key from a fixed test seed, which gives the
                                // same key on every load.
                                const auto seed = from_hex(testing::kInstallationSeedHex).value();
                                return ProfileResult<InstallationIdentity>(InstallationIdentity{
                                    std::nullopt, IdentitySigningKey::from_seed(seed).value()});
                              }};
    return check_in_account_session(session_, retained_, parts);
  }
  std::uint64_t now() const { return service_clock_->now_unix_seconds(); }
  std::string text() const { return shared_.copy()->status_text; }

  SharedStatusCell shared_;
  CheckinSchedule schedule_;
  TrustedKeySet keys_ = service_trusted_key_set(testing::service_key().public_key());
  AccountSession session_;
  RetainedAccountSession retained_;
  int loads_ = 0;
  bool load_fails_ = false;
};

TEST_F(SessionRestoreTest, ARestoredSessionChecksInOnTheNextTick) {
  ASSERT_FALSE(schedule_.due(now()));
  EXPECT_EQ(restore().value(), SessionRestore::Restored);
  ASSERT_NE(session_.client, nullptr);
  EXPECT_EQ(session_.identity.session_id, retained_.session_id);
  EXPECT_EQ(session_.identity.startup_nonce, retained_.startup_nonce);
  // One copy is taken so that the checks below look at the same state.
  const SharedStatus shared = *shared_.copy();
  EXPECT_EQ(shared.account_label, "acct-1");
  EXPECT_TRUE(shared.account_session);
  // Restoring shows the account and its session at once, but verified has to wait for a reply from
  // the service.
  EXPECT_FALSE(shared.account_verified);
  EXPECT_EQ(shared.status_text, kSessionRestoredText);

  // The clock has not moved since the check at the top, so restore itself made the check-in due.
  EXPECT_TRUE(schedule_.due(now()));
  std::atomic<bool> closed{false};
  ASSERT_TRUE(session_.client->check_in(closed, *clock_, random_, std::nullopt));
  EXPECT_TRUE(session_.client->checked_in());

  // Loading the same retained session again keeps the running client.
  SessionCheckinClient* running = session_.client.get();
  // A second client would drop the checked-in state, so the pointer must stay the same, and the
  // count of 1 shows the identity was not loaded again.
  EXPECT_EQ(restore().value(), SessionRestore::KeptRunning);
  EXPECT_EQ(session_.client.get(), running);
  EXPECT_EQ(loads_, 1);
}

TEST_F(SessionRestoreTest, TheSameRetainedSessionIsRestoredOncePerRun) {
  ASSERT_EQ(restore().value(), SessionRestore::Restored);
  // Removes the client and clears the account from the shared status, but the mark that this
  // session was restored stays behind.
  end_session(session_, shared_);
  EXPECT_FALSE(shared_.copy()->account_session);
  EXPECT_TRUE(shared_.copy()->account_label.empty());

  // Another text stays as it is.
  EXPECT_EQ(restore().value(), SessionRestore::AlreadyCheckedIn);
  // The restored text is kept, while the no-profile text set next is replaced by the
  // already-checked-in one.
  EXPECT_EQ(text(), kSessionRestoredText);
  shared_.update([](SharedStatus& s) { s.status_text = std::string(kNoProfileAccountText); });
  EXPECT_EQ(restore().value(), SessionRestore::AlreadyCheckedIn);
  EXPECT_EQ(text(), kSessionAlreadyCheckedInText);
  EXPECT_EQ(session_.client, nullptr);
  EXPECT_EQ(loads_, 1);

  // A different retained session is restored.
  retained_.activation_epoch += 1;
  EXPECT_EQ(restore().value(), SessionRestore::Restored);
}

TEST_F(SessionRestoreTest, RefusalsAreShownAsTextsAndOnlyALoadFailureIsReturned) {
  // The session id is refused before a client exists, and the outcome is returned as a value with
  // its own text.
  retained_.session_id = "not-hex";
  EXPECT_EQ(restore().value(), SessionRestore::BindFailed);
  EXPECT_EQ(text(), kSessionBindFailedText);

  retained_.session_id = testing::kTestSessionId;
  // The session id is valid again, so the missing capability set is what stops the client from
  // being made.
  session_.capabilities.reset();
  EXPECT_EQ(restore().value(), SessionRestore::ClientFailed);
  EXPECT_EQ(text(), kSessionClientFailedText);
  EXPECT_EQ(session_.client, nullptr);

  // With a new account id this is a retained session not tried before. The capabilities are still
  // unset, yet the load error comes back, so the identity is loaded before the client is made.
  retained_.account_id = "acct-2";
  load_fails_ = true;
  const auto failed = restore();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProfileErrorKind::Io);
}

}  // namespace
}  // namespace bw

// Sign in on a real profile against the fake maker's service over loopback
// HTTPS: the new session is kept in the profile's installation identity,
// installed as a restore installs one and checked in by the next tick; a
// restart restores it. A refused sign-in keeps the identity as it was (the
// refusals the fake does not give come through the exchange's seam).

#include <gtest/gtest.h>

#include "app/tests/worker/profile_checkin_fixture.h"
#include "app/worker/sign_in_command.h"
#include "profile/open_profile/load/profile_state.h"
#include "testing/fake_service/session_start_script.h"

namespace bw::review_test {
namespace {

// Runs the SignIn command on a profile and compares what it leaves in three places: the shared
// status, the retained session in the identity and the stored generation. A test either lets the
// exchange reach a FakeSessionStartService or replaces it through answer().
class SignIn : public ProfileCheckin {
 protected:
  // The credentials the sign-in's admission asks for.
  void save_credentials() {
    const SaveCredentials typed{SecretText("key"), SecretText("secret"), 0};
    auto& role = *services_->roles().credentials;
    ASSERT_TRUE(role.validate_and_save_credentials(worker_, *profile_, {&typed, nullptr}, 0, shutdown_));
  }
  void answer(Result<StartedAccountSession, SessionStartError> reply) {
    SignInEnvironment& environment = ProfileAccountServicesTestPeer::sign_in_environment(*services_);
    // The replacement holds its own copy of the reply and gives it on every call. Counting the
    // calls lets a test tell an exchange that was refused from one that was never tried.
    environment.start = [this, reply](ServiceApi&, const TrustedKeySet&, const InstallationIdentity&) {
      ++starts_;
      return reply;
    };
  }
  static StartedAccountSession started() {
    return StartedAccountSession{"acct-1", std::string(32, 'B'), testing::kTestSessionId, 7};
  }
  void sign_in() {
    const CommandControl control;
    auto& role = *services_->roles().preparation;
    ASSERT_TRUE(role.advance_preparation_confirmation(worker_, *profile_, account_command::SignIn{}, control,
                                                  shutdown_));
  }
  void tick() {
    // The clock moves before it is read, so each tick is given a time one second later than the
    // last.
    worker_clock_.advance_monotonic(std::chrono::seconds(1));
    (void)services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_, worker_clock_.monotonic());
  }
  std::optional<RetainedAccountSession> kept() {
    // Reads the profile and not the running session, so it shows what a restart would find. An
    // identity that cannot be read fails the test as well as returning no session, so it cannot
    // pass for a signed-out profile.
    auto identity = read_installation_identity(profile_->handle());
    EXPECT_TRUE(identity.ok());
    return identity ? identity->retained_account_session : std::nullopt;
  }
  std::string installation_id() {
    return derive_identity_binding(testing::installation_key().public_key()).installation_id;
  }
  // A sign-in that keeps its session raises this by one, so an equal value before and after a
  // refusal shows that the refusal stored nothing.
  std::uint64_t stored_generation() { return profile_->handle().read_profile_snapshot()->snapshot.generation; }
  int starts_ = 0;
};

TEST_F(SignIn, TheServicesSessionIsKeptInstalledCheckedInAndRestoredAfterARestart) {
  // The production exchange against the fake service, which approved the
  // test installation.
  const testing::FakeSessionStartService sign_ins(*service_);
  save_credentials();
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  EXPECT_EQ(worker_.snapshot.installation_id, installation_id());
  // Taken after the credentials are saved, so the rise of one checked below belongs to the sign-in
  // alone.
  const std::uint64_t before = stored_generation();
  sign_in();

  ASSERT_EQ(sign_ins.accepted(), 1u);
  EXPECT_EQ(shared().status_text, kSignedInText);
  EXPECT_TRUE(shared().account_session);
  // Signing in gives a session but does not verify the account; that waits for the check-in made
  // by the tick below.
  EXPECT_FALSE(shared().account_verified);
  const auto saved = kept();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->account_id, service_->session().account_id);
  EXPECT_EQ(saved->session_id, service_->session().session_id);
  EXPECT_EQ(saved->activation_epoch, service_->session().activation_epoch);
  EXPECT_EQ(saved->startup_nonce, sign_ins.last_startup_nonce());
  EXPECT_EQ(stored_generation(), before + 1);
  // The tick and the session sign as this installation with the new session.
  const AccountRuntime& runtime = account_runtime();
  ASSERT_NE(runtime.session.client, nullptr);
  EXPECT_EQ(runtime.session.client->signer().session_id(), service_->session().session_id);
  EXPECT_EQ(session_installation_id(runtime.session), installation_id());

  tick();
  EXPECT_EQ(checkins_->checkins(), 1u);
  EXPECT_TRUE(shared().account_verified);
  EXPECT_EQ(shared().account_label, service_->session().account_id);

  // A restart reads the kept session back from the profile and checks in.
  services_->roles().tick->reset_account_state();
  make_services();
  // A new cell carries over nothing from the first run, so the verified flag below has to come
  // from the restored session.
  worker_.shared_status = std::make_shared<SharedStatusCell>();
  open_and_tick();
  EXPECT_EQ(checkins_->checkins(), 2u);
  EXPECT_TRUE(shared().account_verified);
  EXPECT_EQ(account_runtime().session.client->signer().session_id(), service_->session().session_id);
  // Still one: the restart checked in a second time with the kept session and made no new sign-in
  // exchange.
  EXPECT_EQ(sign_ins.accepted(), 1u);
}

TEST_F(SignIn, AnInstallationNotApprovedYetIsToldItsIdAndKeepsItsIdentity) {
  // The lookup yields no approved key, so the service itself refuses the exchange and the owner is
  // shown the id to approve.
  const testing::FakeSessionStartService sign_ins(*service_, [] { return std::optional<Ed25519PublicKey>(); });
  save_credentials();
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  const std::uint64_t before = stored_generation();
  sign_in();
  EXPECT_EQ(shared().status_text,
            "This installation is not approved yet. Approve installation " + installation_id() +
                " in your account on the maker's site, then sign in again.");
  EXPECT_FALSE(shared().account_session);
  EXPECT_FALSE(kept().has_value());
  EXPECT_EQ(stored_generation(), before);
  EXPECT_EQ(sign_ins.accepted(), 0u);
}

TEST_F(SignIn, ARefusedSignInKeepsTheIdentityAndSaysWhatToDo) {
  save_credentials();
  struct Case {
    SessionStartError error;
    std::string text;
  };
  // The wait sentence appears only when the error carries a number: Unavailable with 30 adds "30
  // seconds", Unavailable without one gives the plain text. Denied and InvalidReply read the same
  // to the owner.
  const Case cases[] = {
      {{SessionStartFailure::NotApproved, std::nullopt}, sign_in_not_approved_text(installation_id())},
      {{SessionStartFailure::Unavailable, std::nullopt}, std::string(kSignInUnavailableText)},
      {{SessionStartFailure::Unavailable, 30},
       std::string(kSignInUnavailableText) + " The service asked to wait 30 seconds first."},
      {{SessionStartFailure::Denied, std::nullopt}, std::string(kSignInRefusedText)},
      {{SessionStartFailure::InvalidReply, std::nullopt}, std::string(kSignInRefusedText)},
  };
  ASSERT_TRUE(services_->roles().owner->build_pricing_readiness_summary(worker_, profile_.get(), false));
  const std::uint64_t before = stored_generation();
  // All cases run on one profile against a single starting generation, so a write by any of them
  // also shows in those after it.
  for (const Case& c : cases) {
    answer(Err{c.error});
    sign_in();
    EXPECT_EQ(shared().status_text, c.text);
    EXPECT_FALSE(shared().account_session);
    EXPECT_FALSE(kept().has_value());
    EXPECT_EQ(stored_generation(), before);
  }
  // With no session kept or installed after the refusals, the tick has nothing to check in.
  tick();
  EXPECT_EQ(checkins_->checkins(), 0u);
}

TEST_F(SignIn, NothingIsSentWithoutCredentialsAndARunningSessionEndsFirst) {
  retain(saved_session());
  open_and_tick();
  ASSERT_TRUE(shared().account_verified);
  // This reply would succeed, so a count of zero and an unchanged account show that the command
  // stopped before the exchange.
  answer(started());
  sign_in();
  EXPECT_EQ(shared().status_text, kSignInNeedsCredentialsText);
  EXPECT_EQ(starts_, 0);
  // The missing credentials are noticed before the running session is touched, so it stays
  // verified.
  EXPECT_TRUE(shared().account_verified);

  save_credentials();
  answer(Err{SessionStartError{SessionStartFailure::Denied, std::nullopt}});
  sign_in();
  EXPECT_EQ(starts_, 1);
  // Once credentials let the exchange go ahead, the earlier session is gone even though the
  // service denied the new one; it is not put back.
  EXPECT_FALSE(shared().account_session);
  EXPECT_EQ(account_runtime().session.client, nullptr);
}

}  // namespace
}  // namespace bw::review_test

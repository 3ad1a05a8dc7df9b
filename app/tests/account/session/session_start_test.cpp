// Signing in against the fake service over loopback HTTPS: an approved
// installation gets the service's session, which then checks in through the
// same install path a restored session takes.

#include "app/account/session/session_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/account/session/session_restore.h"
#include "app/interfaces/no_profile_views.h"
#include "app/tests/account/checkin_service_fixture.h"
#include "core/protocol/service_identity.h"
#include "core/util/hex.h"
#include "testing/fake_random.h"
#include "testing/fake_service/checkin_script.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/session_start_script.h"
#include "testing/test_keys.h"
#include "testing/hex_decode.h"

namespace bw {
namespace {

using account_test::CheckinServiceFixture;
using testing::ServiceFault;
using testing::ServiceFaultKind;

// Ed25519 derives the key pair from the seed alone, so two calls with the same seed give
// identities with the same key. The check-in test relies on this when it builds the installation a
// second time instead of sharing installation_. A seed that does not decode has no value to take,
// so the helper is for known good test seeds only.
InstallationIdentity identity_of_seed(const char* seed_hex) {
  const auto seed = from_hex(seed_hex).value();
  return InstallationIdentity{std::nullopt, IdentitySigningKey::from_seed(seed).value()};
}

class SessionStartTest : public CheckinServiceFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first because the sign-in fake is attached to *service_, which is
    // dereferenced on the next line.
    CheckinServiceFixture::SetUp();
    sign_ins_ = std::make_unique<testing::FakeSessionStartService>(*service_);
  }

  // Goes through the fixture's own endpoint and random source. Tests that need another service or
  // a failing random source call start_account_session directly.
  Result<StartedAccountSession, SessionStartError> sign_in(const InstallationIdentity& identity) {
    return start_account_session(*api_, keys_, identity, kServiceIssuer, *clock_, random_);
  }
  std::uint64_t now() const { return service_clock_->now_unix_seconds(); }

  // Holds the public half of the fake service's signing key, against which its signed replies are
  // checked.
  TrustedKeySet keys_ = service_trusted_key_set(testing::service_key().public_key());
  InstallationIdentity installation_ = identity_of_seed(testing::kInstallationSeedHex);
  std::unique_ptr<testing::FakeSessionStartService> sign_ins_;
};

TEST_F(SessionStartTest, AnApprovedInstallationGetsTheServiceSessionAndChecksInWithIt) {
  auto started = sign_in(installation_);
  ASSERT_TRUE(started.ok()) << static_cast<int>(started.error().kind);
  EXPECT_EQ(started->account_id, service_->session().account_id);
  EXPECT_EQ(started->session_id, service_->session().session_id);
  EXPECT_EQ(started->activation_epoch, service_->session().activation_epoch);
  // The nonce is made on the client's side, so equality with what the service last received shows
  // that the session belongs to this request.
  EXPECT_EQ(started->startup_nonce, sign_ins_->last_startup_nonce());
  EXPECT_EQ(sign_ins_->accepted(), 1u);
  const auto posted = service_->accepted("session_start");
  // Stops the test here on a wrong count, since posted[0] below needs an element.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].path, "/v2/brackenway/session/start");

  // The new session, retained and installed as a restore does, checks in.
  const RetainedAccountSession retained{started->account_id, started->startup_nonce, started->session_id,
                                        started->activation_epoch};
  ASSERT_TRUE(validate_retained_account_session(retained));
  SharedStatusCell shared;
  shared.update([](SharedStatus& s) { s = build_no_profile_account_view(); });
  CheckinSchedule schedule;
  AccountSession session;
  session.capabilities = std::vector<std::string>{std::string(kCheckinCapability)};
  // now() is read once, as the parts are built. The callback hands over the identity built again
  // from the installation's seed, so the check-in is made with the same key that signed in.
  SessionRestoreParts parts{shared, schedule, *api_, keys_, kServiceIssuer, now(), [] {
                              return ProfileResult<InstallationIdentity>(
                                  identity_of_seed(testing::kInstallationSeedHex));
                            }};
  // This step only installs the session and its client; the check-in itself is the separate call
  // on session.client below, which the count of 1 confirms.
  ASSERT_EQ(check_in_account_session(session, retained, parts).value(), SessionRestore::Restored);
  const std::atomic<bool> closed{false};
  ASSERT_TRUE(session.client->check_in(closed, *clock_, random_, std::nullopt));
  EXPECT_TRUE(session.client->checked_in());
  EXPECT_EQ(checkins_->checkins(), 1u);
}

TEST_F(SessionStartTest, AnInstallationNobodyApprovedIsToldSo) {
  // The service's own seed gives a well-formed key that is not the installation's, so the refusal
  // is about approval and not about a malformed identity.
  auto started = sign_in(identity_of_seed(testing::kServiceSeedHex));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, SessionStartFailure::NotApproved);
  EXPECT_EQ(sign_ins_->accepted(), 0u);
  EXPECT_FALSE(sign_ins_->last_startup_nonce());
}

TEST_F(SessionStartTest, FailuresMapToWhatTheOwnerCanActOn) {
  struct Case {
    const char* name;
    ServiceFault fault;
    SessionStartFailure expected;
    std::optional<std::uint64_t> retry_after;
  };
  // The first two rows differ only in the hint: "30" must come back as the number 30, and a
  // missing hint as no value. The last three rows are replies that arrive but must not be
  // believed, and all of them end as InvalidReply.
  const std::vector<Case> cases = {
      {"busy with a hint", ServiceFault::refusal(503, "control_busy", "30"), SessionStartFailure::Unavailable, 30},
      {"busy without a hint", ServiceFault::refusal(503, "control_busy"), SessionStartFailure::Unavailable,
       std::nullopt},
      {"another refusal", ServiceFault::refusal(403, "control_access_denied"), SessionStartFailure::Denied,
       std::nullopt},
      {"nonce not echoed", ServiceFault::change_member("startup_nonce", std::string(32, 'B')),
       SessionStartFailure::InvalidReply, std::nullopt},
      {"bad signature", ServiceFault::of(ServiceFaultKind::BadSignature), SessionStartFailure::InvalidReply,
       std::nullopt},
      {"expired on arrival", ServiceFault::delay(3600), SessionStartFailure::InvalidReply, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault applies to the next session_start only, so it is armed again for each case, before
    // the sign-in. The installation is an approved one, which leaves the fault as the sole cause
    // of the failure.
    service_->fail_next("session_start", c.fault);
    auto started = sign_in(installation_);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, c.expected);
    // Both sides are optionals, so a case without a hint fails if a zero is reported instead of
    // nothing.
    EXPECT_EQ(started.error().retry_after_seconds, c.retry_after);
  }
}

// The demonstration's first run: the profile, and with it the installation
// key, appears after the service started; approving it then lets the same
// installation sign in and check in without a restart.
TEST_F(SessionStartTest, AnInstallationApprovedWhileTheServiceRunsSignsInAndChecksIn) {
  testing::FakeServiceSession before = testing::test_service_session();
  before.installation_key = testing::service_key().public_key();  // not this installation
  testing::FakeService service(*pki_, service_clock_, before);
  testing::FakeCheckinService checkins(service);
  std::optional<Ed25519PublicKey> enrolled;
  // The callback captures enrolled by reference, so the assignment further down reaches the
  // running service without rebuilding it. enrolled is declared before sign_ins and therefore
  // outlives it.
  testing::FakeSessionStartService sign_ins(service, [&enrolled] { return enrolled; });
  HttpServiceEndpoint api(service.origin(), build_service_agent(fake_service_test::trusting(*pki_, service)),
                          service_clock_);

  // With enrolled still empty this must be refused; otherwise the later success would not show
  // that the approval made the difference.
  auto refused = start_account_session(api, keys_, installation_, kServiceIssuer, *clock_, random_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SessionStartFailure::NotApproved);

  enrolled = testing::installation_key().public_key();
  auto started = start_account_session(api, keys_, installation_, kServiceIssuer, *clock_, random_);
  ASSERT_TRUE(started.ok());
  // The signer ties the installation's key pair to the session id and epoch just granted, so it
  // can only be made after the sign-in succeeded.
  auto signer = bind_installation_signer(installation_.signing_key.key_pair(), started->session_id,
                                         started->activation_epoch);
  ASSERT_TRUE(signer.ok());
  CheckinClient client{std::move(*signer), {std::string(kCheckinCapability)}, keys_, std::string(kServiceIssuer), {}};
  const std::atomic<bool> closed{false};
  EXPECT_TRUE(run_session_checkin(client, api, closed, *clock_, random_, std::nullopt).ok());
  EXPECT_EQ(checkins.checkins(), 1u);
}

TEST_F(SessionStartTest, NothingIsSentWithoutARequest) {
  testing::FailingRandom failing;
  auto started = start_account_session(*api_, keys_, installation_, kServiceIssuer, *clock_, failing);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, SessionStartFailure::InvalidLocalState);
  // The log also keeps rejected requests, so an empty one says more than a zero count of accepted
  // sign-ins: without random bytes for the request, nothing reached the service.
  EXPECT_TRUE(service_->log().empty());
}

}  // namespace
}  // namespace bw

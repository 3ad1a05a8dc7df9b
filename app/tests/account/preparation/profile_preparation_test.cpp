// The guided preparation over the worker's own account state with the real
// rig verification against an in-process signing service: the names the
// owner confirms come from one signed verification of exactly the scope,
// and after confirmation the readiness built from it decides the next
// controller step.

#include "app/account/preparation/profile_preparation.h"

#include <gtest/gtest.h>

#include "app/account/account_tick.h"
#include "app/account/preparation/preparation_flow.h"
#include "app/account/rigs/rig_verification_road.h"
#include "app/common/command_control.h"
#include "app/tests/account/rigs/ownership_service.h"
#include "core/json/strict_json.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

using account_test::OwnershipService;
using PreparedIds = std::vector<std::string>;
using Stage = PreparationStage;

class ProfilePreparationTest : public store_test::VerifiedProfile {
 protected:
  void SetUp() override {
    const InstallationSigner& signer = testing::installation_signer();
    account_.shared_status = std::make_shared<SharedStatusCell>();
    account_.clock = &clock_;
    account_.client = std::make_unique<SignedServiceClient>(
        SignedServiceSession{signer.session_id(), "acct-1", signer.activation_epoch()}, signer, nullptr, keys_,
        clock_, std::string(kServiceIssuer));
    runtime_.clock = &clock_;
    runtime_.session.client = std::make_unique<SessionCheckinClient>(
        signer, std::vector<std::string>{std::string(kCheckinCapability)}, keys_, std::string(kServiceIssuer),
        service_);
    runtime_.session.identity = {"nonce", signer.session_id(), signer.activation_epoch()};
    account_.shared_status->update([](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = "acct-1";
    });
    // The verification's reads are sent as they are: the fake service checks
    // only their shape, so the profile holds no credentials.
    runtime_.service = &service_;
    DelegatedOwnershipReads reads;
    reads.api_key = SecretText(std::string("abcdefgh12345678"));
    reads.whoami = {"1001", SecretText(std::string(40, '1'))};
    reads.rig_mine = {"1002", SecretText(std::string(40, '2'))};
    environment_.keys = &keys_;
    environment_.issuer = std::string(kServiceIssuer);
    environment_.random = &verification_random_;
    environment_.fixed_reads = std::move(reads);
    VerifiedProfile::SetUp();
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto handle = ProfileHandle::open_store(std::move(*opened), admission(), {});
    ASSERT_TRUE(handle.ok());
    handle_.emplace(std::move(*handle));
    road_.emplace(record_, runtime_, account_, *handle_, environment_, std::nullopt);
  }

  // No profile handle reaches the controller steps: no controller action
  // runs here.
  ProfilePreparation::Inputs inputs() {
    return {account_, runtime_, nullptr, PreparationCredentials::Present, &control_, &stop_, &*road_};
  }
  void run(AccountCommand command) { preparation_.run(inputs(), command); }
  // The worker's tick behind its gate: a running preparation steps once its
  // deadline passed, else the enabled scope is renewed.
  void tick(const ProfilePreparation::Inputs& in, bool automation_enabled, const PreparedIds& saved_scope) {
    if (automation_enabled && !is_active_stage(preparation_.flow().state().stage)) {
      (void)preparation_.renew_enabled_scope(in, saved_scope);
    } else {
      (void)preparation_.step_at_deadline(in);
    }
  }
  std::uint64_t sequence() const { return preparation_.preparation_sequence(); }
  SharedStatus shared() const { return *account_.shared_status->copy(); }
  std::string purpose(std::size_t i) const {
    return parse_strict_json(service_.challenges.at(i)).value().at("payload").at("purpose").get<std::string>();
  }

  testing::FakeClock clock_;
  OwnershipService service_{clock_};
  TrustedKeySet keys_ = service_trusted_key_set(testing::service_key().public_key());
  testing::ScriptedRandom verification_random_;
  std::atomic<bool> stop_{false};
  CommandControl control_ = new_command_control();
  AccountState account_;
  AccountRuntime runtime_;
  RigVerificationEnvironment environment_;
  RigVerificationRecord record_;
  std::optional<ProfileHandle> handle_;
  std::optional<RigVerificationRoad> road_;
  ProfilePreparation preparation_;
};

TEST_F(ProfilePreparationTest, SignedNamesConfirmedThenControlIsTakenForTheScope) {
  run(account_command::StartPreparation{{"102", "11"}});
  EXPECT_EQ(shared().status_text, kCheckingNamesText);
  EXPECT_TRUE(service_.challenges.empty());
  // The tick's gate opens at the preparation's deadline.
  EXPECT_EQ(runtime_.preparation_deadline, clock_.monotonic());

  run(account_command::ContinuePreparation{sequence()});
  ASSERT_EQ(service_.challenges.size(), 1u);
  EXPECT_EQ(purpose(0), "bind");
  EXPECT_EQ(service_.proves.size(), 1u);
  const SharedStatus shown = shared();
  EXPECT_EQ(shown.status_text, kReviewNamesText);
  ASSERT_EQ(shown.rig_evidence.size(), 2u);
  EXPECT_EQ(shown.rig_evidence[0].name, "Rig 11");
  EXPECT_EQ(shown.preparation.state, 1u);
  EXPECT_EQ(shown.preparation.confirmation_text, preparation_.flow().state().scope_digest);

  // The window sends back the digest it was shown, for this preparation.
  run(account_command::ConfirmRigNames{shown.preparation.confirmation_text, sequence(), true});
  EXPECT_EQ(shared().status_text, kNamesConfirmedText);
  EXPECT_EQ(preparation_.flow().state().stage, Stage::ProveOwnership);
  EXPECT_EQ(preparation_.progress(inputs())->text, "Refreshing rig ownership");

  // The verification is fresh: no second proof; both rigs of the account
  // view are free, so the first one is acquired (nothing runs here without
  // a profile handle).
  account_.shared_status->update([](SharedStatus& s) {
    for (const char* rig : {"11", "102"}) {
      AccountRigRow row;
      row.rig_id = rig;
      row.generation = 4;
      s.account_rig_rows.push_back(row);
    }
  });
  run(account_command::ContinuePreparation{sequence()});
  EXPECT_EQ(service_.challenges.size(), 1u);
  EXPECT_EQ(preparation_.flow().state().stage, Stage::AcquireControl);
  EXPECT_EQ(shared().preparation.current_rig, "11");
  EXPECT_EQ(shared().preparation.retry_seconds, 30u);
  const auto progress = preparation_.progress(inputs());
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->text, "Refreshing rig control");
  EXPECT_EQ(progress->seconds, 30u);
}

TEST_F(ProfilePreparationTest, AStaleConfirmationAndACancelChangeNothingElse) {
  run(account_command::StartPreparation{{"11"}});
  run(account_command::ContinuePreparation{sequence()});
  const std::string first_digest = shared().preparation.confirmation_text;
  run(account_command::StartPreparation{{"11", "102"}});
  run(account_command::ContinuePreparation{sequence()});
  ASSERT_EQ(sequence(), 2u);

  account_.shared_status->update([](SharedStatus& s) { s.status_text = "unchanged"; });
  run(account_command::ConfirmRigNames{first_digest, 1, true});
  run(account_command::ContinuePreparation{1});  // an earlier preparation's step
  EXPECT_EQ(shared().status_text, "unchanged");
  EXPECT_EQ(service_.challenges.size(), 2u);

  preparation_.cancel(inputs(), 1);
  EXPECT_EQ(shared().status_text, "unchanged");
  preparation_.cancel(inputs(), 2);
  EXPECT_EQ(shared().status_text, kPreparationCancelledText);
  EXPECT_EQ(shared().preparation.state, 11u);
  EXPECT_FALSE(runtime_.preparation_deadline);
  EXPECT_FALSE(preparation_.preparation_active());
}

TEST_F(ProfilePreparationTest, TheTickRenewsTheEnabledScopeInRenewalMode) {
  const ProfilePreparation::Inputs in = inputs();
  tick(in, false, PreparedIds{"11"});
  EXPECT_EQ(preparation_.flow().state().stage, Stage::Idle);  // automation off: nothing

  tick(in, true, PreparedIds{"11"});
  EXPECT_TRUE(preparation_.renewal_in_progress());
  EXPECT_EQ(shared().status_text, kRenewingAfterRestartText);
  tick(in, true, PreparedIds{"11"});
  ASSERT_EQ(service_.challenges.size(), 1u);
  EXPECT_EQ(purpose(0), "renew");
  EXPECT_EQ(shared().status_text, kRenewalConfirmingText);
  EXPECT_EQ(preparation_.flow().state().accepted_receipt_id, "receipt-0000000001");

  // The confirmation round: the signed renewal still frees the rig for this
  // installation, so it ends without another exchange.
  tick(in, true, PreparedIds{"11"});
  EXPECT_FALSE(preparation_.flow().state().confirmation_outstanding);
  EXPECT_EQ(preparation_.flow().state().stage, Stage::ProveOwnership);
  EXPECT_EQ(service_.challenges.size(), 1u);
  EXPECT_TRUE(account_.verified_context);
}

TEST_F(ProfilePreparationTest, ARenewalThatNoLongerAllowsControlIsBlocked) {
  const ProfilePreparation::Inputs in = inputs();
  tick(in, true, PreparedIds{"11"});
  tick(in, true, PreparedIds{"11"});
  ASSERT_TRUE(preparation_.flow().state().confirmation_outstanding);
  // A lease kept for the rig that belongs to no session of the renewal.
  LiveController foreign;
  foreign.lease.session_id = "another-session";
  foreign.lease.expires_at = *clock_.unix_seconds() + 600;
  account_.live_controllers.emplace("11", foreign);
  tick(in, true, PreparedIds{"11"});
  EXPECT_EQ(preparation_.flow().state().stage, Stage::Blocked);
  EXPECT_TRUE(preparation_.flow().state().retry_blocked);
  EXPECT_EQ(shared().status_text, kRenewalBlockedText);
  EXPECT_FALSE(account_.verified_context);
  EXPECT_EQ(service_.challenges.size(), 1u);
}

}  // namespace
}  // namespace bw

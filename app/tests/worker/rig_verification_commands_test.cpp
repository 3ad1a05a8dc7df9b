// Verify, Confirm and Cancel of rig verification through the production
// worker: the signed exchanges of the account session, with the delegated
// reads reserved in the admitted storage's nonce store for the profile's
// saved credentials.

#include "app/worker/rig_verification_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/account/rigs/listing_scan.h"
#include "app/interfaces/snapshot_scope_refusal.h"
#include "core/json/strict_json.h"
#include "signed_in_worker.h"

namespace bw::worker_test {
namespace {

class RigVerificationCommands : public SignedInWorker {
 protected:
  SharedStatus shared() const { return *worker_.shared_status->copy(); }
};

TEST_F(RigVerificationCommands, WithoutAnAccountSessionNothingIsSent) {
  run(CreateProfile{profile_folder_});
  run(Account{account_command::VerifyRigs{{"101"}, false}});
  EXPECT_EQ(worker_.snapshot.status_text, kVerifyConnectionFirstText);
  run(Account{account_command::ConfirmRigVerification{true}});
  EXPECT_EQ(worker_.snapshot.status_text, kFreshVerificationRequiredText);
  run(Account{account_command::CancelRigVerification{}});
  EXPECT_EQ(worker_.snapshot.status_text, kVerificationCancelledText);
  EXPECT_TRUE(service_.challenges.empty());
  EXPECT_TRUE(fake_mrr_->requests().empty());
  expect_no_stand_in();
}

TEST_F(RigVerificationCommands, VerifiedRigsAreShownConfirmedAgainAndCancelled) {
  sign_in();
  run(CreateProfile{profile_folder_});
  run(good_pair(0));
  const std::int64_t last_mrr_nonce = fake_mrr_->last_nonce();
  const std::size_t mrr_requests = fake_mrr_->requests().size();
  account_ready();

  run(Account{account_command::VerifyRigs{{"102", "101"}, false}});
  EXPECT_EQ(worker_.snapshot.status_text, kRigsVerifiedText);
  SharedStatus status = shared();
  ASSERT_EQ(status.rig_evidence.size(), 2u);
  EXPECT_EQ(status.rig_evidence[0].name, "Rig 101");

  // The service got the delegated reads of the saved key, signed with
  // nonces above every one the marketplace has seen; the desktop itself
  // sent nothing to the marketplace.
  ASSERT_EQ(service_.proves.size(), 1u);
  const Json prove = parse_strict_json(service_.proves[0]).value();
  const Json& delegated = prove.at("payload").at("delegated");
  EXPECT_EQ(delegated.at("api_key"), fake_mrr_->account().api_key);
  const std::int64_t whoami = std::stoll(delegated.at("whoami").at("nonce").get<std::string>());
  const std::int64_t rig_mine = std::stoll(delegated.at("rig_mine").at("nonce").get<std::string>());
  EXPECT_GT(whoami, last_mrr_nonce);
  EXPECT_GT(rig_mine, whoami);
  EXPECT_EQ(fake_mrr_->requests().size(), mrr_requests);

  worker_.shared_status->update([](SharedStatus& s) { s.status_text = "something else"; });
  run(Account{account_command::ConfirmRigVerification{true}});
  EXPECT_EQ(worker_.snapshot.status_text, kRigsVerifiedText);

  run(Account{account_command::CancelRigVerification{}});
  EXPECT_EQ(worker_.snapshot.status_text, kVerificationCancelledText);
  EXPECT_TRUE(shared().rig_evidence.empty());
  run(Account{account_command::ConfirmRigVerification{true}});
  EXPECT_EQ(worker_.snapshot.status_text, kFreshVerificationRequiredText);
  expect_no_stand_in();
}

// A confirmation counts only with the owner's consent and only for the
// verification the owner was shown; a refused one sends nothing and keeps
// the shown rigs for another look.
TEST_F(RigVerificationCommands, ConfirmationNeedsConsentToTheVerificationShown) {
  sign_in();
  run(CreateProfile{profile_folder_});
  run(good_pair(0));
  account_ready();
  run(Account{account_command::VerifyRigs{{"102", "101"}, false}});
  ASSERT_EQ(worker_.snapshot.status_text, kRigsVerifiedText);
  const SharedStatus shown = shared();
  SharedStatus renamed = shown;
  renamed.rig_evidence[1].name = "Rig 102 renamed";
  SharedStatus later = shown;
  later.verification_second = shown.verification_second.value_or(0) + 1;

  struct Case {
    const char* what;
    bool consent;
    std::optional<std::string> key;
    std::string_view expected;
  };
  const Case cases[] = {
      {"no consent", false, shown_verification_key(shown), kConfirmWithoutConsentText},
      {"no consent, changed too", false, shown_verification_key(renamed), kConfirmWithoutConsentText},
      {"a name changed since shown", true, shown_verification_key(renamed), kVerificationChangedText},
      {"a newer verification", true, shown_verification_key(later), kVerificationChangedText},
      {"nothing was shown", true, shown_verification_key(SharedStatus{}), kVerificationChangedText},
      {"consent to the verification shown", true, shown_verification_key(shown), kRigsVerifiedText},
      {"a caller that showed nothing", true, std::nullopt, kRigsVerifiedText},
  };
  const std::size_t challenges = service_.challenges.size();
  const std::size_t proves = service_.proves.size();
  const std::size_t mrr_requests = fake_mrr_->requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    worker_.shared_status->update([](SharedStatus& s) { s.status_text = "before"; });
    run(Account{account_command::ConfirmRigVerification{c.consent, c.key}});
    EXPECT_EQ(worker_.snapshot.status_text, c.expected);
    const SharedStatus after = shared();
    EXPECT_EQ(shown_verification_key(after), shown_verification_key(shown));
  }
  EXPECT_EQ(service_.challenges.size(), challenges);
  EXPECT_EQ(service_.proves.size(), proves);
  EXPECT_EQ(fake_mrr_->requests().size(), mrr_requests);
  expect_no_stand_in();
}

TEST(ShownVerificationKey, NoSplitOfTheTextsGivesAnotherListsKey) {
  SharedStatus one;
  one.rig_evidence = {{"101", "a", "bc"}};
  SharedStatus other;
  other.rig_evidence = {{"101", "ab", "c"}};
  SharedStatus joined;
  joined.rig_evidence = {{"101", "a", "b"}, {"1", "c", "x"}};
  EXPECT_NE(shown_verification_key(one), shown_verification_key(other));
  EXPECT_NE(shown_verification_key(one), shown_verification_key(joined));
  EXPECT_EQ(shown_verification_key(one), shown_verification_key(SharedStatus(one)));
}

// Production gives no keys of its own: the replies are checked against the
// worker's service keys and the deployment's issuer.
TEST_F(RigVerificationCommands, WithoutKeysOfItsOwnTheWorkersServiceKeysVerify) {
  sign_in(false);
  worker_.service_keys = keys_;
  run(CreateProfile{profile_folder_});
  run(good_pair(0));
  account_ready();
  run(Account{account_command::VerifyRigs{{"101"}, false}});
  EXPECT_EQ(worker_.snapshot.status_text, kRigsVerifiedText);
  // Another key set on the worker is one the service's replies fail.
  worker_.service_keys = service_trusted_key_set(testing::installation_key().public_key());
  run(Account{account_command::VerifyRigs{{"101"}, false}});
  EXPECT_NE(worker_.snapshot.status_text, kRigsVerifiedText);
  expect_no_stand_in();
}

TEST_F(RigVerificationCommands, FailuresAreStatusTextsThatConfirmShowsAgain) {
  sign_in();
  run(CreateProfile{profile_folder_});
  account_ready();
  // No saved credentials: nothing to delegate, and nothing is proved.
  run(Account{account_command::VerifyRigs{{"101"}, false}});
  EXPECT_EQ(worker_.snapshot.status_text,
            "Rig verification could not be validated. Nothing was confirmed; start a new verification.");
  EXPECT_TRUE(service_.proves.empty());

  run(good_pair(1));  // the profile keeps the session the sign-in started
  account_ready();
  service_.challenge_error = TransportError::denied(DenialReason::ServiceDisabled);
  run(Account{account_command::VerifyRigs{{"101"}, true}});
  const std::string disabled = "Rig verification is not enabled on the account service yet.";
  EXPECT_EQ(worker_.snapshot.status_text, disabled);
  run(Account{account_command::ConfirmRigVerification{true}});
  EXPECT_EQ(worker_.snapshot.status_text, disabled);
  expect_no_stand_in();
}

// The listing observation commands check everything local before a scan
// may send anything, and say which check stopped it.
TEST_F(RigVerificationCommands, ObservationScansStopAtTheFirstLocalCheck) {
  run(CreateProfile{profile_folder_});
  run(Account{account_command::ReconcileObservation{}});
  EXPECT_EQ(worker_.snapshot.status_text, kScanSignInText);

  sign_in();
  run(OpenProfile{profile_folder_});
  account_ready();
  run(Account{account_command::ReconcileObservation{}});
  EXPECT_EQ(worker_.snapshot.status_text, kScanNothingAwaitingText);
  EXPECT_FALSE(shared().extension_pending_read);
  // No connected session, verification or lease: the refusal names the
  // first that holds the rig back.
  run(Account{account_command::RefreshObservation{{"101"}}});
  EXPECT_EQ(worker_.snapshot.status_text,
            scope_refusal_text(ScopeRefusal::NoSession, "101") + " " + std::string(kScanNothingSentText));

  // A stopped command changes nothing.
  worker_.shared_status->update([](SharedStatus& s) { s.status_text = "before"; });
  control_.stop_requested->store(true);
  run(Account{account_command::RefreshObservation{{"101"}}});
  EXPECT_EQ(worker_.snapshot.status_text, "before");
  control_.stop_requested->store(false);

  EXPECT_TRUE(service_.challenges.empty());
  expect_no_stand_in();
}

}  // namespace
}  // namespace bw::worker_test

// The guided preparation through the production worker: the signed names
// come from the account session's own rig verification with the delegated
// reads of the saved key, the owner confirms them, and cancel and the
// pending Review's drop never reach a stand-in.

#include "app/account/preparation/preparation_flow.h"
#include "core/json/strict_json.h"
#include "signed_in_worker.h"

namespace bw::worker_test {
namespace {

class PreparationProduction : public SignedInWorker {
 protected:
  // Signed in as a check-in leaves it, with a saved key and a ready account.
  void signed_in_profile() {
    sign_in();
    run(CreateProfile{profile_folder_});
    run(good_pair(0));
    account_ready();
  }
  PreparationStatus preparation() const { return worker_.shared_status->copy()->preparation; }
  std::string purpose(std::size_t i) const {
    return parse_strict_json(service_.challenges.at(i)).value().at("payload").at("purpose").get<std::string>();
  }
};

TEST_F(PreparationProduction, NamesAreSignedConfirmedAndTheCancelIsLocal) {
  signed_in_profile();
  run(Account{account_command::StartPreparation{{"102", "101"}}});
  EXPECT_EQ(worker_.snapshot.status_text, kCheckingNamesText);
  EXPECT_EQ(preparation().state, 1u);
  EXPECT_TRUE(service_.challenges.empty());

  run(Account{account_command::ContinuePreparation{1}});
  ASSERT_EQ(service_.challenges.size(), 1u);
  EXPECT_EQ(purpose(0), "bind");
  EXPECT_EQ(service_.proves.size(), 1u);
  EXPECT_EQ(worker_.snapshot.status_text, kReviewNamesText);
  const SharedStatus shown = *worker_.shared_status->copy();
  ASSERT_EQ(shown.rig_evidence.size(), 2u);
  EXPECT_EQ(shown.rig_evidence[0].name, "Rig 101");
  ASSERT_EQ(shown.preparation.confirmation_text.size(), 64u);

  run(Account{account_command::ConfirmRigNames{shown.preparation.confirmation_text, 1, true}});
  EXPECT_EQ(worker_.snapshot.status_text, kNamesConfirmedText);
  EXPECT_EQ(preparation().state, 2u);

  run(Account{account_command::CancelPreparation{1}});
  EXPECT_EQ(worker_.snapshot.status_text, kPreparationCancelledText);
  EXPECT_EQ(preparation().state, 11u);
  EXPECT_EQ(service_.challenges.size(), 1u);
  expect_no_stand_in();
}

TEST_F(PreparationProduction, TheOwnersOwnVerificationStopsARunningPreparation) {
  signed_in_profile();
  run(Account{account_command::StartPreparation{{"101"}}});
  ASSERT_EQ(preparation().state, 1u);
  run(Account{account_command::VerifyRigs{{"101"}, false}});
  EXPECT_EQ(preparation().state, 9u);
  // Blocked, asking for the rigs to be confirmed again.
  EXPECT_EQ(preparation().blocking_reason, static_cast<std::uint8_t>(PreparationNotice::Tag::NeedsConfirmation));
  EXPECT_EQ(preparation().blocking_rig_ids, std::vector<std::string>{"101"});
  EXPECT_EQ(worker_.snapshot.status_text, kRigsVerifiedText);
  run(Account{account_command::ContinuePreparation{1}});  // stopped: no step runs
  EXPECT_EQ(service_.challenges.size(), 1u);
  expect_no_stand_in();
}

// A rejected verification stops the preparation for the owner; one that
// may succeed later leaves it waiting and the next step asks again.
TEST_F(PreparationProduction, ARejectionStopsAndAnOutageWaits) {
  signed_in_profile();
  service_.challenge_error = TransportError::unavailable(0);
  run(Account{account_command::StartPreparation{{"101"}}});
  run(Account{account_command::ContinuePreparation{1}});
  // Still gathering the names, with its next try deferred.
  EXPECT_EQ(preparation().state, static_cast<std::uint8_t>(PreparationStage::ConfirmNames));
  EXPECT_EQ(service_.challenges.size(), 1u);
  run(Account{account_command::ContinuePreparation{1}});
  EXPECT_EQ(service_.challenges.size(), 2u);

  service_.challenge_error = TransportError::denied(DenialReason::ServiceDisabled);
  run(Account{account_command::ContinuePreparation{1}});
  EXPECT_EQ(preparation().state, static_cast<std::uint8_t>(PreparationStage::Stopped));
  EXPECT_EQ(worker_.snapshot.status_text, "Rig verification is not enabled on the account service yet.");
  service_.challenge_error.reset();
  run(Account{account_command::ContinuePreparation{1}});  // stopped: nothing more is asked
  EXPECT_EQ(service_.challenges.size(), 3u);
  EXPECT_TRUE(service_.proves.empty());
  expect_no_stand_in();
}

// The names shown, then the profile closed and opened again in the same
// run, whose session needs a new sign-in: nothing of the closed
// preparation is shown after the reopen.
TEST_F(PreparationProduction, AReopenShowsNothingOfTheClosedProfilesPreparation) {
  signed_in_profile();
  run(Account{account_command::StartPreparation{{"102", "101"}}});
  run(Account{account_command::ContinuePreparation{1}});
  ASSERT_EQ(worker_.snapshot.status_text, kReviewNamesText);
  ASSERT_TRUE(worker_.shared_status->copy()->awaiting_confirmation);
  run(CloseProfile{});
  run(OpenProfile{profile_folder_});
  dispatcher_->run_account_tick(worker_, shutdown_, clock_.monotonic());
  const SharedStatus reopened = *worker_.shared_status->copy();
  EXPECT_EQ(reopened.preparation.state, 0u);
  EXPECT_FALSE(reopened.awaiting_confirmation);
  EXPECT_TRUE(reopened.rig_evidence.empty());
  EXPECT_NE(reopened.status_text, kReviewNamesText);
}

}  // namespace
}  // namespace bw::worker_test

// The road from a checked-in account session to a rig's controller lease
// over loopback HTTPS: the owner's Verify and Confirm commands run the
// signed challenge and prove exchanges against the fake maker's service,
// whose observation names the grant and controller generation it keeps,
// and the owner's Acquire then gets the rig's lease from the same service.
// After a Stop only a newer verification lets the rig be acquired again.

#include "app/tests/worker/profile_checkin_fixture.h"
#include "app/worker/rig_verification_commands.h"
#include "testing/fake_service/controller_script.h"
#include "testing/fake_service/provider_proof_script.h"
#include "testing/shape_only_reads.h"

namespace bw::review_test {
namespace {

constexpr const char* kRig = "101";
constexpr const char* kGrant = "6b1f0c2e9a4d47e8b3c5d0a1f2e3c4b5";
constexpr std::uint64_t kGeneration = 4;

class RigVerificationLease : public ProfileCheckin {
 protected:
  // The service's replies name the profile's account, as a lease must.
  testing::FakeServiceSession service_session() const override {
    testing::FakeServiceSession session = testing::test_service_session();
    session.account_id = kAccount;
    return session;
  }
  void open_signed_in() {
    retain(RetainedAccountSession{kAccount, std::string(32, 'A'), testing::kTestSessionId, 7});
    open_and_tick();
  }

  void SetUp() override {
    ProfileCheckin::SetUp();
    controllers_ = std::make_unique<testing::FakeControllerService>(*service_, testing::ControllerTerms{kGrant});
    controllers_->put_rig(kRig, kGeneration);
    testing::ProviderProofTerms terms;
    terms.grant_id = kGrant;
    terms.generation = kGeneration;
    terms.current_generation = [this](const std::string& rig_id) -> std::optional<std::uint64_t> {
      const auto rig = controllers_->rig(rig_id);
      return rig ? std::optional<std::uint64_t>(rig->generation) : std::nullopt;
    };
    proofs_ = std::make_unique<testing::FakeProviderProofService>(*service_, std::move(terms));
    proofs_->put_rig({kRig, "Rig 101", "sha256"});
    // The reads' reservation in the nonce store is tested with the commands.
    services_->rig_verification_environment().fixed_reads = testing::shape_only_delegated_reads();
  }

  void run(AccountCommand command) {
    auto& role = *services_->roles().preparation;
    ASSERT_TRUE(role.advance_preparation_confirmation(worker_, *profile_, command, control_, shutdown_).ok());
  }

  // What the window's control row for the rig offers.
  bool can_acquire() {
    const SharedStatus status = shared();
    for (const RigControlReadiness& r : status.rig_control_readiness) {
      if (r.rig_id == kRig) return r.can_acquire;
    }
    ADD_FAILURE() << "no control row for the rig";
    return false;
  }

  std::unique_ptr<testing::FakeProviderProofService> proofs_;
  std::unique_ptr<testing::FakeControllerService> controllers_;
  CommandControl control_ = new_command_control();
};

TEST_F(RigVerificationLease, AVerifiedRigGetsItsLeaseFromTheService) {
  open_signed_in();
  ASSERT_TRUE(shared().account_verified);

  run(account_command::VerifyRigs{{kRig}, false});
  ASSERT_EQ(shared().status_text, kRigsVerifiedText);
  EXPECT_EQ(proofs_->proves_answered(), 1u);
  SharedStatus status = shared();
  ASSERT_EQ(status.rig_evidence.size(), 1u);
  EXPECT_EQ(status.rig_evidence[0].name, "Rig 101");
  run(account_command::ConfirmRigVerification{true});
  EXPECT_EQ(shared().status_text, kRigsVerifiedText);
  const auto& context = account_state().verified_context;
  ASSERT_TRUE(context);
  EXPECT_EQ(context->grant_id, kGrant);
  ASSERT_EQ(context->rigs.size(), 1u);
  EXPECT_EQ(context->rigs[0].generation, kGeneration);

  run(account_command::ControllerAction{kRig, 0, kGeneration});
  EXPECT_EQ(shared().rig_control_message,
            "Rig 101: controller verified. Automatic pricing is not enabled by this operation.");
  const testing::ControllerRigState rig = controllers_->rig(kRig).value();
  EXPECT_EQ(rig.generation, kGeneration + 1);
  EXPECT_EQ(rig.holder_installation, installation_hash_of(testing::installation_key().public_key()));
  EXPECT_EQ(rig.proof_id, context->proof_ids.at(0));

  // Stopped, the rig's generation moves on at the service and the rig is
  // marked stale: it cannot be acquired again on the old verification.
  run(account_command::ControllerAction{kRig, 2, kGeneration + 1});
  const std::uint64_t released = controllers_->rig(kRig).value().generation;
  ASSERT_EQ(released, kGeneration + 2) << shared().rig_control_message;
  EXPECT_FALSE(can_acquire());
  run(account_command::ControllerAction{kRig, 0, kGeneration});
  EXPECT_EQ(shared().rig_control_message, "Verify and confirm this rig again for a fresh ownership observation.");
  EXPECT_EQ(controllers_->rig(kRig).value().generation, released);

  // Verified again, its proof names the new generation, the newer
  // verification clears the mark and Acquire needs no further observation.
  run(account_command::VerifyRigs{{kRig}, false});
  ASSERT_EQ(shared().status_text, kRigsVerifiedText);
  ASSERT_TRUE(account_state().verified_context);
  EXPECT_EQ(account_state().verified_context->rigs.at(0).generation, released);
  EXPECT_TRUE(account_state().stale_rig_ids.empty());
  EXPECT_TRUE(can_acquire()) << "the window offers Acquire again";
  run(account_command::ControllerAction{kRig, 0, released});
  EXPECT_EQ(shared().rig_control_message,
            "Rig 101: controller verified. Automatic pricing is not enabled by this operation.");
  EXPECT_EQ(controllers_->rig(kRig).value().generation, released + 1);
  EXPECT_EQ(proofs_->proves_answered(), 2u);
}

// Rigs the account does not own get no challenge, so nothing is proved.
TEST_F(RigVerificationLease, UnownedRigsAreNotVerified) {
  open_signed_in();
  run(account_command::VerifyRigs{{"999"}, false});
  EXPECT_NE(shared().status_text, kRigsVerifiedText);
  EXPECT_FALSE(account_state().verified_context);
  EXPECT_EQ(proofs_->proves_answered(), 0u);
}

}  // namespace
}  // namespace bw::review_test

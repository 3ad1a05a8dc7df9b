// The listing-update side of the fake service, driven along the Apply road
// with the real stage builders, the real service endpoint and the real reply
// checks: permit chain, the single dispatch claim, not-sent and settlement.

#include "testing/fake_service/listing_script.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/service/service_api.h"
#include "client/tests/fake_service/fake_service_fixture.h"
#include "core/listing/listing_authority.h"
#include "core/dispatch/recovery_dispatch.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/listing_update/recovery_requests.h"
#include "core/listing_update/listing_reply_verification.h"
#include "core/listing_update/listing_signing.h"
#include "core/listing_update/stage_requests.h"
#include "core/tests/listing_update/stage_fixture.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

using fake_service_test::FakeServiceFixture;
using fake_service_test::kNow;
using fake_service_test::text_of;
using testing::FakeListingService;
using testing::ListingDecision;
using testing::ListingExecutionState;
using testing::ListingScenario;

// Drives a scripted listing service through signed requests, from the challenge to the settlement,
// and checks both the replies and the state the service keeps for the execution. The fixture's
// helpers walk the road up to a permit or a claim and leave each pending request and verified
// reply in members, because the later builders take the earlier replies as input. Tests start from
// that point and then settle, close, repeat or recover the execution. A refusal by the service is
// read from last_transport_, while a reply that arrives must also pass the client's own check.
const std::string kExecution = "execution-0123456789";

// GoogleTest constructs a new fixture for each test, so the one fixed execution id can be reused
// without state carrying over.
class FakeListingTest : public FakeServiceFixture {
 protected:
  void SetUp() override {
    FakeServiceFixture::SetUp();
    ListingScenario scenario;
    // Requests are signed for this same binding_, so the session the service answers for agrees
    // with the one the reply check expects. Its initializer has already run when SetUp is called.
    scenario.session = binding_;
    listing_ = std::make_unique<FakeListingService>(*service_, scenario);
  }

  StageSigning signing() {
    // The time is read on each call, so a request built after advance_wall carries the later time.
    return StageSigning{testing::installation_signer(), random_, clock_->now_unix_seconds()};
  }

  // Posts a built request and checks the reply as the Apply road does.
  PricingResult<VerifiedPricingReply> exchange(const PricingResult<Pending>& pending) {
    EXPECT_TRUE(pending.ok());
    if (!pending.ok()) return Err{PricingFailure::Malformed};
    // Clears the refusal of an earlier exchange. Afterwards an empty value together with an error
    // means that a reply did arrive but failed verification.
    last_transport_.reset();
    auto reply = api_->post_pricing_operation(*pending);
    if (!reply.ok()) {
      // The refusal itself is kept for the test to look at.
      last_transport_ = reply.error();
      return Err{PricingFailure::Mismatch};
    }
    return verify_listing_update_reply(*pending, text_of(*reply), stage_test::service_keys(), true,
                                       clock_->now_unix_seconds());
  }

  // The expectation is not fatal: a failed exchange is recorded and an empty reply is handed back,
  // since a function that returns a value cannot use ASSERT.
  VerifiedPricingReply ok(PricingResult<VerifiedPricingReply> reply) {
    EXPECT_TRUE(reply.ok()) << "refused with " << int(code_of(reply.error()));
    return reply.ok() ? std::move(reply).value() : VerifiedPricingReply{};
  }

  // challenge -> recommend -> permit, accepted as the execution to write.
  void run_to_permit() {
    challenge_ = ok(exchange(build_listing_challenge_request(
        signing(), binding_, stage_test::test_policy(), operation_, before_)));
    recommendation_ = ok(exchange(build_listing_recommend_request(signing(), binding_, challenge_)));
    // The pending request is kept beside its reply because accept_listing_permit needs both, along
    // with the recommendation the permit rests on.
    permit_pending_ = build_listing_permit_request(signing(), binding_, recommendation_, kExecution)
                          .value();
    permit_ = ok(exchange(permit_pending_));
    auto accepted = accept_listing_permit(permit_, permit_pending_, recommendation_,
                                          clock_->now_unix_seconds());
    // A fatal assertion returns from this helper alone, which is why tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(accepted.ok()) << int(code_of(accepted.error()));
    execution_ = *accepted;
  }

  void run_to_claim() {
    run_to_permit();
    // The exact request is kept for the resend and recovery tests; building it again would give a
    // newly signed request, which the service treats as a different claim.
    claim_pending_ = build_listing_claim_request(signing(), binding_, permit_).value();
    claim_ = ok(exchange(claim_pending_));
    auto accepted = accept_dispatch_claim(claim_, claim_pending_, execution_,
                                          clock_->now_unix_seconds());
    ASSERT_TRUE(accepted.ok()) << int(code_of(accepted.error()));
    receipt_ = *accepted;
  }

  std::unique_ptr<FakeListingService> listing_;
  Binding binding_ = stage_test::test_binding();
  ListingOperation operation_ = testing_listing::price_operation("0.00015");
  ListingSnapshot before_ = testing_listing::sample_snapshot();
  std::optional<TransportError> last_transport_;

  VerifiedPricingReply challenge_, recommendation_, permit_, claim_;
  Pending permit_pending_, claim_pending_;
  PreparedListingExecutionV2 execution_;
  ListingDispatchClaim receipt_;
};

TEST_F(FakeListingTest, TheWholeRoadSettlesOnTheReadbackOfTheWrite) {
  ASSERT_NO_FATAL_FAILURE(run_to_claim());
  EXPECT_EQ(listing_->execution_state(kExecution), ListingExecutionState::Claimed);
  // The MRR body the permit allows carries the candidate price byte for byte.
  const std::string body = permit_.value["provider_body"].get<std::string>();
  // The search includes the quotation marks, so the price must match as a whole string: a body
  // holding "0.000150" would not pass.
  EXPECT_NE(body.find("\"0.00015\""), std::string::npos) << body;

  // With the claim made at T, the clock now reads T+2 and the time passed with the readback is
  // T+1, which lies after the claim and before the settlement request.
  clock_->advance_wall(std::chrono::seconds(2));
  // No write takes place here. The readback is expanded from the authority of the accepted permit,
  // so it stands for a listing that reads back exactly as permitted.
  auto readback = expand_listing_authority(execution_.listing_authority);
  ASSERT_TRUE(readback.ok());
  auto settled = exchange(build_listing_settlement_request(
      signing(), binding_, permit_, claim_, *readback, clock_->now_unix_seconds() - 1,
      stage_test::kObservationId, stage_test::kReadbackReference));
  ASSERT_TRUE(settled.ok()) << int(code_of(settled.error()));
  EXPECT_EQ(settled->value["outcome"], "settled");
  EXPECT_EQ(listing_->execution_state(kExecution), ListingExecutionState::Settled);

  std::vector<std::string> operations;
  for (const auto& entry : service_->log()) operations.push_back(entry.operation);
  // Comparing the whole log also shows that no step was posted twice and nothing else was called.
  EXPECT_EQ(operations, (std::vector<std::string>{"pricing_challenge", "pricing_recommend",
                                                  "pricing_permit", "pricing_claim",
                                                  "pricing_settle"}));
}

TEST_F(FakeListingTest, OnlyOneClaimIsEverGrantedPerExecution) {
  ASSERT_NO_FATAL_FAILURE(run_to_claim());
  // The same request again (a resend after a lost reply) gets the same claim.
  auto again = api_->post_pricing_operation(claim_pending_);
  ASSERT_TRUE(again.ok());
  // The second reply is verified against the original pending request, so it must still answer
  // that request and not merely carry a valid claim.
  auto again_checked = verify_listing_update_reply(claim_pending_, text_of(*again),
                                                   stage_test::service_keys(), true,
                                                   clock_->now_unix_seconds());
  ASSERT_TRUE(again_checked.ok());
  EXPECT_EQ(again_checked->value["claim_id"], receipt_.claim_id);

  // A newly signed claim for the same execution is refused.
  auto second = exchange(build_listing_claim_request(signing(), binding_, permit_));
  ASSERT_FALSE(second.ok());
  // Comparing the stored transport error pins the cause: had the reply arrived and failed its
  // check, last_transport_ would be empty and this would fail.
  EXPECT_EQ(last_transport_, TransportError::denied(DenialReason::StateConflict));
}

TEST_F(FakeListingTest, AClaimWhoseReplyWasLostIsRecoveredWithItsOwnReply) {
  ASSERT_NO_FATAL_FAILURE(run_to_claim());
  auto recover = build_listing_claim_recover_request(signing(), claim_pending_);
  ASSERT_TRUE(recover.ok());
  auto reply = api_->post_pricing_operation(*recover);
  ASSERT_TRUE(reply.ok());
  // The full text is compared, not just the claim id: a recovery hands back the stored reply byte
  // for byte instead of issuing a new one.
  EXPECT_EQ(text_of(*reply), claim_.text);
  EXPECT_TRUE(verify_recovery_reply(*recover, claim_pending_, text_of(*reply), stage_test::service_keys()).ok());
  // A recovery of a claim request the service never granted is refused.
  auto unsent = build_listing_claim_request(signing(), binding_, permit_);
  // This claim is signed but never posted. Its execution is already claimed, so the refusal below
  // shows that recovery goes by the claim request and not by the execution alone.
  ASSERT_TRUE(unsent.ok());
  auto stranger = build_listing_claim_recover_request(signing(), *unsent);
  ASSERT_TRUE(stranger.ok());
  EXPECT_FALSE(api_->post_pricing_operation(*stranger).ok());
}

TEST_F(FakeListingTest, ASettlementRecoveryGetsTheFirstSettlementsReply) {
  ASSERT_NO_FATAL_FAILURE(run_to_claim());
  clock_->advance_wall(std::chrono::seconds(2));
  auto readback = expand_listing_authority(execution_.listing_authority);
  ASSERT_TRUE(readback.ok());
  // The result is kept whole because the recovery request is built from this settlement, and the
  // recovered reply is checked against it.
  auto settle = build_listing_settlement_request(signing(), binding_, permit_, claim_, *readback,
                                                 clock_->now_unix_seconds() - 1, stage_test::kObservationId,
                                                 stage_test::kReadbackReference);
  ASSERT_TRUE(settle.ok());
  auto settled = ok(exchange(settle));
  auto recover = build_listing_settlement_recover_request(signing(), *settle);
  ASSERT_TRUE(recover.ok());
  auto reply = api_->post_pricing_operation(*recover);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(text_of(*reply), settled.text);
  EXPECT_TRUE(verify_recovery_reply(*recover, *settle, text_of(*reply), stage_test::service_keys()).ok());
}

TEST_F(FakeListingTest, NotSentClosesTheExecutionOnlyInTheFormItsStateAllows) {
  // Before the claim: a pre-claim reason closes it, and no claim follows.
  ASSERT_NO_FATAL_FAILURE(run_to_permit());
  auto closed = exchange(build_listing_not_sent_request(signing(), binding_, permit_,
                                                        NotSentReason::CancelledBeforeClaim));
  ASSERT_TRUE(closed.ok()) << int(code_of(closed.error()));
  EXPECT_EQ(closed->value["send_authority"], false);
  EXPECT_EQ(listing_->execution_state(kExecution), ListingExecutionState::NotSent);
  // The client still holds the permit and can build the claim, which exchange confirms, so the
  // refusal comes from the state the service keeps.
  EXPECT_FALSE(exchange(build_listing_claim_request(signing(), binding_, permit_)).ok());
  EXPECT_EQ(last_transport_, TransportError::denied(DenialReason::StateConflict));
}

TEST_F(FakeListingTest, AClaimedExecutionIsClosedByTheInterruptedFormOnlyWhenItNamesItsClaim) {
  ASSERT_NO_FATAL_FAILURE(run_to_claim());
  // Only the claim id differs from the real receipt, so nothing else can account for the refusal.
  ListingDispatchClaim other = receipt_;
  other.claim_id = "claim-other-0123456789";
  EXPECT_FALSE(exchange(build_listing_claimed_not_sent_request(signing(), binding_, permit_, other)).ok());
  EXPECT_EQ(last_transport_, TransportError::denied(DenialReason::StateConflict));
  // A refused close must leave the claim standing, otherwise the correct form below would have
  // nothing left to close.
  EXPECT_EQ(listing_->execution_state(kExecution), ListingExecutionState::Claimed);

  auto closed = exchange(
      build_listing_claimed_not_sent_request(signing(), binding_, permit_, receipt_));
  ASSERT_TRUE(closed.ok()) << int(code_of(closed.error()));
  EXPECT_EQ(closed->value["claim_id"], receipt_.claim_id);
  EXPECT_EQ(listing_->execution_state(kExecution), ListingExecutionState::NotSent);
}

// The installation may never have had the claim's reply: a pre-claim reason
// closes a claimed execution as well, and no write is let through after it.
TEST_F(FakeListingTest, APreClaimReasonClosesAClaimedExecutionToo) {
  ASSERT_NO_FATAL_FAILURE(run_to_claim());
  auto closed = exchange(build_listing_not_sent_request(signing(), binding_, permit_,
                                                        NotSentReason::CancelledBeforeClaim));
  ASSERT_TRUE(closed.ok()) << int(code_of(closed.error()));
  // The service does hold a claim here, but the pre-claim form did not name it and the reply does
  // not mention it, unlike the reply to the claimed form.
  EXPECT_FALSE(closed->value.contains("claim_id"));
  EXPECT_EQ(listing_->execution_state(kExecution), ListingExecutionState::NotSent);
  EXPECT_FALSE(exchange(build_listing_claim_request(signing(), binding_, permit_)).ok());
  EXPECT_EQ(last_transport_, TransportError::denied(DenialReason::StateConflict));
}

TEST_F(FakeListingTest, TheServiceRefusesToSettleAReadbackThatIsNotTheWrite) {
  ASSERT_NO_FATAL_FAILURE(run_to_claim());
  // The client's builder already refuses a wrong readback, so the request is
  // signed by hand with one member of the readback changed.
  Pending settle = build_listing_settlement_request(
                       signing(), binding_, permit_, claim_,
                       expand_listing_authority(execution_.listing_authority).value(), kNow,
                       stage_test::kObservationId, stage_test::kReadbackReference)
                       .value();
  Json payload = settle.request["payload"];
  // Confirms that the member exists with the permitted price before it is changed; indexing a
  // missing JSON key would silently create it, and the test would then alter nothing real.
  ASSERT_EQ(payload["readback"]["price"], "0.00015");
  payload["readback"]["price"] = "0.00099";
  // Signing after the change keeps the signature valid for the altered payload, so the refusal
  // cannot be put down to a stale signature.
  auto forged = sign_listing_update_request(testing::installation_signer(), random_, kNow,
                                            kOpSettle, binding_, payload, settle.expected);
  ASSERT_TRUE(forged.ok());
  EXPECT_FALSE(api_->post_pricing_operation(*forged).ok());
  EXPECT_EQ(listing_->execution_state(kExecution), ListingExecutionState::Claimed);
}

TEST_F(FakeListingTest, HoldsAndDenialsPassTheRealChecksAndLeaveNothingToWrite) {
  ListingDecision hold;
  hold.decision = "hold";
  // The decision is queued before the challenge is posted and is used up by the recommendation
  // that follows, so the second round below is not held.
  listing_->decide_next(hold);
  auto challenge = ok(exchange(build_listing_challenge_request(
      signing(), binding_, stage_test::test_policy(), operation_, before_)));
  auto held = ok(exchange(build_listing_recommend_request(signing(), binding_, challenge)));
  EXPECT_EQ(held.value["decision"], "hold");
  // The builder itself refuses to go from a hold to a permit, so no request reaches the service.
  EXPECT_FALSE(build_listing_permit_request(signing(), binding_, held, kExecution).ok());

  listing_->deny_next_permit();
  auto again = ok(exchange(build_listing_challenge_request(
      signing(), binding_, stage_test::test_policy(), operation_, before_)));
  auto recommendation = ok(exchange(build_listing_recommend_request(signing(), binding_, again)));
  auto permit = ok(exchange(
      build_listing_permit_request(signing(), binding_, recommendation, kExecution)));
  // A denial is a signed reply that passes verification, not a transport refusal, so ok() accepts
  // it and the decision has to be read from the value.
  EXPECT_EQ(permit.value["decision"], "denied");
  // A denied permit registers no execution at all, which differs from one that was permitted and
  // then closed as NotSent.
  EXPECT_EQ(listing_->execution_state(kExecution), std::nullopt);
}

}  // namespace
}  // namespace bw

// Closing a listing execution that never reached the marketplace write, on a
// real profile with its journal, against the fake service: one not-sent
// request, stored before it is sent and resent byte for byte after a failed
// exchange, and the execution in its not-sent terminal state.

#include "app/pricing/not_sent_closing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/common/signed_service_client.h"
#include "client/service/service_api.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/pricing_road_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_service/fake_service.h"

namespace bw::pricing_ops_test {
namespace {

// Both clocks are set to this second, and the execution is recorded as prepared at it, so the fake
// service and the worker agree on the time.
constexpr std::uint64_t kAt = T0 + 10;

// Every test starts with a permit asked for and granted and one execution prepared under it. That
// leaves the profile at generation 4, where a test that records more must carry on.
class NotSentClosing : public PricingRoad {
 protected:
  static void SetUpTestSuite() { pki_ = new bw::testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    // Cleared after the delete so that no dangling pointer outlives the suite.
    pki_ = nullptr;
  }

  void SetUp() override {
    PricingRoad::SetUp();
    service_clock_ = std::make_shared<bw::testing::FakeClock>(kAt);
    // The service and the worker have separate clock objects, so both must be set or their times
    // would differ.
    worker_clock_.set_wall_seconds(static_cast<std::int64_t>(kAt));
    service_ = std::make_unique<bw::testing::FakeService>(*pki_, service_clock_);
    // The service's not-sent answer for the execution, echoing the request.
    service_->on("pricing_not_sent", [](const bw::testing::ServiceCall& call, bw::testing::FakeService& fake) {
      const Binding& b = world().road.binding;
      Json r = fake.reply_frame(call, kTypNotSent);
      // This answer carries no expiry, so the key is taken out of the frame; erasing a key that is
      // absent does nothing.
      r.erase("expires_at");
      r["protocol"] = std::string(kListingUpdateProtocol);
      r["account_id"] = b.account_id;
      r["client_id"] = b.client_id;
      r["session_id"] = b.session_id;
      r["startup_nonce"] = b.startup_nonce;
      r["provider"] = b.provider;
      r["rig_id"] = b.rig_id;
      r["activation_epoch"] = b.activation_epoch;
      r["generation"] = b.generation;
      r["purpose"] = std::string(kPurposeNotSent);
      r["execution_id"] = kExecutionId;
      r["permit_id"] = kPermitId;
      r["listing_authority_digest"] = world().road.execution.listing_authority_digest;
      r["body_digest"] = world().road.execution.listing_authority.body_digest;
      // Taken from the call and not from the fixture's world, because the not-sent request is only
      // made while the test runs. The execution's own digests were fixed beforehand.
      r["request_digest"] = call.request_digest;
      r["not_sent_id"] = kHexD;
      r["outcome"] = "not_sent";
      // Echoing the reason lets this one handler serve both the close before a claim and the close
      // after it.
      r["reason"] = call.request["payload"]["reason"];
      // Only the after-claim reason has a claim to name; for the others the key stays out
      // entirely.
      if (r["reason"] == "interrupted_after_dispatch_claim_before_provider_post") r["claim_id"] = kClaimId;
      r["maximum_provider_posts"] = 0;
      r["send_authority"] = false;
      return bw::testing::ServiceAnswer::signed_reply(std::move(r));
    });
    // The claim's reply as the service first sent it, answered again for
    // its recovery.
    service_->on("pricing_claim_recover", [](const bw::testing::ServiceCall&, bw::testing::FakeService&) {
      bw::testing::ServiceAnswer answer;
      const auto& server = std::get<ServerClaimPayload>(world().payloads.at("server"));
      // The stored bytes go out as they are. A frame built and signed here would be a new reply,
      // not the one that was lost.
      answer.exact_text = std::string(journal_bytes_view(server.claim));
      return answer;
    });
    HttpAgentConfig trust;
    // The client trusts the suite's own authority and finds the fake's host through the resolve
    // entry, so the exchange needs no outside name lookup.
    trust.ca_bundle_path = pki_->ca_bundle_path();
    trust.resolve = {service_->resolve_entry()};
    auto endpoint = std::make_shared<HttpServiceEndpoint>(service_->origin(), build_service_agent(trust),
                                                          service_clock_);
    keys_ = service_keys();
    const Binding& b = world().road.binding;
    client_ = std::make_unique<SignedServiceClient>(
        SignedServiceSession{b.session_id, b.account_id, b.activation_epoch}, bw::testing::installation_signer(),
        endpoint, keys_, worker_clock_, std::string(kServiceIssuer));
    // The session is given the client, random source, keys and clock held by this fixture. It is
    // declared last, so it is destroyed before them.
    session_.emplace(RecoverySession{*client_, bw::testing::installation_signer(), random_, keys_, worker_clock_});

    const ListingWorld& w = world();
    // The numbers 0 to 3 are the generations each write expects. Every success moves the profile
    // on by one, so these four steps work only in this order, and a step added between them shifts
    // the later numbers.
    ASSERT_TRUE(start_price_journal(handle(), 0, binding_of_store_).ok());
    ASSERT_TRUE(record_pricing_request(handle(), 1, w.road.permit).ok());
    ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
    ASSERT_TRUE(record_execution_prepared(handle(), 3, w.road.execution, key_hash(), credentials(), kAt).ok());
  }

  // Repeated calls use the same session and execution id, so a second call in a test is a retry
  // and not a fresh start.
  RecoveryResult<OpenPriceExecution> close(NotSentReason reason) {
    return close_execution_not_sent(handle(), *session_, kExecutionId, reason);
  }
  // The failure and what the fake saw, for a failed assertion.
  std::string why(const RecoveryResult<OpenPriceExecution>& r) const {
    if (r.ok()) return {};
    std::string text = "kind " + std::to_string(static_cast<int>(r.error().kind));
    if (r.error().exchange) text += " exchange " + std::to_string(static_cast<int>(r.error().exchange->kind));
    for (const auto& e : service_->log()) text += " | " + e.operation + " " + std::to_string(e.status) + " " + e.rejection;
    return text;
  }
  // An injected refusal counts here too: after one 503 and one success the list holds two entries.
  std::vector<bw::testing::ServiceLogEntry> sent() const { return service_->accepted("pricing_not_sent"); }
  std::size_t pending_count() {
    auto pending = list_pending_pricing_requests(handle());
    EXPECT_TRUE(pending.ok());
    // A failed read returns 0 but has already been recorded as a failure above, so a test that
    // expects 0 cannot pass by accident.
    return pending.ok() ? pending->size() : 0;
  }

  static bw::testing::TestPki* pki_;
  std::shared_ptr<bw::testing::FakeClock> service_clock_;
  testing::FakeClock worker_clock_;
  std::unique_ptr<bw::testing::FakeService> service_;
  TrustedKeySet keys_;
  std::unique_ptr<SignedServiceClient> client_;
  bw::testing::ScriptedRandom random_;
  std::optional<RecoverySession> session_;
};

bw::testing::TestPki* NotSentClosing::pki_ = nullptr;

TEST_F(NotSentClosing, APreparedExecutionIsClosedAfterOneNotSentExchange) {
  auto closed = close(NotSentReason::CancelledBeforeClaim);
  ASSERT_TRUE(closed.ok()) << why(closed);
  EXPECT_EQ(closed->state, ExecutionState::TerminalNotSent);
  ASSERT_EQ(sent().size(), 1u);
  // The lookup gives a null pointer for a stage the execution never reached, hence the check
  // before it is dereferenced.
  const Envelope* stage = closed->phase(ExecutionPhase::ClaimStarted);
  ASSERT_NE(stage, nullptr);
  const auto& payload = std::get<ClaimStartedPayload>(stage->payload);
  // The claim stage is used for either kind of request. Its kind is what tells this close from a
  // real dispatch claim, which was not made here.
  EXPECT_EQ(payload.request_kind, ClaimRequestKind::NotSent);
  EXPECT_EQ(pending_count(), 0u);

  // Already closed: returned as it is, nothing sent.
  auto again = close(NotSentReason::CancelledBeforeClaim);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->state, ExecutionState::TerminalNotSent);
  // The count is still the one from the first close, which shows that the second was answered from
  // the stored state.
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(NotSentClosing, AFailedExchangeResendsTheRequestTheClaimStageHolds) {
  // The fault covers the next call only, so the retry further down reaches the normal handler.
  service_->fail_next("pricing_not_sent", bw::testing::ServiceFault::refusal(503, "control_unavailable"));
  auto failed = close(NotSentReason::CancelledBeforeClaim);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, RecoveryFailureKind::Exchange);
  auto stopped = handle().find_open_price_execution(kExecutionId);
  ASSERT_TRUE(stopped.ok());
  // The failure leaves the stage and the pending request behind. Both were written before sending,
  // and the retry works from them.
  EXPECT_EQ(stopped->state, ExecutionState::ClaimStarted);
  EXPECT_EQ(pending_count(), 1u);

  auto closed = close(NotSentReason::CancelledBeforeClaim);
  ASSERT_TRUE(closed.ok()) << static_cast<int>(closed.error().kind);
  EXPECT_EQ(closed->state, ExecutionState::TerminalNotSent);
  const auto log = sent();
  ASSERT_EQ(log.size(), 2u);
  // Equal bodies show that the stored request was sent again; one built anew would not be sure to
  // match it byte for byte.
  EXPECT_EQ(log[0].body, log[1].body);
  EXPECT_EQ(pending_count(), 0u);
}

TEST_F(NotSentClosing, AReasonThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
  // Neither reason fits here: no dispatch claim has been started, and the expiry reason is refused
  // for this execution at T0 + 10.
  for (NotSentReason reason :
       {NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost, NotSentReason::ExpiredAuthority}) {
    auto refused = close(reason);
    ASSERT_FALSE(refused.ok());
    // A local-state failure, as opposed to an exchange failure, says that the refusal came from
    // the profile's own record.
    EXPECT_EQ(refused.error().kind, RecoveryFailureKind::LocalState);
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(pending_count(), 0u);
  auto still = handle().find_open_price_execution(kExecutionId);
  ASSERT_TRUE(still.ok());
  // The refusals leave the execution as it was, so it has not been moved towards a close by a
  // wrong reason.
  EXPECT_EQ(still->state, ExecutionState::PreparedOnly);
}

TEST_F(NotSentClosing, AClaimWhoseReplyWasLostIsRecoveredThenClosedAfterIt) {
  const ListingWorld& w = world();
  // Generations 4 and 5 follow the four writes of the set-up. The claim is stored and its stage
  // begun but no reply is recorded, which is just what a lost reply leaves behind.
  ASSERT_TRUE(record_pricing_request(handle(), 4, w.road.claim).ok());
  ASSERT_TRUE(record_dispatch_claim_started(handle(), 5, kExecutionId, w.road.claim, kAt).ok());
  // Before the claim is known, only the after-claim reason fits.
  auto closed = close(NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost);
  ASSERT_TRUE(closed.ok()) << why(closed);
  EXPECT_EQ(closed->state, ExecutionState::TerminalNotSent);
  // The recovered reply is kept as a stage of its own, so the closed execution still shows that
  // the service had granted the claim.
  EXPECT_NE(closed->phase(ExecutionPhase::ServerClaim), nullptr);
  EXPECT_TRUE(service_->accepted("pricing_claim").empty());  // never sent again
  EXPECT_EQ(service_->accepted("pricing_claim_recover").size(), 1u);
  const auto log = sent();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].body.find("interrupted_after_dispatch_claim_before_provider_post"), std::string::npos);
  // Zero covers two requests: the claim, settled by its recovery, and the not-sent request,
  // settled by its answer.
  EXPECT_EQ(pending_count(), 0u);
}

}  // namespace
}  // namespace bw::pricing_ops_test

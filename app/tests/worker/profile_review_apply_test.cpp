// Review, then Apply of its candidate, through the worker's account services
// on a real profile against the fake maker's service and the fake MRR over
// loopback HTTPS, on the account session's own signed listing snapshot: the
// service sees the Review's and the permit chain's calls in order, bound to
// that snapshot's context, MRR exactly one /rig/batch carrying the candidate
// text, the execution ends settled and no pricing request is left pending.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/no_profile_views.h"
#include "app/tests/pricing/scripted_pricing_account.h"
#include "app/tests/worker/review_apply_road.h"
#include "app/account/controller/rig_readiness.h"
#include "profile/price_journal/execution/open_price_execution.h"

namespace bw::review_test {
namespace {

class ProfileReviewApply : public ReviewApplyRoad {
 protected:
  std::vector<testing::RecordedRequest> batches() const {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : mrr_->requests()) {
      if (r.target.find("/rig/batch") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // A Review whose recommendation names the owner economics it synchronized,
  // as the service does; the first Review synchronizes them.
  std::string review_candidate() {
    EXPECT_TRUE(synchronize_economics());
    EXPECT_TRUE(run(ReviewPrice{profile_generation()}).ok());
    const auto& review = worker_.pricing_view.review;
    EXPECT_TRUE(review.has_value()) << worker_.pricing_view.readiness_text;
    return review ? review->review_id : std::string();
  }

  static std::string member_of(const std::string& body, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto at = body.find(key);
    if (at == std::string::npos) return {};
    const auto end = body.find('"', at + key.size());
    return body.substr(at + key.size(), end - at - key.size());
  }
};

TEST_F(ProfileReviewApply, ReviewThenApplyWritesTheCandidateOnceAndSettles) {
  ASSERT_TRUE(hold_signed_snapshot());
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  const std::string candidate = worker_.pricing_view.review->candidate_price.value_or("");
  ASSERT_EQ(candidate, "0.00012");
  EXPECT_TRUE(batches().empty());
  const std::size_t review_calls = calls().size();

  start_listing_service();
  const auto applied = run(ApplyReviewedPrice{review_id, profile_generation()});
  ASSERT_TRUE(applied.ok()) << profile_error_name(applied.error().profile.kind) << " "
                            << applied.error().profile.seconds << " "
                            << ::testing::PrintToString(calls());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Applied and settled rig 42 at 0.00012.");

  // The Apply's own calls, in order, after the Review's.
  const std::vector<std::string> all = calls();
  ASSERT_GE(all.size(), review_calls);
  const std::vector<std::string> apply_calls(all.begin() + static_cast<std::ptrdiff_t>(review_calls), all.end());
  EXPECT_EQ(apply_calls, (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_permit",
                                                   "pricing_claim", "pricing_settle"}));
  const auto written = batches();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written.front().body.find("\"" + candidate + "\""), std::string::npos) << written.front().body;

  const auto permits = service_->accepted("pricing_permit");
  ASSERT_EQ(permits.size(), 1u);
  const std::string execution_id = member_of(permits.front().body, "execution_id");
  ASSERT_FALSE(execution_id.empty());
  EXPECT_EQ(listing_->execution_state(execution_id), testing::ListingExecutionState::Settled);
  auto execution = profile_->handle().find_open_price_execution(execution_id);
  ASSERT_TRUE(execution.ok());
  EXPECT_EQ(execution->state, ExecutionState::TerminalSettled);
  auto pending = list_pending_pricing_requests(profile_->handle());
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
  EXPECT_EQ(mrr_->rig(kRig).value()["price"]["BTC"]["price"], candidate);

  // Review's and Apply's challenges were bound to the adopted snapshot.
  const auto& held = account_runtime().session.snapshot;
  ASSERT_TRUE(held.has_value());
  const auto challenges = service_->accepted("pricing_challenge");
  // The Review that synchronized the economics, the Review, the Apply.
  ASSERT_EQ(challenges.size(), 3u);
  for (const auto& challenge : challenges) {
    EXPECT_EQ(member_of(challenge.body, "context_id"), held->observation.context_id);
    EXPECT_EQ(member_of(challenge.body, "observation_digest"), held->observation.context_digest);
    EXPECT_EQ(member_of(challenge.body, "proof_id"), held->scope.at(0).proof_id);
  }
}

// The owner view read before the write lists the rig's old price; once the
// write settles it lists the settled price at once, from the settling's own
// readback, without another owner read.
TEST_F(ProfileReviewApply, ASettledApplyShowsItsPriceInTheOwnerViewAtOnce) {
  OwnerView before = worker_.owner_view->copy();
  before.account = "owner";
  KnownRig rig;
  rig.rig_id = kRig;
  rig.name = "Demo rig";
  rig.prices = {{"BTC", "0.0001", "TH"}, {"LTC", "0.5", "TH"}};
  before.rigs = {rig};
  worker_.owner_view->replace(before);

  ASSERT_TRUE(hold_signed_snapshot());
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  const std::string candidate = worker_.pricing_view.review->candidate_price.value_or("");
  // Nothing is written by a Review.
  EXPECT_EQ(worker_.owner_view->copy().rigs.at(0).prices.at(0).price, "0.0001");

  start_listing_service();
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  ASSERT_EQ(mrr_->rig(kRig).value()["price"]["BTC"]["price"], candidate);
  for (const KnownRigList& shown : {worker_.owner_view->copy(), worker_.snapshot.known_rigs}) {
    ASSERT_EQ(shown.rigs.size(), 1u);
    const std::vector<RigPriceEntry>& prices = shown.rigs[0].prices;
    ASSERT_EQ(prices.size(), 2u);
    EXPECT_EQ(prices[0].currency, "BTC");
    EXPECT_EQ(prices[0].price, candidate);
    // The other currency's price was not written.
    EXPECT_EQ(prices[1].price, "0.5");
  }
}

TEST_F(ProfileReviewApply, ApplyWithoutAnAccountSessionHoldsAndSendsNothing) {
  ASSERT_TRUE(hold_signed_snapshot());
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  const std::size_t before = service_->log().size();
  // No context, client or listing is held.
  ProfileAccountServicesTestPeer::hold_pricing_session(*services_, std::make_unique<testing::ScriptedPricingAccount>());
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Apply held: " + std::string(kApplyNoSession));
  EXPECT_EQ(service_->log().size(), before);
  EXPECT_TRUE(batches().empty());
}

// Signed in, verified and leased, but with no listing collected yet, the
// session holds no pricing context: the Review asks for a Refresh and sends
// nothing. Once the Refresh has adopted the snapshot, Review and Apply run.
TEST_F(ProfileReviewApply, WithoutACollectedSnapshotTheReviewAsksForARefresh) {
  ASSERT_TRUE(sign_in_and_lease());
  const std::size_t before = service_->log().size();
  ASSERT_TRUE(run(ReviewPrice{profile_generation()}).ok());
  EXPECT_NE(worker_.pricing_view.readiness_text.find(kRefreshRigSentence), std::string::npos)
      << worker_.pricing_view.readiness_text;
  EXPECT_EQ(service_->log().size(), before);

  ASSERT_TRUE(collect_snapshot());
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  start_listing_service();
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Applied and settled rig 42 at 0.00012.");
  EXPECT_EQ(batches().size(), 1u);
}

// Services that were given no client identifier hold no pricing context
// even with the whole session: the Review asks for a Refresh and sends
// nothing. Given the installation's, Review and Apply run.
class ProfileReviewApplyGivenClientId : public ProfileReviewApply {
 protected:
  ProfileReviewApplyGivenClientId() { installation_client_id_ = false; }
};

TEST_F(ProfileReviewApplyGivenClientId, WithoutTheClientIdentifierTheSessionHoldsNoContext) {
  ASSERT_TRUE(hold_signed_snapshot());
  const std::size_t before = service_->log().size();
  ASSERT_TRUE(run(ReviewPrice{profile_generation()}).ok());
  EXPECT_NE(worker_.pricing_view.readiness_text.find(kRefreshRigSentence), std::string::npos)
      << worker_.pricing_view.readiness_text;
  EXPECT_EQ(service_->log().size(), before);

  ProfileAccountServicesTestPeer::set_service_client_id(*services_, session_binding().client_id);
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  start_listing_service();
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Applied and settled rig 42 at 0.00012.");
  EXPECT_EQ(batches().size(), 1u);
}

}  // namespace
}  // namespace bw::review_test

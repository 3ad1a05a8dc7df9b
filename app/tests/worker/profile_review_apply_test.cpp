// Review, then Apply of its candidate, through the worker's account services
// on a real profile against the fake maker's service and the fake MRR over
// loopback HTTPS: the service sees the Review's and the permit chain's calls
// in order, MRR exactly one /rig/batch carrying the candidate text, the
// execution ends settled and no pricing request is left pending. The last
// case takes the pricing context and the signed client from the account
// session itself.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/presentation/placeholder_views.h"
#include "app/tests/worker/held_session_road.h"

namespace bw::review_test {
namespace {

class ProfileReviewApply : public HeldSessionRoad {
 protected:
  // The environment of the account session itself: only the listing the
  // write starts from is given, as the delegated reads would hold it.
  void use_account_session(const std::string& client_id) {
    PricingControlEnvironment environment;
    environment.apply.listing_snapshot = [](const std::string&, const std::string&) -> std::optional<ListingSnapshot> {
      ListingSnapshot before = testing_listing::sample_snapshot();
      before.autoprice = false;
      before.advertised_capacity = "100.5";
      return before;
    };
    environment.random = &random_;
    services_->set_pricing_environment(std::move(environment));
    services_->set_service_client_id(client_id);
  }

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

  // What check-in, rig verification, the lease and the delegated reads
  // leave in the account session for rig 42, as the fakes know it.
  void hold_session_and_snapshot() {
    const PreparedPricingContext c = context_for(kRig);
    hold_account_session(c);
    const std::uint64_t now = kNow;
    HeldListingSnapshot held;
    ObservationReply& o = held.observation;
    o.issued_at = now;
    o.expires_at = now + 300;
    o.account_id = c.account_id;
    o.provider = "miningrigrentals";
    o.provider_userid = c.provider_userid;
    o.grant_id = c.grant_id;
    o.context_id = c.context_id;
    o.context_digest = c.observation_digest;
    o.scope = {RigScope{kRig, c.generation, c.proof_id}};
    Listing listing;
    listing.rig_id = kRig;
    listing.online = true;
    listing.advertised = {"100.5", "TH"};
    listing.prices = {{"BTC", "0.0001", true, false, std::nullopt}};
    o.context.listings = {listing};
    held.scope = o.scope;
    held.adopted_at = worker_clock_.monotonic();
    held.fresh_until = worker_clock_.monotonic() + std::chrono::seconds(300);
    services_->account_runtime().session.snapshot = std::move(held);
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
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  const std::string candidate = worker_.pricing_view.review->candidate_price.value_or("");
  ASSERT_EQ(candidate, "0.00012");
  EXPECT_TRUE(batches().empty());
  const std::size_t review_calls = calls().size();

  start_listing_service();
  const auto applied = run(ApplyReviewedPrice{review_id, profile_generation()});
  ASSERT_TRUE(applied.ok()) << profile_error_name(applied.error().profile.kind) << " "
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
}

TEST_F(ProfileReviewApply, ApplyWithoutAnAccountSessionHoldsAndSendsNothing) {
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  const std::size_t before = service_->log().size();
  PricingControlEnvironment environment;
  environment.session_client = []() -> SignedServiceClient* { return nullptr; };
  services_->set_pricing_environment(std::move(environment));
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Apply held: " + std::string(kApplyNoSession));
  EXPECT_EQ(service_->log().size(), before);
  EXPECT_TRUE(batches().empty());
}

TEST_F(ProfileReviewApply, TheAccountSessionsOwnContextCarriesReviewAndApply) {
  hold_session_and_snapshot();
  use_account_session("");
  // Without the client identifier the session holds no pricing context.
  ASSERT_TRUE(run(ReviewPrice{profile_generation()}).ok());
  EXPECT_NE(worker_.pricing_view.readiness_text.find(kRefreshRigSentence), std::string::npos)
      << worker_.pricing_view.readiness_text;
  EXPECT_TRUE(service_->log().empty());

  use_account_session(context_for(kRig).client_id);
  const std::string review_id = review_candidate();
  ASSERT_FALSE(review_id.empty());
  start_listing_service();
  ASSERT_TRUE(run(ApplyReviewedPrice{review_id, profile_generation()}).ok());
  EXPECT_EQ(worker_.pricing_view.readiness_text, "Applied and settled rig 42 at 0.00012.");
  EXPECT_EQ(batches().size(), 1u);
}

}  // namespace
}  // namespace bw::review_test

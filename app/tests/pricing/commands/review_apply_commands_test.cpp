// The controller's Review and Apply sentences and view changes, on real
// profiles: the signed Review against the fake service, and the Apply road
// of a stored Review through its real admission, the permit chain's listing
// service and the fake MRR.

#include "app/pricing/commands/review_apply_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/pricing/apply/apply_admission.h"
#include "app/pricing/apply/apply_run.h"
#include "app/pricing/review/signed_review.h"
#include "app/tests/pricing/apply/reviewed_apply_fixture.h"
#include "app/tests/pricing/review/review_fixture.h"

namespace bw {
namespace {

using side_ops_test::profile_kind;

class ReviewApplyCommands : public review_test::ReviewProfile {
 protected:
  void save_intact_policy() { save_controls({"123456"}); }

  // The signed Review of the profile, as the worker runs it.
  StorageStatus run_review(std::uint64_t expected_generation) {
    SingleRigReview road(handle(), environment());
    return review_price(view_, handle(), expected_generation, road, 1'000);
  }
  StorageStatus run_review() { return run_review(generation()); }
  StorageStatus run_review(const testing::PricingDecision& decision) {
    pricing_->decide_next(decision);
    return run_review();
  }
  // The id of the last recommendation the service accepted.
  std::string last_request_id() const {
    const auto recommends = service_->accepted("pricing_recommend");
    return recommends.empty() ? std::string() : recommends.back().request_id;
  }

  PricingControllerView view_;
};

class ApplyCommands : public apply_test::ReviewedApply {
 protected:
  StorageStatus apply(const std::string& review_id, bool mounted = true) {
    SingleRigApply apply_road = road();
    return apply_reviewed_price(view_, handle(), mounted, generation(), review_id, apply_road);
  }

  PricingControllerView view_;
};

testing::PricingDecision decided(std::string decision, std::string reason) {
  testing::PricingDecision d;
  d.decision = std::move(decision);
  d.reason = std::move(reason);
  return d;
}

TEST_F(ReviewApplyCommands, WithoutAnIntactPolicyNeitherReviewNorApplyRuns) {
  view_.review_state = ReviewState::MarketWait;
  view_.review_wait_seconds = 40;
  view_.review_wait_deadline = 9'000;
  view_.current_review = ControllerReview{"review-0", "7", "BTC", "0.1", 5};
  ASSERT_TRUE(run_review().ok());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(view_.status_text.starts_with("Review held: re-save explicit USD-per-listing-day"));
  EXPECT_EQ(view_.review_state, ReviewState::Held);
  EXPECT_EQ(view_.review_wait_seconds, 0u);
  EXPECT_FALSE(view_.review_wait_deadline);
  EXPECT_FALSE(view_.current_review);
}

TEST_F(ApplyCommands, WithoutAnIntactPolicyApplyDoesNotRun) {
  ASSERT_TRUE(apply("review-1").ok());
  EXPECT_TRUE(probed_.empty());  // never admitted
  EXPECT_TRUE(nothing_sent());
  EXPECT_TRUE(view_.status_text.starts_with("Apply held: the saved policy is legacy or unitless."));
}

TEST_F(ReviewApplyCommands, EachReviewOutcomeLeavesItsReviewAndSentence) {
  ASSERT_NO_FATAL_FAILURE(save_intact_policy());
  ASSERT_TRUE(run_review().ok());
  EXPECT_EQ(view_.status_text,
            "Signed Review ready for rig 123456: 0.00012 BTC. No provider request was sent.");
  ASSERT_TRUE(view_.current_review);
  const std::string candidate_id = last_request_id();
  EXPECT_EQ(view_.current_review->request_id, candidate_id);
  EXPECT_EQ(view_.review_state, ReviewState::Candidate);

  ASSERT_TRUE(run_review(decided("denied", "some_new_code")).ok());
  EXPECT_EQ(view_.status_text, "Signed Review held: some_new_code. No provider request was sent.");
  ASSERT_TRUE(view_.current_review);
  EXPECT_EQ(view_.current_review->request_id, last_request_id());
  EXPECT_NE(view_.current_review->request_id, candidate_id);

  ASSERT_TRUE(run_review(decided("hold", "market_incomplete")).ok());
  EXPECT_EQ(view_.status_text,
            "Signed Review held: The public market scan is incomplete. Wait for all listing pages to arrive, then "
            "run Review again (market_incomplete). No provider request was sent.");
  EXPECT_EQ(view_.review_state, ReviewState::MarketWait);
  EXPECT_EQ(view_.review_wait_deadline, 1'000u + 30'000u);

  // A Review refused before any signed request keeps no Review.
  unpreparable_.insert("123456");
  ASSERT_TRUE(run_review().ok());
  EXPECT_EQ(view_.status_text, "Review held: " + std::string(kRefreshRigSentence));
  EXPECT_FALSE(view_.current_review);
  EXPECT_EQ(view_.review_state, ReviewState::Held);
}

TEST_F(ReviewApplyCommands, AHeldSentenceEndsWithOneFullStop) {
  ASSERT_NO_FATAL_FAILURE(save_intact_policy());
  struct Case {
    testing::PricingDecision decision;
    std::string expected;
  };
  const Case cases[] = {
      {decided("hold", "market_stale"),
       "Signed Review held: The last complete market scan is too old to approve a price. Fresh public prices have "
       "been requested; wait for the scan, then run Review again (market_stale). No provider request was sent."},
      {decided("hold", "signed_hold"),
       "Signed Review held: The pricing service did not approve a price. Refresh the rig and run Review again. No "
       "provider request was sent."},
      {decided("denied", "some_new_code"), "Signed Review held: some_new_code. No provider request was sent."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run_review(c.decision).ok()) << c.decision.reason;
    EXPECT_EQ(view_.status_text, c.expected);
  }
}

TEST_F(ApplyCommands, ApplyOutcomesHaveTheirOwnSentences) {
  const std::string review_id = reviewed();
  const ControllerReview reviewed_candidate{review_id, apply_test::kReviewedRig, "BTC", apply_test::kReviewedPrice, 5};
  view_.current_review = reviewed_candidate;

  ASSERT_TRUE(apply(review_id, /*mounted=*/false).ok());
  EXPECT_TRUE(probed_.empty());  // never admitted
  EXPECT_TRUE(nothing_sent());
  EXPECT_TRUE(view_.status_text.starts_with("Apply is unavailable because the admitted"));

  // MRR refuses the write and the readback shows the listing unchanged.
  wait_out_pacing();
  mrr_->fail_next(bw::testing::FakeMrrFault::Status403, "", "/rig/batch");
  ASSERT_TRUE(apply(review_id).ok());
  EXPECT_EQ(view_.status_text,
            "Apply was refused by MiningRigRentals for rig 123456; the listing reads back unchanged and no price was "
            "applied.");
  EXPECT_EQ(view_.status_text.find("Applied and settled"), std::string::npos) << view_.status_text;
  EXPECT_FALSE(view_.last_applied_text);

  // The owner's MRR identity no longer validates.
  view_.current_review = reviewed_candidate;
  validated_ = false;
  ASSERT_TRUE(apply(review_id).ok());
  EXPECT_EQ(view_.status_text, "Apply held: " + std::string(kHeldIdentityProbe));
  EXPECT_TRUE(view_.current_review);
  validated_ = true;

  // The stored reply expired: the admission made a fresh Review instead.
  advance(3600);
  ASSERT_TRUE(apply(review_id).ok());
  EXPECT_TRUE(view_.status_text.starts_with("The prior Review expired.")) << view_.status_text;
  ASSERT_TRUE(view_.current_review);
  const auto recommends = service_->accepted("pricing_recommend");
  ASSERT_FALSE(recommends.empty());
  EXPECT_EQ(view_.current_review->request_id, recommends.back().request_id);
  EXPECT_NE(view_.current_review->request_id, review_id);

  advance(40);  // past the pacing of the last readback
  ASSERT_TRUE(apply(view_.current_review->request_id).ok());
  EXPECT_EQ(view_.status_text, "Applied and settled rig 123456 at 0.00012.");
  EXPECT_EQ(view_.last_applied_text, view_.status_text);
  // The price's currency and the listing's unit (as the marketplace wrote
  // it) stay beside the sentence.
  EXPECT_EQ(view_.last_applied, settled_apply("123456", "0.00012", "BTC", "th"));
  EXPECT_FALSE(view_.current_review);
}

// MRR refuses the batch's one item with its own reason: the owner reads that
// reason in the Apply's sentence, since the journal keeps no place for it. A
// reason that names the API key is withheld by the reply screen, and the
// sentence is then the one without it.
class RefusedItemApply : public ApplyCommands {
 protected:
  static constexpr const char* kKept =
      "Apply was refused by MiningRigRentals for rig 123456; the listing reads back unchanged and no price was "
      "applied.";

  // One Apply of a fresh Review that MRR refuses with `message`.
  void apply_refused(const std::string& message) {
    const std::string review_id = reviewed();
    view_.current_review = ControllerReview{review_id, apply_test::kReviewedRig, "BTC", apply_test::kReviewedPrice, 5};
    bw::testing::FakeMrrModes modes;
    modes.refuse_batch_item = message;
    mrr_->set_modes(modes);
    wait_out_pacing();
    ASSERT_TRUE(apply(review_id).ok()) << message;
    EXPECT_EQ(view_.status_text.find(mrr_->account().api_key), std::string::npos);
    EXPECT_EQ(batches(), 1u);  // sent once, never resent
    EXPECT_EQ(mrr_->writes_applied(), 0u);
    EXPECT_FALSE(view_.current_review);
    EXPECT_FALSE(view_.last_applied_text);
  }
};

TEST_F(RefusedItemApply, TheSentenceNamesMrrsReason) {
  ASSERT_NO_FATAL_FAILURE(apply_refused("Price below the minimum for this algorithm."));
  EXPECT_EQ(view_.status_text,
            std::string(kKept) + " MiningRigRentals said: Price below the minimum for this algorithm. Nothing was "
                                 "resent.");
}

TEST_F(RefusedItemApply, AReasonTheScreenWithheldIsNotShown) {
  ASSERT_NO_FATAL_FAILURE(apply_refused("Rejected for key " + mrr_->account().api_key));
  EXPECT_EQ(view_.status_text, kKept);
}

TEST_F(ReviewApplyCommands, AFailedReviewKeepsTheSentence) {
  ASSERT_NO_FATAL_FAILURE(save_intact_policy());
  view_.status_text = "before";
  // The profile moved under the command.
  const StorageStatus status = run_review(generation() - 1);
  EXPECT_EQ(profile_kind(status), ProfileErrorKind::Conflict);
  EXPECT_EQ(view_.status_text, "before");
}

}  // namespace
}  // namespace bw

// The controller's Review and Apply sentences and view changes, with the
// signed Review and the Apply admission stood in by their outcomes.

#include "app/pricing/review_apply_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "profile/operations/automation/automation_reads.h"
#include "profile/tests/operations_side/side_operations_fixture.h"

namespace bw {
namespace {

using side_ops_test::profile_kind;

// A road that gives one fixed answer and counts how often it was asked.
class FixedReview final : public PriceReviewRoad {
 public:
  // The answer is a full StorageResult, so this road can also stand for a storage failure. The
  // counter is a reference because the road lives for one call while the test reads the count
  // afterwards.
  FixedReview(StorageResult<ReviewOutcome> answer, int& runs) : answer_(std::move(answer)), runs_(runs) {}
  StorageResult<ReviewOutcome> review(std::uint64_t) override {
    ++runs_;
    return answer_;
  }

 private:
  StorageResult<ReviewOutcome> answer_;
  int& runs_;
};

class FixedApply final : public PriceApplyRoad {
 public:
  FixedApply(ApplyOutcome answer, int& runs) : answer_(std::move(answer)), runs_(runs) {}
  // The generation and review id are ignored, so what the view shows afterwards comes from the
  // fixed outcome and not from a match of ids.
  StorageResult<ApplyOutcome> apply(std::uint64_t, const std::string&) override {
    ++runs_;
    return answer_;
  }

 private:
  ApplyOutcome answer_;
  int& runs_;
};

class ReviewApplyCommands : public side_ops_test::SideOperations {
 protected:
  void SetUp() override {
    side_ops_test::SideOperations::SetUp();
    handle_.emplace(make_handle("https://velmorant.com/brackenway", "account-1"));
  }
  ProfileHandle& handle() { return *handle_; }
  // The base class name is spelled out because this method hides the base's generation, which
  // takes a handle.
  std::uint64_t generation() { return SideOperations::generation(*handle_); }
  // An ASSERT in here ends only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well.
  void save_intact_policy() {
    PricingPolicyInput in;
    in.max_step_percent = "10";
    in.rig_ids = std::vector<std::string>{"7"};
    in.bounds = {PolicyBoundInput{"7", "1.5", "9", true, "BTC"}};
    in.minimum_rental_hours = 3;
    in.generation = generation();
    // The save writes its changes to a throwaway view, so view_ still holds just what the test put
    // there.
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle(), 1'800'000'000, in, in.rig_ids).ok());
  }

  StorageStatus review(const ReviewOutcome& outcome) {
    FixedReview road(outcome, review_runs_);
    // The time passed is fixed at 1'000, which lets a wait deadline be checked as an exact sum.
    return review_price(view_, handle(), generation(), road, 1'000);
  }
  StorageStatus apply(const ApplyOutcome& outcome, bool mounted = true) {
    FixedApply road(outcome, apply_runs_);
    // The id is always review-1, even when the view has moved on to review-2 in the Apply test
    // below.
    return apply_reviewed_price(view_, handle(), mounted, generation(), "review-1", road);
  }

  std::optional<ProfileHandle> handle_;
  PricingControllerView view_;
  int review_runs_ = 0;
  int apply_runs_ = 0;
};

TEST_F(ReviewApplyCommands, WithoutAnIntactPolicyNeitherReviewNorApplyRuns) {
  // The view is filled with leftovers of an earlier Review first. On a new view the checks for
  // cleared fields would pass even if nothing were cleared.
  view_.review_state = ReviewState::MarketWait;
  view_.review_wait_seconds = 40;
  view_.review_wait_deadline = 9'000;
  view_.current_review = ControllerReview{"review-0", "7", "BTC", "0.1", 5};
  ASSERT_TRUE(review(ReviewOutcome{}).ok());
  // The policy is checked before the road is asked, so the count stays at zero and the outcome
  // passed in has no effect.
  EXPECT_EQ(review_runs_, 0);
  EXPECT_TRUE(view_.status_text.starts_with("Review held: re-save explicit USD-per-listing-day"));
  EXPECT_EQ(view_.review_state, ReviewState::Held);
  EXPECT_EQ(view_.review_wait_seconds, 0u);
  EXPECT_FALSE(view_.review_wait_deadline);
  EXPECT_FALSE(view_.current_review);

  ASSERT_TRUE(apply(ApplyOutcome{}).ok());
  EXPECT_EQ(apply_runs_, 0);
  EXPECT_TRUE(view_.status_text.starts_with("Apply held: the saved policy is legacy or unitless."));
}

TEST_F(ReviewApplyCommands, EachReviewOutcomeLeavesItsReviewAndSentence) {
  ASSERT_NO_FATAL_FAILURE(save_intact_policy());
  ReviewOutcome candidate{ReviewOutcomeKind::Candidate, 0, "request-1", "7", "BTC", "0.00015",
                          1'800'000'020, ""};
  ASSERT_TRUE(review(candidate).ok());
  EXPECT_EQ(view_.status_text,
            "Signed Review ready for rig 7: 0.00015 BTC. No provider request was sent.");
  ASSERT_TRUE(view_.current_review);
  EXPECT_EQ(view_.current_review->request_id, "request-1");
  EXPECT_EQ(view_.review_state, ReviewState::Candidate);

  ReviewOutcome signed_hold{ReviewOutcomeKind::Held, 0, "request-2", "7", "BTC", std::nullopt,
                            1'800'000'020, "within the step cap"};
  ASSERT_TRUE(review(signed_hold).ok());
  EXPECT_EQ(view_.status_text,
            "Signed Review held: within the step cap. No provider request was sent.");
  // A signed hold has a request id, so it replaces request-1 as the current Review instead of
  // clearing it.
  EXPECT_EQ(view_.current_review->request_id, "request-2");

  // This wait has no request id. Its sentence therefore lacks the word "Signed" and the closing
  // remark about the provider, and no current Review remains.
  ReviewOutcome wait{ReviewOutcomeKind::MarketWait, 45, std::nullopt, "", "", std::nullopt, 0,
                     "market data is settling"};
  ASSERT_TRUE(review(wait).ok());
  EXPECT_EQ(view_.status_text, "Review held: market data is settling");
  EXPECT_FALSE(view_.current_review);
  EXPECT_EQ(view_.review_state, ReviewState::MarketWait);
  // The wait is given in seconds and the deadline in milliseconds: 1'000 plus 45 times 1'000 gives
  // 46'000.
  EXPECT_EQ(view_.review_wait_deadline, 1'000u + 45'000u);
}

TEST_F(ReviewApplyCommands, AHeldSentenceEndsWithOneFullStop) {
  ASSERT_NO_FATAL_FAILURE(save_intact_policy());
  struct Case {
    std::string reason;
    std::string expected;
  };
  // A reason may or may not bring its own full stop. The first two keep theirs and the third gains
  // one, so the sentence after it always starts cleanly.
  const Case cases[] = {
      {"no price passed (market_stale).", "Signed Review held: no price passed (market_stale). No provider request was sent."},
      {"Refresh the rig.", "Signed Review held: Refresh the rig. No provider request was sent."},
      {"within the step cap", "Signed Review held: within the step cap. No provider request was sent."},
  };
  for (const Case& c : cases) {
    ReviewOutcome held{ReviewOutcomeKind::Held, 0, "request-3", "7", "BTC", std::nullopt, 1'800'000'020, c.reason};
    ASSERT_TRUE(review(held).ok());
    EXPECT_EQ(view_.status_text, c.expected);
  }
}

TEST_F(ReviewApplyCommands, ApplyOutcomesHaveTheirOwnSentences) {
  ASSERT_NO_FATAL_FAILURE(save_intact_policy());
  view_.current_review = ControllerReview{"review-1", "7", "BTC", "0.00015", 5};

  ASSERT_TRUE(apply(ApplyOutcome{}, /*mounted=*/false).ok());
  // An unmounted provider ends the Apply before the road is asked, even with an intact policy and
  // a current Review.
  EXPECT_EQ(apply_runs_, 0);
  EXPECT_TRUE(view_.status_text.starts_with("Apply is unavailable because the admitted"));

  ASSERT_TRUE(apply(ApplyOutcome{ApplyOutcomeKind::AttemptNotApplied, "7", "0.00015", {}, ""}).ok());
  // An attempt that was not applied must never read as a success, and the last applied text must
  // stay empty.
  EXPECT_EQ(view_.status_text.find("Applied and settled"), std::string::npos) << view_.status_text;
  EXPECT_FALSE(view_.last_applied_text);

  // The Review is set again so that the Held check starts with one in view, whatever the previous
  // outcome did to it.
  view_.current_review = ControllerReview{"review-1", "7", "BTC", "0.00015", 5};
  ASSERT_TRUE(apply(ApplyOutcome{ApplyOutcomeKind::Held, "", "", {}, "the rig is rented"}).ok());
  EXPECT_EQ(view_.status_text, "Apply held: the rig is rented");
  // A hold keeps the Review, unlike a settled Apply, which clears it.
  EXPECT_TRUE(view_.current_review);

  const ControllerReview fresh{"review-2", "7", "BTC", "0.00016", 9};
  ASSERT_TRUE(apply(ApplyOutcome{ApplyOutcomeKind::FreshReview, "", "", fresh, ""}).ok());
  EXPECT_TRUE(view_.status_text.starts_with("The prior Review expired."));
  // The fresh Review takes the place of the expired one, so the owner next sees review-2 and its
  // price.
  EXPECT_EQ(view_.current_review->request_id, "review-2");

  ASSERT_TRUE(apply(ApplyOutcome{ApplyOutcomeKind::AppliedSettled, "7", "0.00016", {}, ""}).ok());
  EXPECT_EQ(view_.status_text, "Applied and settled rig 7 at 0.00016.");
  // The settled sentence is stored twice, because status_text is overwritten by the next command
  // while last_applied_text keeps the last success.
  EXPECT_EQ(view_.last_applied_text, view_.status_text);
  EXPECT_FALSE(view_.current_review);
}

TEST_F(ReviewApplyCommands, AFailedReviewKeepsTheSentence) {
  ASSERT_NO_FATAL_FAILURE(save_intact_policy());
  view_.status_text = "before";
  int runs = 0;
  // The road is built directly here because the fixture's helper accepts only an outcome, not an
  // error.
  FixedReview road(storage_error(ProfileError{ProfileErrorKind::Conflict}), runs);
  const StorageStatus status = review_price(view_, handle(), generation(), road, 0);
  EXPECT_EQ(profile_kind(status), ProfileErrorKind::Conflict);
  // The error goes back to the caller through the status, and the sentence already on the page is
  // left alone.
  EXPECT_EQ(view_.status_text, "before");
}

}  // namespace
}  // namespace bw

/*
 * Follows a review from its insertion through its attempts to its one reply. Each step rests on an
 * earlier one: a review needs its policy stored, an attempt or a reply needs its review, and the
 * reply ends the attempts. An unresolved cycle result also holds back new reviews. Refusals are
 * checked by error kind, and the rows are then read back to show that they changed nothing.
 */
#include <gtest/gtest.h>

#include "profile/tests/automation/mutations/mutation_test_db.h"

namespace bw::mutation_test {
namespace {

class ReviewMutations : public MutationDb {
 protected:
  void SetUp() override {
    MutationDb::SetUp();
    save_and_enable();
  }
  // Takes both digests from the policy saved in SetUp, so the review is accepted as it stands and
  // a test has to change it to have it refused.
  AutomationReview review(const std::string& id) {
    return {id, policy_.policy_digest, policy_.scope_digest, document("{\"ask\":1}"), 150};
  }
  ReviewAttempt attempt(const std::string& review_id, ReviewAttemptOutcome outcome = ReviewAttemptOutcome::Held) {
    return {review_id, std::string(64, '5'), 160, outcome};
  }
};

TEST_F(ReviewMutations, InsertChecksTheReviewThenThePolicy) {
  // Each case changes one field of an acceptable review, so the expected kind can be put down to
  // that field. Malformed values give Corrupt, a request or scope that disagrees with its digest
  // or policy gives Binding, and an unknown policy gives Database.
  const auto with = [&](auto change) {
    AutomationReview r = review("r1");
    change(r);
    return InsertReviewMutation{r};
  };
  DigestedDocument upper = document("{}");
  // Upper case spells the same hash value, yet it must be refused: digests are compared in their
  // lower-case form. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<InsertReviewMutation, K> cases[] = {
      {with([](AutomationReview& r) { r.review_id = "r 1"; }), K::Corrupt},
      {with([](AutomationReview& r) { r.review_id = std::string(129, 'r'); }), K::Corrupt},
      {with([](AutomationReview& r) { r.policy_digest = std::string(64, 'A'); }), K::Corrupt},
      {with([](AutomationReview& r) { r.scope_digest.pop_back(); }), K::Corrupt},
      {with([](AutomationReview& r) { r.started_at = 0; }), K::Corrupt},
      {with([&](AutomationReview& r) { r.request = upper; }), K::Binding},
      {with([](AutomationReview& r) { r.request.document.clear(); }), K::Binding},
      {with([](AutomationReview& r) { r.policy_digest = std::string(64, 'e'); }), K::Database},
      {with([](AutomationReview& r) { r.scope_digest = std::string(64, 'e'); }), K::Binding},
  };
  for (const auto& [mutation, expected] : cases) {
    EXPECT_EQ(apply(mutation), expected) << mutation.review.review_id;
  }
  EXPECT_EQ(count("bw_native_automation_reviews"), 0);

  must(InsertReviewMutation{review("r1")});
  EXPECT_EQ(apply(InsertReviewMutation{review("r1")}), K::Database);  // the key is taken
  auto stored = read_automation_review(db_, generation_, "r1");
  ASSERT_TRUE(stored.ok());
  // The refused duplicate came after the insert, so this also shows that it didn't move the
  // generation.
  EXPECT_EQ(stored->started_generation, generation_);
  EXPECT_FALSE(stored->reply);
  EXPECT_EQ(stored->review.request, review("r1").request);
}

TEST_F(ReviewMutations, AnUnresolvedResultOfAnyCycleBlocksReviews) {
  must(StartCycleMutation{cycle_start("c1")});
  must(InsertResultMutation{result("c1", "7", "e1")});
  // The second policy is unrelated to the cycle, yet still refused.
  const AutomationPolicy other = usd_day_policy(policy_.policy_digest, policy_.created_at + 5);
  must(SavePolicyMutation{other});
  EXPECT_EQ(apply(InsertReviewMutation{{"r1", other.policy_digest, other.scope_digest, document("{}"), 150}}),
            K::Conflict);
  // The insert after this line is the same as the refused one, so the open result was the sole
  // obstacle.
  must(ResolveResultMutation{"e1", {std::string(64, '9'), 310, ResultOutcome::Applied}});
  EXPECT_EQ(apply(InsertReviewMutation{{"r1", other.policy_digest, other.scope_digest, document("{}"), 150}}),
            std::nullopt);
}

TEST_F(ReviewMutations, AttemptsCountAcrossReviewsAndStopAtTheReply) {
  must(InsertReviewMutation{review("a")});
  must(InsertReviewMutation{review("b")});
  for (int i = 0; i < 3; ++i) must(AppendReviewAttemptMutation{attempt("a", ReviewAttemptOutcome::TransientFailure)});
  must(AppendReviewAttemptMutation{attempt("b")});
  // Attempt ids run over the whole table and don't restart for each review: the three attempts of
  // a take 1 to 3, so the first of b is 4.
  EXPECT_EQ(query_int(db_, "SELECT attempt_id FROM bw_native_automation_review_attempts WHERE review_id='b'"), 4);
  EXPECT_EQ(query_text(db_, "SELECT outcome FROM bw_native_automation_review_attempts WHERE attempt_id=4"), "held");

  // Review a is still open and takes attempts, so each refusal comes from the bad field in the
  // case itself: the id, the time, the digest or the unknown review.
  const std::pair<ReviewAttempt, K> refused[] = {
      {{"a b", std::string(64, '5'), 160, ReviewAttemptOutcome::Held}, K::Corrupt},
      {{"a", std::string(64, '5'), 0, ReviewAttemptOutcome::Held}, K::Corrupt},
      {{"a", std::string(64, 'G'), 160, ReviewAttemptOutcome::Held}, K::Corrupt},
      {{"missing", std::string(64, '5'), 160, ReviewAttemptOutcome::Held}, K::Database},
  };
  for (const auto& [bad, expected] : refused) {
    EXPECT_EQ(apply(AppendReviewAttemptMutation{bad}), expected) << bad.review_id;
  }
  must(CompleteReviewMutation{"a", document("{\"answer\":2}")});
  EXPECT_EQ(apply(AppendReviewAttemptMutation{attempt("a")}), K::Conflict);
  EXPECT_EQ(count("bw_native_automation_review_attempts"), 4);
}

TEST_F(ReviewMutations, TheReplyIsWrittenOnce) {
  must(InsertReviewMutation{review("r1")});
  DigestedDocument upper = document("{\"answer\":2}");
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(apply(CompleteReviewMutation{"r1", upper}), K::Binding);
  EXPECT_EQ(apply(CompleteReviewMutation{"missing", document("{}")}), K::Database);
  EXPECT_EQ(apply(CompleteReviewMutation{"r1", document("{\"answer\":2}")}), std::nullopt);
  // Taken right after the accepted reply, so that the comparison below can tell whether the
  // refused second reply changed the recorded generation.
  const std::uint64_t completed = generation_;
  EXPECT_EQ(apply(CompleteReviewMutation{"r1", document("{\"answer\":3}")}), K::Conflict);

  auto stored = read_automation_review(db_, generation_, "r1");
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->reply);
  // The refused reply carried 3, so finding 2 shows that the first answer wasn't overwritten.
  EXPECT_EQ(*stored->reply, document("{\"answer\":2}"));
  EXPECT_EQ(stored->completed_generation, completed);
  // The row left the open set of its anchor.
  EXPECT_EQ(query_int(db_, "SELECT open_count FROM bw_native_open_anchors WHERE relation='automation_reviews'"), 0);
}

}  // namespace
}  // namespace bw::mutation_test

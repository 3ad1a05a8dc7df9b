// Reviews: inserted open, given attempts while open, and closed once by
// their reply.

#include "profile/automation/mutations/mutation_steps.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/store/anchors/anchor_relation.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw::automation_write {
namespace {

// The reply columns and completed_generation start as NULL, which is the open state that
// kCompleteReview tests for.
constexpr std::string_view kInsertReview =
    "INSERT INTO bw_native_automation_reviews(review_id,policy_digest,scope_digest,started_at,started_generation,"
    "request,request_sha256,reply,reply_sha256,completed_generation) VALUES(?1,?2,?3,?4,?5,?6,?7,NULL,NULL,NULL)";
// Attempt ids are counted over the whole table, not per review: if one review took attempt 4, the
// next attempt of any other review is 5.
constexpr std::string_view kNextAttemptId =
    "SELECT COALESCE(MAX(attempt_id),0)+1 FROM bw_native_automation_review_attempts";
constexpr std::string_view kInsertAttempt =
    "INSERT INTO bw_native_automation_review_attempts(attempt_id,review_id,attempted_at,outcome,evidence_sha256,"
    "recorded_generation) VALUES(?1,?2,?3,?4,?5,?6)";
// Reply, digest and generation are set in one step and only while all three are NULL, so a review
// is closed once and its reply is not replaced.
constexpr std::string_view kCompleteReview =
    "UPDATE bw_native_automation_reviews SET reply=?1,reply_sha256=?2,completed_generation=?3 WHERE review_id=?4 "
    "AND reply IS NULL AND reply_sha256 IS NULL AND completed_generation IS NULL";

}  // namespace

ProfileStatus insert_review(SqliteConnection& db, std::uint64_t generation, const InsertReviewMutation& m) {
  const AutomationReview& review = m.review;
  if (!is_automation_opaque_id(review.review_id) || !is_automation_digest(review.policy_digest) ||
      !is_automation_digest(review.scope_digest) || !is_automation_time(review.started_at)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY_STATUS(check_digested_document(review.request));
  BW_TRY(auto stored, stored_generation(generation));
  // Like start_cycle, a new review waits until every result of every cycle has an outcome.
  BW_TRY_STATUS(refuse_unresolved_results(db));
  BW_TRY(auto policy, read_automation_policy(db, generation, review.policy_digest));
  // The digests are well formed by now; this tests that they belong together, so a review cannot
  // pair a policy with the scope of another one.
  if (policy.scope_digest != review.scope_digest) return profile_error(ProfileErrorKind::Binding);
  {
    BW_TRY(auto insert, db.statement(kInsertReview));
    BW_TRY_STATUS(insert.bind_all(review.review_id, review.policy_digest, review.scope_digest, review.started_at,
                                  stored, review.request.document, review.request.sha256));
    BW_TRY_STATUS(insert.run());
  }
  BW_TRY(auto after, review_row_state(db, review.review_id));
  BW_TRY_STATUS(
      advance_open_anchor(db, generation, AnchorRelation::AutomationReviews, AnchorRowState::absent(), after));
  // Read back for its checks only; a review that cannot be read again fails the insert.
  BW_TRY_STATUS(read_automation_review(db, generation, review.review_id));
  return Ok<ProfileError>();
}

// Adds one attempt to an open review. The review row itself is not changed, so only the attempt
// gets an anchor advance.
ProfileStatus append_review_attempt(SqliteConnection& db, std::uint64_t generation,
                                    const AppendReviewAttemptMutation& m) {
  const ReviewAttempt& attempt = m.attempt;
  if (!is_automation_opaque_id(attempt.review_id) || !is_automation_time(attempt.attempted_at) ||
      !is_automation_digest(attempt.evidence_sha256)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  BW_TRY(auto stored, stored_generation(generation));
  // Reading the review first also makes the attempt depend on a review that passes its own checks.
  BW_TRY(auto review, read_automation_review(db, generation, attempt.review_id));
  // A reply closes the review, so later attempts are refused.
  if (review.reply) return profile_error(ProfileErrorKind::Conflict);
  BW_TRY(auto attempt_id, next_table_id(db, kNextAttemptId));
  {
    BW_TRY(auto insert, db.statement(kInsertAttempt));
    BW_TRY_STATUS(insert.bind_all(attempt_id, attempt.review_id, attempt.attempted_at,
                                  review_attempt_outcome_text(attempt.outcome), attempt.evidence_sha256, stored));
    BW_TRY_STATUS(insert.run());
  }
  // The attempt is found again by the id just assigned, since one review can have several
  // attempts.
  BW_TRY(auto after, review_attempt_row_state(db, attempt_id));
  return advance_open_anchor(db, generation, AnchorRelation::AutomationReviewAttempts, AnchorRowState::absent(),
                             after);
}

// Closes a review by storing its reply. The row is anchored as a change from its open state to its
// closed one, where insert_review anchors it from absent.
ProfileStatus complete_review(SqliteConnection& db, std::uint64_t generation, const CompleteReviewMutation& m) {
  BW_TRY_STATUS(check_digested_document(m.reply));
  BW_TRY(auto stored, stored_generation(generation));
  // The open state has to be captured before the update replaces the NULL columns.
  BW_TRY(auto before, review_row_state(db, m.review_id));
  {
    BW_TRY(auto update, db.statement(kCompleteReview));
    BW_TRY_STATUS(update.bind_all(m.reply.document, m.reply.sha256, stored, m.review_id));
    // Conflict means that the review already has its reply or that no row has this id.
    BW_TRY_STATUS(run_single_update(db, update));
  }
  BW_TRY(auto after, review_row_state(db, m.review_id));
  BW_TRY_STATUS(advance_open_anchor(db, generation, AnchorRelation::AutomationReviews, before, after));
  // Makes sure the closed review, now with its reply, still passes the checks of an ordinary read.
  BW_TRY_STATUS(read_automation_review(db, generation, m.review_id));
  return Ok<ProfileError>();
}

}  // namespace bw::automation_write

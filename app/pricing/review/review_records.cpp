/*
 * Keeps the stored trail of a signed Review in two stages. record_review_row stores the encoded
 * recommendation request under its request id; once a reply is in hand, record_review_audit
 * records an attempt and completes the review with that reply. Both go through the small helpers
 * here, which read the clock and store generation and digest documents, turning failures into
 * pricing step failures.
 */
#include "app/pricing/review/review_records.h"

#include <utility>
#include <vector>

#include "app/pricing/policy_controls.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/review_support.h"
#include "core/util/sha.h"
#include "profile/operations/automation/automation_values.h"
#include "profile/operations/automation/automation_writes.h"

namespace bw {
namespace {



}  // namespace

PricingStepResult<std::uint64_t> review_store_generation(ProfileHandle& handle) {
  BW_TRY_AS(pricing_step_error, auto generation, handle.current_generation());
  return generation;
}

PricingStepResult<std::uint64_t> review_wall_clock(const Clock& clock) {
  BW_TRY_AS(pricing_step_sentence, const auto now, read_pricing_clock(clock));
  return now;
}

PricingStepResult<DigestedDocument> digested_document(std::string_view bytes, std::string_view failure) {
  // The digest is taken over the same bytes that are kept, and the finished pair is checked before
  // use. The caller supplies the failure sentence, so requests and replies can be worded apart.
  DigestedDocument document{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), sha256_hex(bytes)};
  if (!check_digested_document(document)) return pricing_step_sentence(failure);
  return document;
}

PricingStepResult<std::string> record_review_row(ProfileHandle& handle, const Clock& clock,
                                                 const AutomationPolicy& policy, const Pending& recommend,
                                                 const ReviewRecordTexts& texts) {
  // The request id doubles as the review id, which links the review row to the pending request.
  std::string review_id(pending_request_id(recommend));
  BW_TRY(auto started_at, review_wall_clock(clock));
  auto encoded = encode_pending_pricing_record(recommend);
  if (!encoded) return pricing_step_sentence(texts.request_not_encoded);
  BW_TRY(auto request_document, digested_document(*encoded, texts.request_not_stored));
  auto review = new_automation_review(review_id, policy.policy_digest, policy.scope_digest,
                                      std::move(request_document), static_cast<std::int64_t>(started_at));
  if (!review) return pricing_step_sentence(texts.identity_invalid);
  BW_TRY(auto generation, review_store_generation(handle));
  BW_TRY_STATUS_AS(pricing_step_error, record_automation_review(handle, generation, std::move(review).value()));
  return review_id;
}

Status<PricingStepFailure> record_review_audit(ProfileHandle& handle, const Clock& clock,
                                               const SignedRecommendation& signed_reply,
                                               const ReviewRecordTexts& texts) {
  BW_TRY(auto reply_document, digested_document(signed_reply.reply.text, texts.reply_not_stored));
  const std::uint8_t decision = review_decision_kind(signed_reply.reply.value);
  BW_TRY(auto now, review_wall_clock(clock));
  // Built before any write, so a reference that cannot be formed leaves neither an attempt nor a
  // completed review behind.
  auto reference = new_review_reference(signed_reply.review_id, now, decision, reply_document.sha256);
  if (!reference) return pricing_step_sentence(texts.audit_invalid);
  BW_TRY(auto generation, review_store_generation(handle));
  ReviewAttempt attempt;
  attempt.review_id = signed_reply.review_id;
  // This is the digest of the reference, not the reply's own SHA-256, which was only an input to
  // it.
  attempt.evidence_sha256 = reference->digest;
  attempt.attempted_at = static_cast<std::int64_t>(now);
  // Kind 0 gives Completed and any other value, such as 1, gives Held. The review itself is
  // completed below in both cases.
  attempt.outcome = reference->decision_kind == 0 ? ReviewAttemptOutcome::Completed : ReviewAttemptOutcome::Held;
  BW_TRY_STATUS_AS(pricing_step_error, record_review_attempt(handle, generation, std::move(attempt)));
  // Read again because the attempt was written since the last read; the completion passes the
  // generation current now.
  BW_TRY(generation, review_store_generation(handle));
  // The attempt is already stored at this point, so a failure here returns an error but leaves
  // that attempt on record.
  BW_TRY_STATUS_AS(pricing_step_error,
                   complete_automation_review(handle, generation, signed_reply.review_id, std::move(reply_document)));
  return Ok<PricingStepFailure>();
}

}  // namespace bw

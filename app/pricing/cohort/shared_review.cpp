#include "app/pricing/cohort/shared_review.h"

#include <utility>
#include <vector>

#include "app/pricing/cohort/cohort_members.h"
#include "app/pricing/cohort/cohort_quote.h"
#include "app/pricing/economics_sync.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/review_support.h"
#include "app/pricing/unreconciled_work.h"
#include "core/json/json_values.h"
#include "core/premium/premium_open.h"
#include "core/pricing/pricing_requests.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_policy.h"
#include "core/util/sha.h"
#include "profile/documents/pricing_currency.h"
#include "profile/operations/automation/automation_reads.h"
#include "profile/operations/automation/automation_values.h"
#include "profile/operations/automation/automation_writes.h"

namespace bw {
namespace {

using Failure = PricingStepFailure;
using SharedStatus = Status<PricingStepFailure>;

Err<Failure> message(std::string_view text) { return Err{Failure::sentence(std::string(text))}; }
Err<Failure> passed_on(const StorageError& error) { return Err{Failure::of(error)}; }
Err<Failure> conflict() {
  return passed_on(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Conflict}});
}

PricingStepResult<std::uint64_t> store_generation(ProfileHandle& handle) {
  auto state = handle.read_profile_snapshot();
  if (!state) return passed_on(state.error());
  return state->snapshot.generation;
}

// Record times are whole seconds after 1970; a clock at 0 counts as unreadable.
PricingStepResult<std::uint64_t> wall_clock(const WorkerClock& clock) {
  const auto now = clock.unix_seconds();
  if (!now || *now == 0) return message(kClockUnavailableSentence);
  return *now;
}

PricingStepResult<DigestedDocument> digested(std::string_view bytes, std::string_view failure) {
  DigestedDocument document{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), sha256_hex(bytes)};
  if (!check_digested_document(document)) return message(failure);
  return document;
}

// The saved policy, read only while the profile is still the one the cycle
// saw and no earlier pricing work is open.
PricingStepResult<AutomationPolicy> read_policy_for_cycle(ProfileHandle& handle, std::uint64_t expected_generation,
                                                          const std::optional<std::string>& cycle_id) {
  if (!handle.usable()) return passed_on(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Revoked}});
  auto generation = store_generation(handle);
  if (!generation) return Err{generation.error()};
  if (*generation != expected_generation) return conflict();
  auto clear = check_pending_executions(handle, cycle_id);
  if (!clear) return passed_on(clear.error());
  if (!*clear) return conflict();
  auto policy = load_current_automation_policy(handle);
  if (!policy) return passed_on(policy.error());
  if (!*policy) return message(kSaveControlsForAutomaticText);
  return std::move(**policy);
}

// The rig's context and listing at the current time, or none.
std::optional<SharedCohortMember> prepare_member(const SharedReviewEnvironment& environment, const RigBounds& bound,
                                                 const std::string& currency) {
  const auto now = environment.clock->unix_seconds();
  if (!now) return std::nullopt;
  auto context = environment.prepare_context(bound.rig_id, currency, *now);
  if (!context || context->client == nullptr || context->signer == nullptr) return std::nullopt;
  auto listing = environment.listing ? environment.listing(bound.rig_id, currency) : std::nullopt;
  if (!listing) return std::nullopt;
  return SharedCohortMember{bound, std::move(*context), std::move(*listing)};
}

bool only_left_out(const SharedReviewEnvironment& environment, const RigBounds& bound, const std::string& currency) {
  if (!environment.preparation_reason) return false;
  const auto reason = environment.preparation_reason(bound.rig_id, currency);
  return reason == kNoPriceEntryReason || reason == kPriceEntryDisabledReason;
}

// The members admitted with the due rig, in policy order; a rig observed
// apart from the due rig fails the whole Review, one whose listing differs
// is left out.
PricingStepResult<std::vector<SharedCohortMember>> admit_members(const SharedReviewEnvironment& environment,
                                                                 const std::vector<RigBounds>& entries,
                                                                 const std::string& due_rig,
                                                                 const std::string& currency) {
  RigBounds due_bound;
  due_bound.rig_id = due_rig;
  const std::optional<SharedCohortMember> due = prepare_member(environment, due_bound, currency);
  if (!due) return message(kSharedNeedsAdmissionText);
  std::vector<SharedCohortMember> members;
  for (const RigBounds& entry : entries) {
    std::optional<SharedCohortMember> member = prepare_member(environment, entry, currency);
    if (!member) {
      if (only_left_out(environment, entry, currency)) continue;
      return message(kSharedNeedsAdmissionText);
    }
    if (member->context.context_id != due->context.context_id ||
        member->context.observation_digest != due->context.observation_digest) {
      return message(kSharedObservationApartText);
    }
    if (!listings_alike(member->listing, due->listing)) continue;
    members.push_back(std::move(*member));
  }
  return members;
}

struct SharedRecommendation {
  std::string review_id;
  VerifiedPricingReply reply;
};

PricingStepResult<SharedRecommendation> exchange_shared_review(ProfileHandle& handle,
                                                               const SharedReviewEnvironment& environment,
                                                               const AutomationPolicy& policy,
                                                               const std::vector<SharedCohortMember>& members,
                                                               const SharedCohortMember& due,
                                                               const std::string& currency) {
  const WorkerClock& clock = *environment.clock;
  RandomSource& random = *environment.random;
  for (const SharedCohortMember& member : members) {
    auto economics =
        sync_owner_economics(handle, EconomicsRigContext{build_economics_binding(member.context), member.context.signer},
                             *member.context.client, clock, random);
    if (!economics) return passed_on(economics.error());
    if (!economics->current) return message(economics->held);
  }

  const SharedCohortMember& first = members.front();
  auto now = wall_clock(clock);
  if (!now) return Err{now.error()};
  auto premium_request =
      sign_open_premium_request(*first.context.signer, random, *now, build_cohort_premium_scope(members));
  if (!premium_request) return message("The shared premium scope request is not current.");
  auto receipt = first.context.client->exchange_premium_open(*premium_request);
  if (!receipt) return message("The signed shared pricing scope could not be opened.");
  now = wall_clock(clock);
  if (!now) return Err{now.error()};
  if (!is_premium_receipt_current(*receipt, *now)) {
    return message("The signed shared pricing scope expired before pricing.");
  }

  auto cohort_members = collect_cohort_members(members, policy, currency);
  if (!cohort_members) return message(cohort_members.error());
  const std::optional<std::string> cohort_digest = shared_cohort_digest(*cohort_members);
  if (!cohort_digest) return message("The shared pricing scope could not be bound.");
  const PolicyControlsCheck controls = check_policy_controls(policy, due.bound);
  if (!controls.document) return message(controls.refusal);
  const std::optional<std::string> policy_digest = pricing_domain_digest("policy", *controls.document);
  if (!policy_digest) return message("The saved pricing policy could not be bound.");
  const Binding binding = build_pricing_binding(due.context, premium_receipt_id(*receipt), *policy_digest, currency);

  SignedServiceClient& client = *due.context.client;
  const InstallationSigner& signer = *due.context.signer;
  now = wall_clock(clock);
  if (!now) return Err{now.error()};
  Json payload = Json::object();
  payload["context_id"] = binding.context_id;
  payload["observation_digest"] = binding.observation_digest;
  payload["rig_id"] = binding.rig_id;
  payload["generation"] = binding.generation;
  payload["proof_id"] = binding.proof_id;
  payload["premium_id"] = binding.premium_id;
  payload["currency"] = binding.currency;
  payload["policy"] = *controls.document;
  payload["cohort_members"] = std::move(cohort_members).value();
  payload["cohort_digest"] = *cohort_digest;
  auto challenge =
      sign_pricing_request(signer, random, *now, "pricing_challenge", binding, std::move(payload), Json::object());
  if (!challenge) return message("The shared pricing challenge binding is invalid.");
  auto challenged = retain_pending_pricing_request(handle, client, *challenge);
  if (!challenged) return Err{std::move(challenged).error()};
  const std::string* challenge_id = text_member(challenged->value, "challenge_id");
  if (challenge_id == nullptr) return message("The signed shared challenge is incomplete.");

  now = wall_clock(clock);
  if (!now) return Err{now.error()};
  Json recommend_payload = Json::object();
  recommend_payload["challenge_id"] = *challenge_id;
  Json expected = Json::object();
  expected["cohort_digest"] = *cohort_digest;
  auto recommend = sign_pricing_request(signer, random, *now, "pricing_recommend", binding,
                                        std::move(recommend_payload), std::move(expected));
  if (!recommend) return message("The shared pricing recommendation binding is invalid.");
  std::string review_id(pending_request_id(*recommend));
  auto started_at = wall_clock(clock);
  if (!started_at) return Err{started_at.error()};
  auto encoded = encode_pending_pricing_record(*recommend);
  if (!encoded) return message("The exact shared review request could not be encoded.");
  auto request_document = digested(*encoded, "The exact shared review request could not be stored.");
  if (!request_document) return Err{request_document.error()};
  auto review = new_automation_review(review_id, policy.policy_digest, policy.scope_digest,
                                      std::move(request_document).value(), static_cast<std::int64_t>(*started_at));
  if (!review) return message("The durable shared Review identity is invalid.");
  auto generation = store_generation(handle);
  if (!generation) return Err{generation.error()};
  // The review row exists before the recommendation is sent.
  if (auto recorded = record_automation_review(handle, *generation, std::move(review).value()); !recorded) {
    return passed_on(recorded.error());
  }
  auto recommended = retain_pending_pricing_request(handle, client, *recommend);
  if (!recommended) return Err{std::move(recommended).error()};
  return SharedRecommendation{std::move(review_id), std::move(recommended).value()};
}

SharedStatus store_shared_audit(ProfileHandle& handle, const WorkerClock& clock, const SharedRecommendation& signed_reply) {
  auto reply_document = digested(signed_reply.reply.text, "The signed shared recommendation could not be stored.");
  if (!reply_document) return Err{reply_document.error()};
  const std::uint8_t decision = review_decision_kind(signed_reply.reply.value);
  auto now = wall_clock(clock);
  if (!now) return Err{now.error()};
  auto reference = new_review_reference(signed_reply.review_id, *now, decision, reply_document->sha256);
  if (!reference) return message("The shared Review audit record is invalid.");
  auto generation = store_generation(handle);
  if (!generation) return Err{generation.error()};
  ReviewAttempt attempt;
  attempt.review_id = signed_reply.review_id;
  attempt.evidence_sha256 = reference->digest;
  attempt.attempted_at = static_cast<std::int64_t>(*now);
  attempt.outcome = ReviewAttemptOutcome::Completed;
  if (auto recorded = record_review_attempt(handle, *generation, std::move(attempt)); !recorded) {
    return passed_on(recorded.error());
  }
  generation = store_generation(handle);
  if (!generation) return Err{generation.error()};
  if (auto completed =
          complete_automation_review(handle, *generation, signed_reply.review_id, std::move(reply_document).value());
      !completed) {
    return passed_on(completed.error());
  }
  return Ok<Failure>();
}

}  // namespace

PricingStepResult<std::optional<ReviewOutcome>> run_shared_review(ProfileHandle& handle,
                                                                  const SharedReviewEnvironment& environment,
                                                                  std::uint64_t expected_generation,
                                                                  const std::string& due_rig,
                                                                  const std::string& currency,
                                                                  const std::optional<std::string>& cycle_id) {
  if (environment.clock == nullptr || environment.random == nullptr || !environment.prepare_context) {
    return passed_on(StorageError{StorageErrorKind::InvalidRequest});
  }
  auto policy = read_policy_for_cycle(handle, expected_generation, cycle_id);
  if (!policy) return Err{std::move(policy).error()};

  std::vector<RigBounds> entries;
  for (RigBounds& bound : list_complete_scope_bounds(*policy)) {
    if (pricing_currency_text(bound.currency) == currency) entries.push_back(std::move(bound));
  }
  if (entries.size() < kMinCohortMembers) return std::optional<ReviewOutcome>();

  auto admitted = admit_members(environment, entries, due_rig, currency);
  if (!admitted) return Err{std::move(admitted).error()};
  std::vector<SharedCohortMember> members = std::move(admitted).value();
  if (members.size() < kMinCohortMembers) return std::optional<ReviewOutcome>();
  order_cohort_members(members);
  const SharedCohortMember* due = nullptr;
  for (const SharedCohortMember& member : members) {
    if (member.bound.rig_id == due_rig) {
      due = &member;
      break;
    }
  }
  if (members.size() > kMaxCohortMembers || due == nullptr) return message(kSharedCohortInvalidText);

  auto signed_reply = exchange_shared_review(handle, environment, *policy, members, *due, currency);
  if (!signed_reply) return Err{std::move(signed_reply).error()};
  if (auto stored = store_shared_audit(handle, *environment.clock, *signed_reply); !stored) {
    return Err{std::move(stored).error()};
  }
  return std::optional<ReviewOutcome>(
      review_outcome_from_reply(signed_reply->reply.value, signed_reply->review_id, due_rig, currency));
}

}  // namespace bw

/*
 * Obtains one signed recommendation for a group of rigs that share a currency, on behalf of the
 * rig that is due. run_shared_review reads the saved policy, admits the members, orders them and
 * finds the due rig among them; exchange_shared_review then syncs economics, opens one premium
 * scope for the group and runs the challenge and recommendation. Each stage relies on the one
 * before, and a failure ends the Review at that point. An empty result means there are too few
 * members for a group, which is not an error.
 */
#include "app/pricing/cohort/shared_review.h"

#include <utility>
#include <vector>

#include "app/pricing/cohort/cohort_members.h"
#include "app/pricing/economics_sync.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/review/review_exchange.h"
#include "app/pricing/review/review_records.h"
#include "app/pricing/review_support.h"
#include "app/pricing/unreconciled_work.h"
#include "core/premium/premium_open.h"
#include "core/pricing/shared_cohort.h"
#include "core/protocol/pricing_policy.h"
#include "profile/operations/automation/handle_automation_reads.h"

namespace bw {
namespace {

// The sentences a shared Review answers when one of its rows cannot be written.
constexpr ReviewRecordTexts kSharedReviewTexts{
    "The exact shared review request could not be encoded.",
    "The exact shared review request could not be stored.",
    "The durable shared Review identity is invalid.",
    "The signed shared recommendation could not be stored.",
    "The shared Review audit record is invalid.",
};
constexpr ReviewExchangeTexts kSharedExchangeTexts{
    "The shared pricing challenge binding is invalid.",
    "The signed shared challenge is incomplete.",
    "The shared pricing recommendation binding is invalid.",
};

// Stands both for a profile generation that moved on and for earlier pricing work that is still
// open.
Err<PricingStepFailure> conflict() {
  return pricing_step_error(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Conflict}});
}

// The saved policy, read only while the profile is still the one the cycle
// saw and no earlier pricing work is open.
PricingStepResult<AutomationPolicy> read_policy_for_cycle(ProfileHandle& handle, std::uint64_t expected_generation,
                                                          const std::optional<std::string>& cycle_id) {
  if (!handle.usable())
    return pricing_step_error(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Revoked}});
  // The generation is compared before the policy is loaded, so a profile that changed since the
  // caller looked ends in a conflict and not in a Review under other controls.
  BW_TRY(auto generation, review_store_generation(handle));
  if (generation != expected_generation) return conflict();
  BW_TRY_AS(pricing_step_error, auto clear, check_pending_executions(handle, cycle_id));
  if (!clear) return conflict();
  BW_TRY_AS(pricing_step_error, auto policy, load_current_automation_policy(handle));
  if (!policy) return pricing_step_sentence(kSaveControlsForAutomaticText);
  return std::move(*policy);
}

// The rig's context and listing at the current time, or none.
std::optional<SharedCohortMember> prepare_member(const SharedReviewEnvironment& environment, const RigBounds& bound,
                                                 const std::string& currency) {
  // The clock is read anew for each rig, so each context is prepared for the time of its own call
  // and not for the start of the loop.
  const auto now = environment.clock->unix_seconds();
  if (!now) return std::nullopt;
  auto context = environment.session->prepare_context(bound.rig_id, currency, *now);
  // The exchange later dereferences client and signer without a check, so a context lacking either
  // one must not become a member.
  if (!context || context->client == nullptr || context->signer == nullptr) return std::nullopt;
  auto listing = environment.session->listing_snapshot(bound.rig_id, currency);
  if (!listing) return std::nullopt;
  return SharedCohortMember{bound, std::move(*context), std::move(*listing)};
}

// These two reasons let a rig be skipped. With another reason the rig might still belong to the
// group, so admit_members fails the Review and does not price a smaller group.
bool only_left_out(const SharedReviewEnvironment& environment, const RigBounds& bound, const std::string& currency) {
  const auto reason = environment.session->preparation_reason(bound.rig_id, currency);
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
  // A bare bound is enough here: prepare_member looks the rig up by its id alone, and this copy
  // serves only for comparison. The member that is priced comes from the policy entries, with its
  // full bound.
  due_bound.rig_id = due_rig;
  const std::optional<SharedCohortMember> due = prepare_member(environment, due_bound, currency);
  if (!due) return pricing_step_sentence(kSharedNeedsAdmissionText);
  std::vector<SharedCohortMember> members;
  for (const RigBounds& entry : entries) {
    std::optional<SharedCohortMember> member = prepare_member(environment, entry, currency);
    if (!member) {
      if (only_left_out(environment, entry, currency)) continue;
      return pricing_step_sentence(kSharedNeedsAdmissionText);
    }
    // One recommendation covers one observation, so context id and digest must both equal the due
    // rig's. The due rig passes through this loop too when it is a policy entry, and its second
    // context is held to its first.
    if (member->context.context_id != due->context.context_id ||
        member->context.observation_digest != due->context.observation_digest) {
      return pricing_step_sentence(kSharedObservationApartText);
    }
    // A differing listing is a lasting difference and not a timing problem, so the rig is dropped
    // and the others go on.
    if (!listings_alike(member->listing, due->listing)) continue;
    members.push_back(std::move(*member));
  }
  return members;
}

PricingStepResult<SignedRecommendation> exchange_shared_review(ProfileHandle& handle,
                                                               const SharedReviewEnvironment& environment,
                                                               const AutomationPolicy& policy,
                                                               const std::vector<SharedCohortMember>& members,
                                                               const SharedCohortMember& due,
                                                               const std::string& currency) {
  const Clock& clock = *environment.clock;
  RandomSource& random = *environment.random;
  // Economics are synced for every member before the premium scope is opened. One member that is
  // not current stops the whole group with its own held sentence.
  for (const SharedCohortMember& member : members) {
    BW_TRY_AS(pricing_step_error, auto economics,
              sync_owner_economics(handle,
                                   EconomicsRigContext{build_economics_binding(member.context), member.context.signer},
                                   *member.context.client, clock, random));
    if (!economics.current) return pricing_step_sentence(economics.held);
  }

  // The scope is opened with the first member's signer and client, matching
  // build_cohort_premium_scope, which takes the session from the first member. The members must
  // not be empty here.
  const SharedCohortMember& first = members.front();
  BW_TRY(auto now, review_wall_clock(clock));
  auto premium_request =
      sign_open_premium_request(*first.context.signer, random, now, build_cohort_premium_scope(members));
  if (!premium_request) return pricing_step_sentence("The shared premium scope request is not current.");
  auto receipt = first.context.client->exchange_premium_open(*premium_request);
  if (!receipt) return pricing_step_sentence("The signed shared pricing scope could not be opened.");
  // The time is read again after the exchange, since the reply may have taken a while and the
  // receipt has to be current now, not when the request was signed.
  BW_TRY(now, review_wall_clock(clock));
  if (!is_premium_receipt_current(*receipt, now)) {
    return pricing_step_sentence("The signed shared pricing scope expired before pricing.");
  }

  BW_TRY_AS(pricing_step_sentence, auto cohort_members, collect_cohort_members(members, policy, currency));
  // The digest is taken before the values are moved into the payload below; afterwards the array
  // is no longer usable.
  const std::optional<std::string> cohort_digest = shared_cohort_digest(cohort_members);
  if (!cohort_digest) return pricing_step_sentence("The shared pricing scope could not be bound.");
  // The binding names the due rig alone, so its controls are the ones bound here. The other
  // members are covered by the cohort values and their digest.
  const PolicyControlsCheck controls = check_policy_controls(policy, due.bound);
  if (!controls.document) return pricing_step_sentence(controls.refusal);
  const std::optional<std::string> policy_digest = pricing_domain_digest("policy", *controls.document);
  if (!policy_digest) return pricing_step_sentence("The saved pricing policy could not be bound.");
  const Binding binding = build_pricing_binding(due.context, premium_receipt_id(*receipt), *policy_digest, currency);

  SignedServiceClient& client = *due.context.client;
  const InstallationSigner& signer = *due.context.signer;
  Json payload = review_challenge_payload(binding, *controls.document);
  payload["cohort_members"] = std::move(cohort_members);
  payload["cohort_digest"] = *cohort_digest;
  // The digest goes into the payload and also into the expected values, so the challenge is tied
  // to this exact set of members.
  Json expected = Json::object();
  expected["cohort_digest"] = *cohort_digest;
  BW_TRY(auto recommend, challenge_for_recommendation(handle, client, signer, random, clock, binding,
                                                      std::move(payload), std::move(expected), kSharedExchangeTexts));
  // The review row exists before the recommendation is sent.
  BW_TRY(auto review_id, record_review_row(handle, clock, policy, recommend, kSharedReviewTexts));
  // A failure from here on returns with the review row already written; nothing in this function
  // removes it.
  BW_TRY(auto recommended, retain_pending_pricing_request(handle, client, recommend));
  return SignedRecommendation{std::move(review_id), std::move(recommended)};
}

}  // namespace

PricingStepResult<std::optional<ReviewOutcome>> run_shared_review(ProfileHandle& handle,
                                                                  const SharedReviewEnvironment& environment,
                                                                  std::uint64_t expected_generation,
                                                                  const std::string& due_rig,
                                                                  const std::string& currency,
                                                                  const std::optional<std::string>& cycle_id) {
  // The helpers below dereference all three pointers without checking them again.
  if (environment.clock == nullptr || environment.random == nullptr || environment.session == nullptr) {
    return pricing_step_error(StorageError{StorageErrorKind::InvalidRequest});
  }
  BW_TRY(auto policy, read_policy_for_cycle(handle, expected_generation, cycle_id));

  std::vector<RigBounds> entries;
  for (RigBounds& bound : list_complete_scope_bounds(policy)) {
    if (pricing_currency_text(bound.currency) == currency) entries.push_back(std::move(bound));
  }
  // Counted once before any context is prepared, which spares that work when the policy alone
  // rules a group out, and once more after admission, which may have dropped rigs.
  if (entries.size() < kMinCohortMembers) return std::optional<ReviewOutcome>();

  BW_TRY(std::vector<SharedCohortMember> members, admit_members(environment, entries, due_rig, currency));
  if (members.size() < kMinCohortMembers) return std::optional<ReviewOutcome>();
  // Sorting moves the elements, so it has to come before a pointer to the due member is taken; a
  // pointer taken earlier could end up at another rig. The vector must not change after that
  // either.
  order_cohort_members(members);
  const SharedCohortMember* due = nullptr;
  for (const SharedCohortMember& member : members) {
    if (member.bound.rig_id == due_rig) {
      due = &member;
      break;
    }
  }
  // Too many members is refused and not trimmed, since a cut group would leave rigs out unnoticed.
  // The due rig is missing when the policy has no entry for it in this currency.
  if (members.size() > kMaxCohortMembers || due == nullptr) return pricing_step_sentence(kSharedCohortInvalidText);

  BW_TRY(auto signed_reply, exchange_shared_review(handle, environment, policy, members, *due, currency));
  // The audit record comes before the outcome: if it cannot be written, the caller gets that
  // failure even though the signed reply has arrived.
  BW_TRY_STATUS(record_review_audit(handle, *environment.clock, signed_reply, kSharedReviewTexts));
  // The reply covers the whole group, but the outcome is drawn up for the due rig and its
  // currency.
  return std::optional<ReviewOutcome>(
      review_outcome_from_reply(signed_reply.reply.value, signed_reply.review_id, due_rig, currency));
}

}  // namespace bw

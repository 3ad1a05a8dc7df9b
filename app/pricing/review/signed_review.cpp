/*
 * Runs one signed Review from the stored policy to a recorded outcome. Without a cycle id it first
 * settles an open execution, then a retained request, and either step can end the call with a Held
 * outcome. It then refuses while earlier work is open, may rotate the journal, picks a rig with
 * its bound and prepared context, and carries these through the economics, premium, challenge and
 * recommendation exchanges. Each exchange feeds the next, so their order is fixed. Refusals travel
 * as sentences in the step result, which the manual entry point turns into Held outcomes.
 */
#include "app/pricing/review/signed_review.h"

#include <utility>
#include <vector>

#include "app/pricing/economics_sync.h"
#include "app/pricing/journal_rotation_step.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/retained_request_recovery.h"
#include "app/pricing/review/retained_request_gates.h"
#include "app/pricing/review/review_exchange.h"
#include "app/pricing/review/review_records.h"
#include "app/pricing/review/reviewable_rig.h"
#include "app/pricing/review_support.h"
#include "app/pricing/unreconciled_work.h"
#include "core/json/json.h"
#include "core/premium/premium_open.h"
#include "core/protocol/pricing_policy.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// A retained request with any other operation is not recovered here: the recovery step then
// answers empty and the Review goes on to its other gates.
bool is_recoverable_here(std::string_view operation) {
  return operation == "pricing_challenge" || operation == "pricing_recommend" ||
         operation == "pricing_permit";
}

// Rig and currency stay empty when the hold belongs to no particular rig, as after a
// reconciliation or a refusal of the manual Review.
ReviewOutcome held_outcome(std::string reason, std::string rig_id = {}, std::string currency = {}) {
  ReviewOutcome outcome;
  outcome.kind = ReviewOutcomeKind::Held;
  outcome.reason_text = std::move(reason);
  outcome.rig_id = std::move(rig_id);
  outcome.currency = std::move(currency);
  return outcome;
}

// An interrupted manual Apply leaves an open execution that only a cycle
// would reconcile; while no cycle is open the command reconciles it first.
PricingStepResult<std::optional<ReviewOutcome>> reconcile_first(ProfileHandle& handle,
                                                                const ReviewEnvironment& environment) {
  // An empty optional, from this step and from the recovery step below, lets the Review go on; a
  // value in it is the Review's final outcome.
  if (environment.reconcile == nullptr) return std::optional<ReviewOutcome>();
  BW_TRY_AS(pricing_step_error, auto head, load_automation_head(handle));
  if (head.active_cycle_id) return std::optional<ReviewOutcome>();
  BW_TRY_AS(pricing_step_error, auto executions, handle.load_open_price_executions());
  bool open = false;
  // One execution that is not terminal is enough to call the reconciler; with none, or only
  // terminal ones, it is not called.
  for (const OpenPriceExecution& execution : executions) open = open || !execution.is_terminal();
  if (!open) return std::optional<ReviewOutcome>();
  BW_TRY(auto reconciled, environment.reconcile->reconcile(handle));
  // No sentence: nothing was reconciled, and the Review's own gate decides.
  if (reconciled.empty()) return std::optional<ReviewOutcome>();
  return std::optional<ReviewOutcome>(held_outcome(std::move(reconciled)));
}

// The retained challenge, recommendation or permit of an interrupted
// Review or Apply is recovered in place of a new Review.
PricingStepResult<std::optional<ReviewOutcome>> recover_retained_first(ProfileHandle& handle,
                                                                       const ReviewEnvironment& environment) {
  BW_TRY_AS(pricing_step_error, auto retained, find_retained_pricing_request(handle));
  if (!retained || !is_recoverable_here(pending_operation(*retained))) {
    return std::optional<ReviewOutcome>();
  }
  BW_TRY_AS(pricing_step_error, auto may, may_recover_retained_request(handle, *retained));
  // A closed gate is a message failure, not an empty answer, so it stops the Review before a new
  // request can be made beside the retained one.
  if (!may) return pricing_step_sentence(kRecoveryGateClosedSentence);
  SignedServiceClient* client = environment.session->session_client();
  // Stays empty when the session has no client; the recovery below is still called, with a null
  // session, so it must accept both cases.
  std::optional<RecoverySession> session;
  if (client != nullptr) {
    session.emplace(RecoverySession{*client, client->signer(), *environment.random,
                                    client->trusted_keys(), *environment.clock});
  }
  BW_TRY_STATUS(recover_listing_update(handle, session ? &*session : nullptr, *retained));
  const Binding& binding = retained->binding;
  return std::optional<ReviewOutcome>(
      held_outcome(std::string(kRetainedRecoveredSentence), binding.rig_id, binding.currency));
}

using ChosenRig = ReviewableRig;

// Pairs a policy bound with a context prepared for the same rig, either for the rig the cycle
// named or for the first one that can sign.
PricingStepResult<ChosenRig> choose_rig(const AutomationPolicy& policy, const ReviewEnvironment& environment,
                                        const std::optional<ReviewRigSelection>& rig) {
  if (!rig) {
    // Tells a policy without any complete bound from one whose rigs cannot sign now, since the
    // owner has to act differently. With two complete bounds of which only the second gets a
    // usable context, neither sentence is given and the second rig is chosen.
    if (list_complete_scope_bounds(policy).empty()) return pricing_step_sentence(kSaveScopeBoundsSentence);
    auto reviewable = first_reviewable_rig(policy, *environment.session, *environment.clock);
    if (!reviewable) return pricing_step_sentence(kRefreshRigSentence);
    return std::move(*reviewable);
  }
  auto bound = select_policy_bound_for_rig(policy, rig->rig_id, rig->currency);
  if (!bound) return pricing_step_sentence(kSaveScopeBoundsSentence);
  const auto now = environment.clock->unix_seconds();
  // A named rig has no fallback to another one. An unreadable clock leaves the context empty and
  // so gives the same refresh sentence as a context that could not be prepared.
  std::optional<PreparedPricingContext> context;
  if (now) context = environment.session->prepare_context(bound->rig_id, rig->currency, *now);
  if (!context) return pricing_step_sentence(kRefreshRigSentence);
  return ChosenRig{std::move(*bound), std::move(*context)};
}

// Dereferences the context's client and signer without a check, so the caller must have ruled out
// null for both.
PricingStepResult<SignedRecommendation> exchange_review(ProfileHandle& handle, const ReviewEnvironment& environment,
                                                        const AutomationPolicy& policy, const ChosenRig& chosen,
                                                        const std::string& currency) {
  const PreparedPricingContext& context = chosen.context;
  SignedServiceClient& client = *context.client;
  const InstallationSigner& signer = *context.signer;
  RandomSource& random = *environment.random;
  const Clock& clock = *environment.clock;

  // The controls are checked and digested before the first exchange, so a policy that cannot be
  // used costs no request. The same document later goes into the challenge payload, and its digest
  // into the binding.
  const PolicyControlsCheck controls = check_policy_controls(policy, chosen.bound);
  if (!controls.document) return pricing_step_sentence(controls.refusal);
  const std::optional<std::string> policy_digest = pricing_domain_digest("policy", *controls.document);
  if (!policy_digest) return pricing_step_sentence("The saved pricing policy could not be bound.");

  BW_TRY_AS(pricing_step_error, auto economics,
            sync_owner_economics(handle, EconomicsRigContext{build_economics_binding(context), &signer}, client, clock,
                                 random));
  if (!economics.current) return pricing_step_sentence(economics.held);

  BW_TRY(auto now, review_wall_clock(clock));
  auto premium_request = sign_open_premium_request(signer, random, now, build_premium_scope_request(context));
  if (!premium_request) return pricing_step_sentence("The premium scope request is not current.");
  auto receipt = client.exchange_premium_open(*premium_request);
  if (!receipt) return pricing_step_sentence("The signed pricing scope could not be opened.");
  // The clock is read again because the exchange took time: a receipt has to be current now, not
  // at the second the request was signed.
  BW_TRY(now, review_wall_clock(clock));
  if (!is_premium_receipt_current(*receipt, now))
    return pricing_step_sentence("The signed pricing scope expired before Review.");

  // Ties the following requests to this context, receipt, policy digest and currency, so it can be
  // built only once the premium scope is open.
  const Binding binding = build_pricing_binding(context, premium_receipt_id(*receipt), *policy_digest, currency);

  BW_TRY(auto recommend, challenge_for_recommendation(handle, client, signer, random, clock, binding,
                                                      review_challenge_payload(binding, *controls.document),
                                                      Json::object(), kSingleRigExchangeTexts));
  // The review row exists before the recommendation is sent.
  BW_TRY(auto review_id, record_review_row(handle, clock, policy, recommend, kSingleRigReviewTexts));
  // A failure from here on leaves the review row in place without its audit rows, because those
  // are written by the caller after this returns.
  BW_TRY(auto recommended, retain_pending_pricing_request(handle, client, recommend));
  return SignedRecommendation{std::move(review_id), std::move(recommended)};
}

}  // namespace

PricingStepResult<ReviewOutcome> run_signed_review(ProfileHandle& handle, const ReviewEnvironment& environment,
                                                   std::uint64_t expected_generation,
                                                   const std::optional<ReviewRigSelection>& rig,
                                                   const std::optional<std::string>& cycle_id) {
  // The reconciler, the rotation retry and the journal binding may be absent and are therefore not
  // part of this check.
  if (environment.clock == nullptr || environment.random == nullptr || environment.session == nullptr) {
    return pricing_step_error(StorageError{StorageErrorKind::InvalidRequest});
  }
  BW_TRY(auto generation, review_store_generation(handle));
  // The caller decided on a particular state of the profile; if the generation has moved since,
  // the Review ends with Conflict before any reconciliation, recovery or exchange.
  if (generation != expected_generation) {
    return pricing_step_error(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Conflict}});
  }
  // Inside a cycle both steps are skipped. Reconciliation goes first, and when it produces an
  // outcome the retained request is left for a later Review.
  if (!cycle_id) {
    BW_TRY(auto reconciled, reconcile_first(handle, environment));
    if (reconciled) return std::move(*reconciled);
    BW_TRY(auto recovered, recover_retained_first(handle, environment));
    if (recovered) return std::move(*recovered);
  }
  // An owner who prices only by hand rotates here, with no cycle open. A
  // failed rotation left the profile as it was: the Review goes on, and the
  // readiness summary says why nothing was archived.
  const auto rotate = [&]() -> PricingStepResult<RotationAttempt> {
    RotationRetryRoad road;
    road.retry = environment.rotation_retry;
    road.now = monotonic_whole_seconds(*environment.clock);
    road.journal_binding = environment.journal_binding;
    // A policy that cannot be loaded, is absent or sets no cadence counts as 0 here; the load
    // failure itself is not reported from this lambda.
    road.cadence = [&handle]() -> std::uint64_t {
      auto policy = load_current_automation_policy(handle);
      return policy && *policy ? (*policy)->controls.cadence_seconds.value_or(0) : 0;
    };
    return rotate_journal_when_due(handle, environment.rotation_thresholds, road);
  };
  BW_TRY_AS(pricing_step_error, auto clear, check_pending_executions(handle, cycle_id));
  if (!clear) {
    // Open work waits for its reconciliation; only a profile stranded at a
    // limit is rotated first, so that the reconciliation has room again.
    if (!cycle_id) {
      BW_TRY_STATUS(rotate());
    }
    // The answer is the same whether or not a rotation just ran: the open work itself is still
    // there, so the Review cannot continue in this call.
    return pricing_step_sentence(kEarlierWorkOpenSentence);
  }
  if (!cycle_id) {
    BW_TRY_STATUS(rotate());
  }

  // Loaded only after the steps above, so the rig choice, the exchange and the review row all use
  // this one policy value.
  BW_TRY_AS(pricing_step_error, auto policy, load_current_automation_policy(handle));
  if (!policy) return pricing_step_sentence(kSavePricingControlsSentence);
  BW_TRY(auto chosen, choose_rig(*policy, environment, rig));
  // A named rig's context may come without a client or signer, as only the search for the first
  // reviewable rig filters those out.
  if (chosen.context.client == nullptr || chosen.context.signer == nullptr)
    return pricing_step_sentence(kRefreshRigSentence);
  std::string rig_id = chosen.bound.rig_id;
  std::string currency(pricing_currency_text(chosen.bound.currency));

  BW_TRY(auto signed_reply, exchange_review(handle, environment, *policy, chosen, currency));
  // If the audit rows cannot be written, the call fails even though a verified reply is in hand,
  // so no outcome is returned without its records.
  BW_TRY_STATUS(record_review_audit(handle, *environment.clock, signed_reply, kSingleRigReviewTexts));
  ReviewOutcome outcome = review_outcome_from_reply(signed_reply.reply.value, signed_reply.review_id, std::move(rig_id),
                                                    std::move(currency));
  // The price comes from the context prepared before the exchanges, not from the signed reply.
  outcome.listed_price = chosen.context.listed_price;
  return outcome;
}

StorageResult<ReviewOutcome> review_single_rig(ProfileHandle& handle, const ReviewEnvironment& environment,
                                               std::uint64_t expected_generation) {
  auto outcome = run_signed_review(handle, environment, expected_generation, std::nullopt, std::nullopt);
  if (outcome) return std::move(outcome).value();
  PricingStepFailure failure = std::move(outcome).error();
  // A store failure stays an error for the caller; only a failure without one becomes a Held
  // outcome with its sentence.
  if (failure.error) return Err{*failure.error};
  return held_outcome(std::move(failure.message));
}

}  // namespace bw

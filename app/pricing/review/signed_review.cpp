#include "app/pricing/review/signed_review.h"

#include <utility>
#include <vector>

#include "app/pricing/economics_sync.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/retained_request_recovery.h"
#include "app/pricing/review/retained_request_gates.h"
#include "app/pricing/review_support.h"
#include "app/pricing/unreconciled_work.h"
#include "core/json/json.h"
#include "core/json/json_values.h"
#include "core/premium/premium_open.h"
#include "core/pricing/pricing_requests.h"
#include "core/protocol/pricing_policy.h"
#include "core/util/sha.h"
#include "profile/operations/automation/automation_reads.h"
#include "profile/operations/automation/automation_values.h"
#include "profile/documents/pricing_currency.h"
#include "profile/operations/automation/automation_writes.h"

namespace bw {
namespace {

using Failure = PricingStepFailure;
using PricingStepStatus = Status<PricingStepFailure>;

Err<Failure> message(std::string_view text) { return Err{Failure::sentence(std::string(text))}; }
Err<Failure> passed_on(const StorageError& error) { return Err{Failure::of(error)}; }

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

bool is_recoverable_here(std::string_view operation) {
  return operation == "pricing_challenge" || operation == "pricing_recommend" ||
         operation == "pricing_permit";
}

PricingStepResult<DigestedDocument> digested(std::string_view bytes, std::string_view failure) {
  DigestedDocument document{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), sha256_hex(bytes)};
  if (!check_digested_document(document)) return message(failure);
  return document;
}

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
  if (!environment.reconcile) return std::optional<ReviewOutcome>();
  auto head = load_automation_head(handle);
  if (!head) return passed_on(head.error());
  if (head->active_cycle_id) return std::optional<ReviewOutcome>();
  auto executions = handle.load_open_price_executions();
  if (!executions) return passed_on(executions.error());
  bool open = false;
  for (const OpenPriceExecution& execution : *executions) open = open || !execution.is_terminal();
  if (!open) return std::optional<ReviewOutcome>();
  auto reconciled = environment.reconcile(handle);
  if (!reconciled) return Err{std::move(reconciled).error()};
  // No sentence: nothing was reconciled, and the Review's own gate decides.
  if (reconciled->empty()) return std::optional<ReviewOutcome>();
  return std::optional<ReviewOutcome>(held_outcome(std::move(reconciled).value()));
}

// The retained challenge, recommendation or permit of an interrupted
// Review or Apply is recovered in place of a new Review.
PricingStepResult<std::optional<ReviewOutcome>> recover_retained_first(ProfileHandle& handle,
                                                                       const ReviewEnvironment& environment) {
  auto retained = find_retained_pricing_request(handle);
  if (!retained) return passed_on(retained.error());
  if (!*retained || !is_recoverable_here(pending_operation(**retained))) {
    return std::optional<ReviewOutcome>();
  }
  auto may = may_recover_retained_request(handle, **retained);
  if (!may) return passed_on(may.error());
  if (!*may) return message(kRecoveryGateClosedSentence);
  SignedServiceClient* client = environment.session_client ? environment.session_client() : nullptr;
  std::optional<RecoverySession> session;
  if (client != nullptr) {
    session.emplace(RecoverySession{*client, client->signer(), *environment.random,
                                    client->trusted_keys(), *environment.clock});
  }
  auto recovered = recover_listing_update(handle, session ? &*session : nullptr, **retained);
  if (!recovered) return Err{std::move(recovered).error()};
  const Binding& binding = (*retained)->binding;
  return std::optional<ReviewOutcome>(
      held_outcome(std::string(kRetainedRecoveredSentence), binding.rig_id, binding.currency));
}

struct ChosenRig {
  RigBounds bound;
  PreparedPricingContext context;
};

PricingStepResult<ChosenRig> choose_rig(const AutomationPolicy& policy, const ReviewEnvironment& environment,
                                        const std::optional<ReviewRigSelection>& rig) {
  if (!rig) {
    const std::vector<RigBounds> bounds = list_complete_scope_bounds(policy);
    if (bounds.empty()) return message(kSaveScopeBoundsSentence);
    for (const RigBounds& bound : bounds) {
      const auto now = environment.clock->unix_seconds();
      if (!now) continue;
      const std::string currency(pricing_currency_text(bound.currency));
      if (auto context = environment.prepare_context(bound.rig_id, currency, *now)) {
        return ChosenRig{bound, std::move(*context)};
      }
    }
    return message(kRefreshRigSentence);
  }
  auto bound = select_policy_bound_for_rig(policy, rig->rig_id, rig->currency);
  if (!bound) return message(kSaveScopeBoundsSentence);
  const auto now = environment.clock->unix_seconds();
  std::optional<PreparedPricingContext> context;
  if (now) context = environment.prepare_context(bound->rig_id, rig->currency, *now);
  if (!context) return message(kRefreshRigSentence);
  return ChosenRig{std::move(*bound), std::move(*context)};
}

// The service's answers up to the recommendation, with what the rows need.
struct SignedRecommendation {
  std::string review_id;
  VerifiedPricingReply reply;
};

PricingStepResult<SignedRecommendation> exchange_review(ProfileHandle& handle, const ReviewEnvironment& environment,
                                                        const AutomationPolicy& policy, const ChosenRig& chosen,
                                                        const std::string& currency) {
  const PreparedPricingContext& context = chosen.context;
  SignedServiceClient& client = *context.client;
  const InstallationSigner& signer = *context.signer;
  RandomSource& random = *environment.random;
  const WorkerClock& clock = *environment.clock;

  const PolicyControlsCheck controls = check_policy_controls(policy, chosen.bound);
  if (!controls.document) return message(controls.refusal);
  const std::optional<std::string> policy_digest = pricing_domain_digest("policy", *controls.document);
  if (!policy_digest) return message("The saved pricing policy could not be bound.");

  auto economics = sync_owner_economics(handle, EconomicsRigContext{build_economics_binding(context), &signer},
                                        client, clock, random);
  if (!economics) return passed_on(economics.error());
  if (!economics->current) return message(economics->held);

  auto now = wall_clock(clock);
  if (!now) return Err{now.error()};
  auto premium_request = sign_open_premium_request(signer, random, *now, build_premium_scope_request(context));
  if (!premium_request) return message("The premium scope request is not current.");
  auto receipt = client.exchange_premium_open(*premium_request);
  if (!receipt) return message("The signed pricing scope could not be opened.");
  now = wall_clock(clock);
  if (!now) return Err{now.error()};
  if (!is_premium_receipt_current(*receipt, *now)) return message("The signed pricing scope expired before Review.");

  const Binding binding = build_pricing_binding(context, premium_receipt_id(*receipt), *policy_digest, currency);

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
  auto challenge =
      sign_pricing_request(signer, random, *now, "pricing_challenge", binding, std::move(payload), Json::object());
  if (!challenge) return message("The pricing challenge binding is invalid.");
  auto challenged = retain_pending_pricing_request(handle, client, *challenge);
  if (!challenged) return Err{std::move(challenged).error()};
  const std::string* challenge_id = text_member(challenged->value, "challenge_id");
  if (challenge_id == nullptr) return message("The signed pricing challenge is incomplete.");

  now = wall_clock(clock);
  if (!now) return Err{now.error()};
  Json recommend_payload = Json::object();
  recommend_payload["challenge_id"] = *challenge_id;
  auto recommend = sign_pricing_request(signer, random, *now, "pricing_recommend", binding,
                                        std::move(recommend_payload), Json::object());
  if (!recommend) return message("The pricing recommendation binding is invalid.");
  std::string review_id(pending_request_id(*recommend));
  auto started_at = wall_clock(clock);
  if (!started_at) return Err{started_at.error()};

  auto encoded = encode_pending_pricing_record(*recommend);
  if (!encoded) return message("The exact review request could not be encoded.");
  auto request_document = digested(*encoded, "The exact review request could not be stored.");
  if (!request_document) return Err{request_document.error()};
  auto review = new_automation_review(review_id, policy.policy_digest, policy.scope_digest,
                                      std::move(request_document).value(), static_cast<std::int64_t>(*started_at));
  if (!review) return message("The durable Review identity is invalid.");
  auto generation = store_generation(handle);
  if (!generation) return Err{generation.error()};
  // The review row exists before the recommendation is sent.
  if (auto recorded = record_automation_review(handle, *generation, std::move(review).value()); !recorded) {
    return passed_on(recorded.error());
  }
  auto recommended = retain_pending_pricing_request(handle, client, *recommend);
  if (!recommended) return Err{std::move(recommended).error()};
  return SignedRecommendation{std::move(review_id), std::move(recommended).value()};
}

PricingStepStatus store_review_audit(ProfileHandle& handle, const WorkerClock& clock,
                                     const SignedRecommendation& signed_reply) {
  auto reply_document = digested(signed_reply.reply.text, "The signed recommendation could not be stored.");
  if (!reply_document) return Err{reply_document.error()};
  const std::uint8_t decision = review_decision_kind(signed_reply.reply.value);
  auto now = wall_clock(clock);
  if (!now) return Err{now.error()};
  auto reference = new_review_reference(signed_reply.review_id, *now, decision, reply_document->sha256);
  if (!reference) return message("The Review audit record is invalid.");
  auto generation = store_generation(handle);
  if (!generation) return Err{generation.error()};
  ReviewAttempt attempt;
  attempt.review_id = signed_reply.review_id;
  attempt.evidence_sha256 = reference->digest;
  attempt.attempted_at = static_cast<std::int64_t>(*now);
  // The attempt row keeps the decision kind: a price, or anything else held.
  attempt.outcome = reference->decision_kind == 0 ? ReviewAttemptOutcome::Completed : ReviewAttemptOutcome::Held;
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

PricingStepResult<ReviewOutcome> run_signed_review(ProfileHandle& handle, const ReviewEnvironment& environment,
                                                   std::uint64_t expected_generation,
                                                   const std::optional<ReviewRigSelection>& rig,
                                                   const std::optional<std::string>& cycle_id) {
  if (environment.clock == nullptr || environment.random == nullptr || !environment.prepare_context) {
    return passed_on(StorageError{StorageErrorKind::InvalidRequest});
  }
  auto generation = store_generation(handle);
  if (!generation) return Err{generation.error()};
  if (*generation != expected_generation) {
    return passed_on(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Conflict}});
  }
  if (!cycle_id) {
    auto reconciled = reconcile_first(handle, environment);
    if (!reconciled) return Err{std::move(reconciled).error()};
    if (*reconciled) return std::move(**reconciled);
    auto recovered = recover_retained_first(handle, environment);
    if (!recovered) return Err{std::move(recovered).error()};
    if (*recovered) return std::move(**recovered);
  }
  auto clear = check_pending_executions(handle, cycle_id);
  if (!clear) return passed_on(clear.error());
  if (!*clear) return message(kEarlierWorkOpenSentence);

  auto policy = load_current_automation_policy(handle);
  if (!policy) return passed_on(policy.error());
  if (!*policy) return message(kSavePricingControlsSentence);
  auto chosen = choose_rig(**policy, environment, rig);
  if (!chosen) return Err{std::move(chosen).error()};
  if (chosen->context.client == nullptr || chosen->context.signer == nullptr) return message(kRefreshRigSentence);
  std::string rig_id = chosen->bound.rig_id;
  std::string currency(pricing_currency_text(chosen->bound.currency));

  auto signed_reply = exchange_review(handle, environment, **policy, *chosen, currency);
  if (!signed_reply) return Err{std::move(signed_reply).error()};
  if (auto stored = store_review_audit(handle, *environment.clock, *signed_reply); !stored) {
    return Err{std::move(stored).error()};
  }
  return review_outcome_from_reply(signed_reply->reply.value, signed_reply->review_id, std::move(rig_id),
                                   std::move(currency));
}

StorageResult<ReviewOutcome> review_single_rig(ProfileHandle& handle, const ReviewEnvironment& environment,
                                               std::uint64_t expected_generation) {
  auto outcome = run_signed_review(handle, environment, expected_generation, std::nullopt, std::nullopt);
  if (outcome) return std::move(outcome).value();
  PricingStepFailure failure = std::move(outcome).error();
  if (failure.error) return Err{*failure.error};
  return held_outcome(std::move(failure.message));
}

ReviewRun make_review_run(ProfileHandle& handle, ReviewEnvironment environment) {
  return [&handle, environment = std::move(environment)](std::uint64_t expected_generation) {
    return review_single_rig(handle, environment, expected_generation);
  };
}

}  // namespace bw

#include "app/pricing/automatic/automatic_cycle.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/pricing/automatic/cycle_send_pacing.h"
#include "app/pricing/automatic/target_choice.h"
#include "app/pricing/cycle_records/automation_targets.h"
#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/pricing/cycle_records/cycle_codes.h"
#include "app/pricing/cycle_records/cycle_history.h"
#include "app/pricing/journal_rotation_step.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/retained_request_recovery.h"
#include "app/pricing/review/retained_request_gates.h"
#include "app/pricing/review_support.h"
#include "app/pricing/settling/listing_send_failure.h"
#include "app/pricing/time_limits.h"
#include "app/pricing/unreconciled_work.h"
#include "core/json/strict_json.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/automation/history_index_operation.h"
#include "profile/operations/pricing/road_room_ops.h"
#include "profile/price_journal/tables/road_room.h"

namespace bw {
namespace {

SentenceStep say(std::string text) { return std::optional<std::string>{std::move(text)}; }

bool stop_requested(const AutomaticCycleEnvironment& environment) {
  return environment.stop_requested != nullptr && environment.stop_requested->load();
}

// Whole seconds since 1970; a clock at the epoch or before cannot date a cycle.
PricingStepResult<std::int64_t> read_now(const AutomaticCycleEnvironment& environment) {
  const auto now = environment.review.clock->unix_seconds();
  if (!now || *now == 0 || *now > static_cast<std::uint64_t>(kTimeMax)) return pricing_step_clock_refused();
  return static_cast<std::int64_t>(*now);
}

PricingStepResult<std::int64_t> read_now_after(const AutomaticCycleEnvironment& environment,
                                               std::int64_t started_at) {
  BW_TRY(auto now, read_now(environment));
  if (now < started_at) return pricing_step_clock_refused();
  return now;
}

PricingStepResult<std::uint32_t> cadence_of(const AutomationPolicy& policy) {
  const std::uint32_t cadence = policy.controls.cadence_seconds.value_or(0);
  if (cadence == 0) return pricing_step_invalid();
  return cadence;
}

PricingStepResult<std::uint64_t> cycle_generation_of(ProfileHandle& handle) {
  BW_TRY_AS(pricing_step_error, auto generation, handle.current_generation());
  return generation;
}

SentenceStep ensure_history_index(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                                  std::int64_t now) {
  BW_TRY_STATUS_AS(pricing_step_error, install_automation_history_index(handle, now, *environment.pacing_clock));
  return no_sentence();
}

SentenceStep reschedule(ProfileHandle& handle, const AutomationHead& head, std::int64_t due,
                        std::optional<std::uint64_t> backoff_until) {
  if (head.revision > static_cast<std::uint64_t>(kTimeMax) ||
      (backoff_until && *backoff_until > static_cast<std::uint64_t>(kTimeMax))) {
    return pricing_step_invalid();
  }
  BW_TRY(auto generation, cycle_generation_of(handle));
  std::optional<std::int64_t> backoff;
  if (backoff_until) backoff = static_cast<std::int64_t>(*backoff_until);
  BW_TRY_STATUS_AS(pricing_step_error,
                   reschedule_automation(handle, generation, static_cast<std::int64_t>(head.revision), due, backoff));
  return no_sentence();
}

// The cycle stays due; the head's back-off keeps the tick from stepping
// it again before the pacing has passed.
SentenceStep wait_for_pacing(ProfileHandle& handle, const AutomationHead& head, std::int64_t now, std::uint64_t wait) {
  if (!head.due_at || *head.due_at > static_cast<std::uint64_t>(kTimeMax) ||
      wait > static_cast<std::uint64_t>(kTimeMax - now)) {
    return pricing_step_invalid();
  }
  std::uint64_t until = static_cast<std::uint64_t>(now) + wait;
  if (head.backoff_until) until = std::max(until, *head.backoff_until);
  BW_TRY_STATUS(reschedule(handle, head, static_cast<std::int64_t>(*head.due_at), until));
  return say(cycle_pacing_wait_sentence(wait));
}

SentenceStep close_with(ProfileHandle& handle, const std::string& cycle_id, std::string_view held,
                        std::string_view detail, CycleOutcome outcome, std::int64_t at, std::uint32_t cadence,
                        std::string_view sentence) {
  BW_TRY_STATUS_AS(pricing_step_error, close_cycle_and_schedule(handle, cycle_id, held, outcome, detail, at, cadence));
  return say(std::string(sentence));
}

SentenceStep close_cancelled(ProfileHandle& handle, const std::string& cycle_id, std::int64_t at,
                             std::uint32_t cadence) {
  return close_with(handle, cycle_id, kHeldAutomationStopped, kDetailCancelled, CycleOutcome::Cancelled, at, cadence,
                    kStoppedSentence);
}

// A stop closes a cycle as cancelled only while nothing of it reached the
// marketplace. A cohort stopped between its members has written some: it
// closes as the partial shared rate its results are, and the members
// without a result wait for a fresh recommendation.
SentenceStep close_stopped_cycle(ProfileHandle& handle, const std::string& cycle_id, std::int64_t at,
                                 std::uint32_t cadence) {
  BW_TRY_AS(pricing_step_error, auto results, load_cycle_results(handle, cycle_id));
  if (results.empty()) return close_cancelled(handle, cycle_id, at, cadence);
  return close_with(handle, cycle_id, kHeldSharedMemberQueued, kDetailSharedPartial, CycleOutcome::Held, at, cadence,
                    kStoppedAfterWriteSentence);
}

SignedServiceClient* session_client(const AutomaticCycleEnvironment& environment) {
  return environment.review.session != nullptr ? environment.review.session->session_client() : nullptr;
}

SentenceStep hand_to_apply(ProfileHandle& handle, const AutomaticCycleEnvironment& environment, CycleRequest request) {
  // Without the Apply road the priced cycle stays open for a later step.
  if (environment.road == nullptr || !environment.road->applies()) return no_sentence();
  BW_TRY(auto applied, environment.road->quote_and_apply(handle, request));
  return say(std::move(applied));
}

// The retained request of an interrupted Review, brought to its reply.
SentenceStep recover_retained(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                              const Pending& retained, const AutomationCycle& cycle) {
  SignedServiceClient* client = session_client(environment);
  std::optional<RecoverySession> session;
  if (client != nullptr) {
    session.emplace(RecoverySession{*client, client->signer(), *environment.review.random, client->trusted_keys(),
                                    *environment.review.clock});
  }
  // Unresolved, the cycle stays open and the owner reads why; as a failure,
  // so that the resume backs off instead of asking the service again on
  // every tick.
  BW_TRY_STATUS(recover_listing_update(handle, session ? &*session : nullptr, retained));
  BW_TRY(auto now, read_now_after(environment, cycle.start.started_at));
  BW_TRY_AS(pricing_step_error, auto policy, load_automation_policy(handle, cycle.start.policy_digest));
  BW_TRY(auto cadence, cadence_of(policy));
  return close_with(handle, cycle.start.cycle_id, kHeldRequestRecovered, kDetailRequestRecovered, CycleOutcome::Held,
                    now, cadence, kRequestRecoveredSentence);
}

SentenceStep resume_cycle(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                          const AutomationHead& head, std::int64_t now) {
  const std::string& cycle_id = *head.active_cycle_id;
  BW_TRY_AS(pricing_step_error, const AutomationCycle cycle, load_automation_cycle_state(handle, cycle_id));
  BW_TRY_AS(pricing_step_error, auto policy, load_automation_policy(handle, cycle.start.policy_digest));
  BW_TRY(auto cadence, cadence_of(policy));

  // An unknown provider outcome is settled before a stop can cancel the cycle.
  if (environment.road != nullptr) {
    BW_TRY(auto reconciled, environment.road->reconcile(handle, cycle_id, cadence, now));
    if (reconciled) return say(std::move(*reconciled));
  }
  // A result still unresolved here could not be settled this step (no
  // session yet, as right after a start): the cycle waits for it and is
  // never closed over it.
  BW_TRY_AS(pricing_step_error, auto results, load_cycle_results(handle, cycle_id));
  if (std::any_of(results.begin(), results.end(), [](const AutomationResult& r) { return !r.resolution; })) {
    return no_sentence();
  }
  BW_TRY_STATUS(ensure_history_index(handle, environment, now));
  BW_TRY_STATUS_AS(pricing_step_error, verify_cycle_target(cycle, policy));

  BW_TRY_AS(pricing_step_error, auto retained, find_retained_pricing_request(handle));
  if (retained) return recover_retained(handle, environment, *retained, cycle);

  if (!head.enabled || stop_requested(environment)) return close_stopped_cycle(handle, cycle_id, now, cadence);
  if (!has_complete_policy_bounds(policy)) {
    return close_with(handle, cycle_id, kHeldIncompleteBounds, kDetailIncompleteBounds, CycleOutcome::Held, now,
                      cadence, kIncompleteBoundsClosedSentence);
  }
  if (cycle.recommendation_request) {
    // Its stored reply is verified with the session's keys; right after a
    // start the session is not restored yet, so the cycle waits for it as
    // for an unsettled result. Neither the state nor the clock is at fault.
    SignedServiceClient* client = session_client(environment);
    if (client == nullptr || client->is_closed()) return no_sentence();
    BW_TRY_AS(pricing_step_error, auto stored, classify_stored_recommendation(handle, client, cycle));
    if (stored.kind == StoredRecommendationKind::Priced) {
      return hand_to_apply(handle, environment, CycleRequest{cycle_id, stored.request_id, cadence});
    }
    BW_TRY(auto later, read_now_after(environment, cycle.start.started_at));
    BW_TRY_STATUS_AS(pricing_step_error,
                     close_signed_hold(handle, session_client(environment), cycle_id, later, cadence));
    return say(std::string(kRetainedHoldSentence));
  }
  return close_with(handle, cycle_id, kHeldBeforeRecommendation, kDetailBeforeRecommendation, CycleOutcome::Held, now,
                    cadence, kBeforeRecommendationSentence);
}

// Refusals of the stored state in a row after which an open cycle is closed.
// The resume waits 10, 20, 40 and 80 s between them, so a state that a
// moment could mend is tried for a few minutes first.
constexpr std::uint32_t kRefusalsBeforeClosing = 5;

// Closes an open cycle whose resume keeps refusing its stored state, as
// failed, so that it cannot hold automatic pricing for good. Only a cycle
// that never reached the provider is closed: no member result (so no permit
// was asked for), no retained pricing request and no open execution. None
// when the cycle is left open.
PricingStepResult<std::optional<std::string>> close_unresolvable(ProfileHandle& handle, const std::string& cycle_id,
                                                                 std::int64_t now) {
  BW_TRY_AS(pricing_step_error, const AutomationCycle cycle, load_automation_cycle_state(handle, cycle_id));
  if (cycle.terminal || now < cycle.start.started_at) return no_sentence();
  BW_TRY_AS(pricing_step_error, auto results, load_cycle_results(handle, cycle_id));
  if (!results.empty()) return no_sentence();
  BW_TRY_AS(pricing_step_error, auto retained, find_retained_pricing_request(handle));
  if (retained) return no_sentence();
  BW_TRY_AS(pricing_step_error, auto clear, check_pending_executions(handle, cycle_id));
  if (!clear) return no_sentence();
  BW_TRY_AS(pricing_step_error, auto policy, load_automation_policy(handle, cycle.start.policy_digest));
  auto cadence = cadence_of(policy);
  if (!cadence) return no_sentence();
  if (verify_cycle_target(cycle, policy).ok()) {
    return close_with(handle, cycle_id, kHeldResumeUnresolvable, kDetailResumeUnresolvable, CycleOutcome::Failed,
                      now, *cadence, kResumeUnresolvableSentence);
  }
  // A marker that no longer binds cannot name the target that rests, so the
  // closing takes the integrity code the history gate expects of such a
  // cycle and every target rests a full cadence.
  if (now > kTimeMax - static_cast<std::int64_t>(*cadence)) return no_sentence();
  BW_TRY_STATUS_AS(pricing_step_error,
                   close_cycle(handle, cycle_id, kHeldMarkerIntegrity, CycleOutcome::Failed,
                               kClosingFailed.unbound_detail, now, now + static_cast<std::int64_t>(*cadence)));
  return say(std::string(kResumeUnresolvableSentence));
}

// The Review of a new cycle answered with its Review row written. A
// cohort's marker is made from the members the shared reply names.
SentenceStep continue_reviewed(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                               const CycleStart& start, const ReviewOutcome& outcome, std::uint32_t cadence,
                               const AutomationTargetEntry* cohort_target) {
  BW_TRY_AS(pricing_step_error, auto review, load_automation_review(handle, *outcome.request_id));
  if (!review.reply) return pricing_step_invalid();
  BW_TRY(auto generation, cycle_generation_of(handle));
  if (cohort_target != nullptr) {
    const std::vector<std::uint8_t>& bytes = review.reply->document;
    const auto reply =
        parse_bounded_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!reply) return pricing_step_invalid();
    BW_TRY_AS(pricing_step_error, auto marker, build_cohort_target_marker(start, *cohort_target, *reply));
    BW_TRY_STATUS_AS(pricing_step_error,
                     record_cycle_stage(handle, generation, start.cycle_id, CollectionStage{marker.marker}));
    BW_TRY(generation, cycle_generation_of(handle));
  }
  BW_TRY_STATUS_AS(pricing_step_error, record_cycle_stage(handle, generation, start.cycle_id,
                                                          RecommendationStage{review.review.request, *review.reply}));
  if (outcome.kind == ReviewOutcomeKind::Candidate) {
    return hand_to_apply(handle, environment, CycleRequest{start.cycle_id, *outcome.request_id, cadence});
  }
  BW_TRY(auto now, read_now_after(environment, start.started_at));
  BW_TRY_STATUS_AS(pricing_step_error,
                   close_signed_hold(handle, session_client(environment), start.cycle_id, now, cadence));
  return say(std::string(kHeldPrefix) + outcome.reason_text);
}

// A Review refused before it wrote a row: the cycle stays open only for a
// retained request, which the next step recovers.
SentenceStep close_refused(ProfileHandle& handle, const AutomaticCycleEnvironment& environment, const CycleStart& start,
                           const std::string& refusal, std::uint32_t cadence) {
  BW_TRY_AS(pricing_step_error, auto retained, find_retained_pricing_request(handle));
  const std::string sentence = std::string(kHeldPrefix) + refusal;
  if (retained) return say(sentence);
  BW_TRY(auto now, read_now_after(environment, start.started_at));
  return close_with(handle, start.cycle_id, kHeldReview, kDetailReviewHeld, CycleOutcome::Held, now, cadence,
                    sentence);
}

// A cycle waits a cadence while the policy's bounds are incomplete, and
// while the journal lacks room for its Review and a whole Apply road, and
// says why. The step's answer when it waits.
std::optional<SentenceStep> wait_a_cadence(ProfileHandle& handle, const AutomationHead& head,
                                           const AutomationPolicy& policy, std::uint32_t cadence, std::int64_t now) {
  if (!has_complete_policy_bounds(policy)) {
    if (now > kTimeMax - cadence) return pricing_step_invalid();
    BW_TRY_STATUS(reschedule(handle, head, now + cadence, std::nullopt));
    return say(std::string(kIncompleteBoundsWaitingSentence));
  }
  if (auto room = check_price_road_room(handle, PriceRoadStart::Cycle); !room) {
    const StorageError& e = room.error();
    if (e.kind != StorageErrorKind::Profile || e.profile.kind != ProfileErrorKind::LimitReached) {
      return pricing_step_error(e);
    }
    if (now > kTimeMax - cadence) return pricing_step_invalid();
    BW_TRY_STATUS(reschedule(handle, head, now + cadence, head.backoff_until));
    return say(std::string(lifetime_limit_sentence(e.profile.limit)));
  }
  return std::nullopt;
}

// The rig the cycle prices: a signed retry that is due first, else the
// next target due by the policy; none before `next_due`.
struct CycleTarget {
  std::optional<AutomationTargetEntry> target;
  std::int64_t next_due = 0;
};

StorageResult<CycleTarget> choose_cycle_target(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                                               const AutomationPolicy& policy, std::int64_t now,
                                               std::uint32_t cadence) {
  CycleTarget chosen;
  BW_TRY(auto retry, find_signed_retry_target(handle, session_client(environment), policy, now));
  chosen.next_due = retry.next_due;
  if (retry.state == SignedRetryState::Due) {
    chosen.target = retry.target;
  } else if (retry.state == SignedRetryState::None) {
    BW_TRY(auto due, select_next_target(handle, policy, now, cadence));
    chosen.target = due.target;
    chosen.next_due = due.next_due;
  }
  return chosen;
}

// The nonce store made ready, and the recommendation asked for only once
// its write could go: one that lives less than the pacing would expire
// before permit admission. The step's answer when it waits.
std::optional<SentenceStep> wait_for_write_road(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                                                const AutomationHead& head, std::int64_t now) {
  if (environment.road != nullptr) {
    BW_TRY_STATUS_AS(pricing_step_error, environment.road->ready_nonce_store(handle));
  }
  if (environment.road != nullptr && environment.road->applies()) {
    BW_TRY_AS(pricing_step_error, auto wait, read_cycle_write_wait(handle));
    if (wait > 0) return wait_for_pacing(handle, head, now, wait);
  }
  return std::nullopt;
}

// The started cycle's Review: a rig of a shared-rate cohort is reviewed
// with its cohort; otherwise alone, under the single-target marker.
SentenceStep review_cycle_target(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                                 const CycleStart& start, const AutomationTargetEntry& target, std::uint32_t cadence) {
  if (environment.shared_review.session != nullptr) {
    BW_TRY(auto generation, cycle_generation_of(handle));
    auto shared = run_shared_review(handle, environment.shared_review, generation, target.rig_id, target.currency,
                                    start.cycle_id);
    if (!shared) {
      if (shared.error().error) return Err{std::move(shared).error()};
      return close_refused(handle, environment, start, shared.error().message, cadence);
    }
    if (*shared) {
      if (!(*shared)->request_id) return close_refused(handle, environment, start, (*shared)->reason_text, cadence);
      return continue_reviewed(handle, environment, start, **shared, cadence, &target);
    }
  }
  BW_TRY_AS(pricing_step_error, auto marker, build_single_target_marker(start, target));
  BW_TRY(auto generation, cycle_generation_of(handle));
  BW_TRY_STATUS_AS(pricing_step_error, record_cycle_stage(handle, generation, start.cycle_id, CollectionStage{marker}));
  BW_TRY(generation, cycle_generation_of(handle));
  auto reviewed = run_signed_review(handle, environment.review, generation,
                                    ReviewRigSelection{target.rig_id, target.currency}, start.cycle_id);
  if (!reviewed) {
    if (reviewed.error().error) return Err{std::move(reviewed).error()};
    return close_refused(handle, environment, start, reviewed.error().message, cadence);
  }
  if (!reviewed->request_id) return close_refused(handle, environment, start, reviewed->reason_text, cadence);
  return continue_reviewed(handle, environment, start, *reviewed, cadence, nullptr);
}

SentenceStep start_cycle(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                         const AutomationHead& head, std::int64_t now) {
  BW_TRY_AS(pricing_step_error, auto gate, check_latest_cycle_gate(handle, now));
  if (gate.blocked) return no_sentence();
  BW_TRY_STATUS(ensure_history_index(handle, environment, now));

  if (!head.policy_digest || head.policy_digest->empty()) return pricing_step_invalid();
  BW_TRY_AS(pricing_step_error, auto policy, load_automation_policy(handle, *head.policy_digest));
  BW_TRY(auto cadence, cadence_of(policy));
  if (auto waits = wait_a_cadence(handle, head, policy, cadence, now)) return std::move(*waits);

  BW_TRY_AS(pricing_step_error, auto chosen, choose_cycle_target(handle, environment, policy, now, cadence));
  if (!chosen.target) return reschedule(handle, head, chosen.next_due, head.backoff_until);
  const AutomationTargetEntry& target = *chosen.target;
  if (auto waits = wait_for_write_road(handle, environment, head, now)) return std::move(*waits);

  auto cycle_id = new_secure_request_identity(*environment.review.random, "cycle");
  if (!cycle_id) return pricing_step_invalid();
  if (head.revision > static_cast<std::uint64_t>(kTimeMax) ||
      head.stop_generation > static_cast<std::uint64_t>(kTimeMax)) {
    return pricing_step_invalid();
  }
  auto start = new_cycle_reference(std::move(cycle_id).value(), policy.policy_digest, policy.scope_digest,
                                   static_cast<std::int64_t>(head.revision),
                                   static_cast<std::int64_t>(head.stop_generation), now);
  if (!start) return pricing_step_invalid();
  BW_TRY(auto generation, cycle_generation_of(handle));
  BW_TRY_STATUS_AS(pricing_step_error, start_automation_cycle(handle, generation, *start));

  if (stop_requested(environment)) return close_cancelled(handle, start->cycle_id, now, cadence);
  return review_cycle_target(handle, environment, *start, target, cadence);
}

// The rotation's retry paced by the step's monotonic clock and the head's
// saved cadence.
RotationRetryRoad rotation_retry_road(ProfileHandle& handle, const AutomaticCycleEnvironment& environment,
                                      const AutomationHead& head) {
  RotationRetryRoad road;
  road.retry = environment.review.rotation_retry;
  road.now = monotonic_whole_seconds(*environment.review.clock);
  road.journal_binding = environment.review.journal_binding;
  road.cadence = [&handle, digest = head.policy_digest]() -> std::uint64_t {
    if (!digest || digest->empty()) return 0;
    auto policy = load_automation_policy(handle, *digest);
    return policy ? policy->controls.cadence_seconds.value_or(0) : 0;
  };
  return road;
}

}  // namespace

PricingStepResult<std::optional<std::string>> run_automatic_cycle(ProfileHandle& handle,
                                                                  const AutomaticCycleEnvironment& environment) {
  if (environment.review.clock == nullptr || environment.review.random == nullptr ||
      environment.pacing_clock == nullptr) {
    return pricing_step_invalid();
  }
  BW_TRY(auto now, read_now(environment));
  BW_TRY_AS(pricing_step_error, auto head, load_automation_head(handle));

  if (head.active_cycle_id) {
    RecoveryBackoff* backoff = environment.resume_backoff;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(environment.review.clock->monotonic()).count();
    const auto monotonic = seconds > 0 ? static_cast<std::uint64_t>(seconds) : std::uint64_t{0};
    if (backoff != nullptr && !backoff->may_attempt(monotonic)) return no_sentence();
    auto resumed = resume_cycle(handle, environment, head, now);
    if (backoff != nullptr) {
      if (resumed) {
        backoff->record_success();
      } else {
        // A wait the pacing or the service asked for is honoured as given;
        // a full disk's stays short, so the resume after space is freed is
        // not held back minutes by the tries the disk refused.
        const PricingStepFailure& failure = resumed.error();
        if (failure.error && is_disk_full(*failure.error)) {
          backoff->record_disk_full(monotonic);
        } else {
          backoff->record_failure(monotonic, failure.error ? ListingSendFailure::of(*failure.error).retry_after()
                                                           : failure.retry_after_seconds);
        }
        const bool refused_state = failure.error && failure.error->kind == StorageErrorKind::InvalidRequest;
        backoff->record_refusal(refused_state);
        if (refused_state && backoff->refused_in_a_row() >= kRefusalsBeforeClosing) {
          BW_TRY(auto closed, close_unresolvable(handle, *head.active_cycle_id, now));
          if (closed) {
            backoff->record_success();
            return closed;
          }
        }
      }
    }
    return resumed;
  }
  const auto due_at = head.due_at;
  if (!head.enabled || !due_at || static_cast<std::uint64_t>(now) < *due_at) return no_sentence();
  if (head.backoff_until && static_cast<std::uint64_t>(now) < *head.backoff_until) return no_sentence();
  if (stop_requested(environment)) return no_sentence();
  // No cycle starts in the step that rotates the journal; a failed rotation
  // is said once and the cycle starts on the next step.
  BW_TRY(auto rotated, rotate_journal_when_due(handle, environment.review.rotation_thresholds,
                                               rotation_retry_road(handle, environment, head)));
  if (rotated.rotated) return no_sentence();
  if (rotated.report) return say(std::move(*rotated.report));
  return start_cycle(handle, environment, head, now);
}

}  // namespace bw

/*
 * Translates what was already read of the profile into the flat state the pricing controls show.
 * The small helpers each convert one part (policy, economics, target, gate), and the builder at
 * the end joins them with the automation head and the signed review. Absent inputs leave their
 * fields at the default instead of failing. Several fields depend on whether automation is on, so
 * that one is set first and read back from the output.
 */
#include "app/worker/snapshot_pricing_controls.h"

#include <string>


namespace bw {
namespace {

constexpr std::uint8_t kOffPolicyNotice = 0;
constexpr std::uint8_t kOffSignedNote = 1;
constexpr std::uint8_t kOffHeld = 3;
// The held case has two numbers: the readiness summary reports it as 2, while the off reason
// carries it as 3, so these constants cannot stand in for each other.
constexpr std::uint8_t kReadinessHeld = 2;
constexpr std::uint8_t kGateCycleRunning = 1;
constexpr std::uint8_t kGateRigsRefresh = 2;
constexpr std::uint8_t kGateReconcile = 3;
constexpr std::uint8_t kGateOwnerAnswer = 4;

std::uint8_t currency_code(PricingCurrency currency) { return static_cast<std::uint8_t>(currency); }

SavedPolicyState saved_policy_of(const AutomationPolicy& policy) {
  SavedPolicyState out;
  out.reference = policy.policy_digest;
  out.strategy = static_cast<std::uint8_t>(policy.controls.strategy);
  out.cooldown_seconds = policy.controls.cooldown_seconds;
  out.max_change_percent = policy.controls.max_step_percent;
  out.daily_movement_percent = policy.controls.daily_movement_percent;
  // A policy without a cadence leaves the output's default in place.
  if (policy.controls.cadence_seconds) out.cadence_seconds = *policy.controls.cadence_seconds;
  out.minimum_rental_hours = policy.controls.minimum_rental_hours;
  out.maximum_rental_hours = policy.controls.maximum_rental_hours;
  out.scope_rig_ids = policy.members;
  // The members always go into the scope, but the rig list is filled only for a selected scope, so
  // the list tells an explicit choice of rigs from another kind of scope.
  if (policy.scope_kind == AutomationScopeKind::Selected) out.rig_list = policy.members;
  out.typed_usd_day = is_intact_usd_day_policy(policy);
  out.bounds.reserve(policy.bounds.size());
  for (const RigBounds& b : policy.bounds) {
    out.bounds.push_back({b.rig_id, b.minimum, b.maximum, currency_code(b.currency)});
  }
  return out;
}

// The values are matched to the fields by position, so a change to the order of fields in
// SavedEconomicsState has to be followed here.
SavedEconomicsState saved_economics_of(const OwnerEconomicsWire& e) {
  return {e.power_watts,    e.electricity_usd_kwh, e.fixed_usd_day,       e.min_net_usd_day,
          e.fee_fraction,   e.minimum_rental_usd,  e.provider_minimum_btc};
}

// The signed review on show prices the target of its own rig and currency.
bool review_prices(const SignedReview& review, const PricingTargetReadiness& target) {
  // A target without a currency matches no review. Rig and currency must both agree: a review for
  // one currency of a rig leaves that rig's target in another currency without a signed price.
  return target.currency && review.rig_id == target.rig_id &&
         review.currency == pricing_currency_text(*target.currency);
}

PricingTargetState target_of(const PricingTargetReadiness& t, const std::optional<SignedReview>& review) {
  PricingTargetState out;
  out.next_check_at = t.next_at;
  out.rig_id = t.rig_id;
  out.detail = t.text;
  if (t.currency) out.currency = currency_code(*t.currency);
  // The readiness states and the shown state codes are the same six, in order.
  out.state = static_cast<std::uint8_t>(t.state);
  if (review && review_prices(*review, t)) {
    out.signed_note = review->message;
    out.signed_price = review->candidate_price;
    out.signed_valid_until = review->expires_at;
  }
  return out;
}

// A due cycle starts only once nothing of these holds it; the line says
// which one it waits for rather than "due now".
std::uint8_t next_cycle_gate_of(const ReadinessInputs& in) {
  // The order is a priority, since just one gate can be shown. With an owner hold and a running
  // cycle together the answer is 4, not 1; 0 means that nothing holds the cycle.
  if (in.owner_hold) return kGateOwnerAnswer;
  if (in.active_cycle) return kGateCycleRunning;
  if (in.pending_work) return kGateReconcile;
  if (in.preparation_progress || !in.scope_authority_current) return kGateRigsRefresh;
  return 0;
}

}  // namespace

PricingControlsState build_pricing_controls_state(const PricingControlsSource& source) {
  const ReadinessInputs& in = source.inputs;
  const PricingReadiness& readiness = source.readiness;
  PricingControlsState out;
  out.controls_generation = source.generation;
  out.automation_on = source.head.enabled;
  out.automation_revision = source.head.revision;
  // This flag and the waiting one below are never both true, because waiting requires that Turn On
  // is not ready.
  out.turn_on_ready = !out.automation_on && readiness.turn_on_allowed;
  // Turn On waits only behind work that reconciles by itself: a running
  // cycle or unresolved provider executions.
  out.turn_on_waits_for_reconcile = !out.automation_on && !out.turn_on_ready && in.current_policy != nullptr &&
                                    (in.pending_work || in.active_cycle);
  // A policy is saved against the open profile; economics belong to a
  // policy rig, so they wait for a saved policy.
  out.readiness_flag_1 = true;
  out.readiness_flag_2 = in.current_policy != nullptr;
  out.readiness_flag_3 = out.automation_on;
  out.readiness_flag_4 = readiness.review_allowed;
  out.readiness_flag_5 = readiness.apply_allowed;
  // While automatic pricing is on its own upkeep renews the scope.
  out.review_authority_missing =
      in.current_policy != nullptr && !in.pricing_held && !in.scope_authority_current && !out.automation_on;
  out.ready_count = readiness.ready_count;
  out.refreshing_count = readiness.checking_count;
  out.waiting_count = readiness.other_count;
  // With automation off there is no next cycle to announce, so the time, the gate and the count
  // keep their defaults.
  if (out.automation_on) {
    out.next_attempt_at = in.next_evaluation;
    out.next_cycle_gate = next_cycle_gate_of(in);
    // The written count goes with the running-cycle gate alone. If an owner hold outranks an
    // active cycle, the gate is 4 and the count stays unset.
    if (out.next_cycle_gate == kGateCycleRunning) out.cycle_targets_written = in.cycle_written;
  }
  const std::optional<SignedReview>& review = source.view.review;
  // Held wins over a signed review: with both present the reason is 3, and the review still
  // appears as the latest signed target below.
  if (readiness.readiness_kind == kReadinessHeld) {
    out.off_reason = kOffHeld;
  } else {
    out.off_reason = review ? kOffSignedNote : kOffPolicyNotice;
  }
  out.policy_notice = readiness.sentence;
  out.controls_notice = source.view.saved_controls_text;
  out.automation_detail = in.preparation_progress;
  // The due time is passed on only beside a preparation in progress, so a leftover time is not
  // shown alone.
  if (in.preparation_progress) out.preparation_due_at = in.preparation_due;
  if (review) {
    out.latest_signed_target =
        LatestSignedTarget{review->review_id, review->rig_id,           review->currency,
                           review->message,   review->candidate_price, review->expires_at,
                           review->listed_price};
  }
  out.targets.reserve(readiness.targets.size());
  for (const PricingTargetReadiness& t : readiness.targets) out.targets.push_back(target_of(t, review));
  if (in.current_policy) out.policy = saved_policy_of(*in.current_policy);
  if (source.economics) out.economics = saved_economics_of(*source.economics);
  if (source.all_economics) {
    // The list is created before the loop, so an empty list means that no rig has owner economics,
    // while an absent one means that the source had none to read.
    auto& rigs = out.rig_economics.emplace();
    for (const auto& [rig_id, rig] : *source.all_economics) {
      if (rig.owner_economics) rigs.push_back({rig_id, saved_economics_of(*rig.owner_economics)});
    }
  }
  return out;
}

}  // namespace bw

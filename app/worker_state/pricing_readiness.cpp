/*
 * Turns what was read of an open profile into a state and text for each target, three counts, one
 * guiding sentence and three permission flags. summarise_pricing_readiness judges the policy once
 * and passes the results to target_of for each member and to readiness_sentence, then works out
 * the flags itself. Both choosers are ordered chains in which the first match wins, so moving a
 * test changes which block the owner hears about. Nothing is kept between calls.
 */
#include "app/worker_state/pricing_readiness.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "app/presentation/outcome_texts.h"
#include "app/pricing/policy_controls.h"

namespace bw {
namespace {

constexpr std::string_view kCycleActive = "A guarded pricing cycle is checking fresh evidence.";
constexpr std::string_view kUnreconciled =
    "An interrupted signed pricing request or provider execution must be reconciled before any new target runs.";
constexpr std::string_view kTargetBoundMissing =
    "This saved target is missing a complete USD/day minimum or maximum. Auto remains On, but this target cannot "
    "run.";
constexpr std::string_view kPolicyBoundsIncomplete =
    "At least one saved policy rig is missing a complete USD/day currency bound. Auto remains On, but every target "
    "waits and no provider mutation can run until the whole policy is complete.";
constexpr std::string_view kRigWithoutBound =
    "This policy rig has no saved USD/day currency bound. Auto remains On, but no target can run until every "
    "policy rig has a complete bound.";
constexpr std::string_view kStoppedCycleClosing =
    "Automatic pricing is closing the cycle it stopped; Review, Apply and Turn On are available once it has "
    "closed.";
// Begins with a full stop because target_of appends it straight to the preparation's progress
// text, which therefore should not end with one.
constexpr std::string_view kCheckingSuffix =
    ". Automatic pricing stays On and resumes when the check completes; no action is needed.";

bool has_both(const RigBounds& bounds) { return bounds.minimum.has_value() && bounds.maximum.has_value(); }

// The first bound saved for each rig, found once for every target rather
// than searched for each.
using FirstBounds = std::unordered_map<std::string_view, const RigBounds*>;
// The keys view the policy's own rig ids and the values point into its bounds, so the map is valid
// only while that policy lives unchanged.
FirstBounds first_bounds_of(const AutomationPolicy& policy) {
  FirstBounds first;
  first.reserve(policy.bounds.size());
  // emplace leaves an existing key alone: if a rig has two bounds, the second is skipped and the
  // first keeps deciding.
  for (const RigBounds& b : policy.bounds) first.emplace(b.rig_id, &b);
  return first;
}

// `complete` must describe the policy this target was taken from, which need not be the current
// one. A rig without a bound returns early and so carries neither currency nor grant.
PricingTargetReadiness target_of(const ReadinessInputs& in, const FirstBounds& first_bounds, bool complete,
                                 const std::string& rig_id) {
  PricingTargetReadiness target;
  target.rig_id = rig_id;
  target.next_at = in.next_evaluation;
  const auto found = first_bounds.find(rig_id);
  const RigBounds* bounds = found == first_bounds.end() ? nullptr : found->second;
  if (!bounds) {
    // Pending work outranks a missing bound here too, matching the first test of the chain further
    // down.
    target.state = in.pending_work ? TargetState::Unreconciled : TargetState::BoundsMissing;
    target.text = in.pending_work ? kUnreconciled : kRigWithoutBound;
    return target;
  }
  // Set before the bound is judged, so a target whose bound lacks a side or its unit still shows
  // its currency.
  target.currency = bounds->currency;
  // A stored bound is in force (the target enabled) when it carries its unit.
  const bool runnable = has_both(*bounds) && bounds->bounds_unit.has_value();
  // Looked up before the state is chosen, so a target held by pending work or an open cycle still
  // carries its grant. The test of find_grant matters because calling an empty std::function
  // throws; without a lookup the grant stays empty and the target can at best wait for readiness.
  if (runnable && in.find_grant) target.grant = in.find_grant(rig_id, bounds->currency);

  auto set = [&](TargetState state, std::string text) {
    target.state = state;
    target.text = std::move(text);
  };
  // Blocks that stop every target come before those of a single rig. With pending_work and
  // active_cycle both set, the target reads Unreconciled, not CycleActive. The grant is read only
  // after the test that it exists.
  if (in.pending_work) {
    set(TargetState::Unreconciled, std::string(kUnreconciled));
  } else if (!complete) {
    set(TargetState::BoundsMissing, std::string(kPolicyBoundsIncomplete));
  } else if (!runnable) {
    set(TargetState::BoundsMissing, std::string(kTargetBoundMissing));
  } else if (in.active_cycle) {
    set(TargetState::CycleActive, std::string(kCycleActive));
  } else if (!target.grant) {
    set(TargetState::WaitingForReadiness, describe_waiting_for_readiness());
  } else if (target.grant->readiness == 0) {
    set(TargetState::Ready, grant_readiness_text(0));
  } else if ((target.grant->readiness == 1 || target.grant->readiness == 2) && in.preparation_progress) {
    set(TargetState::Checking, *in.preparation_progress + std::string(kCheckingSuffix));
    // Replaces the next evaluation even when no due time is known; next_at is then empty rather
    // than showing a time that belongs to another step.
    target.next_at = in.preparation_due;
  } else {
    set(TargetState::WaitingForReadiness, grant_readiness_text(target.grant->readiness));
  }
  return target;
}

// `intact`: the current policy is an intact USD/day policy.
std::string readiness_sentence(const ReadinessInputs& in, bool intact, bool complete) {
  // Only the sentence looks at owner_hold; the permission flags look at pricing_held. Whoever
  // fills the inputs must set both, or the sentence would announce a hold while the buttons stay
  // available.
  if (in.owner_hold) return *in.owner_hold;
  if (in.pricing_held) {
    return "Pricing is held: an interrupted automation cycle or unresolved execution requires signed "
           "reconciliation. No new provider request is permitted.";
  }
  // Having no policy at all is not legacy history, so a null policy passes this test and is caught
  // by the completeness test below, since `complete` is false without one.
  if (in.current_policy && !intact) {
    return "The saved pricing policy is legacy or unitless history. Re-save explicit USD-per-listing-day bounds "
           "and a per-change cap before Review.";
  }
  // A stopped cycle is closed by the worker's next step; until then it holds
  // Review, Apply and Turn On as any open cycle does.
  if (in.active_cycle && !in.automatic_enabled) return std::string(kStoppedCycleClosing);
  if (!in.scope_authority_current) {
    // A refresh renews what is already held; it is asked for only when
    // something is missing.
    if (!in.unpriced.empty()) return describe_unpriced_scope(in.unpriced);
    return "Refresh exact controller authority and a signed listing snapshot before Review.";
  }
  if (!complete) return "Save at least one complete USD/day currency bound for every saved policy rig before Review or Turn On.";
  if (!in.economics_present) return "Save owner economics for the reviewed rig before Review.";
  if (!in.economics_synchronized) {
    return "Owner economics require a fresh signed synchronization; Review performs that exact CAS/readback step.";
  }
  // Reached only with synchronized economics, so a review_current left set beside stale economics
  // still yields the synchronization sentence above.
  if (in.review_current) {
    return "The exact signed Review is current. Apply remains guarded by a final identity, economics and provider "
           "readback check.";
  }
  return "Run Review to obtain a fresh signed candidate. Review never sends a provider mutation.";
}

}  // namespace

// Codes above 7, including kNoSigningSession, fall to the general waiting text. target_of arrives
// here with 1 or 2 only when no preparation is running, since otherwise it shows the progress
// text.
std::string grant_readiness_text(std::uint8_t readiness) {
  switch (readiness) {
    case 0: return describe_readiness_blocker(ReadinessBlocker::ReadyForEvaluation);
    case 1: return describe_readiness_blocker(ReadinessBlocker::WaitingForSnapshot);
    case 2: return "Waiting for current rig ownership, controller authority and provider proof.";
    case 3: return describe_readiness_blocker(ReadinessBlocker::RigOffline);
    case 4: return describe_readiness_blocker(ReadinessBlocker::ProviderAutopriceActive);
    case 5: return describe_readiness_blocker(ReadinessBlocker::CurrencyAbsent);
    case 6: return describe_readiness_blocker(ReadinessBlocker::CurrencyDisabled);
    case 7: return describe_readiness_blocker(ReadinessBlocker::NoCapacity);
    default: return describe_waiting_for_readiness();
  }
}

namespace {

// One rig's block and the way on, as a sentence that follows the rig's name.
std::string_view unpriced_reason_text(std::uint8_t reason) {
  // Codes 3 to 7 mean the same as in grant_readiness_text but are worded to follow a rig's name.
  // The default reason 1 of UnpricedRig takes the refresh text.
  switch (reason) {
    case 3: return "the provider reports it offline; Review can price it once it is online again.";
    case 4:
      return "MiningRigRentals' own automatic pricing is on for its listing, and Brackenway will not compete with "
             "it; turn that off on MiningRigRentals, then refresh the rigs.";
    case 5: return "its signed listing has no price in the policy's currency; add one on MiningRigRentals, then "
                   "refresh the rigs.";
    case 6: return "its listing's price in the policy's currency is disabled; enable it on MiningRigRentals, then "
                   "refresh the rigs.";
    case 7: return "its signed listing has no positive measured capacity; Review can price it once MiningRigRentals "
                   "measures its hashrate.";
    case kNoSigningSession:
      return "no signed session of this sign-in can sign a Review for it; sign in again.";
    default: return "its signed listing is no longer current; refresh the rigs.";
  }
}

}  // namespace

// Each reason ends with a full stop and each entry starts with a space, so entries need no
// separator. An empty list would leave the heading with nothing after its colon;
// readiness_sentence calls this only for a non-empty one.
std::string describe_unpriced_scope(const std::vector<UnpricedRig>& rigs) {
  std::string text =
      "Every policy rig holds its controller lease and signed listing snapshot, but Review can price none of them:";
  for (const UnpricedRig& rig : rigs) {
    text += " rig " + rig.rig_id + ": ";
    text += unpriced_reason_text(rig.reason);
  }
  return text;
}

std::string saved_policy_notice(bool policy_saved) {
  if (!policy_saved) {
    return "No pricing policy is saved. Choose an exact rig scope and save controls locally; fresh authority is "
           "required only for Review, Apply or Auto.";
  }
  return "Saved pricing controls loaded. Turn On keeps each bounded target queued while its fresh guards are checked.";
}

PricingReadiness summarise_pricing_readiness(const ReadinessInputs& in) {
  PricingReadiness out;
  // Each check of a policy recomputes its digests, so each is made once:
  // complete bounds imply an intact policy, and the targets' policy is
  // often the current one.
  const bool complete = in.current_policy && has_complete_policy_bounds(*in.current_policy);
  const bool intact = complete || (in.current_policy && is_intact_usd_day_policy(*in.current_policy));
  // While automatic pricing is on, the targets come from the policy the head names, yet the
  // sentence and the flags still judge the current one. After a newer policy is saved the two can
  // differ.
  const AutomationPolicy* targets_of = in.automatic_enabled && in.head_policy ? in.head_policy : in.current_policy;
  if (targets_of) {
    // Compares addresses, not contents: an equal policy held at another address is merely checked
    // again.
    const bool targets_complete = targets_of == in.current_policy ? complete : has_complete_policy_bounds(*targets_of);
    const FirstBounds first_bounds = first_bounds_of(*targets_of);
    out.targets.reserve(targets_of->members.size());
    for (const std::string& rig : targets_of->members) {
      out.targets.push_back(target_of(in, first_bounds, targets_complete, rig));
    }
  }
  // The three counts add up to the number of targets. Two Ready, one Checking, one CycleActive and
  // one BoundsMissing give 2, 1 and 2.
  for (const PricingTargetReadiness& t : out.targets) {
    if (t.state == TargetState::Ready) {
      ++out.ready_count;
    } else if (t.state == TargetState::Checking) {
      ++out.checking_count;
    } else {
      ++out.other_count;
    }
  }
  // An open cycle alone leaves this at 1, although it blocks the three actions below just as a
  // hold does.
  out.readiness_kind = in.pricing_held ? 2 : 1;
  out.sentence = readiness_sentence(in, intact, complete);
  // An open cycle, even one that was stopped, refuses a manual Review,
  // Apply or Turn On until it has closed: none is offered before then.
  const bool held = in.pricing_held || in.active_cycle;
  // Review does not ask for synchronized economics because it performs that synchronization
  // itself; Apply does ask for it. Turn On needs neither current authority nor a Review, since its
  // targets queue until their own guards pass.
  out.review_allowed = in.economics_present && in.scope_authority_current && complete && !held;
  out.apply_allowed =
      in.scope_authority_current && complete && in.economics_synchronized && in.review_current && !held;
  // Turning on also needs a per-change cap: without one nothing bounds a
  // single move of the price.
  out.turn_on_allowed = complete && in.current_policy && in.current_policy->controls.max_step_percent.has_value() &&
                        *in.current_policy->controls.max_step_percent != "0" &&
                        !held;
  return out;
}

}  // namespace bw

/*
 * Carries out the owner's pricing commands against an open profile and keeps the controller view
 * in step. The two saves and the turning on take the generation the caller saw, refuse a stale
 * one, validate the input and hand the same generation to the write. The stop takes the opposite
 * road: it reads the current generation and revision itself and retries when another write gets in
 * between. A command that fails with an error leaves the previous status sentence standing, since
 * the sentence is set only on success. The Review state shares the view, and turning on clears a
 * market wait left there.
 */
#include "app/pricing/pricing_controller.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pricing/open_execution_reconciler.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/rig_list_text.h"
#include "app/pricing/unreconciled_work.h"
#include "core/protocol/value_formats.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/pricing/owner_economics_save.h"
#include "profile/operations/settings_checks.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

constexpr std::string_view kNoEligibleList =
    "Policy was not saved: choose explicit rig IDs, or refresh authority before creating a new "
    "all-eligible scope. No pricing was enabled.";
constexpr std::string_view kPolicySaved =
    "Pricing policy controls were saved locally. Run Review to obtain a new exact signed "
    "candidate.";
constexpr std::string_view kEconomicsSaved =
    "Owner economics were saved locally. The prior server acknowledgement and any Review are "
    "stale until a fresh signed synchronization.";
constexpr std::string_view kNotTurnedOn =
    "Auto was not turned on. Save a scheduled USD/day bound for every policy rig and reconcile "
    "any active or unresolved execution first.";
constexpr std::string_view kAlreadyOn = "Automatic pricing was already On.";
constexpr std::string_view kTurnedOn =
    "Automatic pricing is On. Saved rig/currency targets stay queued through known waits; each "
    "due cycle rechecks fresh authority and executes at most one eligible target.";
constexpr std::string_view kAlreadyStopped =
    "Automatic pricing was already stopped. No provider request was sent.";
// What the stop sends from now on; what the running cycle had written
// before it follows (written_before_stop).
constexpr std::string_view kStopped =
    "Automatic pricing was stopped durably. Any interrupted cycle remains held for signed "
    "reconciliation; no new price write is sent from now on.";

// One bound per supported currency, so this times the rig count is the most bounds a policy can
// hold without a duplicate.
constexpr std::size_t kCurrenciesPerRig = 5;
constexpr std::uint64_t kMaxWaitSeconds = 300;

// An early refusal before any other work; callers pass the same expected generation on to the
// write.
StorageStatus check_generation(ProfileHandle& handle, std::uint64_t expected) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  if (state.snapshot.generation != expected) return storage_error(ProfileErrorKind::Conflict);
  return Ok<StorageError>();
}

// Hands back the head it checked, so the caller decides on the same record whose revision matched.
StorageResult<AutomationHead> head_at_revision(ProfileHandle& handle, std::uint64_t expected) {
  BW_TRY(auto head, load_automation_head(handle));
  if (head.revision != expected) return storage_error(ProfileErrorKind::Conflict);
  return head;
}

// (number, canonical text) of a rig id, or none.
std::optional<std::pair<std::uint64_t, std::string>> canonical_rig(std::string_view text) {
  // The number is read from the canonical text, not from the input, so both halves of the pair
  // describe the same rig. With the number first, sorting the pairs gives numeric order.
  auto canonical = parse_canonical_rig_id(text);
  if (!canonical) return std::nullopt;
  auto number = parse_rig_number(*canonical);
  if (!number) return std::nullopt;
  return std::pair{*number, std::move(*canonical)};
}

// An absent text is valid. The bound amounts ask for `positive`, the daily movement does not.
bool valid_optional_decimal(const std::optional<std::string>& text, bool positive) {
  return !text || is_canonical_decimal(*text, positive);
}

// Carries the rig number beside the bound for sorting and duplicate detection; the number is
// dropped when the policy is built.
struct ConvertedBound {
  std::uint64_t rig_number = 0;
  RigBounds bound;
};

// Turns one typed bound into its stored form, or answers none on the first thing wrong with it.
// The caller then refuses the whole save, so a policy is never stored with some of its bounds left
// out.
std::optional<ConvertedBound> convert_bound(
    const PolicyBoundInput& input, const std::vector<std::pair<std::uint64_t, std::string>>& rigs) {
  auto rig = canonical_rig(input.rig_id);
  if (!rig) return std::nullopt;
  // A bound may only name a rig of the policy's scope; the match is by number, not by text.
  const bool in_scope = std::any_of(rigs.begin(), rigs.end(),
                                    [&](const auto& entry) { return entry.first == rig->first; });
  if (!in_scope) return std::nullopt;
  // A missing amount passes here, even on an enabled bound. Completeness is demanded later, by
  // has_complete_policy_bounds when automatic pricing is turned on.
  if (!valid_optional_decimal(input.minimum_usd_day, true) ||
      !valid_optional_decimal(input.maximum_usd_day, true)) {
    return std::nullopt;
  }
  auto currency = parse_pricing_currency(input.currency);
  if (!currency) return std::nullopt;
  ConvertedBound converted;
  converted.rig_number = rig->first;
  converted.bound.rig_id = std::move(rig->second);
  converted.bound.currency = *currency;
  converted.bound.minimum = input.minimum_usd_day;
  converted.bound.maximum = input.maximum_usd_day;
  // A bound is in force when the owner enabled it; the stored record marks
  // that by its unit.
  if (input.enabled) converted.bound.bounds_unit = BoundsUnit::UsdPerListingDay;
  return converted;
}

// Drops the deadline in every state but resets the state only from MarketWait, so a Candidate or
// Held Review stays as it was.
void clear_market_wait(PricingControllerView& view) {
  view.review_wait_deadline.reset();
  if (view.review_state == ReviewState::MarketWait) {
    view.review_state = ReviewState::None;
    view.review_wait_seconds = 0;
  }
}

}  // namespace

StorageStatus save_pricing_policy(PricingControllerView& view, ProfileHandle& handle,
                                  std::uint64_t now, const PricingPolicyInput& input,
                                  const std::optional<std::vector<std::string>>& eligible) {
  // No list at all is something the owner can act on, so it ends as a success with a sentence,
  // even before the generation is checked. A list that is present but empty is a bad input and is
  // refused below.
  if (!eligible) {
    view.status_text = kNoEligibleList;
    return Ok<StorageError>();
  }
  BW_TRY_STATUS(check_generation(handle, input.generation));
  if (now == 0 || eligible->empty()) return storage_invalid();
  BW_TRY(auto saved, load_current_automation_policy(handle));
  // The digest of the policy being replaced goes into the new one as its predecessor; the first
  // policy has none.
  std::optional<std::string> predecessor;
  if (saved) predecessor = (saved)->policy_digest;

  std::vector<std::pair<std::uint64_t, std::string>> rigs;
  rigs.reserve(eligible->size());
  for (const std::string& text : *eligible) {
    auto rig = canonical_rig(text);
    if (!rig) return storage_invalid();
    rigs.push_back(std::move(*rig));
  }
  // Sorting puts equal numbers side by side for the duplicate check and fixes the member order of
  // the policy. For example 12, 7, 12 becomes 7, 12, 12 and is refused at the last pair.
  std::sort(rigs.begin(), rigs.end());
  for (std::size_t i = 1; i < rigs.size(); ++i) {
    if (rigs[i].first == rigs[i - 1].first) return storage_invalid();
  }
  // Two rigs allow at most ten bounds. Checked before the bounds are converted, since each
  // conversion scans the rig list.
  if (input.bounds.size() > kCurrenciesPerRig * rigs.size()) return storage_invalid();
  // An absent cadence is stored as 0 below, and turning on refuses a cadence of 0. A typed 0 is
  // therefore refused rather than taken as absent.
  if (input.cadence_seconds && *input.cadence_seconds == 0) return storage_invalid();
  if (!is_canonical_decimal(input.max_step_percent, false) ||
      !valid_optional_decimal(input.daily_movement_percent, false)) {
    return storage_invalid();
  }
  // Must come before the cast below: 2 is the last strategy, so a 3 would become an enum value
  // with no name.
  if (input.strategy > static_cast<std::uint8_t>(PricingStrategy::Premium)) return storage_invalid();
  auto controls = new_automation_controls(
      static_cast<PricingStrategy>(input.strategy), input.cooldown_seconds,
      input.cadence_seconds.value_or(0), input.minimum_rental_hours, input.maximum_rental_hours,
      input.max_step_percent, input.daily_movement_percent);
  if (!controls) return storage_invalid();

  std::vector<ConvertedBound> converted;
  converted.reserve(input.bounds.size());
  for (const PolicyBoundInput& bound : input.bounds) {
    auto one = convert_bound(bound, rigs);
    if (!one) return storage_invalid();
    converted.push_back(std::move(*one));
  }
  // Rig number first, then currency by its enum value.
  const auto order = [](const ConvertedBound& a, const ConvertedBound& b) {
    return std::pair{a.rig_number, a.bound.currency} < std::pair{b.rig_number, b.bound.currency};
  };
  std::sort(converted.begin(), converted.end(), order);
  for (std::size_t i = 1; i < converted.size(); ++i) {
    // In sorted order a neighbour that is not strictly less is equal. Rig 7 with BTC and LTC
    // passes; rig 7 with BTC twice is refused.
    if (!order(converted[i - 1], converted[i])) return storage_invalid();  // one rig and currency twice
  }

  BW_TRY(auto descriptor, list_shared_pricing_descriptors());
  std::vector<std::string> members;
  members.reserve(rigs.size());
  // Moves the texts out of `rigs`, so this has to follow the conversion of the bounds, which still
  // reads the list. The members keep the numeric order.
  for (auto& rig : rigs) members.push_back(std::move(rig.second));
  std::vector<RigBounds> bounds;
  bounds.reserve(converted.size());
  for (auto& one : converted) bounds.push_back(std::move(one.bound));
  // What the owner typed decides the scope, not the number of rigs. An all-eligible policy still
  // stores the members found at this save.
  const AutomationScopeKind scope =
      input.rig_ids ? AutomationScopeKind::Selected : AutomationScopeKind::AllEligible;
  auto policy = build_automation_policy(std::move(predecessor), now, std::move(descriptor),
                                        std::move(*controls), scope, std::move(members),
                                        std::move(bounds));
  if (!policy) return storage_invalid();
  BW_TRY_STATUS(save_automation_policy(handle, input.generation, std::move(*policy)));
  view.status_text = kPolicySaved;
  return Ok<StorageError>();
}

StorageStatus save_rig_economics(PricingControllerView& view, ProfileHandle& handle,
                                 std::uint64_t now, std::string_view rig_id,
                                 const OwnerEconomicsInput& input,
                                 std::uint64_t expected_generation) {
  BW_TRY_STATUS(check_generation(handle, expected_generation));
  auto rig = parse_canonical_rig_id(rig_id);
  if (!rig) return storage_invalid();
  // The seven texts are accepted or refused together, before anything is written.
  auto economics = make_owner_economics(input.power_watts, input.electricity_usd_kwh,
                                        input.fixed_usd_day, input.min_net_usd_day,
                                        input.fee_fraction, input.minimum_rental_usd,
                                        input.provider_minimum_btc);
  if (!economics) return storage_invalid();
  BW_TRY_STATUS(save_owner_economics(handle, expected_generation, *rig, *economics, now));
  // The sentence names the rig: the owner saves economics rig by rig.
  // Appended in steps: GCC 12 misreads the one-expression form's bounds.
  std::string sentence(kEconomicsSaved);
  sentence += " Saved for rig ";
  sentence += *rig;
  sentence += '.';
  view.status_text = std::move(sentence);
  return Ok<StorageError>();
}

StorageStatus turn_on_automatic_pricing(PricingControllerView& view, ProfileHandle& handle,
                                        std::uint64_t now, std::uint64_t expected_generation,
                                        std::uint64_t expected_revision, OpenExecutionReconciler* reconcile) {
  BW_TRY_STATUS(check_generation(handle, expected_generation));
  // Read before the reconciler runs, so a stale window is refused without starting any
  // reconciliation.
  BW_TRY(auto head, head_at_revision(handle, expected_revision));
  BW_TRY(auto policy, load_current_automation_policy(handle));
  if (reconcile != nullptr) {
    auto reconciled = reconcile->reconcile(handle);
    // Only a failure that carries a storage error ends the command. After any other failure the
    // check of pending executions below decides, and the outcome sentence is not used here.
    if (!reconciled && reconciled.error().error) return Err{*reconciled.error().error};
  }
  // Has to follow the reconciliation, so that an execution it has just settled no longer counts as
  // open.
  BW_TRY(auto clear, check_pending_executions(handle, std::nullopt));
  // `policy` is tested first because the later terms dereference it.
  const bool ready = policy && has_complete_policy_bounds(*policy) &&
                     is_intact_usd_day_policy(*policy) &&
                     (policy)->controls.cadence_seconds.value_or(0) != 0 && clear;
  if (!ready) {
    view.status_text = kNotTurnedOn;
    return Ok<StorageError>();
  }
  if (head.enabled) {
    view.status_text = kAlreadyOn;
    return Ok<StorageError>();
  }
  // The write takes signed 64-bit numbers; a larger value would turn negative in the casts below.
  if (now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      expected_revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return storage_error(ProfileError{ProfileErrorKind::Overflow});
  }
  // Placed after the last refusal, so a command that was refused or found pricing already on
  // leaves a running countdown alone.
  clear_market_wait(view);
  // Passes the digest of the very policy the checks above have read, not of whichever policy is
  // current by then.
  BW_TRY_STATUS(enable_automation(handle, expected_generation,
                                  static_cast<std::int64_t>(expected_revision),
                                  (policy)->policy_digest, static_cast<std::int64_t>(now)));
  view.status_text = kTurnedOn;
  return Ok<StorageError>();
}

namespace {

// What the cycle running at the stop had already written, so that the stop's
// "no new price write is sent from now on" is not read as "nothing was
// written". A read that fails says nothing more: the stop itself must never
// wait on it.
std::string written_before_stop(ProfileHandle& handle, const std::optional<std::string>& cycle_id) {
  if (!cycle_id) return " No automatic cycle was running; earlier price changes are listed in History.";
  auto results = load_cycle_results(handle, *cycle_id);
  if (!results) return {};
  if (results->empty()) return " The running cycle had written no price before the stop.";
  // Written and settled; closed before its write was sent; sent, but the
  // listing read back without the new price; bound, its outcome still to be
  // settled.
  constexpr int kKinds = 4;
  // Both tables are indexed by `kind`, in the order of the comment above; a new kind needs an
  // entry in each and a higher kKinds.
  constexpr const char* kOne[kKinds] = {
      " was written and settled", " was not sent", " was sent, but its listing does not show the new price",
      " is still being settled, and its price write is never sent again"};
  constexpr const char* kMany[kKinds] = {
      " were written and settled", " were not sent", " were sent, but their listings do not show the new price",
      " are still being settled, and their price writes are never sent again"};
  std::vector<std::string> rigs[kKinds];
  for (const AutomationResult& result : *results) {
    // A result without a resolution keeps 3, still being settled.
    int kind = 3;
    if (result.resolution) {
      // Every outcome other than Applied and NotSent falls into 2, so a new outcome value would be
      // reported as sent but not shown.
      kind = result.resolution->outcome == ResultOutcome::Applied  ? 0
             : result.resolution->outcome == ResultOutcome::NotSent ? 1
                                                                    : 2;
    }
    rigs[kind].push_back(result.binding.rig_id);
  }
  std::string text;
  for (int kind = 0; kind < kKinds; ++kind) {
    const std::vector<std::string>& ids = rigs[kind];
    if (ids.empty()) continue;
    // Empty text marks the first group that has rigs. One settled rig and two open ones give the
    // lead-in, the first list with "was written and settled", then "; " and the second list with
    // "are still being settled".
    text += text.empty() ? " Before the stop, in the running cycle: " : "; ";
    text += rig_list_text(ids) + (ids.size() == 1 ? kOne[kind] : kMany[kind]);
  }
  return text + ".";
}

}  // namespace

StorageStatus stop_automatic_pricing(PricingControllerView& view, ProfileHandle& handle,
                                     std::uint64_t /*shown_generation*/, std::uint64_t /*shown_revision*/) {
  // Stop is never refused for being stale: the generation and revision the
  // owner's window showed move with every automatic cycle, so the current
  // ones are read again and the head is stopped at those. A write that
  // lands between the read and the stop is read again, a few times.
  constexpr int kAttempts = 4;
  // The cycle the stop met; what it had written is read once, after the stop.
  std::optional<std::string> running_cycle;
  // Leaves only through the break after a successful stop or through a return.
  for (int attempt = 1;; ++attempt) {
    // Both reads belong inside the loop: after a lost race the old generation and revision would
    // only conflict again.
    BW_TRY(auto state, handle.read_profile_snapshot());
    BW_TRY(auto head, load_automation_head(handle));
    // Also reached on a later attempt, when the write that won the race had itself turned the head
    // off.
    if (!head.enabled) {
      view.status_text = kAlreadyStopped;
      return Ok<StorageError>();
    }
    if (head.revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return storage_error(ProfileError{ProfileErrorKind::Overflow});
    }
    // Taken from the same head whose revision the stop names, and replaced on each attempt, so it
    // is the cycle that was active at the revision actually stopped.
    running_cycle = head.active_cycle_id;
    auto written = stop_automation(handle, state.snapshot.generation, static_cast<std::int64_t>(head.revision));
    if (written) break;
    const StorageError& error = written.error();
    // Only a Conflict means another write came first; any other error is returned at once, and a
    // fourth Conflict is returned as it is.
    const bool lost_race = error.kind == StorageErrorKind::Profile && error.profile.kind == ProfileErrorKind::Conflict;
    if (!lost_race || attempt == kAttempts) return Err{written.error()};
  }
  // The stop is already stored here, so a failed read of the results merely shortens the sentence.
  view.status_text = std::string(kStopped) + written_before_stop(handle, running_cycle);
  return Ok<StorageError>();
}

void set_review_state(PricingControllerView& view, ReviewOutcomeKind kind,
                      std::uint64_t retry_after_seconds, std::uint64_t monotonic_now) {
  // Cleared for every outcome first, so no countdown of an earlier Review survives into the new
  // state.
  view.review_wait_deadline.reset();
  view.review_wait_seconds = 0;
  switch (kind) {
    case ReviewOutcomeKind::Candidate:
      view.review_state = ReviewState::Candidate;
      return;
    case ReviewOutcomeKind::MarketWait: {
      // A retry of 0 becomes 1 second and one of 900 becomes 300.
      const std::uint64_t wait = std::clamp<std::uint64_t>(retry_after_seconds, 1, kMaxWaitSeconds);
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      view.review_wait_seconds = wait;
      // Tested by subtraction, since the sum itself could wrap round to a deadline in the past;
      // wait * 1000 is at most 300000. Without a deadline that fits, the Review is Held and only
      // the seconds remain set.
      if (monotonic_now > kMax - wait * 1000) {
        view.review_state = ReviewState::Held;
        return;
      }
      // At 5000 ms with a wait of 30 seconds the deadline is 35000 ms.
      view.review_wait_deadline = monotonic_now + wait * 1000;
      view.review_state = ReviewState::MarketWait;
      return;
    }
    case ReviewOutcomeKind::Held:
      view.review_state = ReviewState::Held;
      return;
  }
}

}  // namespace bw

/*
 * Chooses which rig and currency the automatic cycle prices next and decides how a cycle held by
 * its signed reply is closed. select_next_target continues a partial cohort first, then rotates
 * the policy's targets past the last one found in history. Signed retries are not counted in a
 * field of their own: close_signed_hold writes a retry detail code, and count_signed_retries reads
 * the run back from the newest history rows, checking them against their stored replies.
 * find_signed_retry_target turns that run into a due time. Contradictory history is refused as
 * invalid, while a changed target merely ends the continuation or the run.
 */
#include "app/pricing/automatic/target_choice.h"

#include <algorithm>
#include <limits>
#include <set>

#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/pricing/cycle_records/cycle_codes.h"
#include "app/pricing/review_support.h"
#include "app/pricing/time_limits.h"
#include "core/dispatch/pending_decode.h"
#include "core/dispatch/reply_dispatch.h"
#include "profile/automation/history/history_records.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/operations/automation/handle_automation_reads.h"

namespace bw {
namespace {

std::string_view text_view(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The same position of the same policy's target list. A marker also
// carries its own cycle's start and, for a cohort, the cohort of that
// moment; neither makes a retry a different target.
bool same_target(const AutomationTarget& a, const AutomationTarget& b) {
  return a.rig_id == b.rig_id && a.currency == b.currency && a.ordinal == b.ordinal &&
         a.order_digest == b.order_digest && a.policy_digest == b.policy_digest && a.scope_digest == b.scope_digest;
}

const std::string* json_text(const Json& object, std::string_view name) {
  // A member that is absent or not a string gives null; the pointer leads into the object and
  // lives no longer than it.
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The first member of a partial cohort still without a result, when the
// newest closing left one; none sends the choice on to the rotation.
StorageResult<std::optional<AutomationTargetEntry>> cohort_continuation(ProfileHandle& handle,
                                                                         const AutomationPolicy& policy,
                                                                         std::int64_t now) {
  using None = std::optional<AutomationTargetEntry>;
  BW_TRY(auto latest, load_latest_automation_history(handle));
  if (!latest) return None{};
  const AutomationHistoryEntry& entry = *latest;
  if (entry.detail_code != kDetailSharedPartial || entry.outcome != CycleOutcome::Held) return None{};
  if (entry.terminal_at > static_cast<std::uint64_t>(now) || !entry.cycle.terminal ||
      entry.cycle.terminal->terminal_at != entry.terminal_at) {
    return storage_invalid();
  }
  // A cohort whose targets changed since is not continued.
  auto bound = verify_cycle_target(entry.cycle, policy);
  if (!bound || !*bound) return None{};
  const AutomationTarget& marker = **bound;
  if (!marker.cohort_digest || marker.policy_digest != policy.policy_digest ||
      marker.scope_digest != policy.scope_digest) {
    return None{};
  }
  BW_TRY(auto results, load_cycle_results(handle, entry.cycle_id));
  std::set<TargetPair> done;
  for (const AutomationResult& result : results) {
    // Leaving such a result out of the done set would offer its member for pricing a second time.
    if (!result.resolution) return storage_invalid();
    done.emplace(result.binding.rig_id, std::string(pricing_currency_text(result.binding.currency)));
  }
  if (results.size() >= marker.members.size()) return None{};
  // Marker order decides: with members A, B, C and a result for A, B is next.
  auto next = std::find_if(marker.members.begin(), marker.members.end(),
                           [&](const TargetPair& member) { return done.count(member) == 0; });
  if (next == marker.members.end()) return None{};
  BW_TRY(auto targets, build_automation_targets(policy));
  auto listed = std::find_if(targets.begin(), targets.end(), [&](const AutomationTargetEntry& t) {
    return t.rig_id == next->first && t.currency == next->second;
  });
  // The marker was just verified against this policy, so a member missing from the target list is
  // inconsistent state, not a changed cohort.
  if (listed == targets.end()) return storage_invalid();
  return None{*listed};
}

}  // namespace

StorageResult<DueTarget> select_next_target(ProfileHandle& handle, const AutomationPolicy& policy, std::int64_t now,
                                            std::uint32_t cadence) {
  BW_TRY(auto continued, cohort_continuation(handle, policy, now));
  // Due at now: the remaining members of a cohort do not wait for the cadence.
  if (continued) return DueTarget{std::move(continued), now};

  BW_TRY(auto targets, build_automation_targets(policy));
  BW_TRY(auto scan, scan_recent_history(handle, now, cadence));
  if (scan.last_target) {
    auto last = std::find_if(targets.begin(), targets.end(), [&](const AutomationTargetEntry& t) {
      return t.rig_id == scan.last_target->first && t.currency == scan.last_target->second;
    });
    if (last != targets.end()) {
      // Starts after the last target and wraps round: of A, B, C, D with B last, index 1 gives
      // shift 2 and the order C, D, A, B; with D last, (3 + 1) % 4 is 0 and the order stays. A
      // last target that is no longer listed also leaves the policy's order.
      const auto shift = (static_cast<std::size_t>(last - targets.begin()) + 1) % targets.size();
      std::rotate(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(shift), targets.end());
    }
  }
  return pick_due_target(targets, scan.times, now, cadence);
}

StorageResult<std::optional<AutomationTarget>> current_cycle_target(ProfileHandle& handle,
                                                                    const AutomationCycle& cycle) {
  using None = std::optional<AutomationTarget>;
  BW_TRY(auto head, load_automation_head(handle));
  const CycleStart& start = cycle.start;
  // Negative stored values are ruled out before the casts, which would turn them into huge
  // unsigned ones. The head's revision may have moved on, but its stop generation must match: a
  // start at revision 5 and stop generation 2 still holds at 7 and 2, not at 7 and 3.
  if (!head.enabled || head.policy_digest != start.policy_digest || start.head_revision < 0 ||
      head.revision < static_cast<std::uint64_t>(start.head_revision) || start.stop_generation < 0 ||
      head.stop_generation != static_cast<std::uint64_t>(start.stop_generation)) {
    return None{};
  }
  BW_TRY(auto policy, load_automation_policy(handle, start.policy_digest));
  if (policy.policy_digest != start.policy_digest || policy.scope_digest != start.scope_digest) return None{};
  return verify_cycle_target(cycle, policy);
}

StorageResult<StoredRecommendation> classify_stored_recommendation(ProfileHandle& handle,
                                                                   SignedServiceClient* account,
                                                                   const AutomationCycle& cycle) {
  const CyclePricingExchange exchange = pending_pricing_request_of(cycle);
  if (exchange.request == nullptr || exchange.reply == nullptr) return StoredRecommendation{};
  BW_TRY(auto marker, load_cycle_target(cycle));
  if (!marker) return storage_invalid();
  BW_TRY(auto identity, read_installation_identity(handle));
  auto pending = decode_pending_record(text_view(*exchange.request), identity.signing_key.public_key());
  // The stored request must be the recommendation for the marker's own rig and currency, or its
  // reply would be credited to another target.
  if (!pending || pending_operation(*pending) != "pricing_recommend" ||
      pending->binding.rig_id != (marker)->rig_id || pending->binding.currency != (marker)->currency) {
    return storage_invalid();
  }
  if (account == nullptr || account->is_closed()) return storage_invalid();
  // A stored reply is read again untimed: it was live when it arrived.
  auto verified = verify_pricing_reply(*pending, text_view(*exchange.reply), account->trusted_keys());
  if (!verified || !verified->value.is_object()) return storage_invalid();

  const Json& reply = verified->value;
  const std::string* decision = json_text(reply, "decision");
  StoredRecommendation answer;
  answer.marker = std::move(marker);
  answer.request_id = std::string(pending_request_id(*pending));
  // A textual candidate_price is enough for a priced answer, even without a decision, so it is
  // tested before the hold.
  if (json_text(reply, "candidate_price") != nullptr || (decision != nullptr && *decision == "price")) {
    answer.kind = StoredRecommendationKind::Priced;
    return answer;
  }
  if (decision == nullptr || *decision != "hold") return storage_invalid();
  const std::string* reason = json_text(reply, "reason");
  answer.kind = StoredRecommendationKind::Hold;
  // A hold that gives no reason is classified as signed_hold.
  answer.hold_kind = classify_review_outcome(reason != nullptr ? std::string_view(*reason) : "signed_hold", false);
  answer.retry_delay = kSignedRetryDelaySeconds;
  return answer;
}

// Walks the history from the newest row and counts the unbroken run of signed-retry closings for
// one target: the given one, otherwise that of the first row. Another detail code or a changed
// target ends the run; a retry row that contradicts its own stored reply is an error.
StorageResult<SignedRetryCount> count_signed_retries(ProfileHandle& handle, SignedServiceClient* account,
                                                     const std::optional<AutomationTarget>& current) {
  BW_TRY(auto rows, fetch_automation_history_window(handle, 0, std::nullopt, kRetryHistoryRows));
  SignedRetryCount run;
  std::optional<AutomationTarget> target = current;
  std::set<std::string> cohorts;
  for (const HistoryWindowEntry& row : rows) {
    const AutomationCycle& cycle = row.cycle;
    if (!cycle.terminal || cycle.terminal->detail.empty()) return storage_invalid();
    if (cycle.terminal->detail != kDetailSignedRetry) break;
    if (cycle.terminal->outcome != CycleOutcome::Held || cycle.held_code != kHeldSigned || row.terminal_at < 1) {
      return storage_invalid();
    }
    BW_TRY(auto row_target, current_cycle_target(handle, cycle));
    if (!row_target || (target && !same_target(*row_target, *target))) break;
    BW_TRY(auto stored, classify_stored_recommendation(handle, account, cycle));
    if (stored.kind != StoredRecommendationKind::Hold || stored.hold_kind != ReviewOutcomeKind::MarketWait ||
        stored.retry_delay != kSignedRetryDelaySeconds || stored.marker != *row_target) {
      return storage_invalid();
    }
    // The first counted row is the newest, and the retry delay is measured from its closing.
    if (run.count == 0) {
      if (!target) target = *row_target;
      run.target = *row_target;
      run.newest_at = row.terminal_at;
    }
    const bool cohort = (row_target)->cohort_digest.has_value();
    if (cohort) cohorts.insert(*(row_target)->cohort_digest);
    // Reached by a matching row beyond the limit. Its cohort is already in the set, so two digests
    // among these rows show that the cohort changed, which same_target does not compare; the run
    // is then reported as changed instead of invalid.
    if (run.count == kMaxSignedRetries) {
      // A third retry in a row never comes from these closings, unless the
      // cohort behind the target changed between them.
      if (!cohort || cohorts.size() <= 1) return storage_invalid();
      run.cohort_changed = true;
      return run;
    }
    ++run.count;
  }
  return run;
}

StorageResult<SignedRetry> find_signed_retry_target(ProfileHandle& handle, SignedServiceClient* account,
                                                    const AutomationPolicy& policy, std::int64_t now) {
  BW_TRY(auto run, count_signed_retries(handle, account, std::nullopt));
  if (run.cohort_changed) {
    if (now < run.newest_at) return storage_invalid();
    return SignedRetry{};
  }
  if (!run.target || run.count == 0) return SignedRetry{};
  const std::int64_t closed_at = run.newest_at;
  // The limit is compared by subtraction, so the sum for due cannot pass kTimeMax.
  if (now < closed_at || closed_at > kTimeMax - kSignedRetryDelaySeconds) return storage_invalid();
  BW_TRY(auto targets, build_automation_targets(policy));
  const AutomationTarget& retry = *run.target;
  auto entry = std::find_if(targets.begin(), targets.end(), [&](const AutomationTargetEntry& t) {
    return t.rig_id == retry.rig_id && t.currency == retry.currency && t.ordinal == retry.ordinal &&
           t.order_digest == retry.order_digest;
  });
  if (entry == targets.end()) return storage_invalid();
  const std::int64_t due = closed_at + kSignedRetryDelaySeconds;
  // Due from the exact second: if the delay were 60, a closing at 1000 would be NotYetDue at 1059
  // and Due at 1060.
  return SignedRetry{now < due ? SignedRetryState::NotYetDue : SignedRetryState::Due, *entry, due};
}

// Closes a held cycle in one of two ways. A market wait whose marker still equals the current
// target gets a retry time while the run in history is under the limit; the rest, including a
// priced recommendation that can no longer be used, becomes a plain hold scheduled by the cadence.
StorageStatus close_signed_hold(ProfileHandle& handle, SignedServiceClient* account, const std::string& cycle_id,
                                std::int64_t now, std::uint32_t cadence) {
  BW_TRY(auto cycle, load_automation_cycle_state(handle, cycle_id));
  if (now <= 0 || now < cycle.start.started_at) return storage_invalid();
  BW_TRY(auto stored, classify_stored_recommendation(handle, account, cycle));
  if (stored.kind == StoredRecommendationKind::Hold && stored.hold_kind == ReviewOutcomeKind::MarketWait &&
      stored.retry_delay == kSignedRetryDelaySeconds) {
    BW_TRY(auto current, current_cycle_target(handle, cycle));
    // Full equality, cohort included, unlike same_target.
    if (current && stored.marker == *current) {
      BW_TRY(auto run, count_signed_retries(handle, account, current));
      // This cycle is not closed yet and so not part of the run: with a limit of 2, counts 0 and 1
      // allow another retry and 2 does not.
      if (run.count < kMaxSignedRetries && !run.cohort_changed) {
        if (now > kTimeMax - kSignedRetryDelaySeconds) return storage_invalid();
        return close_cycle(handle, cycle_id, kHeldSigned, CycleOutcome::Held, kDetailSignedRetry, now,
                           now + kSignedRetryDelaySeconds);
      }
    }
  }
  return close_cycle_and_schedule(handle, cycle_id, kHeldSigned, CycleOutcome::Held, kDetailSignedHold, now, cadence);
}

}  // namespace bw

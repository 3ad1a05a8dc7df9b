#include "app/pricing/cohort/cohort_apply.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "app/pricing/apply/step_cap_check.h"
#include "app/pricing/settling/automatic_write_text.h"
#include "app/pricing/cohort/cohort_quote.h"
#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/pricing_step_result.h"
#include "app/pricing/review_support.h"
#include "app/pricing/unreconciled_work.h"
#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/listing/listing_operation.h"
#include "core/pricing/price_movement.h"
#include "core/util/sha.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/economics/economics_operations.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/store/schema/rig_ids.h"

namespace bw {
namespace {

// The writes of the cycle that settled, named: the closing's "nothing was
// sent" is said of the member it closes on, never of the whole cycle.
StorageResult<std::string> settled_writes_clause(ProfileHandle& handle, const std::string& cycle_id) {
  BW_TRY(auto results, load_cycle_results(handle, cycle_id));
  std::string clause;
  for (const AutomationResult& result : results) {
    if (!result.resolution || result.resolution->outcome != ResultOutcome::Applied) continue;
    clause += " Rig " + result.binding.rig_id + " was written and settled";
    // The price as its execution wrote it; a journal that no longer holds
    // it leaves the price unsaid, never the closing undone.
    auto execution = handle.find_open_price_execution(result.binding.provider_execution_id);
    if (execution && execution->listing != nullptr) {
      const ListingOperation& written = execution->listing->listing_authority.operation;
      clause += " at " + written.price + (written.currency.empty() ? std::string() : " " + written.currency);
    }
    clause += " in this cycle.";
  }
  return clause;
}

// The member cannot be priced from this quote: the cycle closes as partial,
// the results written so far stay.
SentenceStep close_partial(ProfileHandle& handle, const CohortApplyEnvironment& environment,
                           const std::string& cycle_id, std::uint32_t cadence, std::string_view text) {
  BW_TRY_AS(pricing_step_error, auto cycle, load_automation_cycle_state(handle, cycle_id));
  // A closing is never stamped before the cycle it closes began.
  const auto now = environment.clock->unix_seconds();
  if (!now || *now == 0 || static_cast<std::int64_t>(*now) < cycle.start.started_at) {
    return pricing_step_clock_refused();
  }
  BW_TRY_AS(pricing_step_error, auto settled, settled_writes_clause(handle, cycle_id));
  BW_TRY_STATUS_AS(pricing_step_error,
                   close_cycle_and_schedule(handle, cycle_id, kSharedMemberQueuedCode, CycleOutcome::Held,
                                            kSharedRatePartialDetail, static_cast<std::int64_t>(*now), cadence));
  return std::optional<std::string>(std::string(kSharedHeldPrefix) + std::string(text) + settled);
}

ResultOutcome member_outcome(std::uint8_t final_state) {
  switch (final_state) {
    case 8:
      return ResultOutcome::Applied;
    case 11:
      return ResultOutcome::NotSent;
    default:
      return ResultOutcome::Held;
  }
}

std::vector<CohortMemberKey> marker_members(const AutomationTarget& marker) {
  std::vector<CohortMemberKey> members;
  for (const TargetPair& pair : marker.members) members.push_back({pair.first, pair.second});
  return members;
}

// The probe's pacing wait, when it ends while the quote still leaves more
// than the margin: the members of one quote are written from it.
std::optional<std::uint64_t> wait_within_quote(const StorageError& error, const Json& reply, std::uint64_t now) {
  if (error.kind != StorageErrorKind::Profile || error.profile.kind != ProfileErrorKind::ProviderWait) {
    return std::nullopt;
  }
  const std::uint64_t seconds = error.profile.seconds;
  if (seconds == 0 || seconds > std::numeric_limits<std::uint64_t>::max() - now) return std::nullopt;
  if (!check_shared_quote_time(reply, now + seconds)) return std::nullopt;
  return seconds;
}

// A member's probe waits out the pacing at most this often in one step.
constexpr int kMemberPacingWaits = 2;

SentenceStep quote_member(ProfileHandle& handle, const CohortApplyEnvironment& environment, const std::string& cycle_id,
                          std::uint32_t cadence, int waits_left);

}  // namespace

SentenceStep quote_shared_cohort(ProfileHandle& handle, const CohortApplyEnvironment& environment,
                                 const std::string& cycle_id, std::uint32_t cadence) {
  return quote_member(handle, environment, cycle_id, cadence, kMemberPacingWaits);
}

namespace {

// One member's step: what a partial close of its cycle is made from.
struct MemberStep {
  ProfileHandle& handle;
  const CohortApplyEnvironment& environment;
  const std::string& cycle_id;
  std::uint32_t cadence;

  SentenceStep held(std::string_view text) const { return close_partial(handle, environment, cycle_id, cadence, text); }
};

// The member priced from the shared quote and checked as its write will
// be: everything its permit needs that nothing signs, stores or sends.
struct CheckedMember {
  AutomationPolicy policy;
  ListingSnapshot listing;
  CohortMemberPricing priced;
  ListingOperation operation;
  SharedPricingReference reference;
  std::uint8_t currency_index = 0;
  std::string canonical_rig;
  std::uint64_t now = 0;
};

// Why a member cannot be priced now: a held text closes the cycle as
// partial, no text is inconsistent stored state (the cycle stays open), and
// a failure is passed on.
struct Unpriced {
  std::string held;
  std::optional<PricingStepFailure> failure;
};
using PricedMember = Result<CheckedMember, Unpriced>;

Err<Unpriced> unpriced(std::string_view held) { return Err{Unpriced{std::string(held), std::nullopt}}; }
Err<Unpriced> unpriced_invalid() { return unpriced(std::string_view()); }
Err<Unpriced> unpriced(const StorageError& error) { return Err{Unpriced{{}, PricingStepFailure::of(error)}}; }

// The answer of a step whose member cannot be priced.
SentenceStep answer(const MemberStep& step, const Unpriced& why) {
  if (why.failure) return Err{*why.failure};
  if (why.held.empty()) return pricing_step_invalid();
  return step.held(why.held);
}

// The member's price checked against the quote, the current policy and
// economics and a context prepared now. Nothing is written here.
PricedMember price_member(const MemberStep& step, const CycleCohort& shared, const CohortMemberKey& member) {
  const CohortApplyEnvironment& environment = step.environment;
  const Json& reply = shared.reply;
  const std::string& rig_id = member.rig_id;
  const std::string& currency = member.currency;
  BW_TRY_AS(unpriced, auto policy, load_current_automation_policy(step.handle));
  if (!policy) return unpriced_invalid();
  BW_TRY_AS(unpriced, auto economics, load_owner_economics(step.handle, rig_id));

  auto entries = find_member_entries(reply, rig_id);
  if (!entries) return unpriced(entries.error().held);
  const auto now = environment.clock->unix_seconds();
  if (!now || *now == 0) return unpriced(clock_refusal());
  auto context = environment.account->prepare_context(rig_id, currency, *now);
  auto listing = environment.account->listing_snapshot(rig_id, currency);
  if (!context || context->client == nullptr || !listing) return unpriced(shared_context_not_current_text(rig_id));

  if (auto in_time = check_shared_quote_time(reply, *now); !in_time) return unpriced(in_time.error().held);
  // The signature and the expiry, at the current time.
  auto verified = context->client->verify_stored_pricing_reply(shared.request, shared.reply_document);
  if (!verified) return unpriced_invalid();
  auto priced = check_member_against_recommendation(
      {reply, verified->value, shared.request.binding, *entries, rig_id, currency, *context, *policy, economics});
  if (!priced) return unpriced(priced.error().held);

  if (!within_saved_step_cap(*policy, listing->price, priced->common_candidate)) return unpriced(kHeldOverStepCap);
  auto operation = make_price_only_operation(listing->price_unit, currency, priced->common_candidate);
  if (!operation) return unpriced_invalid();
  auto canonical = canonical_json_bytes(verified->value);
  const std::string* recommendation_id = text_member(verified->value, "recommendation_id");
  if (!canonical || recommendation_id == nullptr || !shared.marker.cohort_digest) return unpriced_invalid();
  auto reference = make_shared_pricing_reference(*recommendation_id, sha256_hex(*canonical),
                                                 *shared.marker.cohort_digest);
  if (!reference) return unpriced_invalid();
  const auto currency_index = pricing_currency_index(currency);
  auto canonical_rig = parse_canonical_rig_id(rig_id);
  if (!currency_index || !canonical_rig) return unpriced_invalid();
  return CheckedMember{std::move(*policy),
                       std::move(*listing),
                       std::move(*priced),
                       std::move(operation).value(),
                       std::move(reference).value(),
                       *currency_index,
                       std::move(canonical_rig).value(),
                       *now};
}

// Whether two listing prices are the same amount; a text that is not an
// amount matches nothing.
bool same_amount(std::string_view a, std::string_view b) {
  const auto left = price_units(a);
  const auto right = price_units(b);
  return left && right && *left == *right;
}

// The members without a result whose held listing already shows the common
// rate and that pass every check their write would: they need no write,
// and their turn settles without one. A member that fails a check is left
// to its own turn, whose check closes the cycle as it would.
std::vector<CohortMemberKey> members_at_common_rate(const MemberStep& step, const CycleCohort& shared,
                                                    const std::vector<CohortMemberKey>& done) {
  std::vector<CohortMemberKey> unchanged;
  const std::string* common = text_member(shared.reply, "common_candidate");
  if (common == nullptr) return unchanged;
  for (const CohortMemberKey& member : marker_members(shared.marker)) {
    if (std::find(done.begin(), done.end(), member) != done.end()) continue;
    // Only a member listed at the rate is checked further.
    auto listed = step.environment.account->listing_snapshot(member.rig_id, member.currency);
    if (!listed || !same_amount(listed->price, *common)) continue;
    auto priced = price_member(step, shared, member);
    if (priced && same_amount(priced->listing.price, priced->priced.common_candidate)) unchanged.push_back(member);
  }
  return unchanged;
}

// The member this step prices: the next of the marker's members without a
// result, once no execution of the cycle is still open. Members already at
// the common rate (`unchanged`) count as done; none is chosen when no other
// is left. An answer when the step ends here.
std::optional<SentenceStep> choose_member(const MemberStep& step, const CycleCohort& shared,
                                          std::vector<CohortMemberKey>& unchanged,
                                          std::optional<CohortMemberKey>& chosen) {
  BW_TRY_AS(pricing_step_error, auto clear, check_pending_executions(step.handle, step.cycle_id));
  if (!clear) return step.held(kSharedWorkNotClearText);
  BW_TRY_AS(pricing_step_error, auto results, load_cycle_results(step.handle, step.cycle_id));
  std::vector<CohortMemberKey> done;
  for (const AutomationResult& result : results) {
    done.push_back({result.binding.rig_id, std::string(pricing_currency_text(result.binding.currency))});
  }
  unchanged = members_at_common_rate(step, shared, done);
  done.insert(done.end(), unchanged.begin(), unchanged.end());
  chosen = choose_cohort_member(marker_members(shared.marker), {shared.marker.rig_id, shared.marker.currency}, done);
  if (!chosen && unchanged.empty()) return pricing_step_invalid();
  return std::nullopt;
}

std::vector<TargetPair> target_pairs(const std::vector<CohortMemberKey>& members) {
  std::vector<TargetPair> pairs;
  for (const CohortMemberKey& member : members) pairs.push_back({member.rig_id, member.currency});
  return pairs;
}

// Every member left already shows the common rate: the cycle settles now,
// with nothing written.
SentenceStep settle_unchanged(const MemberStep& step, const std::vector<CohortMemberKey>& unchanged) {
  const auto now = step.environment.clock->unix_seconds();
  if (!now || *now == 0 || *now > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return pricing_step_clock_refused();
  }
  BW_TRY_AS(pricing_step_error, auto sentence,
            describe_cycle_outcome(step.handle, step.cycle_id, static_cast<std::int64_t>(*now), ResultOutcome::Applied,
                                   step.cadence, target_pairs(unchanged)));
  return std::optional<std::string>(std::move(sentence));
}

// The permit of the checked member under a new execution id and the
// credentials' key; none when the policy gives no controls for its rig.
std::optional<CohortMemberPermit> member_permit(const std::string& cycle_id, const CohortMemberKey& member,
                                                CheckedMember checked, RandomSource& random,
                                                const CredentialDocument& credentials) {
  auto execution_id = new_secure_request_identity(random, "pricing");
  if (!execution_id) return std::nullopt;
  const auto bound = select_policy_bound_for_rig(checked.policy, member.rig_id, member.currency);
  if (!bound) return std::nullopt;
  auto controls = check_policy_controls(checked.policy, *bound);
  if (!controls.document) return std::nullopt;
  CohortMemberPermit permit;
  permit.cycle_id = cycle_id;
  permit.rig_id = std::move(checked.canonical_rig);
  permit.currency_index = checked.currency_index;
  permit.request = PermitRequest{checked.priced.binding,       std::move(*controls.document),
                                 std::move(checked.operation), std::move(checked.listing),
                                 std::move(execution_id).value(), api_key_hash(credentials)};
  permit.shared = std::move(checked.reference);
  permit.provider_userid = checked.priced.binding.provider_userid;
  permit.now = checked.now;
  return permit;
}

SentenceStep quote_member(ProfileHandle& handle, const CohortApplyEnvironment& environment, const std::string& cycle_id,
                          std::uint32_t cadence, int waits_left) {
  if (environment.clock == nullptr || environment.random == nullptr || environment.account == nullptr ||
      environment.member_road == nullptr) {
    return pricing_step_invalid();
  }
  const MemberStep step{handle, environment, cycle_id, cadence};
  BW_TRY_AS(pricing_step_error, auto cohort, load_cycle_cohort(handle, cycle_id));
  if (!cohort) return std::optional<std::string>();
  const CycleCohort& shared = *cohort;

  std::vector<CohortMemberKey> unchanged;
  std::optional<CohortMemberKey> chosen;
  if (auto answered = choose_member(step, shared, unchanged, chosen)) return std::move(*answered);
  // A Stop raised meanwhile: nothing of the member goes out, no member is
  // settled, and the cycle stays open for the next step to close as stopped.
  const auto stopped = [&environment] {
    return environment.pacing_stop != nullptr && environment.pacing_stop->load();
  };
  if (!chosen) {
    if (stopped()) return std::optional<std::string>(std::string(kStoppedBeforeNextWriteText));
    return settle_unchanged(step, unchanged);
  }
  auto checked = price_member(step, shared, *chosen);
  if (!checked) return answer(step, checked.error());
  if (stopped()) return std::optional<std::string>(std::string(kStoppedBeforeNextWriteText));
  // Nothing of the member is signed, stored or sent before this point.
  BW_TRY_AS(pricing_step_error, auto credentials, load_mrr_credentials(handle, environment.credentials));
  auto validated = environment.account->validate_identity(checked->priced.binding.provider_userid);
  if (!validated) {
    // Nothing of the member was signed, stored or sent: after the wait the
    // member is checked again from the start.
    const auto wait = wait_within_quote(validated.error(), shared.reply, checked->now);
    if (wait && waits_left > 0 && environment.pacing_wait && environment.pacing_stop &&
        environment.pacing_wait->wait(*wait, *environment.pacing_stop)) {
      return quote_member(handle, environment, cycle_id, cadence, waits_left - 1);
    }
    return pricing_step_error(validated.error());
  }
  if (!*validated) return step.held(kSharedIdentityFailedText);
  auto permit = member_permit(cycle_id, *chosen, std::move(*checked), *environment.random, credentials);
  if (!permit) return pricing_step_invalid();
  BW_TRY(auto applied, environment.member_road->apply_member(*permit));

  BW_TRY(auto finished, finish_cycle_member(handle, cycle_id, applied, cadence, target_pairs(unchanged)));
  return std::optional<std::string>(std::move(finished));
}

}  // namespace

std::string shared_context_not_current_text(std::string_view rig_id) {
  return "Rig " + std::string(rig_id) +
         "'s signed listing or controller lease is no longer current; nothing was sent for it, and the next cycle "
         "collects it again.";
}

PricingStepResult<std::string> finish_cycle_member(ProfileHandle& handle, const std::string& cycle_id,
                                                   const CohortMemberExecution& execution, std::uint32_t cadence,
                                                   const std::vector<TargetPair>& unchanged) {
  BW_TRY_STATUS_AS(pricing_step_error,
                   resolve_cycle_member_result(handle, cycle_id, execution.execution_id, execution.final_state,
                                               execution.finished_at, execution.evidence_sha256));
  BW_TRY_AS(pricing_step_error, auto sentence,
            describe_cycle_outcome(handle, cycle_id, execution.finished_at, member_outcome(execution.final_state),
                                   cadence, unchanged));
  if (execution.final_state == static_cast<std::uint8_t>(ExecutionState::TerminalObservedAfterUnknown)) {
    return std::string(kObservedAfterUnknownSentence);
  }
  // MRR's reason for refusing the member's write is shown only in this
  // line, for a single rig and a cohort member alike: the journal keeps no
  // place for it.
  if (execution.final_state == static_cast<std::uint8_t>(ExecutionState::TerminalAttemptedNotApplied)) {
    sentence += mrr_refusal_clause(execution.refusal_message);
  }
  // The cycle's sentence counts members; the write it settled is named first.
  if (execution.final_state == static_cast<std::uint8_t>(ExecutionState::TerminalSettled) &&
      !execution.rig_id.empty()) {
    sentence = automatic_write_settled_sentence(execution.rig_id, execution.price, execution.currency) + " " + sentence;
  }
  return sentence;
}

}  // namespace bw

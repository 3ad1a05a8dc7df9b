#include "app/pricing/review/tick_pricing_state.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/pricing/cycle_records/cycle_history.h"
#include "app/pricing/unreconciled_work.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/operations/automation/readers_in_transaction.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"

namespace bw {
namespace {

// Ends the read transaction with ROLLBACK on every path; finish() reports
// a failed ROLLBACK, the destructor covers an early return.
class DeferredRead {
 public:
  explicit DeferredRead(SqliteConnection& connection) : connection_(connection) {}
  ~DeferredRead() {
    if (connection_.in_transaction()) (void)connection_.execute("ROLLBACK");
  }
  DeferredRead(const DeferredRead&) = delete;
  DeferredRead& operator=(const DeferredRead&) = delete;

  ProfileStatus begin() { return connection_.execute("BEGIN DEFERRED"); }
  ProfileStatus finish() {
    if (!connection_.in_transaction()) return Ok<ProfileError>();
    return connection_.execute("ROLLBACK");
  }

 private:
  SqliteConnection& connection_;
};

// The body's value: the state, or the failure of an automation read made
// after the transaction started (returned to the tick as it is).
struct TickRead {
  TickPricingState state;
  std::uint64_t changes_at = 0;
  std::optional<StorageError> failure;
};

StorageError profile_failure(ProfileError error) { return StorageError{StorageErrorKind::Profile, error}; }

bool is_settled(const OpenPriceExecution& execution) { return execution.is_terminal(); }

// A shared-rate cycle between two members: some members are settled, none
// is in flight, and the next step prices the next member from the same
// signed quote. Its rigs' signed authority must stay the one the quote was
// made for, so the tick treats it as the open cycle it is and renews
// nothing under it.
Result<bool, StorageError> between_cohort_members(SqliteConnection& db, const ProfileState& state,
                                                  const std::string& cycle_id) {
  BW_TRY_AS(profile_failure, auto results, list_cycle_automation_results(db, state.snapshot.generation, cycle_id));
  if (results.empty()) return false;
  return std::all_of(state.executions().begin(), state.executions().end(), is_settled);
}

Result<bool, StorageError> resumable(SqliteConnection& db, const ProfileState& state, const AutomationHead& head) {
  if (!head.active_cycle_id) return false;
  BW_TRY_AS(profile_failure, auto first, read_first_unresolved_result_in_tx(db, state.snapshot));
  if (!first) return between_cohort_members(db, state, *head.active_cycle_id);
  if (first->cycle_id != *head.active_cycle_id) return false;
  std::size_t carrying = 0;
  for (const OpenPriceExecution& execution : state.executions()) {
    if (execution.execution_id() == first->provider_execution_id) {
      ++carrying;
    } else if (!is_settled(execution)) {
      return false;
    }
  }
  return carrying == 1;
}

// Whether a step is due at the clock's second, and in `changes_at` the first
// second at which the same stored state could answer otherwise: the due or
// back-off second it waits on, kNeverByTheClock when the clock decides
// nothing, the next second when the latest-cycle gate (read at this second)
// decided, and 0 without a second to read.
bool step_due(SqliteConnection& db, const ProfileState& state, const TickPricingInputs& inputs,
              std::uint64_t& changes_at) {
  changes_at = kNeverByTheClock;
  auto head = read_automation_head_in_tx(db, state.snapshot);
  if (!head || head->active_cycle_id) return true;
  if (!head->enabled) return false;
  const std::optional<std::uint64_t> now = inputs.clock ? inputs.clock->unix_seconds() : std::nullopt;
  if (!now || *now == 0) {
    changes_at = 0;
    return true;
  }
  if (!head->due_at) return false;
  if (*now < *head->due_at) {
    changes_at = *head->due_at;
    return false;
  }
  if (head->backoff_until && *now < *head->backoff_until) {
    changes_at = *head->backoff_until;
    return false;
  }
  changes_at = *now + 1;
  // A gate that cannot be read leaves the step due: the step reads it again.
  auto blocks = check_latest_cycle_gate_in_transaction(db, state, *now);
  return !blocks || !*blocks;
}

// A pending request of any kind that nothing accounts for leaves the
// profile unclean, whether or not it would be chosen as the retained one.
bool fresh_cycle_clear(SqliteConnection& db, const ProfileState& state) {
  auto head = read_automation_head_in_tx(db, state.snapshot);
  if (!head || !head->enabled || head->active_cycle_id) return false;
  auto page = page_pending_pricing_in_tx(db, state.snapshot, 256);
  if (!page || page->next) return false;
  std::vector<Pending> pending;
  pending.reserve(page->entries.size());
  for (const PricingRow& row : page->entries) pending.push_back(row.pending);
  if (!unreconciled_requests(pending, state.executions()).empty()) return false;
  for (const OpenPriceExecution& execution : state.executions()) {
    if (!is_settled(execution)) return false;
  }
  auto unresolved = read_first_unresolved_result_in_tx(db, state.snapshot);
  return unresolved && !*unresolved;
}

Result<std::optional<std::vector<std::string>>, StorageError> scope_rigs(SqliteConnection& db,
                                                                        const ProfileState& state) {
  BW_TRY_AS(profile_failure, auto head, read_automation_head_in_tx(db, state.snapshot));
  std::vector<std::string> digests;
  if (head.enabled && head.policy_digest && !head.policy_digest->empty()) digests.push_back(*head.policy_digest);
  if (head.active_cycle_id) {
    BW_TRY_AS(profile_failure, auto cycle, read_automation_cycle_in_tx(db, state.snapshot, *head.active_cycle_id));
    digests.push_back(cycle.start.policy_digest);
  }
  std::set<std::string> rigs;
  for (const std::string& digest : digests) {
    BW_TRY_AS(profile_failure, auto policy, read_automation_policy_in_tx(db, state.snapshot, digest));
    rigs.insert(policy.members.begin(), policy.members.end());
  }
  if (rigs.size() > kMaxTickScopeRigs) return Err{StorageError{StorageErrorKind::InvalidRequest}};
  if (rigs.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::vector<std::string>(rigs.begin(), rigs.end()));
}

Result<TickPricingState, StorageError> read_picture(SqliteConnection& db, const ProfileState& state,
                                                    const TickPricingInputs& inputs, std::uint64_t& changes_at) {
  TickPricingState picture;
  if (auto head = read_automation_head_in_tx(db, state.snapshot); head) {
    picture.open_cycle_while_stopped = head->active_cycle_id.has_value() && !head->enabled;
  }
  BW_TRY_AS(profile_failure, auto head, read_automation_head_in_tx(db, state.snapshot));
  BW_TRY(auto can_resume, resumable(db, state, head));
  picture.open_cycle_resumable = can_resume;

  const bool due = step_due(db, state, inputs, changes_at);
  const bool open = picture.open_cycle_while_stopped || picture.open_cycle_resumable;
  picture.cycle_step_due = open ? true : (inputs.preparing ? false : due);
  if (!open && due) picture.fresh_cycle_clear = fresh_cycle_clear(db, state);
  if (!open && (inputs.verification_check_due || picture.cycle_step_due)) {
    BW_TRY(auto rigs, scope_rigs(db, state));
    picture.scope_rig_ids = std::move(rigs);
  }
  return picture;
}

TickPricingState quiet_state() { return TickPricingState{}; }

StorageResult<TickPricingState> unusable(ProfileHandle& handle, const TickPricingInputs& inputs) {
  handle.revoke();
  if (inputs.preparing && !inputs.verification_check_due) return quiet_state();
  return Err{profile_failure(ProfileError{ProfileErrorKind::Revoked})};
}

}  // namespace

StorageResult<TickPricingState> read_tick_pricing_state(ProfileHandle& handle, const TickPricingInputs& inputs) {
  return read_tick_pricing_state(handle, inputs, nullptr);
}

StorageResult<TickPricingState> read_tick_pricing_state(ProfileHandle& handle, const TickPricingInputs& inputs,
                                                        std::uint64_t* changes_at) {
  if (changes_at != nullptr) *changes_at = 0;
  if (!handle.usable()) return unusable(handle, inputs);
  auto read = handle.run_admitted_body<TickRead>(
      BodyFailureRule::Keep,
      [&inputs](CustomerDatabase& store, const ProfileAdmission& admission,
                const ProfileLoadChecks& checks) -> ProfileResult<TickRead> {
        // The lock, the earlier-schema guard, the verified load with the
        // open executions and the installation binding. The lock check
        // refuses to run inside a transaction, so the load comes just
        // before it; under the exclusive lock nothing changes in between.
        BW_TRY(auto state, load_checked_state(store, admission, checks));
        SqliteConnection& db = store.connection();
        DeferredRead transaction(db);
        BW_TRY_STATUS(transaction.begin());
        TickRead value;
        auto picture = read_picture(db, state, inputs, value.changes_at);
        if (picture) {
          value.state = std::move(picture).value();
        } else {
          value.failure = picture.error();
        }
        BW_TRY_STATUS(transaction.finish());
        return value;
      });
  if (!read) return unusable(handle, inputs);
  if (read->failure) return Err{*read->failure};
  if (changes_at != nullptr) *changes_at = read->changes_at;
  return std::move(read)->state;
}

}  // namespace bw

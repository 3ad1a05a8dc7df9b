/*
 * Reads automation records on behalf of callers that need them checked against the profile. Most
 * loaders hand a small lambda to run_checked_read, which supplies the connection and the profile
 * state, and the lambda passes the state's generation on to the actual reader. The last two
 * loaders take no read flags and do the steps themselves: confirm the exclusive lock, read, and
 * report a failure to distrust_on_failure. read_single_cycle_result holds the one longer check,
 * tying a result to its cycle and to the scope of that cycle's policy.
 */
#include "profile/verified_load/checked_automation_reads.h"

#include <string_view>

#include "profile/automation/automation_records.h"
#include "profile/automation_checks/cycle_reads.h"
#include "profile/automation_checks/result_reads.h"
#include "profile/verified_load/verified_profile_load.h"

namespace bw {
namespace {

// Two rows are enough to prove that a cycle has more than one result, so no more are fetched.
// INDEXED BY makes the statement fail to prepare if the index is gone, instead of quietly scanning
// the table.
constexpr std::string_view kCycleResultRows =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,\n"
    "         permit_request_id,outcome,resolved_at,evidence_sha256,resolved_generation\n"
    "         FROM bw_native_automation_results INDEXED BY bw_native_automation_result_cycle\n"
    "         WHERE cycle_id=?1 ORDER BY cycle_id,provider_execution_id LIMIT 2";

// Used where rows can be read one by one but do not belong together.
Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

}  // namespace

// Returns the only result of a cycle, or an empty optional if it has none. A second result, a
// mismatched cycle id or a rig outside the policy's scope is a Binding error.
ProfileResult<std::optional<AutomationResult>> read_single_cycle_result(SqliteConnection& db,
                                                                        std::uint64_t generation,
                                                                        const std::string& cycle_id) {
  // Runs before the lookup, so bad generations are reported even when this cycle has no result.
  if (auto sound = check_result_generations(db, generation); !sound) return Err{sound.error()};
  std::optional<AutomationResult> result;
  {
    auto use = db.statement(kCycleResultRows);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, std::string_view(cycle_id)); !bound) return Err{bound.error()};
    auto first = use->step();
    if (!first) return Err{first.error()};
    // No result ends the call here, before the cycle is read. An unknown cycle id therefore also
    // gives an empty answer and not an error.
    if (!*first) return std::optional<AutomationResult>{};
    // Has to come before the second step, which moves the statement off this row.
    auto decoded = decode_automation_result(*use, generation);
    if (!decoded) return Err{decoded.error()};
    auto second = use->step();
    if (!second) return Err{second.error()};
    // Refuses the whole answer rather than picking the first of two rows.
    if (*second || decoded->binding.cycle_id != cycle_id) return binding();
    result = std::move(decoded).value();
  }
  // The result row names only its cycle, and the cycle supplies the policy digest needed for the
  // scope check. The statement above is already closed at this point.
  auto cycle = read_automation_cycle(db, generation, cycle_id);
  if (!cycle) return Err{cycle.error()};
  // A result for rig 7 is accepted only if 7 is a scope member of the policy that the cycle
  // started with.
  auto member = scope_member_exists(db, cycle->start.policy_digest, result->binding.rig_id);
  if (!member) return Err{member.error()};
  if (!*member) return binding();
  return result;
}

ProfileResult<std::optional<AutomationPolicy>> load_checked_latest_policy_digest(CustomerDatabase& database,
                                                                                 const ProfileAdmission& admission,
                                                                                 ReadFlags& flags) {
  return run_checked_read<std::optional<AutomationPolicy>>(
      database, admission, flags, [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return latest_automation_policy_digest(db, state.snapshot.generation);
      });
}

ProfileResult<AutomationPolicy> load_checked_automation_policy(CustomerDatabase& database,
                                                               const ProfileAdmission& admission, ReadFlags& flags,
                                                               const std::string& policy_digest) {
  // Capturing the digest by reference is fine here, because the lambda is used up before this call
  // returns its result.
  return run_checked_read<AutomationPolicy>(
      database, admission, flags,
      [&policy_digest](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return read_automation_policy(db, state.snapshot.generation, policy_digest);
      });
}

ProfileResult<AutomationCycle> load_checked_automation_cycle(CustomerDatabase& database,
                                                             const ProfileAdmission& admission, ReadFlags& flags,
                                                             const std::string& cycle_id) {
  return run_checked_read<AutomationCycle>(
      database, admission, flags,
      [&cycle_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return read_automation_cycle(db, state.snapshot.generation, cycle_id);
      });
}

ProfileResult<std::vector<AutomationResult>> load_checked_cycle_results(CustomerDatabase& database,
                                                                        const ProfileAdmission& admission,
                                                                        ReadFlags& flags,
                                                                        const std::string& cycle_id) {
  return run_checked_read<std::vector<AutomationResult>>(
      database, admission, flags,
      [&cycle_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return list_cycle_automation_results(db, state.snapshot.generation, cycle_id);
      });
}

// The cursor and the limit go to the reader as given; neither is checked here.
ProfileResult<UnresolvedResultPage> load_checked_unresolved_results(CustomerDatabase& database,
                                                                    const ProfileAdmission& admission,
                                                                    ReadFlags& flags,
                                                                    const std::optional<std::string>& after,
                                                                    std::uint16_t limit) {
  return run_checked_read<UnresolvedResultPage>(
      database, admission, flags,
      [&after, limit](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return list_unresolved_automation_results(db, state.snapshot.generation, after, limit);
      });
}

// Differs from load_checked_cycle_results in allowing one result at most: a cycle with two gives
// Binding here instead of a list.
ProfileResult<std::optional<AutomationResult>> load_checked_cycle_result(CustomerDatabase& database,
                                                                         const ProfileAdmission& admission,
                                                                         ReadFlags& flags,
                                                                         const std::string& cycle_id) {
  return run_checked_read<std::optional<AutomationResult>>(
      database, admission, flags,
      [&cycle_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return read_single_cycle_result(db, state.snapshot.generation, cycle_id);
      });
}

// Takes no admission and loads no profile state, so the head is returned without being compared
// with the profile's generation.
ProfileResult<AutomationHead> load_checked_automation_head(CustomerDatabase& database) {
  // A failed lock check returns at once and does not go through distrust_on_failure, which is kept
  // for failed reads.
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  auto head = read_automation_head(database.connection());
  if (!head) distrust_on_failure(database, head.error());
  return head;
}

ProfileResult<StoredAutomationReview> load_checked_automation_review(CustomerDatabase& database,
                                                                     const ProfileAdmission& admission,
                                                                     const std::string& review_id) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  // The lambda is called on the spot. It gives the profile load and the review read one common
  // exit, so a failure of either reaches distrust_on_failure below.
  auto review = [&]() -> ProfileResult<StoredAutomationReview> {
    // The review is read with the generation of this freshly verified snapshot, so the load must
    // come first.
    auto state = load_verified_profile_snapshot(database.connection(), admission.binding, admission.context);
    if (!state) return Err{state.error()};
    return read_automation_review(database.connection(), state->snapshot.generation, review_id);
  }();
  if (!review) distrust_on_failure(database, review.error());
  return review;
}

}  // namespace bw

/*
 * Answers automation queries on an opened customer database with either a decoded value or a
 * ProfileError. Three loaders hand a lambda to run_checked_read, which supplies the connection and
 * the loaded ProfileState; the lambda takes the generation from that state, so rows are judged
 * against the profile loaded in the same read. The head and review loaders do without that frame:
 * they confirm the lock, read, and pass a read failure to distrust_on_failure themselves.
 * read_single_cycle_result holds the row logic and needs only a connection and a generation, so it
 * can also run outside the frame.
 */
#pragma once
// The automation store's reads on the profile's read frame: each runs the
// whole frame (lock, earlier-schema guard, verified load, binding re-check)
// and then the automation reader bound by the loaded generation. The head
// read runs only the lock check, and the review read the lock check and the
// verified load: neither looks at the earlier schema or the binding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/automation/tables/automation_reads.h"
#include "profile/automation/checks/cycle_records.h"
#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/automation/tables/automation_records.h"
#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw {

// The value is a whole optional AutomationPolicy, not a bare digest. A profile without a policy
// answers ok with an empty optional, so a caller has to test both layers.
ProfileResult<std::optional<AutomationPolicy>> load_checked_latest_policy_digest(CustomerDatabase& database,
                                                                                 const ProfileAdmission& admission,
                                                                                 ReadFlags& flags);
// The result is not optional: a cycle id that was never stored is an error, and it leaves
// `admitted` at 1 and `completed` at 0.
ProfileResult<AutomationCycle> load_checked_automation_cycle(CustomerDatabase& database,
                                                             const ProfileAdmission& admission, ReadFlags& flags,
                                                             const std::string& cycle_id);
// The cycle's one result, or nothing: the results' generations checked
// first; two rows, a row of another cycle or a rig outside the cycle's
// policy scope are Binding.
ProfileResult<std::optional<AutomationResult>> load_checked_cycle_result(CustomerDatabase& database,
                                                                         const ProfileAdmission& admission,
                                                                         ReadFlags& flags,
                                                                         const std::string& cycle_id);

// The reader behind it, on the caller's connection at `generation`.
ProfileResult<std::optional<AutomationResult>> read_single_cycle_result(SqliteConnection& db,
                                                                        std::uint64_t generation,
                                                                        const std::string& cycle_id);

// Takes no admission because no profile is loaded, and no flags, so the returned result is the
// caller's only report.
ProfileResult<AutomationHead> load_checked_automation_head(CustomerDatabase& database);
// Of the admission, only `binding` and `context` are used; an admission whose `protection` is null
// still gets as far as the review reader.
ProfileResult<StoredAutomationReview> load_checked_automation_review(CustomerDatabase& database,
                                                                     const ProfileAdmission& admission,
                                                                     const std::string& review_id);


namespace checked_automation_detail {

// Two rows are enough to tell a single result from several, hence LIMIT 2. INDEXED BY makes SQLite
// refuse to prepare the statement when that index is absent, instead of choosing another plan.
inline constexpr std::string_view kCycleResultRows =
    "SELECT provider_execution_id,cycle_id,rig_id,currency,bound_at,bound_generation,\n"
    "         permit_request_id,outcome,resolved_at,evidence_sha256,resolved_generation\n"
    "         FROM bw_native_automation_results INDEXED BY bw_native_automation_result_cycle\n"
    "         WHERE cycle_id=?1 ORDER BY cycle_id,provider_execution_id LIMIT 2";

// Returns a bare Err, which converts to whatever ProfileResult the calling reader returns.
inline Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

}  // namespace checked_automation_detail

inline ProfileResult<std::optional<AutomationResult>> read_single_cycle_result(SqliteConnection& db,
                                                                               std::uint64_t generation,
                                                                               const std::string& cycle_id) {
  // This check is not given the cycle id and comes before the row query, so its failure refuses
  // the read even for a cycle that has no result.
  if (auto sound = check_result_generations(db, generation); !sound) return Err{sound.error()};
  std::optional<AutomationResult> result;
  {
    // `use` lives only inside this block, so the statement is gone before the cycle and scope
    // reads use the same connection.
    auto use = db.statement(checked_automation_detail::kCycleResultRows);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, std::string_view(cycle_id)); !bound) return Err{bound.error()};
    auto first = use->step();
    if (!first) return Err{first.error()};
    // Returns before the cycle itself is read, so an id that matches no result gives an empty
    // optional whether or not such a cycle exists.
    if (!*first) return std::optional<AutomationResult>{};
    // The row must be decoded before the next step, which moves the statement off it.
    auto decoded = decode_automation_result(*use, generation);
    if (!decoded) return Err{decoded.error()};
    auto second = use->step();
    if (!second) return Err{second.error()};
    // With execution-1 and execution-2 both stored for cycle-1, the second step finds a row and
    // the read is refused, although the first row decoded well.
    if (*second || decoded->binding.cycle_id != cycle_id) return checked_automation_detail::binding();
    result = std::move(decoded).value();
  }
  // The cycle supplies the digest of the policy it started under, so the scope is judged by that
  // policy and not by the latest one.
  auto cycle = read_automation_cycle(db, generation, cycle_id);
  if (!cycle) return Err{cycle.error()};
  // In the test store a result for rig 10 passes here, and the same row changed to rig 11 ends in
  // Binding.
  auto member = scope_member_exists(db, cycle->start.policy_digest, result->binding.rig_id);
  if (!member) return Err{member.error()};
  if (!*member) return checked_automation_detail::binding();
  return result;
}

inline ProfileResult<std::optional<AutomationPolicy>> load_checked_latest_policy_digest(CustomerDatabase& database,
                                                                                        const ProfileAdmission& admission,
                                                                                        ReadFlags& flags) {
  return run_checked_read<std::optional<AutomationPolicy>>(
      database, admission, flags, [](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return latest_automation_policy_digest(db, state.snapshot.generation);
      });
}

inline ProfileResult<AutomationCycle> load_checked_automation_cycle(CustomerDatabase& database,
                                                                    const ProfileAdmission& admission, ReadFlags& flags,
                                                                    const std::string& cycle_id) {
  // `cycle_id` is captured by reference, which holds because the lambda runs before this call
  // returns.
  return run_checked_read<AutomationCycle>(
      database, admission, flags,
      [&cycle_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return read_automation_cycle(db, state.snapshot.generation, cycle_id);
      });
}

inline ProfileResult<std::optional<AutomationResult>> load_checked_cycle_result(CustomerDatabase& database,
                                                                                const ProfileAdmission& admission,
                                                                                ReadFlags& flags,
                                                                                const std::string& cycle_id) {
  // The generation check, the row query and the cycle read all get the one generation of this
  // load.
  return run_checked_read<std::optional<AutomationResult>>(
      database, admission, flags,
      [&cycle_id](SqliteConnection& db, const ProfileState& state, const InstallationVerifier&) {
        return read_single_cycle_result(db, state.snapshot.generation, cycle_id);
      });
}

inline ProfileResult<AutomationHead> load_checked_automation_head(CustomerDatabase& database) {
  // A refused lock returns at once, without the distrust_on_failure call below.
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  auto head = read_automation_head(database.connection());
  if (!head) distrust_on_failure(database, head.error());
  return head;
}

inline ProfileResult<StoredAutomationReview> load_checked_automation_review(CustomerDatabase& database,
                                                                            const ProfileAdmission& admission,
                                                                            const std::string& review_id) {
  if (auto locked = confirm_exclusive_lock(database); !locked) return Err{locked.error()};
  // The lambda joins the load and the reader into one result, so a failure of either reaches the
  // single distrust_on_failure call after it.
  auto review = [&]() -> ProfileResult<StoredAutomationReview> {
    auto state = load_verified_profile_snapshot(database.connection(), admission.binding, admission.context);
    if (!state) return Err{state.error()};
    // The generation comes from the snapshot just verified, so the review is never read against a
    // number supplied by the caller.
    return read_automation_review(database.connection(), state->snapshot.generation, review_id);
  }();
  if (!review) distrust_on_failure(database, review.error());
  return review;
}

}  // namespace bw

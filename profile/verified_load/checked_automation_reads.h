#pragma once
// The automation store's reads on the profile's read frame: each runs the
// whole frame (lock, earlier-schema guard, verified load, binding re-check)
// and then the automation reader bound by the loaded generation. The head
// read runs only the lock check, and the review read the lock check and the
// verified load: neither looks at the earlier schema or the binding.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/automation/automation_reads.h"
#include "profile/automation_checks/cycle_records.h"
#include "profile/verified_load/checked_profile_reads.h"

namespace bw {

ProfileResult<std::optional<AutomationPolicy>> load_checked_latest_policy_digest(CustomerDatabase& database,
                                                                                 const ProfileAdmission& admission,
                                                                                 ReadFlags& flags);
ProfileResult<AutomationPolicy> load_checked_automation_policy(CustomerDatabase& database,
                                                               const ProfileAdmission& admission, ReadFlags& flags,
                                                               const std::string& policy_digest);
ProfileResult<AutomationCycle> load_checked_automation_cycle(CustomerDatabase& database,
                                                             const ProfileAdmission& admission, ReadFlags& flags,
                                                             const std::string& cycle_id);
ProfileResult<std::vector<AutomationResult>> load_checked_cycle_results(CustomerDatabase& database,
                                                                        const ProfileAdmission& admission,
                                                                        ReadFlags& flags,
                                                                        const std::string& cycle_id);
ProfileResult<UnresolvedResultPage> load_checked_unresolved_results(CustomerDatabase& database,
                                                                    const ProfileAdmission& admission,
                                                                    ReadFlags& flags,
                                                                    const std::optional<std::string>& after,
                                                                    std::uint16_t limit);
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

ProfileResult<AutomationHead> load_checked_automation_head(CustomerDatabase& database);
ProfileResult<StoredAutomationReview> load_checked_automation_review(CustomerDatabase& database,
                                                                     const ProfileAdmission& admission,
                                                                     const std::string& review_id);

}  // namespace bw

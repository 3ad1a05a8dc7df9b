#pragma once
// The automation readers the pricing controller calls inside its own
// deferred read transaction, after it has confirmed the exclusive lock and
// loaded the verified profile on the same connection. No admission runs
// here; each reader is bounded by the loaded profile's generation.

#include <optional>
#include <string>
#include <vector>

#include "profile/automation/checks/cycle_records.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/economics/economics_state.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/price_journal/exchanges/pricing_pages.h"

namespace bw {

ProfileResult<AutomationHead> read_automation_head_in_tx(SqliteConnection& connection,
                                                         const ProfileSnapshot& profile);
ProfileResult<AutomationCycle> read_automation_cycle_in_tx(SqliteConnection& connection,
                                                           const ProfileSnapshot& profile,
                                                           const std::string& cycle_id);
ProfileResult<AutomationPolicy> read_automation_policy_in_tx(SqliteConnection& connection,
                                                             const ProfileSnapshot& profile,
                                                             const std::string& policy_digest);
ProfileResult<std::optional<AutomationPolicy>> read_current_policy_in_tx(SqliteConnection& connection,
                                                                         const ProfileSnapshot& profile);
ProfileResult<std::vector<AutomationResult>> read_cycle_results_in_tx(SqliteConnection& connection,
                                                                      const ProfileSnapshot& profile,
                                                                      const std::string& cycle_id);
ProfileResult<std::optional<AutomationHistoryEntry>> read_latest_history_in_tx(SqliteConnection& connection,
                                                                               const ProfileSnapshot& profile);
// The unresolved result with the smallest provider_execution_id, or none.
ProfileResult<std::optional<AutomationResultBinding>> read_first_unresolved_result_in_tx(
    SqliteConnection& connection, const ProfileSnapshot& profile);

// The pricing and economics reads, verified with the installation verifier
// of the profile's own identity. A limit outside 1 to 256 is Corrupt.
ProfileResult<std::optional<economics::RigEconomicsView>> read_owner_economics_in_tx(
    SqliteConnection& connection, const ProfileSnapshot& profile, std::string_view rig_id);
ProfileResult<PendingPricingPage> page_pending_pricing_in_tx(SqliteConnection& connection,
                                                             const ProfileSnapshot& profile, std::uint16_t limit);
ProfileResult<CompletedPricingPage> page_pricing_history_in_tx(SqliteConnection& connection,
                                                               const ProfileSnapshot& profile, std::uint16_t limit);

}  // namespace bw

/*
 * Gives callers that hold a connection and a loaded ProfileSnapshot the automation, economics and
 * pricing reads without going through the handle. No transaction is begun and no admission is run
 * here, so the caller must supply the transaction and a snapshot that matches it. Except for the
 * head, the snapshot's generation goes to the underlying reader. The economics and pricing reads
 * first load an installation verifier from the snapshot's identity, and a failure there ends the
 * read.
 */
#include "profile/operations/automation/readers_in_transaction.h"

#include "profile/automation/checks/cycle_reads.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/economics/economics_journal.h"

namespace bw {

// The snapshot is left unnamed because the head is read without a generation, so nothing here ties
// the head to the caller's snapshot.
ProfileResult<AutomationHead> read_automation_head_in_tx(SqliteConnection& connection, const ProfileSnapshot&) {
  return read_automation_head(connection);
}

ProfileResult<AutomationCycle> read_automation_cycle_in_tx(SqliteConnection& connection,
                                                           const ProfileSnapshot& profile,
                                                           const std::string& cycle_id) {
  return read_automation_cycle(connection, profile.generation, cycle_id);
}

ProfileResult<AutomationPolicy> read_automation_policy_in_tx(SqliteConnection& connection,
                                                             const ProfileSnapshot& profile,
                                                             const std::string& policy_digest) {
  return read_automation_policy(connection, profile.generation, policy_digest);
}

ProfileResult<std::optional<AutomationPolicy>> read_current_policy_in_tx(SqliteConnection& connection,
                                                                         const ProfileSnapshot& profile) {
  return latest_automation_policy_digest(connection, profile.generation);
}

ProfileResult<std::vector<AutomationResult>> read_cycle_results_in_tx(SqliteConnection& connection,
                                                                      const ProfileSnapshot& profile,
                                                                      const std::string& cycle_id) {
  return list_cycle_automation_results(connection, profile.generation, cycle_id);
}

ProfileResult<std::optional<AutomationHistoryEntry>> read_latest_history_in_tx(SqliteConnection& connection,
                                                                               const ProfileSnapshot& profile) {
  return latest_automation_history(connection, profile.generation);
}

ProfileResult<std::optional<AutomationResultBinding>> read_first_unresolved_result_in_tx(
    SqliteConnection& connection, const ProfileSnapshot& profile) {
  // A page of one from the start is enough for the first entry; nullopt means there is no id to
  // continue after.
  BW_TRY(auto page, list_unresolved_automation_results(connection, profile.generation, std::nullopt, 1));
  // An empty page is a normal answer, and it must be caught here because front() needs at least
  // one entry.
  if (page.results.empty()) return std::optional<AutomationResultBinding>{};
  return std::optional<AutomationResultBinding>(std::move(page.results.front()));
}

ProfileResult<std::optional<economics::RigEconomicsView>> read_owner_economics_in_tx(
    SqliteConnection& connection, const ProfileSnapshot& profile, std::string_view rig_id) {
  BW_TRY(auto verifier, load_installation_verifier(profile.document.identity));
  // Journal head and generation come from the same snapshot, so the view describes one state of
  // the profile; a head taken from elsewhere could be paired with the wrong generation.
  const economics::EconomicsSnapshot view{profile.document.economics_journal_head, profile.generation};
  return economics::rig_economics_view(connection, view, verifier, rig_id);
}

// Reads the first page only: the nullopt start isn't open to the caller, so entries past limit
// can't be reached through this function.
ProfileResult<PendingPricingPage> page_pending_pricing_in_tx(SqliteConnection& connection,
                                                             const ProfileSnapshot& profile, std::uint16_t limit) {
  BW_TRY(auto verifier, load_installation_verifier(profile.document.identity));
  return page_pending_pricing_exchanges(connection, PricingSnapshot{verifier, profile.generation}, std::nullopt,
                                        limit);
}

// Takes the same path as page_pending_pricing_in_tx but over completed exchanges, so a change to
// how the verifier or generation is supplied belongs in both.
ProfileResult<CompletedPricingPage> page_pricing_history_in_tx(SqliteConnection& connection,
                                                               const ProfileSnapshot& profile, std::uint16_t limit) {
  BW_TRY(auto verifier, load_installation_verifier(profile.document.identity));
  return page_completed_pricing_exchanges(connection, PricingSnapshot{verifier, profile.generation}, std::nullopt,
                                          limit);
}

}  // namespace bw

#include "profile/operations/archive_space/segment_removal.h"

#include <set>
#include <string>
#include <vector>

#include "platform/paths/path_rules.h"
#include "profile/automation/checks/result_reads.h"
#include "profile/backup/archive_segment_copies.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/pricing/phase_signing_key.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/removed_segment_files.h"
#include "profile/price_journal/archive/segment_needs.h"
#include "profile/price_journal/archive/segment_removal_rule.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// The execution ids that unresolved automation results name.
StorageResult<std::set<std::string, std::less<>>> unresolved_executions(ProfileHandle& handle) {
  std::set<std::string, std::less<>> ids;
  std::optional<std::string> after;
  for (;;) {
    BW_TRY(auto page, fetch_unresolved_results_page(handle, after, kMaxUnresolvedPage));
    for (const auto& result : page.results) ids.insert(result.provider_execution_id);
    if (!page.next_after) break;
    after = page.next_after;
  }
  return ids;
}

struct Removable {
  ArchiveSegmentState state;
  std::uint32_t through = 0;  // the highest segment that may be gone
  bool held_back = false;
};

StorageResult<Removable> removable_now(ProfileHandle& handle) {
  BW_TRY(auto unresolved, unresolved_executions(handle));
  BW_TRY(auto identity, handle.read_profile_snapshot());
  const IdentityBinding binding = identity.snapshot.document.identity;
  return handle.run_admitted_body<Removable>(
      BodyFailureRule::Read,
      [&](CustomerDatabase& database, const ProfileAdmission&, const ProfileLoadChecks&) -> ProfileResult<Removable> {
        Removable found;
        BW_TRY(auto state, read_archive_segment_state(database.connection(), binding));
        found.state = std::move(state);
        const auto newest = static_cast<std::uint32_t>(found.state.records.size());
        const std::uint32_t gone = found.state.removed_through;
        // The oldest candidate segment that holds an execution a result
        // still names; each is verified as it is read.
        BW_TRY(auto needed, oldest_segment_naming(database.directory(), found.state.records, gone, unresolved, binding));
        std::vector<std::uint32_t> held;
        if (needed) held.push_back(*needed);
        found.through = highest_removable_segment(gone, newest, held);
        found.held_back = !held.empty();
        return found;
      });
}

}  // namespace

StorageResult<SegmentRemovalPlan> plan_archive_segment_removal(ProfileHandle& handle) {
  BW_TRY(auto unresolved, unresolved_executions(handle));
  BW_TRY(auto identity, handle.read_profile_snapshot());
  const Document& document = identity.snapshot.document;
  const IdentityBinding binding = document.identity;
  const auto& head = document.provider_price_journal_head;
  const auto tip = static_cast<std::uint32_t>(head && head->archive ? head->archive->segments : 0);
  return handle.run_admitted_body<SegmentRemovalPlan>(
      BodyFailureRule::Read,
      [&](CustomerDatabase& database, const ProfileAdmission&,
          const ProfileLoadChecks&) -> ProfileResult<SegmentRemovalPlan> {
        ArchiveOpenState& archive = handle.archive();
        SegmentRemovalPlan plan;
        plan.first = archive.removed_through() + 1;
        // Offered once every kept record is verified in the chain, as the
        // open's check leaves them (the removal itself reads the whole
        // chain again): none while that check runs, or when it broke.
        BW_TRY(auto kept, archive.verified_kept(tip));
        if (kept == nullptr || kept->empty()) return plan;
        const std::uint32_t gone = archive.removed_through();
        const std::uint32_t newest = kept->back().number;
        // The oldest candidate segment that holds an execution a result
        // still names; each is verified as it is read.
        BW_TRY(auto needed, oldest_segment_naming(database.directory(), *kept, 0, unresolved, binding));
        std::vector<std::uint32_t> held;
        if (needed) held.push_back(*needed);
        plan.through = highest_removable_segment(gone, newest, held);
        plan.held_back = !held.empty();
        for (const ArchiveSegmentRecord& record : *kept) {
          if (record.number >= plan.first && record.number <= plan.through) plan.bytes += record.file_bytes;
        }
        plan.kept = newest - std::max(plan.through, plan.first - 1);
        return plan;
      });
}

StorageResult<SegmentRemovalResult> remove_old_archive_segments(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                std::uint32_t through,
                                                                std::optional<std::string_view> backups_folder) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  if (state.snapshot.generation != expected_generation) return storage_error(ProfileErrorKind::Conflict);
  // The digest check of the open reads the segments about to go: its
  // findings are settled first, so none of them lands after the removal.
  (void)handle.archive().report();
  BW_TRY(auto found, removable_now(handle));
  const std::uint32_t gone = found.state.removed_through;
  if (through <= gone || through > found.through) return storage_error(ProfileErrorKind::Conflict);
  const IdentityBinding installation = state.snapshot.document.identity;
  BW_TRY(auto key, read_phase_signing_key(handle));
  BW_TRY_AS(storage_error, auto record, next_archive_removal(found.state.records, found.state.removals, through, expected_generation + 1));
  BW_TRY_STATUS_AS(storage_error, sign_archive_removal(record, key.identity.signing_key.key_pair(), key.verifier));
  SegmentRemovalResult result;
  result.removed = through - gone;
  result.freed_bytes = record.removed_bytes;
  BW_TRY(auto committed, handle.commit_profile_mutation(expected_generation, RemoveArchiveSegments{std::move(record)}));
  fault_point("journal_archive.removal_committed");
  result.state = std::move(committed);
  // History's kept openings of the removed segments hold their files: let
  // go before they are deleted, so their space is freed.
  handle.archive().segment_cache().reset();
  auto deleted = handle.run_admitted_body<std::uint32_t>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& database, const ProfileAdmission&, const ProfileLoadChecks&) -> ProfileResult<std::uint32_t> {
        return delete_removed_segment_files(database.directory(), through);
      });
  result.files_left = !deleted;
  // The removed segments are no faults any more: nothing offers to restore
  // or set aside history that is gone.
  handle.archive().forget_removed(through);
  if (backups_folder) {
    const std::string store_name = sealed_history_directory_name(installation);
    auto stored = remove_stored_segment_copies(*backups_folder, store_name, through);
    result.stored_copies_left = !stored;
    if (stored) {
      result.stored_copies_removed = stored->copies;
      result.stored_bytes_freed = stored->bytes;
    } else {
      const StorageError& error = stored.error();
      if (error.kind == StorageErrorKind::Changed && (error.detail == archive_refusal::kLinkedSealedHistoryFolder ||
                                                     error.detail == archive_refusal::kSharedSealedHistoryFolder)) {
        result.store_refusal = error.detail;
      }
      auto folder = join_child_name(*backups_folder, store_name);
      result.store_folder = folder ? std::move(*folder) : store_name;
    }
  }
  return result;
}

}  // namespace bw

// The backup's copies: the new folder, then the customer database, the
// payloads, the auxiliary stores and the sealed journal segments, each
// counted against the bounds.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/util/saturating.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_folders.h"
#include "profile/backup/backup_run.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/store/errors/fault_point.h"

namespace bw {

// Fills a backup folder step by step on one shared BackupRun, where each step takes what earlier
// ones left and stores its own result. The root must come first, because later steps join their
// child names to its final path. The database copy then sets run.total, and payloads, auxiliary
// stores and archives add to it, each given only what remains of bounds.total_bytes. The archive
// step also needs run.payloads for the installation. The first failure returns at once as a
// StorageError.
StorageStatus make_backup_root(BackupRun& run) {
  BW_TRY_STATUS(stop_test(run.control));
  if (!run.working) {
    BW_TRY_STATUS_AS(backup_folder_failure, create_new_backup_folder(run.root_path));
    run.root_made = note_made_entry(run.root_path);
  }
  BW_TRY_AS(storage_error, auto root, bind_directory_path(run.root_path));
  // A bound folder whose final path differs from the requested one means the path led somewhere
  // else, so nothing is copied into it.
  if (!paths_equal_by_components(root.final_path(), run.root_path)) return storage_error(StorageErrorKind::Changed);
  run.root = std::move(root);
  fault_point("backup.root_made");
  return Ok<StorageError>();
}

StorageStatus copy_main_database(BackupRun& run) {
  const ManifestBounds& bounds = run.request.bounds;
  auto main_path = join_child_name(run.root->final_path(), kCustomerDatabaseName);
  if (!main_path) return storage_error(StorageErrorKind::InvalidRequest);
  const auto earlier_journal =
      run.working ? std::optional<std::string>(run.working->earlier_journal) : std::nullopt;
  const CopyControl window =
      store_copy_control(run.control, run.clock, std::chrono::milliseconds(bounds.per_store_ms));
  // The smaller bound wins: with 10 GB in all and 4 GB per database, the copy may take 4 GB.
  BW_TRY(auto main, snapshot_customer_database(*run.source, earlier_journal, *main_path,
                                               std::min(bounds.total_bytes, bounds.database_bytes), window));
  run.main = std::move(main);
  fault_point("backup.snapshot_made");
  const std::uint64_t copy_bytes = run.working ? run.working->bytes : 0;
  // Tested before adding, since a wrapped unsigned sum would come out small and pass the bound
  // check below.
  if (copy_bytes > UINT64_MAX - run.main->record.bytes) return storage_error(StorageErrorKind::Changed);
  run.total = copy_bytes + run.main->record.bytes;
  if (run.total > bounds.total_bytes) return Err{backup_limit(backup_bound::kDatabase, run.total, bounds.total_bytes)};
  return Ok<StorageError>();
}

StorageStatus copy_backup_payloads(BackupRun& run) {
  const ManifestBounds& bounds = run.request.bounds;
  // Equality is enough here because copy_main_database refused any larger total, so the
  // subtraction below cannot wrap. With 100 of 100 bytes used, the error reports 101 needed and
  // 100 allowed.
  if (run.total == bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kPayloads, bounds.total_bytes + 1, bounds.total_bytes)};
  }
  BW_TRY_STATUS(stop_test(run.control));
  auto payload_path = join_child_name(run.root->final_path(), kPayloadDirectory);
  if (!payload_path) return storage_error(StorageErrorKind::InvalidRequest);
  // The copy's window runs from the capture's start to the backup's deadline.
  const PayloadBudget payload_budget{bounds.total_bytes - run.total, run.control.deadline - run.sources->started};
  // The sources are moved from here, so the budget had to read their start time first; later steps
  // reach them through run.payloads->sources.
  auto payloads = copy_payloads_into_backup(std::move(*run.sources), *payload_path, payload_budget, run.control);
  if (!payloads) return Err{storage_error_of(payloads.error())};
  run.payloads = std::move(*payloads);
  run.total += run.payloads->total_bytes;
  fault_point("backup.payloads_made");
  return Ok<StorageError>();
}

StorageStatus copy_backup_auxiliary_stores(BackupRun& run) {
  const ManifestBounds& bounds = run.request.bounds;
  // Payload bytes were added without a new test against the bound, hence >= here; it also keeps
  // the remaining-bytes subtraction below from wrapping.
  if (run.total >= bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kAuxiliary, run.total + 1, bounds.total_bytes)};
  }
  BW_TRY_STATUS(stop_test(run.control));
  auto databases_path = join_child_name(run.root->final_path(), kAuxiliaryDirectory);
  if (!databases_path) return storage_error(StorageErrorKind::InvalidRequest);
  // With a bound of 1000 and 700 used, the stores share 300 bytes. Their remaining time is
  // measured from now, unlike the payload window.
  auto auxiliary = snapshot_auxiliary_stores(
      std::move(*run.stores), *databases_path,
      {bounds.database_bytes, bounds.total_bytes - run.total, std::chrono::milliseconds(bounds.per_store_ms),
       run.control.deadline - run.clock.monotonic()},
      run.control);
  if (!auxiliary) return Err{storage_error_of(auxiliary.error())};
  run.auxiliary = std::move(*auxiliary);
  run.total += run.auxiliary->bytes;
  fault_point("backup.databases_made");
  return Ok<StorageError>();
}

// The sealed journal segments the inventory found, each copied whole: into
// the store beside the backup folder (only what it lacks, outside the
// backup's own bound) or into the backup's archives folder.
StorageStatus copy_backup_archive_segments(BackupRun& run) {
  const ManifestBounds& bounds = run.request.bounds;
  BW_TRY(auto segments, capture_archive_segments(run.profile_path, *run.before));
  const bool in_store = run.request.sealed_history_store;
  // A full backup still passes when there are no segments to copy, or when they go to the store
  // and use none of this bound.
  if (!in_store && !segments.empty() && run.total >= bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kArchives, run.total + 1, bounds.total_bytes)};
  }
  // The kept segments' signed records in the source: each copy is checked
  // against its own.
  BW_TRY_AS(storage_error, auto records, list_archive_segments(run.source->connection(), run.payloads->sources.installation));
  if (in_store) {
    // Summed before the segments are moved away, and over all that were found, including those the
    // store already has.
    for (const ArchiveSegmentSource& segment : segments) {
      run.store_segment_bytes = saturating_add(run.store_segment_bytes, segment.bytes);
    }
    const MonoInstant started = run.clock.monotonic();
    auto stored = store_archive_segments(std::move(segments), *run.root_parent,
                                         sealed_history_directory_name(run.payloads->sources.installation),
                                         run.request.sealed_history, run.control, records);
    // Taken before the result is unwrapped, so a failed store step leaves its time in the run too.
    run.store_time = run.clock.monotonic() - started;
    BW_TRY(auto copies, std::move(stored));
    run.archives = std::move(copies);
    if (!run.archives->records.empty()) fault_point("backup.archives_made");
    return Ok<StorageError>();
  }
  auto archives_path = join_child_name(run.root->final_path(), kArchiveDirectory);
  if (!archives_path) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY(auto archives, copy_archive_segments(std::move(segments), *archives_path, bounds.database_bytes,
                                              bounds.total_bytes - run.total, run.control, records));
  run.archives = std::move(archives);
  // Only this branch adds to run.total; segments put in the store are counted in
  // store_segment_bytes instead.
  run.total += run.archives->bytes;
  if (!run.archives->records.empty()) fault_point("backup.archives_made");
  return Ok<StorageError>();
}

}  // namespace bw

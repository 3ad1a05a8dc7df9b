/*
 * Runs a whole backup as a fixed series of steps over one BackupRun, and later rechecks the result
 * it returned. Both public writers go through write_backup, which differs for them only in whether
 * a working copy is given. run_backup_steps sets up the clock, the deadline and the clean-up, and
 * run_backup_in carries out the steps, each relying on what earlier ones left in the run. A
 * failure passes back through named_time_failure and then the disk-full mapping, so the caller may
 * see a more specific error than the step gave.
 */
#include "profile/backup/permitted_backup.h"

#include <chrono>
#include <optional>
#include <utility>

#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_run.h"

namespace bw {
namespace {

StorageResult<PermittedBackup> run_backup_in(BackupRun& run);

// A backup that ran out of time after the sealed-history store's step took
// most of it is refused naming that step: every backup reads the store
// whole, so it grows with the history, and removing old history shortens it.
StorageError named_time_failure(const BackupRun& run, StorageError failure) {
  if (failure.kind != StorageErrorKind::DeadlineExpired) return failure;
  const std::chrono::nanoseconds allowed = std::chrono::milliseconds(run.request.bounds.preparation_ms);
  // Only more than half of the allowed time counts as most of it: with 600000 ms allowed, 300 s in
  // the store leaves the failure as it is, and anything longer names the store.
  if (run.store_time * 2 <= allowed) return failure;
  failure.detail = backup_deadline::kSealedHistoryRead;
  // The two figures have different units: `needed` is the size of the store's segments in bytes,
  // `allowed` is the time limit in milliseconds.
  failure.needed = run.store_segment_bytes;
  failure.allowed = run.request.bounds.preparation_ms;
  return failure;
}

// The backup's steps in order; each returns its failure as the backup's.
// A root this run made is removed again when a step fails, if the caller
// asks for it.
StorageResult<PermittedBackup> run_backup_steps(const PermittedBackupRequest& request,
                                            std::optional<WorkingCopySource> working, const UserProtection& protection,
                                            const BackupControl& backup_control) {
  const Clock& clock = backup_control.clock != nullptr ? *backup_control.clock : system_clock();
  // Taken before the request is checked, so the checks and the set-up below already use up the
  // allowed time.
  const MonoInstant started = clock.monotonic();
  BW_TRY(auto start_ms, read_backup_clock(clock));
  if (!request_valid(request)) return storage_error(StorageErrorKind::InvalidRequest);
  BackupRun run(request, std::move(working), protection, clock,
                CopyControl{backup_control.cancel, started + std::chrono::milliseconds(request.bounds.preparation_ms),
                            &clock},
                start_ms);
  BW_TRY_STATUS(stop_test(run.control));
  // Runs while `run` is still alive, as it needs the made root and the store time from it. The
  // result of the removal is dropped on purpose, so that the caller gets the step's failure and
  // not one from cleaning up.
  const auto failed = [&](const StorageError& error) {
    if (run.root_made && request.remove_made_root_on_failure) (void)remove_made_folder(*run.root_made);
    return named_time_failure(run, error);
  };
  BW_TRY_AS(failed, auto made, run_backup_in(run));
  return made;
}

// The source is held and captured before the backup root is made, so a failure in those first
// steps leaves no new folder. The later steps dereference run.source and run.payloads, so they
// cannot be moved ahead of the steps that fill them.
StorageResult<PermittedBackup> run_backup_in(BackupRun& run) {
  BW_TRY_STATUS(hold_backup_source(run));
  BW_TRY_STATUS(bind_backup_root_parent(run));
  BW_TRY_STATUS(capture_backup_sources(run));

  BW_TRY_STATUS(make_backup_root(run));
  BW_TRY_STATUS(copy_main_database(run));
  BW_TRY_STATUS(copy_backup_payloads(run));
  BW_TRY_STATUS(verify_source_profile(run.source->connection(), run.payloads->sources.installation));
  BW_TRY_STATUS(copy_backup_auxiliary_stores(run));
  BW_TRY_STATUS(copy_backup_archive_segments(run));

  BW_TRY(auto manifest, describe_backup(run));
  BW_TRY(auto bytes, manifest_bytes_within_bounds(run, manifest));
  // The manifest's bytes are already fixed, but nothing is committed yet: a held file or source
  // tree that fails these last checks leaves a folder without a commit.
  BW_TRY_STATUS(recheck_held_files(run));
  BW_TRY_STATUS(check_copy_unchanged(run, manifest.inventory_before));
  return commit_backup(run, bytes);
}

// Every write of a backup goes to its own folder: a full disk met there is
// that folder's disk, not the profile's.
StorageResult<PermittedBackup> write_backup(const PermittedBackupRequest& request,
                                            std::optional<WorkingCopySource> working, const UserProtection& protection,
                                            const BackupControl& backup_control) {
  auto made = run_backup_steps(request, std::move(working), protection, backup_control);
  // Other failures pass through untouched. A full disk gets a newly built error, so none of the
  // step's own detail is kept.
  if (made || !is_disk_full(made.error())) return made;
  StorageError failure{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}};
  failure.detail = disk_full_place::kBackups;
  return Err{failure};
}

}  // namespace

StorageResult<PermittedBackup> write_plain_permitted_backup(const PermittedBackupRequest& request,
                                                            const UserProtection& protection,
                                                            const BackupControl& control) {
  // Without a working copy the run takes its source from the profile itself.
  return write_backup(request, std::nullopt, protection, control);
}

StorageResult<PermittedBackup> write_permitted_backup_of_copy(const PermittedBackupRequest& request,
                                                              WorkingCopySource source,
                                                              const UserProtection& protection,
                                                              const BackupControl& control) {
  return write_backup(request, std::move(source), protection, control);
}

StorageStatus recheck_profile_layout(PermittedBackup& backup) {
  // Once cleared, the flag answers at once and no file is looked at again.
  if (!backup.usable) return storage_error(StorageErrorKind::Changed);
  // Every failure below leaves through this, so none can return with the flag still set.
  const auto clear = [&](StorageError error) {
    backup.usable = false;
    return Err{error};
  };
  BW_TRY_STATUS_AS(clear, recheck_customer_database(backup.source));
  // Held only in copy-import mode; in the other mode there is nothing to check here.
  if (backup.earlier_profile) {
    if (auto checked = recheck_bound_directory(*backup.earlier_profile); !checked) {
      return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
    }
  }
  if (auto checked = recheck_bound_directory(backup.root_parent); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  if (auto checked = recheck_bound_directory(backup.root); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  if (auto checked = recheck_bound_file(backup.main.copy); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  if (auto checked = recheck_auxiliary_file_set(backup.auxiliary); !checked) return clear(storage_error_of(checked.error()));
  if (auto checked = recheck_payload_copy(backup.payloads, nullptr); !checked) return clear(storage_error_of(checked.error()));
  BW_TRY_STATUS_AS(clear, recheck_archive_segment_copies(backup.archives));
  if (auto checked = recheck_bound_file(backup.manifest); !checked) return clear(StorageError{StorageErrorKind::Platform, {}, checked.error()});
  return Ok<StorageError>();
}

}  // namespace bw

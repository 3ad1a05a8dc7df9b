#pragma once
// The steps of one permitted backup, in the order it takes them, and what
// they hold and hand on while it runs. Each step checks the stop control
// where the backup may stop and counts what it adds against the bounds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/clock.h"
#include "platform/protect/user_protection.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/inventory_record.h"
#include "profile/backup/permitted_backup.h"
#include "profile/store/files/made_entries.h"

namespace bw {

struct BackupRun {
  BackupRun(const PermittedBackupRequest& asked, std::optional<WorkingCopySource> copy, const UserProtection& user,
            const Clock& clocks, CopyControl stop, std::uint64_t started_ms)
      : request(asked), working(std::move(copy)), protection(user), clock(clocks), control(std::move(stop)),
        start_ms(started_ms) {}

  const PermittedBackupRequest& request;
  std::optional<WorkingCopySource> working;  // copy-import mode only
  const UserProtection& protection;
  const Clock& clock;
  const CopyControl control;  // the whole preparation's deadline
  std::uint64_t start_ms = 0;

  // The earlier profile's folder in copy-import mode, and the source
  // database (the live one or the working copy), guarded throughout.
  std::optional<BoundDirectory> earlier;
  std::optional<CustomerDatabase> source;
  std::optional<BackupConnectionGuard> source_guard;
  std::string profile_path;
  FileBinding profile_binding;

  std::optional<BoundDirectory> root_parent;
  std::string root_path;
  // The root as this run made it (never in copy-import mode, whose root
  // exists), for a caller that has it removed when the run fails.
  std::optional<MadeEntry> root_made;
  std::optional<BoundDirectory> root;

  std::vector<std::string> excluded;
  std::optional<BackupInventory> before;
  std::optional<PayloadSourceSet> sources;
  std::optional<std::vector<StoreFileSet>> stores;

  std::optional<DatabaseSnapshot> main;
  std::optional<PayloadCopy> payloads;
  std::optional<AuxiliaryStoreSet> auxiliary;
  std::optional<ArchiveSegmentCopies> archives;
  std::uint64_t total = 0;  // bytes written into the backup so far

  // The sealed-history store's step: how long it took (up to its failure)
  // and the bytes of the segments it read, for a refusal that names it.
  std::chrono::nanoseconds store_time{0};
  std::uint64_t store_segment_bytes = 0;
};

inline StorageStatus stop_test(const CopyControl& control) {
  if (auto stop = backup_stop(control)) return Err{*stop};
  return Ok<StorageError>();
}

// The request's own values: its attempt ids, its bounds and the previous
// attempt it names.
bool request_valid(const PermittedBackupRequest& request);
// The roots the inventory skips: the request's archive roots and the backup
// root when it lies inside the profile folder. None may start with a name
// the backup preserves or a sealed segment's name, in any case.
StorageResult<std::vector<std::string>> excluded_roots(const PermittedBackupRequest& request,
                                                       const std::string& profile_path, const std::string& root_path);

// The source database opened (or the working copy taken over), its schema
// checked, guarded for the whole backup; the backup root's parent bound.
StorageStatus hold_backup_source(BackupRun& run);
StorageStatus bind_backup_root_parent(BackupRun& run);
// The inventory before, the payload sources and the auxiliary stores, held,
// no two of them one file.
StorageStatus capture_backup_sources(BackupRun& run);
// The profile's inventory with its duration cut to the time left.
StorageResult<BackupInventory> scan_profile_inventory(const BackupRun& run);
// The source's schema once more and, when it holds the native profile, the
// profile by its version.
StorageStatus verify_source_profile(SqliteConnection& db, const IdentityBinding& installation);
// The stop test, then every held source and copy still the file it was.
StorageStatus recheck_held_files(BackupRun& run);

// The new backup folder (in copy-import mode the one that exists), then
// each part copied into it, in this order.
StorageStatus make_backup_root(BackupRun& run);
StorageStatus copy_main_database(BackupRun& run);
StorageStatus copy_backup_payloads(BackupRun& run);
StorageStatus copy_backup_auxiliary_stores(BackupRun& run);
StorageStatus copy_backup_archive_segments(BackupRun& run);

// The manifest of what was copied, with the inventory after the copies and
// the changes since the one before; in copy-import mode the profile folder
// may not have changed at all.
StorageResult<BackupManifest> describe_backup(BackupRun& run);
// The manifest's bytes within what the bounds leave.
StorageResult<std::string> manifest_bytes_within_bounds(const BackupRun& run, const BackupManifest& manifest);
// Copy-import mode: the profile folder still as the inventory before found it.
StorageStatus check_copy_unchanged(const BackupRun& run, const BackupInventory& before);
// The manifest written last, as the commit point, and the backup it makes.
StorageResult<PermittedBackup> commit_backup(BackupRun& run, const std::string& manifest_bytes);

}  // namespace bw

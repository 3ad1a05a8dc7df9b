#pragma once
// The permitted backup of a whole profile: one new folder holding a
// snapshot of customer.sqlite3, copies of the payload files, snapshots of the
// auxiliary stores and, written last as the only commit point,
// manifest.json. A folder without its manifest is not a backup anything
// accepts; nothing written is ever removed or overwritten.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "platform/protect/user_protection.h"
#include "profile/backup/archive_segment_copies.h"
#include "profile/backup/auxiliary_stores.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/backup_payloads.h"
#include "profile/backup/database_snapshot.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

struct PermittedBackupRequest {
  std::optional<PreviousAttempt> previous_attempt;
  ManifestBounds bounds;
  std::string profile_folder;
  std::string nonce_store_path;
  std::string backup_root;
  std::vector<std::string> excluded_archive_roots;  // relative to the profile folder
  std::string attempt_id;
  // The sealed segments go into the sealed-history store beside the backup
  // folder, written there once and named by the manifest; otherwise each
  // backup copies them all into its own archives folder.
  bool sealed_history_store = false;
  SealedHistoryBounds sealed_history;
  // The caller's choice for a root the backup made itself: kept as written
  // after a failure or a stop (the default), or removed again, everything
  // below it the backup wrote, so that a refused backup gives its room back.
  bool remove_made_root_on_failure = false;
};

struct PermittedBackup {
  CustomerDatabase source;
  BoundDirectory root_parent;
  BoundDirectory root;
  DatabaseSnapshot main;
  AuxiliaryStoreSet auxiliary;
  PayloadCopy payloads;
  BoundFile manifest;
  std::string manifest_sha256;
  std::string attempt_id;
  std::optional<PreviousAttempt> previous_attempt;
  std::uint64_t total_bytes = 0;
  bool usable = false;
  // Copy-import mode: the earlier profile's folder, held; its content may
  // not change while the backup is held.
  std::optional<BoundDirectory> earlier_profile;
  // The sealed journal segments and their copies (none for a profile
  // without segments).
  ArchiveSegmentCopies archives;
};

// A working copy of an earlier profile's database, made by the caller inside
// the backup root, and what it came from.
struct WorkingCopySource {
  CustomerDatabase database;
  std::string earlier_journal;  // "wal" or "delete"
  std::uint64_t bytes = 0;      // what the working copy took in the backup root
  FileBinding profile_folder;   // the earlier profile folder it was copied from
};

struct BackupControl {
  std::shared_ptr<const std::atomic<bool>> cancel;  // the command's stop flag; null: never
  const Clock* clock = nullptr;               // null: the system clocks
};

// Migration mode, with no working copy: the profile is backed up in place,
// its live database opened here, under its exclusive lock, for the whole
// backup.
StorageResult<PermittedBackup> write_plain_permitted_backup(const PermittedBackupRequest& request,
                                                            const UserProtection& protection,
                                                            const BackupControl& control);

// Copy-import mode: the source is the working copy; the profile folder must
// be the one it came from, the backup root must exist already, and the
// profile folder may not change at all while the backup runs (Changed).
// The auxiliary stores are copied by the online backup, as in the
// migration mode.
StorageResult<PermittedBackup> write_permitted_backup_of_copy(const PermittedBackupRequest& request,
                                                              WorkingCopySource source,
                                                              const UserProtection& protection,
                                                              const BackupControl& control);

// Changed once the usable flag is clear; otherwise the source database, the
// root's parent and the root, the snapshot copy, the auxiliary stores, the
// payload copy, the journal segments and the manifest, in this order. The first failure clears
// the flag for good.
StorageStatus recheck_profile_layout(PermittedBackup& backup);

// 1 to 128 characters from A-Z, a-z, 0-9, '-' and '_'.
bool backup_attempt_id_valid(std::string_view id);

}  // namespace bw

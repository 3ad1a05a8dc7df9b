// The backup's manifest: what was copied, the inventories around the
// copies, and the file written last as the backup's only commit point.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/util/saturating.h"
#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/backup_run.h"
#include "profile/backup/inventory_scan.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/files/durable_files.h"

namespace bw {
namespace {

// The manifest as a new file, flushed with its folder. Written in two
// halves so that a crash test can stop between them.
StorageStatus write_manifest_file(const std::string& path, const std::string& bytes) {
  int raw = -1;
  do {
    // O_EXCL together with O_CREAT refuses a path that already exists, a symbolic link included,
    // so an earlier manifest is not overwritten. An open interrupted by a signal is tried again.
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return storage_error(write_failure(errno).code);
  UniqueFd file(raw);
  const auto all = bytes_of(bytes);
  const std::size_t half = all.size() / 2;
  // A text of one byte has an empty first half and is written whole by the second call. Five bytes
  // are split into 2 and 3.
  if (half > 0) {
    if (auto written = write_all(file.get(), all.first(half)); !written) {
      return storage_error(write_failure(written.error()).code);
    }
  }
  fault_point("backup.manifest_partial");
  if (auto written = write_all(file.get(), all.subspan(half)); !written) {
    return storage_error(write_failure(written.error()).code);
  }
  // The contents are flushed before the folder, so that the durable name does not come ahead of
  // the data it stands for. The close is checked as well, because a write error may be reported
  // only there.
  if (auto flushed = flush_handle(file.get()); !flushed) return storage_error(write_failure(flushed.error()).code);
  if (!file.close()) return storage_error(write_failure(errno).code);
  const auto parent = parent_path(path);
  if (!parent) return storage_error(ProfileError{ProfileErrorKind::Io});
  BW_TRY_STATUS_AS(storage_error, flush_folder(*parent));
  return Ok<StorageError>();
}

// The databases whose SQLite files the manifest describes: the customer
// database, then each auxiliary store under its name in the backup (none
// when it was absent).
std::vector<ObservedDatabase> observed_databases(const CustomerDatabase& source, const AuxiliaryStoreSet& auxiliary) {
  std::vector<ObservedDatabase> databases{{source.file().path(), std::string(kCustomerDatabaseName)}};
  for (std::size_t i = 0; i < auxiliary.entries.size(); ++i) {
    const auto& entry = auxiliary.entries[i];
    // entries and sets run in parallel: the same index must mean the same store in both.
    const auto& set = auxiliary.sets[i];
    if (std::holds_alternative<AbsentObserved>(entry.coverage)) {
      databases.push_back({set.path, std::nullopt});
    } else {
      databases.push_back({set.path, "databases/" + std::string(auxiliary_store_file_name(set.store))});
    }
  }
  return databases;
}

struct HeldManifest {
  BoundFile file;
  std::string digest;
};

// The manifest written as a new durable file, held for exclusive reading and
// read back to the digest of the bytes that were written.
StorageResult<HeldManifest> write_held_manifest(const BoundDirectory& root, const std::string& bytes,
                                                std::uint64_t manifest_bytes, const CopyControl& control) {
  // Taken from the bytes in memory, so the comparison below is with what was meant to be written
  // and not with what reached the disk.
  const std::string digest = sha256_hex(bytes);
  auto manifest_path = join_child_name(root.final_path(), kManifestName);
  if (!manifest_path) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_STATUS(write_manifest_file(*manifest_path, bytes));
  // The file is held before it is hashed, and the same hold is handed on to the finished backup.
  BW_TRY_AS(storage_error, auto held, open_file_exclusive_read(*manifest_path));
  BW_TRY(auto read_back, hash_backup_file_bounded(*manifest_path, manifest_bytes, control));
  if (read_back.bytes != bytes.size() || read_back.sha256 != digest) return storage_error(StorageErrorKind::Changed);
  return HeldManifest{std::move(held), digest};
}

bool inventory_unchanged(const InventoryChangeLists& changes) {
  return changes.added.empty() && changes.removed.empty() && changes.changed.empty();
}

}  // namespace

// Needs a run whose copying steps are done: before, source, auxiliary, payloads, main and archives
// are read without a test. The first inventory is moved into the manifest, so afterwards it is
// found there and not in the run; check_copy_unchanged takes it as an argument.
StorageResult<BackupManifest> describe_backup(BackupRun& run) {
  BW_TRY(auto after, scan_profile_inventory(run));
  BW_TRY_AS(storage_error_of, auto changes, compare_inventories(*run.before, after));
  // Only a working run is refused for a changed profile. Otherwise the differences are not an
  // error and are recorded as the manifest's inventory_changes.
  if (run.working && !inventory_unchanged(changes)) return storage_error(StorageErrorKind::Changed);

  BW_TRY_STATUS(recheck_held_files(run));

  BW_TRY(auto components, observe_sqlite_components(observed_databases(*run.source, *run.auxiliary), run.control));
  // Read after the second scan, the recheck and the SQLite observations, so that the recorded end
  // time covers them all.
  BW_TRY(auto end_ms, read_backup_clock(run.clock));

  BackupManifest manifest;
  manifest.attempt_id = run.request.attempt_id;
  manifest.previous_attempt = run.request.previous_attempt;
  manifest.profile = run.profile_binding;
  manifest.database = file_binding_of(run.source->file());
  manifest.installation = run.payloads->sources.installation;
  manifest.start_unix_ms = run.start_ms;
  manifest.end_unix_ms = end_ms;
  manifest.bounds = run.request.bounds;
  manifest.main = run.main->record;
  manifest.auxiliary = run.auxiliary->entries;
  manifest.payloads = run.payloads->entries;
  manifest.archive_segments = run.archives->records;
  manifest.sealed_history_directory = run.archives->store_name;
  manifest.inventory_before = std::move(*run.before);
  manifest.inventory_after = std::move(after);
  manifest.inventory_changes = std::move(changes);
  manifest.sqlite_components = std::move(components);
  return manifest;
}

StorageResult<std::string> manifest_bytes_within_bounds(const BackupRun& run, const BackupManifest& manifest) {
  const ManifestBounds& bounds = run.request.bounds;
  // A full budget leaves no room for a manifest, and the test also keeps the subtraction below
  // from wrapping. With total_bytes 1000 and 1000 already copied, the error reports 1001 needed
  // and 1000 allowed.
  if (run.total >= bounds.total_bytes) {
    return Err{backup_limit(backup_bound::kManifest, saturating_add(run.total, 1), bounds.total_bytes)};
  }
  // The tighter of two bounds applies: with 900 of 1000 bytes used and a manifest bound of 300,
  // the text may take 100 bytes.
  return serialize_backup_manifest(manifest, std::min(bounds.total_bytes - run.total, bounds.manifest_bytes));
}

// Scans the profile once more and compares it with the given inventory. Any added, removed or
// changed path is Changed; a run that is not working passes without a scan.
StorageStatus check_copy_unchanged(const BackupRun& run, const BackupInventory& before) {
  if (!run.working) return Ok<StorageError>();
  BW_TRY(auto third, scan_profile_inventory(run));
  BW_TRY_AS(storage_error_of, auto since, compare_inventories(before, third));
  if (!inventory_unchanged(since)) return storage_error(StorageErrorKind::Changed);
  return Ok<StorageError>();
}

// Writes the manifest first and only then takes the run apart. The held files and results are
// moved out of the run, so it cannot be used for another step afterwards, even when one of the
// last checks fails.
StorageResult<PermittedBackup> commit_backup(BackupRun& run, const std::string& manifest_bytes) {
  BW_TRY(auto held, write_held_manifest(*run.root, manifest_bytes, run.request.bounds.manifest_bytes, run.control));

  run.source_guard.reset();
  // The values are matched to members by position, so their order must follow the declaration of
  // PermittedBackup. The byte total includes the manifest: 900 copied bytes and a manifest of 80
  // give 980.
  PermittedBackup backup{std::move(*run.source),
                         std::move(*run.root_parent),
                         std::move(*run.root),
                         std::move(*run.main),
                         std::move(*run.auxiliary),
                         std::move(*run.payloads),
                         std::move(held.file),
                         held.digest,
                         run.request.attempt_id,
                         run.request.previous_attempt,
                         run.total + manifest_bytes.size(),
                         true,
                         std::move(run.earlier),
                         std::move(*run.archives)};
  // Runs on the assembled backup because the handles have left the run by now. The stop test comes
  // last, so a cancellation during the commit still ends in a failure and not in a returned
  // backup.
  BW_TRY_STATUS(recheck_profile_layout(backup));
  BW_TRY_STATUS(stop_test(run.control));
  return backup;
}

}  // namespace bw

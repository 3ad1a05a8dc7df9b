// The backup's sources: the database it holds throughout, the inventory,
// the payloads and auxiliary stores it captures, and their checks.
#include <algorithm>
#include <chrono>

#include "core/context/context_failure.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_source_versions.h"
#include "profile/backup/backup_run.h"
#include "profile/backup/inventory_scan.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

// The inventory limit with its duration cut to the time left.
StorageResult<InventoryLimit> limit_before_deadline(const InventoryLimit& requested, const CopyControl& control) {
  BW_TRY(auto bounded, bound_step_timeout(control, inventory_duration(requested)));
  InventoryLimit limit = requested;
  // The cast drops the fraction and the next lines keep it as nanoseconds: 12.5 s becomes 12 s and
  // 500000000 ns. The remainder stays below one second, so it fits 32 bits.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounded);
  limit.duration_seconds = seconds;
  limit.duration_nanoseconds = static_cast<std::uint32_t>((bounded - seconds).count());
  return limit;
}

// A file index is unique only within its volume, so both values are needed to tell two files
// apart.
struct Identity {
  std::uint32_t volume_serial;
  std::uint64_t file_index;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// No two of the held files (the database, each payload, each present
// auxiliary store) are one file.
StorageStatus check_distinct_files(const CustomerDatabase& source, const PayloadSourceSet& sources,
                                   const std::vector<StoreFileSet>& stores, const CopyControl& control) {
  std::vector<Identity> identities{{source.file().volume_serial(), source.file().file_index()}};
  for (const auto& payload : sources.sources) {
    // A source with no held file has no identity to compare and is left out.
    if (payload.binding.file) identities.push_back({payload.binding.file->volume_serial(), payload.binding.file->file_index()});
  }
  for (const auto& store : stores) {
    if (store.database) identities.push_back({store.database->volume_serial(), store.database->file_index()});
  }
  for (std::size_t i = 0; i < identities.size(); ++i) {
    BW_TRY_STATUS(stop_test(control));
    // Searches only the entries before `i`, so an entry never matches itself. For [A, B, A] the
    // first two rounds find nothing and the third finds A at index 0, which gives Changed.
    if (std::find(identities.begin(), identities.begin() + static_cast<std::ptrdiff_t>(i), identities[i]) !=
        identities.begin() + static_cast<std::ptrdiff_t>(i)) {
      return storage_error(StorageErrorKind::Changed);
    }
  }
  return Ok<StorageError>();
}

}  // namespace

// Runs first: the later steps dereference run.source. On success the source is open,
// schema-checked and guarded, whether it is the live database or the working copy.
StorageStatus hold_backup_source(BackupRun& run) {
  if (run.working) {
    BW_TRY_AS(storage_error, auto bound, bind_directory_path(run.request.profile_folder));
    // The folder is bound again by path, so this confirms that the path still leads to the folder
    // recorded with the working copy.
    if (!same_file_binding(bound.binding(), run.working->profile_folder)) return storage_error(StorageErrorKind::Changed);
    run.earlier = std::move(bound);
    // Only the database is moved out. run.working itself stays engaged, and capture_backup_sources
    // still reads has_value() on it to know the mode, so it must not be reset here.
    run.source.emplace(std::move(run.working->database));
  } else {
    BW_TRY(auto opened, open_customer_database(run.request.profile_folder));
    run.source.emplace(std::move(opened));
  }
  CustomerDatabase& source = *run.source;
  BW_TRY_STATUS_AS(storage_error, verify_customer_schema(source.connection(), false));
  // The guard takes the connection in its final place inside run.source. BackupRun declares the
  // guard after the source, so it is also destroyed before it.
  run.source_guard.emplace(source.connection(), run.control);
  BW_TRY_STATUS(recheck_customer_database(source));
  return Ok<StorageError>();
}

// Must run before capture_backup_sources, which passes run.root_path to excluded_roots. The run is
// filled in only once every check has passed.
StorageStatus bind_backup_root_parent(BackupRun& run) {
  const auto root_parent_path = parent_path(run.request.backup_root);
  const auto root_name = last_path_name(run.request.backup_root);
  if (!root_parent_path || !root_name) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_AS(storage_error, auto root_parent, bind_directory_path(*root_parent_path));
  // Built on the bound parent's final path, not the request's spelling, because excluded_roots
  // compares it name by name with the profile's final path.
  auto root_path = join_child_name(root_parent.final_path(), *root_name);
  if (!root_path) return storage_error(StorageErrorKind::InvalidRequest);
  run.root_parent = std::move(root_parent);
  run.root_path = std::move(*root_path);
  return Ok<StorageError>();
}

// The order matters: the exclusions shape the inventory, the payload capture reads that inventory,
// and the identity check needs the database, payloads and stores all held.
StorageStatus capture_backup_sources(BackupRun& run) {
  CustomerDatabase& source = *run.source;
  // In copy-import mode the open database is the working copy, so the profile's path and binding
  // come from the earlier profile's folder instead.
  run.profile_path = run.earlier ? run.earlier->final_path() : source.directory().final_path();
  run.profile_binding = run.earlier ? run.earlier->binding() : source.directory().binding();
  BW_TRY(auto excluded, excluded_roots(run.request, run.profile_path, run.root_path));
  run.excluded = std::move(excluded);

  BW_TRY(auto before, scan_profile_inventory(run));
  run.before = std::move(before);
  auto sources = capture_payload_sources(run.profile_path, *run.before, run.protection, run.control);
  if (!sources) return Err{storage_error_of(sources.error())};
  run.sources = std::move(*sources);
  auto stores = bind_auxiliary_stores(run.profile_path, run.request.nonce_store_path, run.clock, run.working.has_value());
  if (!stores) return Err{storage_error_of(stores.error())};
  run.stores = std::move(*stores);

  return check_distinct_files(source, *run.sources, *run.stores, run.control);
}

// Needs run.profile_path and run.excluded already set. The limit is worked out anew on each call,
// so a later scan gets only the time then left, while the skipped roots stay the same.
StorageResult<BackupInventory> scan_profile_inventory(const BackupRun& run) {
  BW_TRY(auto limit, limit_before_deadline(run.request.bounds.inventory, run.control));
  auto scanned = scan_inventory(run.profile_path, run.excluded, limit, run.control.cancel.get(), run.clock);
  if (!scanned) return Err{storage_error_of(scanned.error())};
  return std::move(*scanned);
}

// The source's schema once more and, when it holds the native profile, the
// profile as kBackupSourceVersions says for its version; a version it does
// not list is Unsupported.
StorageStatus verify_source_profile(SqliteConnection& db, const IdentityBinding& installation) {
  BW_TRY_AS(storage_error, auto native, verify_customer_schema(db, false));
  // A database without the native profile has no version to look up, so the schema check is enough
  // for it.
  if (!native) return Ok<StorageError>();
  BW_TRY_AS(storage_error, auto version, read_profile_schema_version(db));
  // A native profile that yields no version is Corrupt, which keeps it apart from a readable
  // version that is merely not listed.
  if (!version) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  const auto* read = std::find_if(kBackupSourceVersions.begin(), kBackupSourceVersions.end(),
                                  [&](const BackupSourceVersion& listed) { return listed.version == *version; });
  if (read == kBackupSourceVersions.end()) return storage_error(ProfileError{ProfileErrorKind::Unsupported});
  switch (read->check) {
    case BackupSourceCheck::SchemaOnly:
      return Ok<StorageError>();
    case BackupSourceCheck::VerifiedLoad:
      // Only success or failure matters here; the loaded snapshot is not kept.
      BW_TRY_STATUS_AS(storage_error, load_verified_profile_snapshot(db, installation));
      return Ok<StorageError>();
  }
  // Reached only if `check` holds a value outside the enumerators above, which is refused like an
  // unlisted version.
  return storage_error(ProfileError{ProfileErrorKind::Unsupported});
}

// Dereferences the source and the payload, auxiliary and archive copies, so it may be called only
// after all of those steps have succeeded. The first failure ends it, leaving the remaining files
// unchecked.
StorageStatus recheck_held_files(BackupRun& run) {
  BW_TRY_STATUS(stop_test(run.control));
  BW_TRY_STATUS(recheck_customer_database(*run.source));
  // This recheck alone is given the control, so it can also stop between payload sources; the
  // others run to their end once started.
  if (auto checked = recheck_payload_copy(*run.payloads, &run.control); !checked) {
    return Err{storage_error_of(checked.error())};
  }
  if (auto checked = recheck_auxiliary_file_set(*run.auxiliary); !checked) return Err{storage_error_of(checked.error())};
  BW_TRY_STATUS(recheck_archive_segment_copies(*run.archives));
  return Ok<StorageError>();
}

}  // namespace bw

#include "app/storage/copy_import_operations.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/storage/migration_operations.h"
#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/migration/import/copy_import_payloads.h"
#include "profile/migration/import/copy_import_publication.h"
#include "profile/migration/import/copy_import_snapshot.h"
#include "profile/migration/import/source_bindings.h"

namespace bw {
namespace {

constexpr std::string_view kNonceRole = "shared_nonce";

// What a snapshot holds for as long as the import runs. The working set is
// declared first so that it is released after the backup's connection on
// the copy.
struct SnapshotState {
  CopyWorkingSet working_set;
  std::optional<PermittedBackup> backup;  // set once written; holds the earlier profile's folder
  std::string snapshot_folder;
  std::uint64_t manifest_limit = 0;
  // Set once the records show that an earlier version began this import.
  CopyImportForm form = CopyImportForm::Current;
};

// The snapshot is written into the backups folder: a full disk there is
// that folder's disk, which may not be the profile's.
StorageError on_backups_disk(StorageError error) {
  if (!is_disk_full(error)) return error;
  StorageError named{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}};
  named.detail = disk_full_place::kBackups;
  return named;
}

MigrationStatus status_of(const StorageStatus& status) {
  BW_TRY_STATUS_AS(migration_error_from_storage, status);
  return Ok<MigrationError>();
}

// Every file the import read: no published file may be one of them.
std::vector<FileIdentity> source_identities(const SnapshotState& state) {
  return source_identities_of(collect_source_bindings(*state.backup, &state.working_set));
}

// The fingerprint an earlier version recorded: what the import copies, by
// role, name, size and digest. It stays readable so that an import that
// version began is resumed rather than refused.
std::string earlier_content_fingerprint(const PermittedBackup& backup) {
  // Built by appending line by line: GCC 12's Release build misreads the
  // bounds of `"\n" + std::string(...)` and warns of an overflow.
  std::string text;
  const auto line = [&text](std::string_view value) {
    if (!text.empty()) text.push_back('\n');
    text.append(value);
  };
  line("customer_database");
  line(std::to_string(backup.main.record.bytes));
  line(backup.main.record.sha256);
  for (const PayloadEntry& entry : backup.payloads.entries) {
    if (const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage)) {
      line(payload_role_text(entry.role));
      line(copy->name);
      line(std::to_string(copy->bytes));
      line(copy->sha256);
    }
  }
  if (auto nonce = copy_import_nonce_store(backup)) {
    line(kNonceRole);
    line(std::to_string(nonce->bytes));
    line(nonce->sha256);
  }
  return sha256_hex(text);
}

// The fingerprint of the copy in the import's form: the digest of the
// copy's manifest (its source bindings, database, payload and auxiliary
// records) from now on.
MigrationResult<std::string> fingerprint_of(SnapshotState& state) {
  if (state.form == CopyImportForm::Earlier) return earlier_content_fingerprint(*state.backup);
  BW_TRY_AS(migration_error_from_storage, auto manifest, build_copy_import_manifest(*state.backup));
  return manifest;
}

MigrationStatus publish_snapshot(SnapshotState& state, std::string_view profile_folder,
                                 std::string_view nonce_store_path) {
  BW_TRY(auto fingerprint, fingerprint_of(state));
  BW_TRY_STATUS_AS(migration_error_from_storage,
                   publish_copy_import(*state.backup, &state.working_set, profile_folder, nonce_store_path, fingerprint,
                                       system_random(), state.form));
  return Ok<MigrationError>();
}

// The copied payloads still hold the snapshot's bytes and are none of the
// earlier location's files; the database, which the migration rewrites,
// must be there and be no source file either.
MigrationStatus verify_published(SnapshotState& state, std::string_view profile_folder) {
  PermittedBackup& backup = *state.backup;
  const std::vector<FileIdentity> sources = source_identities(state);
  const auto check = [&](const std::string& path_text,
                         const std::optional<BackupFileDigest>& expected) -> MigrationStatus {
    const std::optional<std::string> path = path_text;
    BW_TRY_AS(migration_platform_error, auto file, open_file_shared_read(*path));
    for (const FileIdentity& source : sources) {
      if (source.file_index == file.file_index() && source.volume_serial == file.volume_serial()) {
        return migration_error(MigrationErrorKind::RecordMismatch);
      }
    }
    if (!expected) return Ok<MigrationError>();
    const CopyControl unbounded{nullptr, MonoInstant::max(), nullptr};
    BW_TRY_AS(migration_error_from_storage, auto digest, hash_backup_file_bounded(*path, expected->bytes, unbounded));
    if (digest != *expected) return migration_error(MigrationErrorKind::RecordMismatch);
    return Ok<MigrationError>();
  };
  auto database = join_child_name(profile_folder, kCustomerDatabaseName);
  if (!database) return migration_error(MigrationErrorKind::InvalidRequest);
  BW_TRY_STATUS(check(*database, std::nullopt));
  for (std::size_t n = 0; n < backup.payloads.entries.size(); ++n) {
    const PayloadEntry& entry = backup.payloads.entries[n];
    const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage);
    if (copy == nullptr) continue;
    // The selector is the cutover's to republish.
    const std::optional<BackupFileDigest> expected =
        entry.role == PayloadRole::Selector ? std::nullopt
                                            : std::optional<BackupFileDigest>(BackupFileDigest{copy->bytes, copy->sha256});
    std::string destination;
    if (state.form == CopyImportForm::Earlier) {
      BW_TRY_AS(migration_error_from_storage, auto earlier,
                copy_import_payload_destination(profile_folder, entry, *copy, false));
      destination = std::move(earlier);
    } else {
      BW_TRY_AS(migration_error_from_storage, auto target,
                imported_payload_target(backup.payloads.entries, n, profile_folder));
      if (!target) continue;  // left behind by the publication
      destination = std::move(target->path);
    }
    BW_TRY_STATUS(check(destination, expected));
  }
  return Ok<MigrationError>();
}

ImportSnapshot snapshot_of(std::shared_ptr<SnapshotState> state) {
  ImportSnapshot snapshot;
  snapshot.fingerprint = [state]() -> MigrationResult<std::string> {
    auto manifest = join_child_name(state->snapshot_folder, "manifest.json");
    if (!manifest) return migration_error(MigrationErrorKind::InvalidRequest);
    BW_TRY_STATUS_AS(migration_platform_error, recheck_bound_file(state->backup->manifest));
    const CopyControl unbounded{nullptr, MonoInstant::max(), nullptr};
    BW_TRY_AS(migration_error_from_storage, auto digest,
              hash_backup_file_bounded(*manifest, state->manifest_limit, unbounded));
    if (digest.sha256 != state->backup->manifest_sha256) return migration_error(MigrationErrorKind::RecordMismatch);
    return fingerprint_of(*state);
  };
  snapshot.earlier_fingerprint = [state]() -> MigrationResult<std::string> {
    return earlier_content_fingerprint(*state->backup);
  };
  snapshot.take_earlier_form = [state]() { state->form = CopyImportForm::Earlier; };
  snapshot.copy_into = [state](std::string_view profile_folder, std::string_view nonce_store_path) {
    return publish_snapshot(*state, profile_folder, nonce_store_path);
  };
  snapshot.verify_copy = [state](std::string_view profile_folder, std::string_view) {
    return verify_published(*state, profile_folder);
  };
  snapshot.verify_source_bindings = [state]() -> MigrationStatus {
    if (!state->backup->earlier_profile) return migration_error(MigrationErrorKind::RecordMismatch);
    BW_TRY_STATUS_AS(migration_platform_error, recheck_bound_directory(*state->backup->earlier_profile));
    BW_TRY_STATUS_AS(migration_platform_error, recheck_bound_file(state->working_set.source));
    return Ok<MigrationError>();
  };
  snapshot.recheck_profile_layout = [state]() { return status_of(recheck_profile_layout(*state->backup)); };
  return snapshot;
}

}  // namespace

std::function<MigrationResult<ImportSnapshot>(const BackupParameters&, const CommandControl&)>
make_import_snapshot_step(const UserProtection& protection, const Clock* clock) {
  const UserProtection* keys = &protection;
  return [keys, clock](const BackupParameters& parameters,
                       const CommandControl& control) -> MigrationResult<ImportSnapshot> {
    const ManifestBounds bounds = manifest_bounds_of(parameters.budget);
    CopyImportRequest request;
    request.request_id = parameters.recovery_id;
    request.byte_budget = bounds.database_bytes;
    request.time_budget_ms = bounds.preparation_ms;
    request.source_folder = parameters.profile_folder;
    request.destination_folder = parameters.recovery_folder;
    auto copied = snapshot_copy_import_source(request, control.stop_requested, clock);
    if (!copied) return migration_error_from_storage(on_backups_disk(copied.error()));
    const std::optional<MadeEntry> made = copied->made_destination();
    CopyWorkingSet& set = copied->working_set();
    // The earlier database's journal mode shows in its side files.
    const bool wal = set.side_files[0].file.has_value();
    // The folder the copy was made from, as the copy's database holds it;
    // the backup binds it again and proves it the same.
    const FileBinding earlier = copied->database().directory().binding();
    WorkingCopySource source{std::move(copied->database()), wal ? "wal" : "delete", set.bytes_copied, earlier};
    auto state = std::make_shared<SnapshotState>(
        SnapshotState{std::move(set), std::nullopt, parameters.recovery_folder, bounds.manifest_bytes});
    auto backup = write_permitted_backup_of_copy(permitted_backup_request_of(parameters), std::move(source), *keys,
                                                 BackupControl{control.stop_requested, clock});
    if (!backup) {
      // The snapshot folder was made for this backup alone; its files are
      // let go before it is removed.
      state.reset();
      if (made) (void)remove_made_folder(*made);
      return migration_error_from_storage(backup.error());
    }
    state->backup.emplace(std::move(backup).value());
    ImportSnapshot snapshot = snapshot_of(std::move(state));
    snapshot.made_folder = made;
    return snapshot;
  };
}

CopyImportSteps<ProfileHandle> profile_copy_import_steps(const UserProtection& protection, const Clock* clock) {
  CopyImportSteps<ProfileHandle> steps;
  steps.make_import_snapshot = make_import_snapshot_step(protection, clock);
  steps.migration = profile_migration_steps(protection, clock);
  return steps;
}

}  // namespace bw

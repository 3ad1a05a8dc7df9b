#include "app/storage/copy_import_operations.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/storage/migration_operations.h"
#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/import_publication.h"
#include "profile/backup/permitted_backup.h"
#include "profile/backup/shutdown_receipts.h"
#include "profile/copy_import/copy_import_snapshot.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {
namespace {

constexpr std::string_view kDatabaseRole = "customer_database";
constexpr std::string_view kNonceRole = "shared_nonce";
constexpr std::string_view kPublicationJournals = "journals";

// What a snapshot holds for as long as the import runs. The working set is
// declared first so that it is released after the backup's connection on
// the copy.
struct SnapshotState {
  CopyWorkingSet working_set;
  std::optional<PermittedBackup> backup;  // set once written; holds the earlier profile's folder
  std::string snapshot_folder;
  std::uint64_t manifest_limit = 0;
};

MigrationStatus status_of(const StorageStatus& status) {
  if (!status) return migration_error_from_storage(status.error());
  return Ok<MigrationError>();
}

// Every file of the earlier location the backup read: no published file may
// be one of them.
std::vector<FileIdentity> source_identities(const PermittedBackup& backup) {
  std::vector<FileIdentity> out;
  const auto add = [&out](const FileBinding& binding) {
    out.push_back({binding.resolved_path, binding.file_index, binding.volume_serial});
  };
  add(backup.main.record.source);
  for (const PayloadEntry& entry : backup.payloads.entries) {
    if (const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage)) add(copy->source);
    if (const auto* reference = std::get_if<PlaintextReferenceCoverage>(&entry.coverage)) add(reference->source);
  }
  for (const AuxiliaryEntry& entry : backup.auxiliary.entries) {
    if (const auto* copy = std::get_if<StoreSnapshotCoverage>(&entry.coverage)) add(copy->source);
  }
  return out;
}

MigrationStatus ensure_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    struct stat info {};
    if (errno != EEXIST || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return migration_error(MigrationErrorKind::System);
    }
  }
  return Ok<MigrationError>();
}

// Found by the identity the manifest records: the completed shutdown
// receipts share one role.
BoundFile* payload_artifact(PermittedBackup& backup, const OpaqueCopyCoverage& copy) {
  for (PayloadArtifact& artifact : backup.payloads.artifacts) {
    if (artifact.file.file_index() == copy.artifact.file_index &&
        artifact.file.volume_serial() == copy.artifact.volume_serial) {
      return &artifact.file;
    }
  }
  return nullptr;
}

// Where a copied payload goes in the app-local profile: a completed
// shutdown receipt into the receipts folder, the rest beside the database.
MigrationResult<std::string> payload_destination(std::string_view profile_folder, const PayloadEntry& entry,
                                                 const OpaqueCopyCoverage& copy, bool make_folders) {
  std::string folder(profile_folder);
  if (entry.role == PayloadRole::CompletedShutdown) {
    auto receipts = join_child_name(profile_folder, kShutdownReceiptFolder);
    if (!receipts) return migration_error(MigrationErrorKind::InvalidRequest);
    folder = std::move(receipts).value();
    if (make_folders) {
      if (auto made = ensure_folder(folder); !made) return Err{made.error()};
    }
  }
  // The source's own name: the backup names its copies of receipts apart.
  auto name = last_path_name(copy.source.resolved_path);
  if (!name) return migration_error(MigrationErrorKind::RecordMismatch);
  auto destination = join_child_name(folder, *name);
  if (!destination) return migration_error(MigrationErrorKind::RecordMismatch);
  return std::move(destination).value();
}

BoundFile* auxiliary_copy(PermittedBackup& backup, const FileBinding& artifact) {
  for (BoundFile& copy : backup.auxiliary.copies) {
    if (copy.file_index() == artifact.file_index && copy.volume_serial() == artifact.volume_serial) return &copy;
  }
  return nullptr;
}

// The publication's journals live beside the app-local profile, so that a
// rerun with a new snapshot still finds the intents of an interrupted one.
MigrationResult<std::string> publication_journals(std::string_view profile_folder) {
  auto data = parent_path(profile_folder);
  if (!data) return migration_error(MigrationErrorKind::InvalidRequest);
  auto journals = join_child_name(*data, kPublicationJournals);
  if (!journals) return migration_error(MigrationErrorKind::InvalidRequest);
  if (::mkdir(journals->c_str(), 0700) != 0) {
    struct stat info {};
    if (errno != EEXIST || ::lstat(journals->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return migration_error(MigrationErrorKind::System);
    }
  }
  return std::move(journals).value();
}


std::optional<StoreSnapshotCoverage> nonce_store_copy(const PermittedBackup& backup) {
  for (const AuxiliaryEntry& entry : backup.auxiliary.entries) {
    if (entry.role != AuxiliaryStoreRole::SharedNonce) continue;
    if (const auto* copy = std::get_if<StoreSnapshotCoverage>(&entry.coverage)) return *copy;
  }
  return std::nullopt;
}

// A publication ledger over the earlier location's files, journaled beside
// the app-local profile.
MigrationResult<PublicationLedger> publication_ledger(const PermittedBackup& backup, std::string_view profile_folder) {
  auto journals = publication_journals(profile_folder);
  if (!journals) return Err{journals.error()};
  PublicationLedger ledger;
  ledger.sources = source_identities(backup);
  ledger.journals_folder = std::move(journals).value();
  return ledger;
}

// Each published file in a fresh ledger: the database, every copied
// payload under its own name, and the nonce store (empty when the earlier
// profile had none).
MigrationStatus publish_snapshot(SnapshotState& state, std::string_view profile_folder,
                                 std::string_view nonce_store_path) {
  PermittedBackup& backup = *state.backup;
  if (auto made = ensure_folder(std::string(profile_folder)); !made) return made;
  auto authority = parent_path(nonce_store_path);
  if (!authority) return migration_error(MigrationErrorKind::InvalidRequest);
  if (auto made = ensure_folder(*authority); !made) return made;

  auto made_ledger = publication_ledger(backup, profile_folder);
  if (!made_ledger) return Err{made_ledger.error()};
  PublicationLedger& ledger = *made_ledger;
  RandomSource& random = system_random();

  auto database = join_child_name(profile_folder, kCustomerDatabaseName);
  if (!database) return migration_error(MigrationErrorKind::InvalidRequest);
  if (auto published = publish_import_file(backup.main.copy, *database, backup.main.record.bytes,
                                           backup.main.record.sha256, kDatabaseRole, ledger, random);
      !published) {
    return status_of(published);
  }
  for (const PayloadEntry& entry : backup.payloads.entries) {
    const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage);
    if (copy == nullptr) continue;
    BoundFile* artifact = payload_artifact(backup, *copy);
    if (artifact == nullptr) return migration_error(MigrationErrorKind::RecordMismatch);
    auto destination = payload_destination(profile_folder, entry, *copy, true);
    if (!destination) return Err{destination.error()};
    if (auto published = publish_import_file(*artifact, *destination, copy->bytes, copy->sha256,
                                             payload_role_text(entry.role), ledger, random);
        !published) {
      return status_of(published);
    }
  }
  std::optional<StoreSnapshotCoverage> nonce = nonce_store_copy(backup);
  if (nonce) {
    BoundFile* copy = auxiliary_copy(backup, nonce->artifact);
    if (copy == nullptr) return migration_error(MigrationErrorKind::RecordMismatch);
    return status_of(
        publish_import_file(*copy, nonce_store_path, nonce->bytes, nonce->sha256, kNonceRole, ledger, random));
  }
  // None in the earlier profile: a new empty store with its schema, which
  // the migration's backup takes as it takes any store (an empty file would
  // be refused as no nonce store at all).
  auto created = open_nonce_store(nonce_store_path, "", true);
  if (!created) return migration_profile_error(created.error());
  if (auto initialized = initialize_nonce_store(*created); !initialized) {
    return migration_profile_error(initialized.error());
  }
  return Ok<MigrationError>();
}

// The copied payloads still hold the snapshot's bytes and are none of the
// earlier location's files; the database, which the migration rewrites,
// must be there and be no source file either.
MigrationStatus verify_published(SnapshotState& state, std::string_view profile_folder) {
  PermittedBackup& backup = *state.backup;
  const std::vector<FileIdentity> sources = source_identities(backup);
  const auto check = [&](const std::string& path_text,
                         const std::optional<BackupFileDigest>& expected) -> MigrationStatus {
    const std::optional<std::string> path = path_text;
    auto file = open_file_shared_read(*path);
    if (!file) return migration_platform_error(file.error());
    for (const FileIdentity& source : sources) {
      if (source.file_index == file->file_index() && source.volume_serial == file->volume_serial()) {
        return migration_error(MigrationErrorKind::RecordMismatch);
      }
    }
    if (!expected) return Ok<MigrationError>();
    const CopyControl unbounded{nullptr, MonoInstant::max(), nullptr};
    auto digest = hash_backup_file_bounded(*path, expected->bytes, unbounded);
    if (!digest) return migration_error_from_storage(digest.error());
    if (*digest != *expected) return migration_error(MigrationErrorKind::RecordMismatch);
    return Ok<MigrationError>();
  };
  auto database = join_child_name(profile_folder, kCustomerDatabaseName);
  if (!database) return migration_error(MigrationErrorKind::InvalidRequest);
  if (auto checked = check(*database, std::nullopt); !checked) return checked;
  for (const PayloadEntry& entry : backup.payloads.entries) {
    const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage);
    if (copy == nullptr) continue;
    // The selector is the cutover's to republish.
    const std::optional<BackupFileDigest> expected =
        entry.role == PayloadRole::Selector ? std::nullopt
                                            : std::optional<BackupFileDigest>(BackupFileDigest{copy->bytes, copy->sha256});
    auto destination = payload_destination(profile_folder, entry, *copy, false);
    if (!destination) return Err{destination.error()};
    if (auto checked = check(*destination, expected); !checked) return checked;
  }
  return Ok<MigrationError>();
}

// What the import copies, by role, name, size and digest: the manifest
// itself names this snapshot's folder and times, so only its copies'
// records are the same for every snapshot of an unchanged earlier profile.
std::string content_fingerprint(const PermittedBackup& backup) {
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
  if (auto nonce = nonce_store_copy(backup)) {
    line(kNonceRole);
    line(std::to_string(nonce->bytes));
    line(nonce->sha256);
  }
  return sha256_hex(text);
}

ImportSnapshot snapshot_of(std::shared_ptr<SnapshotState> state) {
  ImportSnapshot snapshot;
  snapshot.fingerprint = [state]() -> MigrationResult<std::string> {
    auto manifest = join_child_name(state->snapshot_folder, "manifest.json");
    if (!manifest) return migration_error(MigrationErrorKind::InvalidRequest);
    if (auto held = recheck_bound_file(state->backup->manifest); !held) return migration_platform_error(held.error());
    const CopyControl unbounded{nullptr, MonoInstant::max(), nullptr};
    auto digest = hash_backup_file_bounded(*manifest, state->manifest_limit, unbounded);
    if (!digest) return migration_error_from_storage(digest.error());
    if (digest->sha256 != state->backup->manifest_sha256) return migration_error(MigrationErrorKind::RecordMismatch);
    return content_fingerprint(*state->backup);
  };
  snapshot.copy_into = [state](std::string_view profile_folder, std::string_view nonce_store_path) {
    return publish_snapshot(*state, profile_folder, nonce_store_path);
  };
  snapshot.verify_copy = [state](std::string_view profile_folder, std::string_view) {
    return verify_published(*state, profile_folder);
  };
  snapshot.verify_source_bindings = [state]() -> MigrationStatus {
    if (!state->backup->earlier_profile) return migration_error(MigrationErrorKind::RecordMismatch);
    if (auto checked = recheck_bound_directory(*state->backup->earlier_profile); !checked) {
      return migration_platform_error(checked.error());
    }
    if (auto checked = recheck_bound_file(state->working_set.source); !checked) {
      return migration_platform_error(checked.error());
    }
    return Ok<MigrationError>();
  };
  snapshot.recheck_profile_layout = [state]() { return status_of(recheck_profile_layout(*state->backup)); };
  return snapshot;
}

}  // namespace

std::function<MigrationResult<ImportSnapshot>(const BackupParameters&, const CommandControl&)>
make_import_snapshot_step(const UserProtection& protection, const PacingClock* clock) {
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
    if (!copied) return migration_error_from_storage(copied.error());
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
    if (!backup) return migration_error_from_storage(backup.error());
    state->backup.emplace(std::move(backup).value());
    return snapshot_of(std::move(state));
  };
}

CopyImportSteps<ProfileHandle> profile_copy_import_steps(const UserProtection& protection, const PacingClock* clock) {
  CopyImportSteps<ProfileHandle> steps;
  steps.make_import_snapshot = make_import_snapshot_step(protection, clock);
  steps.migration = profile_migration_steps(protection, clock);
  return steps;
}

}  // namespace bw

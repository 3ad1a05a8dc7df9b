#include "profile/migration/import/copy_import_publication.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <variant>

#include "platform/files/bound_directory.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/shutdown_receipts.h"
#include "profile/migration/import/auxiliary_publication.h"
#include "profile/migration/import/copy_import_payloads.h"
#include "profile/migration/import/import_publication.h"
#include "profile/migration/import/source_bindings.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

constexpr std::string_view kDatabaseRole = "customer_database";
constexpr std::string_view kNonceRole = "shared_nonce";

// A folder made or, when it exists as a folder already, taken.
StorageStatus ensure_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return storage_write_failure(errno);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return storage_error(StorageErrorKind::Io);
  }
  return Ok<StorageError>();
}

// `path` is `folder` or lies below it, compared by components.
bool path_lies_in_folder(std::string_view path, std::string_view folder) {
  const PathComponents p = split_path(path);
  const PathComponents f = split_path(folder);
  if (p.names.size() < f.names.size()) return false;
  for (std::size_t i = 0; i < f.names.size(); ++i) {
    if (p.names[i] != f.names[i]) return false;
  }
  return true;
}

// Found by the identity the manifest records: the copies of completed
// shutdown receipts share one payload role.
BoundFile* payload_artifact(PermittedBackup& backup, const OpaqueCopyCoverage& copy) {
  for (PayloadArtifact& artifact : backup.payloads.artifacts) {
    if (artifact.file.file_index() == copy.artifact.file_index &&
        artifact.file.volume_serial() == copy.artifact.volume_serial) {
      return &artifact.file;
    }
  }
  return nullptr;
}

BoundFile* auxiliary_copy(PermittedBackup& backup, const FileBinding& artifact) {
  for (BoundFile& copy : backup.auxiliary.copies) {
    if (copy.file_index() == artifact.file_index && copy.volume_serial() == artifact.volume_serial) return &copy;
  }
  return nullptr;
}

StorageStatus check_paths(PermittedBackup& backup, std::string_view profile_folder,
                          std::string_view nonce_store_path) {
  if (!is_safe_absolute_path(profile_folder) || !is_safe_absolute_path(nonce_store_path)) return storage_invalid();
  BW_TRY_STATUS(check_copy_import_targets(profile_folder, nonce_store_path));
  // The earlier profile's folder, by its bound and its requested path.
  const BoundDirectory& source = backup.source.directory();
  const std::string_view earlier_paths[] = {source.final_path(), source.requested_path()};
  for (const std::string_view earlier : earlier_paths) {
    if (path_lies_in_folder(profile_folder, earlier) || path_lies_in_folder(nonce_store_path, earlier))
      return storage_invalid();
  }
  return Ok<StorageError>();
}

// A segment copy that no longer holds what the backup recorded (checked
// against the signed record when the backup was made) is refused by name,
// as the backup would have refused it; any other failure stays as it is.
StorageError named_segment_failure(const ArchiveSegmentCopies& archives, std::size_t n, std::uint32_t number,
                                   StorageError failure) {
  if (failure.kind != StorageErrorKind::Changed) return failure;
  const CopyControl unbounded{nullptr, MonoInstant::max(), nullptr};
  const ArchiveSegmentCopyRecord& record = archives.records[n];
  auto held = copy_archive_segment_file(record.artifact, {}, kMaxPublishedFileBytes, unbounded);
  if (held && held->bytes == record.bytes && held->sha256 == record.sha256) return failure;
  return damaged_archive_segment(number, !archives.store_name.empty() ? archive_refusal::kDamagedStoredSegment
                                                           : archive_refusal::kDamagedSegmentCopy)
      .code;
}

// The form of an import an earlier version began: every copied payload
// under its source's own name, the selector included.
StorageStatus publish_payloads_under_source_names(PermittedBackup& backup, std::string_view profile_folder,
                                                  PublicationLedger& ledger, RandomSource& random) {
  for (std::size_t n = 0; n < backup.payloads.entries.size(); ++n) {
    const PayloadEntry& entry = backup.payloads.entries[n];
    const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage);
    if (copy == nullptr) continue;
    BoundFile* artifact = payload_artifact(backup, *copy);
    if (artifact == nullptr) return storage_error(StorageErrorKind::Changed);
    BW_TRY(auto destination, copy_import_payload_destination(profile_folder, entry, *copy, true));
    BW_TRY_STATUS(publish_import_file(*artifact, destination, copy->bytes, copy->sha256,
                                      import_target_role(entry.role, n), ledger, random));
  }
  return Ok<StorageError>();
}

// The same earlier form's nonce store: the snapshot's, or a new store with
// its schema that no journal names.
StorageStatus publish_nonce_store_as_before(PermittedBackup& backup, std::string_view nonce_store_path,
                                            PublicationLedger& ledger, RandomSource& random) {
  if (std::optional<StoreSnapshotCoverage> nonce = copy_import_nonce_store(backup)) {
    BoundFile* copy = auxiliary_copy(backup, nonce->artifact);
    if (copy == nullptr) return storage_error(StorageErrorKind::Changed);
    return publish_import_file(*copy, nonce_store_path, nonce->bytes, nonce->sha256, kNonceRole, ledger, random);
  }
  BW_TRY_AS(storage_error, auto created, open_nonce_store(nonce_store_path, "", true));
  BW_TRY_STATUS_AS(storage_error, initialize_nonce_store(created));
  return Ok<StorageError>();
}

}  // namespace

std::optional<StoreSnapshotCoverage> copy_import_nonce_store(const PermittedBackup& backup) {
  for (const AuxiliaryEntry& entry : backup.auxiliary.entries) {
    if (entry.role != AuxiliaryStoreRole::SharedNonce) continue;
    if (const auto* copy = std::get_if<StoreSnapshotCoverage>(&entry.coverage)) return *copy;
  }
  return std::nullopt;
}

StorageResult<std::string> copy_import_payload_destination(std::string_view profile_folder, const PayloadEntry& entry,
                                                           const OpaqueCopyCoverage& copy, bool make_folders) {
  std::string folder(profile_folder);
  if (entry.role == PayloadRole::CompletedShutdown) {
    auto receipts = join_child_name(profile_folder, kShutdownReceiptFolder);
    if (!receipts) return storage_invalid();
    folder = std::move(receipts).value();
    if (make_folders) {
      BW_TRY_STATUS(ensure_folder(folder));
    }
  }
  // The source's own name: the backup names its copies of receipts apart.
  auto name = last_path_name(copy.source.resolved_path);
  if (!name) return storage_error(StorageErrorKind::Changed);
  auto destination = join_child_name(folder, *name);
  if (!destination) return storage_error(StorageErrorKind::Changed);
  return std::move(destination).value();
}

StorageResult<CopyImportReceipt> publish_copy_import(PermittedBackup& backup, CopyWorkingSet* working_set,
                                                     std::string_view profile_folder,
                                                     std::string_view nonce_store_path,
                                                     std::string_view source_fingerprint, RandomSource& random,
                                                     CopyImportForm form) {
  BW_TRY_STATUS(check_paths(backup, profile_folder, nonce_store_path));
  BW_TRY_STATUS(recheck_profile_layout(backup));
  auto data_path = parent_path(profile_folder);
  auto authority_path = parent_path(nonce_store_path);
  if (!data_path || !authority_path) return storage_invalid();
  BW_TRY_AS(storage_error, auto data, bind_directory_path(*data_path));

  BW_TRY_STATUS(ensure_folder(std::string(profile_folder)));
  BW_TRY_AS(storage_error, auto profile, bind_directory_path(profile_folder));
  if (!paths_equal_by_components(profile.final_path(), profile_folder)) {
    return storage_error(StorageErrorKind::Changed);
  }
  BW_TRY_STATUS(ensure_folder(*authority_path));
  BW_TRY_AS(storage_error, auto authority, bind_directory_path(*authority_path));
  // The publication's journals live beside the app-local profile, so that
  // a rerun with a new snapshot still finds the intents of an interrupted
  // one.
  auto journals = join_child_name(*data_path, "journals");
  if (!journals) return storage_invalid();
  BW_TRY_STATUS(ensure_folder(*journals));

  PublicationLedger ledger;
  ledger.sources = source_identities_of(collect_source_bindings(backup, working_set));
  // The copies the backup made, too: no published file may be one of them.
  collect_payload_file_bindings(backup.payloads.entries, ledger.sources);
  collect_database_file_bindings(backup.auxiliary, ledger.sources);
  ledger.journals_folder = std::move(journals).value();

  auto database = join_child_name(profile_folder, kCustomerDatabaseName);
  if (!database) return storage_invalid();
  BW_TRY_STATUS(publish_import_file(backup.main.copy, *database, backup.main.record.bytes,
                                    backup.main.record.sha256, kDatabaseRole, ledger, random));
  if (form == CopyImportForm::Current) {
    BW_TRY_STATUS(materialize_imported_payloads(backup.payloads, profile_folder, ledger, random));
  } else BW_TRY_STATUS(publish_payloads_under_source_names(backup, profile_folder, ledger, random));
  // The sealed journal segments beside the database, under their own
  // names, each verified against the digest the backup recorded. Each copy
  // is opened afresh as the backup bound it, and held only while it is
  // published.
  for (std::size_t n = 0; n < backup.archives.records.size(); ++n) {
    const ArchiveSegmentCopyRecord& record = backup.archives.records[n];
    const auto number = parse_archive_segment_name(record.name);
    if (!number) return storage_error(StorageErrorKind::Changed);
    auto destination = join_child_name(profile_folder, record.name);
    if (!destination) return storage_invalid();
    BW_TRY(auto copy, open_bound_segment_file(record.artifact));
    const auto as_segment = [&](const StorageError& error) {
      return named_segment_failure(backup.archives, n, *number, error);
    };
    BW_TRY_STATUS_AS(as_segment, publish_import_file(copy, *destination, record.bytes, record.sha256,
                                                     archive_segment_import_role(*number), ledger, random));
  }
  const bool nonce_store_missing = !copy_import_nonce_store(backup).has_value();
  if (form == CopyImportForm::Current) {
    BW_TRY_STATUS(publish_auxiliary_databases(backup.auxiliary, profile_folder, nonce_store_path, ledger,
                                              random));
  } else BW_TRY_STATUS(publish_nonce_store_as_before(backup, nonce_store_path, ledger, random));

  BW_TRY(auto receipt, record_copy_import_receipt(backup, working_set, profile_folder, nonce_store_path,
                                                  source_fingerprint, ledger));
  fault_point("import.receipt_recorded");
  if (form == CopyImportForm::Current && nonce_store_missing) {
    // The ledger's hold on the empty store keeps the store's own open out,
    // and no connection is open on any published file when it goes.
    ledger = PublicationLedger{};
    BW_TRY_STATUS(prepare_published_nonce_store(nonce_store_path));
  }
  for (BoundDirectory* folder : {&data, &profile, &authority}) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(*folder));
  }
  BW_TRY_STATUS(recheck_profile_layout(backup));
  return receipt;
}

}  // namespace bw

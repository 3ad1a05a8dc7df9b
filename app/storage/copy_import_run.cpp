/*
 * Turns an admitted layout into what a copy import needs to start: an import record tying a
 * storage id to the application folder and the earlier location, the storage created for that id,
 * and the parameters of the snapshot. prepare_copy_import comes first and keeps the earlier
 * location's parent folder bound in its result, for recheck_earlier_parent to test again later.
 * record_copy_import_complete records the end of the import, and a layout already marked complete
 * is refused by prepare_copy_import.
 */
#include "app/storage/copy_import_run.h"

#include <span>

#include "app/storage/layout_records.h"
#include "app/storage/storage_binding.h"
#include "app/storage/storage_paths.h"
#include "platform/files/bound_file.h"
#include "platform/paths/path_rules.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

Err<MigrationError> invalid_request() { return migration_error(MigrationErrorKind::InvalidRequest); }

// A new import record for a fresh storage id, or the one an earlier run
// left, held and parsed; it must name this application folder and the
// earlier location. A disk without room for it is named as such, since
// freeing room is the way on; every other failure is InvalidRequest.
MigrationStatus hold_import_record(AdmittedLayout& layout, const StorageServices& services) {
  if (layout.import_record) return Ok<MigrationError>();
  // A record file that is held without its parsed record is refused here, before a new record is
  // tried.
  if (layout.import_record_file || services.random == nullptr) return invalid_request();
  auto storage_id = make_random_hex_id(*services.random);
  if (!storage_id) return invalid_request();
  const FileBinding root = layout.application_folder.binding();
  // The earlier location is read without a test, so the caller must have made sure it is set, as
  // prepare_copy_import does.
  const FileBinding source = layout.earlier_location->binding();
  auto encoded = encode_import_record(root, source, *storage_id);
  auto path = join_child_name(layout.application_folder.final_path(), kImportRecordName);
  if (!encoded || !path) return invalid_request();
  const auto* data = reinterpret_cast<const std::uint8_t*>(encoded->data());
  auto file = write_new_file_verified(*path, std::span(data, encoded->size()));
  // When an earlier run left the file, the storage id in it counts and the one just drawn is
  // dropped, so the rerun goes on under the id already recorded.
  if (!file && file.error() == PlatformError::AlreadyExists) file = open_file_exclusive_read(*path);
  if (!file && file.error() == PlatformError::NoSpace) return migration_platform_error(PlatformError::NoSpace);
  if (!file) return invalid_request();
  auto bytes = read_bound_file(*file, kStorageRecordLimit);
  if (!bytes) return invalid_request();
  // The record is parsed from the file's own bytes in both cases, so a new record passes the same
  // tests as one left by an earlier run.
  auto record = read_import_record(std::vector<std::uint8_t>(bytes->data(), bytes->data() + bytes->size()));
  if (!record || !same_import_binding(record->canonical_root, root) || !same_import_binding(record->source, source)) {
    return invalid_request();
  }
  // The layout receives the file and the record only after the checks, so a refused record leaves
  // it unchanged.
  layout.import_record_file = std::move(file).value();
  layout.import_record = std::move(record).value();
  return Ok<MigrationError>();
}

}  // namespace

MigrationResult<PreparedCopyImport> prepare_copy_import(AdmittedLayout& layout, bool approval,
                                                        const CommandControl& control,
                                                        const StorageServices& services) {
  if (!approval) return invalid_request();
  if (is_stop_requested(control)) return migration_error(MigrationErrorKind::Stopped);
  if (layout.import_complete || !recheck_bound_directory(layout.application_folder) ||
      !layout.earlier_location || !recheck_bound_directory(*layout.earlier_location)) {
    return invalid_request();
  }
  // This must come before the storage is created, because create_canonical_storage is given the
  // storage id from the held record.
  BW_TRY_STATUS(hold_import_record(layout, services));
  const ImportRecord& record = *layout.import_record;
  // The storage's folders and layout record go beside the profile, on its
  // disk: a full disk there is named as the import record's is, and the next
  // try takes over what this one made.
  RefusalStatus created = create_canonical_storage(record.storage_id, layout, services);
  if (!created && created.error().kind == RefusalKind::DiskFull) {
    return migration_platform_error(PlatformError::NoSpace);
  }
  if (!created || !check_import_binding(layout, services)) return invalid_request();
  fault_point(kImportStorageMarkedFault);

  if (!layout.data_folder) return invalid_request();
  auto journals = join_child_name(layout.data_folder->final_path(), "journals");
  if (!journals) return invalid_request();
  PreparedCopyImport prepared;
  prepared.context = ImportContext{layout.profile_folder, layout.nonce_store_path, layout.backups_folder,
                                   std::move(journals).value(), record.storage_id, record.source};
  const std::string& earlier = record.source.resolved_path;
  auto parent = parent_path(earlier);
  if (!parent) return invalid_request();
  // The parent is bound now and handed on in the result, so that a later recheck compares with the
  // folder as it stood before the snapshot.
  BW_TRY_AS(migration_platform_error, auto bound_parent, bind_directory_path(*parent));
  prepared.earlier_parent = std::move(bound_parent);

  BW_TRY(auto snapshot_id, make_random_hex_id(*services.random));
  // The random id gives each preparation a snapshot folder name of its own, while recovery_id
  // below is the storage id and stays the same across reruns.
  auto snapshot_folder =
      join_child_name(layout.backups_folder, std::string(kImportSnapshotPrefix) + snapshot_id);
  auto earlier_store = join_child_name(earlier, "provider-nonce.sqlite3");
  if (!snapshot_folder || !earlier_store) return invalid_request();
  BackupParameters& parameters = prepared.snapshot_parameters;
  parameters.profile_folder = earlier;
  parameters.nonce_store_path = std::move(earlier_store).value();
  parameters.recovery_folder = std::move(snapshot_folder).value();
  parameters.recovery_id = record.storage_id;
  set_command_progress(control, std::string(kSnapshotProgressText), parameters.recovery_folder);
  return prepared;
}

MigrationStatus recheck_earlier_parent(PreparedCopyImport& prepared) {
  BW_TRY_STATUS_AS(migration_platform_error, recheck_bound_directory(prepared.earlier_parent));
  return Ok<MigrationError>();
}

// Whatever the cause, a failure to write the completion comes back as RecordMismatch, so callers
// cannot tell one cause from another by the error.
MigrationStatus record_copy_import_complete(AdmittedLayout& layout, std::string_view fingerprint,
                                            const StorageServices& services) {
  if (!record_import_complete(layout, fingerprint, services)) {
    return migration_error(MigrationErrorKind::RecordMismatch);
  }
  return Ok<MigrationError>();
}

}  // namespace bw

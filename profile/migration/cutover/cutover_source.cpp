#include "profile/migration/cutover/cutover_source.h"

#include "profile/backup/backup_errors.h"

namespace bw {

Err<StorageError> payload_error(PayloadErrorKind kind, PayloadRole role) {
  return Err{storage_error_of(PayloadError{kind, role})};
}

CutoverPayload* find_payload(CutoverBackup& backup, PayloadRole role) {
  for (CutoverPayload& payload : backup.payloads) {
    if (payload.role == role) return &payload;
  }
  return nullptr;
}

namespace {

StorageStatus recheck_all(CustomerDatabase& store, CutoverBackup& source) {
  if (auto database = recheck_customer_database(store); !database) return database;
  if (auto folder = recheck_bound_directory(store.directory()); !folder) return storage_error(folder.error());
  if (auto backup = recheck_bound_directory(source.backup_folder); !backup) return storage_error(backup.error());
  if (auto manifest = recheck_bound_file(source.manifest_file); !manifest) return storage_error(manifest.error());
  for (CutoverPayload& payload : source.payloads) {
    if (!payload.file) continue;
    if (auto file = recheck_bound_file(*payload.file); !file) return storage_error(file.error());
  }
  if (source.recheck_backup_bindings) return source.recheck_backup_bindings();
  return Ok<StorageError>();
}

}  // namespace

StorageStatus recheck_profile_layout(CustomerDatabase& store, CutoverBackup& source) {
  if (!source.layout_usable) return storage_error(StorageErrorKind::Changed);
  auto checked = recheck_all(store, source);
  if (!checked) source.layout_usable = false;
  return checked;
}

}  // namespace bw

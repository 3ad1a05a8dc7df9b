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
  BW_TRY_STATUS(recheck_customer_database(store));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(store.directory()));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(source.backup_folder));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(source.manifest_file));
  for (CutoverPayload& payload : source.payloads) {
    if (!payload.file) continue;
    BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*payload.file));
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

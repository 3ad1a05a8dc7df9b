#include "profile/migration/cutover/committed_cutover.h"

#include "profile/migration/cutover/cutover_files.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

StorageStatus recheck(SqliteConnection& connection, CommittedCutover& cutover) {
  if (!cutover.usable) return storage_error(ProfileError{ProfileErrorKind::Revoked});
  if (cutover.layout_recheck) {
    BW_TRY_STATUS(cutover.layout_recheck());
  }
  const CommittedCutoverRecord& record = cutover.record;
  BW_TRY_STATUS(verify_cutover_file_digest(cutover.intent_file));
  BW_TRY_STATUS(verify_cutover_file_digest(cutover.selector_completion_file));
  if (cutover.intent_file.sha256 != record.intent_sha256 ||
      cutover.selector_completion_file.sha256 != record.completion_sha256) {
    return storage_error(StorageErrorKind::Changed);
  }
  BW_TRY_STATUS(verify_cutover_file_digest(cutover.completion_file));

  BW_TRY_AS(storage_error, auto row, read_cutover_row(connection, record.attempt));
  if (!row.has_value()) return storage_error(ProfileError{ProfileErrorKind::Database});
  const CutoverRow& stored = *row;
  if (stored.intent_sha256 != record.intent_sha256 || stored.backup_sha256 != record.backup_sha256 ||
      stored.completion_sha256 != record.completion_sha256 || stored.mode != cutover_mode_text(record.mode) ||
      stored.generation != record.generation || stored.committed_at != record.committed_at) {
    return storage_error(StorageErrorKind::Changed);
  }
  return Ok<StorageError>();
}

}  // namespace

StorageStatus verify_committed_cutover(SqliteConnection& connection, CommittedCutover& cutover) {
  auto checked = recheck(connection, cutover);
  if (!checked) cutover.usable = false;
  return checked;
}

StorageStatus verify_committed_cutover(CustomerDatabase& store, CommittedCutover& cutover) {
  if (cutover.usable && cutover.backup && cutover.intent) {
    auto layout = recheck_profile_layout(store, *cutover.backup);
    if (layout && (!same_file_binding(cutover.intent->profile, store.directory().binding()) ||
                   !same_file_binding(cutover.intent->database, file_binding_of(store.file())) ||
                   cutover.intent->backup.sha256 != cutover.backup->manifest_sha256)) {
      layout = storage_error(StorageErrorKind::Changed);
    }
    if (!layout) {
      cutover.usable = false;
      return layout;
    }
  }
  return verify_committed_cutover(store.connection(), cutover);
}

}  // namespace bw

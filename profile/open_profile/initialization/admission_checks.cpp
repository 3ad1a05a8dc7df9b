/*
 * Proves again, from the disk and the database, that an initialized profile still matches the
 * files held for it. The checks nest: the credential-state check first runs the initialization
 * check, then lets the initialization row choose between proving a held selection and proving that
 * no trace of one is left. A disagreement between the row, the held files and the folder is
 * answered with recovery required, while errors from the reads underneath are passed on.
 */
#include "profile/open_profile/initialization/admission_checks.h"

#include <string>

#include "profile/open_profile/initialization/folder_checks.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/native_store_creation.h"
#include "profile/open_profile/initialization/path_entry.h"
#include "profile/open_profile/initialization/selection_checks.h"
#include "profile/open_profile/initialization/selection_row.h"

namespace bw {

StorageStatus verify_native_initialization(CustomerDatabase& store, NativeProfileFiles& files) {
  BW_TRY_STATUS(recheck_customer_database(store));
  BW_TRY_STATUS(verify_file_binding_digest(files.intent_file));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(files.identity_file));
  BW_TRY_STATUS(verify_file_binding_digest(files.identity_marker));
  BW_TRY_STATUS(verify_file_binding_digest(files.database_marker));
  BW_TRY(auto completion, read_initialization_completion(files.completion_marker));
  // The completion record gets no digest check here, so its fields are compared instead. The held
  // intent digest can serve as the reference because the intent file was verified against it a few
  // steps earlier.
  if (completion.schema != kMarkerSchema || completion.attempt != files.intent.attempt ||
      completion.intent_sha256 != files.intent_file.sha256 ||
      !same_file_binding(completion.database, file_binding_of(store.file())) ||
      completion.initial_generation != 0) {
    return storage_recovery_required();
  }
  return Ok<StorageError>();
}

StorageStatus verify_credential_state(CustomerDatabase& store, NativeProfileFiles& files) {
  BW_TRY_STATUS(verify_native_initialization(store, files));
  BW_TRY(auto selected, read_initialization_row(store, files.intent, files.intent_file.sha256));
  if (selected) {
    if (!files.selection) return storage_recovery_required();
    return verify_credential_selection_files(store, files, *files.selection);
  }
  // Without a selected row, a single leftover is enough to refuse. A table without a selected row,
  // for example, is answered with recovery required and not read as "not configured".
  if (files.selection) return storage_recovery_required();
  const std::string folder = store.directory().final_path();
  BW_TRY(auto selection_file, path_entry_exists(folder + "/" + std::string(kCredentialSelectionFile)));
  if (selection_file) return storage_recovery_required();
  BW_TRY(auto table, credential_selection_table_exists(store));
  if (table) return storage_recovery_required();
  return require_no_credential_files(folder);
}

StorageStatus verify_credential_selection_files(CustomerDatabase& store, NativeProfileFiles& files,
                                                CommittedSelection& selection) {
  if (files.protection == nullptr) return storage_recovery_required();
  BW_TRY_STATUS(verify_file_binding_digest(selection.intent_file));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(selection.credential_folder));
  const SelectionIntent& intent = selection.intent;
  // Ties the intent to this folder and this open database, so an intent recorded for another
  // profile is refused even when its own digest is right.
  if (!same_file_binding(intent.root, store.directory().binding()) ||
      !same_file_binding(intent.database, file_binding_of(store.file()))) {
    return storage_recovery_required();
  }
  BW_TRY_STATUS(read_bound_credentials(*files.protection, intent, selection.credential_file, intent.selected_path));
  const std::string selector_path = store.directory().final_path() + "/" + std::string(kCredentialLocationFile);
  BW_TRY_STATUS(verify_bound_file_content(intent, selection.selector_file, selector_path));
  return verify_credential_selection_row(store, *files.protection, intent, selection.intent_file.sha256);
}

StorageResult<bool> credential_selection_table_exists(CustomerDatabase& store) {
  // An aggregate query yields one row even when nothing matches, so a missing row is an engine
  // failure and not "no table". The query does not filter on the object type: anything in the
  // schema with this name counts.
  BW_TRY_AS(storage_error, auto count, store.connection().statement(
      "SELECT count(*) FROM sqlite_master WHERE name='bw_native_credential_selection'"));
  BW_TRY_AS(storage_error, auto row, count.step());
  if (!row) return storage_error(ProfileError{ProfileErrorKind::Database});
  BW_TRY_AS(storage_error, auto value, count.count_column(0));
  return value != 0;
}

}  // namespace bw

/*
 * Writes the receipt of a copy import and then proves it against the files still held open.
 * record_copy_import_receipt checks the target paths, adds the files the import read to the
 * ledger, writes the record and reads it back. It then matches the recorded targets with the
 * ledger's open files, so the publications must already be registered there. A target has to be an
 * expected artifact with the recorded binding, and neither a source file nor a repeat. The backup
 * and the bound folders are rechecked last.
 */
#include "profile/migration/import/copy_import_receipt.h"

#include <sys/stat.h>

#include <utility>

#include "platform/files/bound_directory.h"
#include "platform/paths/path_rules.h"
#include "profile/migration/import/copy_import_payloads.h"
#include "profile/migration/import/source_bindings.h"

namespace bw {
namespace {

// Paths are not compared, so two hard links to one file count as the same file.
bool same_file_identity(const FileBinding& a, const FileBinding& b) {
  return a.file_index == b.file_index && a.volume_serial == b.volume_serial;
}

// A folder the receipt's targets lie in: its parent must exist (else
// InvalidRequest), the folder itself must bind (else Platform).
StorageResult<BoundDirectory> bind_target_folder(std::string_view path) {
  auto parent = parent_path(path);
  if (!parent) return storage_error(StorageErrorKind::InvalidRequest);
  struct stat info {};
  // lstat does not follow a link in the last component, so a parent that is itself a symbolic link
  // is refused.
  if (::lstat(parent->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  BW_TRY_AS(storage_error, auto folder, bind_directory_path(path));
  return folder;
}

}  // namespace

StorageStatus check_copy_import_targets(std::string_view profile_folder, std::string_view nonce_store_path) {
  auto name = last_path_name(profile_folder);
  auto data = parent_path(profile_folder);
  // For a profile folder /data/profile, the one nonce store path accepted is
  // /data/authority/provider-nonce.sqlite3; /data/profile2 fails here on its last name.
  if (!name || *name != "profile" || !data) return storage_error(StorageErrorKind::InvalidRequest);
  auto authority = join_child_name(*data, "authority");
  if (!authority) return storage_error(StorageErrorKind::InvalidRequest);
  auto expected = join_child_name(*authority, "provider-nonce.sqlite3");
  if (!expected || !paths_equal_by_components(*expected, nonce_store_path)) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  return Ok<StorageError>();
}

StorageStatus recheck_copy_import_sources(PermittedBackup& backup, CopyWorkingSet* working_set) {
  // Both holds are optional: without an earlier profile its folder is skipped, and a null working
  // set ends the check with success.
  if (backup.earlier_profile) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(*backup.earlier_profile));
  }
  if (working_set != nullptr) return recheck_working_set(*working_set);
  return Ok<StorageError>();
}

StorageResult<CopyImportReceipt> record_copy_import_receipt(PermittedBackup& backup, CopyWorkingSet* working_set,
                                                            std::string_view profile_folder,
                                                            std::string_view nonce_store_path,
                                                            std::string_view source_fingerprint,
                                                            PublicationLedger& ledger) {
  BW_TRY_STATUS(check_copy_import_targets(profile_folder, nonce_store_path));
  BW_TRY_STATUS(recheck_profile_layout(backup));
  const std::vector<FileBinding> sources = collect_source_bindings(backup, working_set);
  // The record's own check compares the targets with the ledger's sources:
  // it must know every file the import read.
  for (FileIdentity& identity : source_identities_of(sources)) ledger.sources.push_back(std::move(identity));
  BW_TRY_STATUS(write_import_materialization(profile_folder, source_fingerprint, ledger));

  BW_TRY(auto profile, bind_target_folder(profile_folder));
  auto authority_path = parent_path(nonce_store_path);
  auto data_path = parent_path(profile_folder);
  if (!authority_path || !data_path) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY(auto authority, bind_target_folder(*authority_path));
  auto journals_path = join_child_name(*data_path, "journals");
  if (!journals_path) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY(auto journals, bind_target_folder(*journals_path));

  // Built from the bound folder's final path, since it is compared with the resolved paths in the
  // record and not with the caller's spelling.
  auto bound_nonce_store = join_child_name(authority.final_path(), "provider-nonce.sqlite3");
  if (!bound_nonce_store) return storage_error(StorageErrorKind::InvalidRequest);

  // From here on the record as stored is judged, not the ledger's list in memory.
  BW_TRY(auto read, read_import_materialization(profile_folder, source_fingerprint));
  CopyImportReceipt result{std::move(read.receipt), {}};
  std::vector<FileBinding> accepted;
  for (const ImportTargetBinding& target : result.receipt.targets) {
    if (!is_expected_import_artifact(target.role, target.binding.resolved_path, profile.final_path(),
                                     *bound_nonce_store)) {
      return storage_changed();
    }
    BoundFile* held = nullptr;
    for (BoundFile& file : ledger.open_targets) {
      if (paths_equal_by_components(file.path(), target.binding.resolved_path)) held = &file;
    }
    // A recorded target that the ledger does not hold open cannot be rechecked, so it counts as
    // changed.
    if (held == nullptr) return storage_changed();
    BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*held));
    const FileBinding binding = file_binding_of(*held);
    if (!same_file_binding(binding, target.binding)) return storage_changed();
    for (const FileBinding& source : sources) {
      if (same_file_identity(source, binding)) return storage_changed();
    }
    // Holds the targets that passed so far, so a file listed under two names fails at its second
    // entry.
    for (const FileBinding& earlier : accepted) {
      if (same_file_identity(earlier, binding)) return storage_changed();
    }
    accepted.push_back(binding);
  }
  result.targets = std::move(accepted);

  BW_TRY_STATUS(recheck_copy_import_sources(backup, working_set));
  BW_TRY_STATUS(recheck_profile_layout(backup));
  // These folders were bound before the record was read back, so a folder replaced during the
  // target checks is noticed here.
  for (BoundDirectory* folder : {&profile, &authority, &journals}) {
    BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(*folder));
  }
  return result;
}

}  // namespace bw

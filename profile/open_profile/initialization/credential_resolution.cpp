/*
 * Works out from the markers, the credential files and the database rows which credential
 * selection a profile has, and finishes one that was interrupted. resolve_credential_selection
 * compares the marker files on disk with the committed row, then reports no selection, opens the
 * committed one or rolls an uncommitted one forward. Rolling forward finds each file by its
 * recorded identity under whichever name it had reached, renames what is not yet in place and then
 * commits. The files stay open inside CommittedSelection from the check through the rename and the
 * commit, so these steps act on the same file. States that do not fit together are refused with
 * RecoveryRequired rather than repaired.
 */
#include "profile/open_profile/initialization/credential_resolution.h"

#include <sys/stat.h>

#include <string>

#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/durable_rename.h"
#include "profile/open_profile/initialization/credential_replacement.h"
#include "profile/open_profile/initialization/credential_selection.h"
#include "profile/open_profile/initialization/folder_checks.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/open_profile/initialization/native_store_creation.h"
#include "profile/open_profile/initialization/path_entry.h"
#include "profile/open_profile/initialization/selection_checks.h"
#include "profile/open_profile/initialization/selection_row.h"

namespace bw {
namespace {

// A selection written but not committed: what Resume key save rolls forward.
Err<StorageError> interrupted_selection() {
  // The tag beside RecoveryRequired tells the caller which work was interrupted; the plain
  // storage_recovery_required() results elsewhere carry no such tag from here.
  return Err{mark_interrupted(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::RecoveryRequired}},
                              interrupted_work::kCredentialSelection)};
}

// Uses lstat, so a symbolic link is compared by its own inode rather than its target's, and
// nothing is opened that could meet a lock. A path that cannot be examined counts as a different
// file.
bool same_inode(std::string_view path, std::uint64_t file_index) {
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_ino) == file_index;
}

// Identity is the volume serial together with the file index, not the path or the content. It
// therefore still holds after a rename within the folder, which is what lets an interrupted
// selection find its files again; content has to be checked separately.
bool has_identity(const BoundFile& file, const FileBinding& binding) {
  return file.volume_serial() == binding.volume_serial && file.file_index() == binding.file_index;
}

// Binds the folder part of a path: "/a/b.json" gives "/a", and "/b.json" gives "/" because an
// empty prefix would name no folder. A path without a slash, or one ending in a slash, has no file
// name to split off and is refused.
StorageResult<BoundDirectory> bind_parent(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    return storage_invalid();
  }
  BW_TRY_AS(storage_error, auto folder, bind_directory_path(slash == 0 ? std::string_view("/") : path.substr(0, slash)));
  return folder;
}

// Opens first and compares afterwards, so the identity checked is that of the file now held, not
// of whatever the path named a moment earlier. `for_update` is needed for files that may be
// renamed later; external credentials are opened for reading.
StorageResult<BoundFile> open_identified(std::string_view path, const FileBinding& expected, bool for_update) {
  BW_TRY_AS(storage_error, auto file, for_update ? open_file_for_update(path) : open_file_exclusive_read(path));
  if (!has_identity(file, expected)) return storage_recovery_required();
  return file;
}

// Continues a first selection from any point after its marker was written: before the renames,
// between them, or after both but before the commit. The profile is readmitted at the generation
// the marker expects, so a profile that has moved on is refused before any file is renamed.
StorageResult<CommittedSelection> roll_first_selection_forward(CustomerDatabase& store, NativeProfileFiles& files,
                                                               SelectionIntent intent, DigestedFile intent_file) {
  const UserProtection& protection = *files.protection;
  BW_TRY_STATUS(readmit_before_credential_selection(store, protection, files.intent, files.intent_file.sha256,
                                                    intent.expected_generation));
  BW_TRY(auto credential_folder, bind_parent(intent.selected_path));
  // An external credential is never moved, so it must be at its selected path. A typed one may
  // still be under its temporary name or already under the final one.
  BW_TRY(auto credential, std::holds_alternative<ExternalSource>(intent.source)
                              ? open_identified(intent.selected_path, selection_source_file(intent), false)
                              : locate_published_file(selection_source_file(intent), intent.selected_path));
  // Content is verified for both files before the first rename, since the identity alone does not
  // show that the bytes are the recorded ones.
  BW_TRY_STATUS(read_bound_credentials(protection, intent, credential, credential.path()));
  const std::string folder = store.directory().final_path();
  const std::string location = folder + "/" + std::string(kCredentialLocationFile);
  BW_TRY(auto selector, locate_published_file(intent.selector_temporary, location));
  BW_TRY_STATUS(verify_bound_file_content(intent, selector, selector.path()));
  BW_TRY_AS(storage_error, auto profile_folder, bind_directory_path(folder));
  CommittedSelection selection{std::move(intent), std::move(intent_file), std::move(credential_folder),
                               std::move(credential), std::move(selector)};
  // Each rename is skipped when the file already has its final name. If the earlier run stopped
  // after renaming the credential, only the selector is renamed here.
  if (!paths_equal_by_components(selection.credential_file.path(), selection.intent.selected_path)) {
    BW_TRY_STATUS(rename_durably(selection.credential_file, profile_folder, kProtectedCredentialsFile));
  }
  if (!paths_equal_by_components(selection.selector_file.path(), location)) {
    BW_TRY_STATUS(rename_durably(selection.selector_file, profile_folder, kCredentialLocationFile));
  }
  BW_TRY_STATUS(commit_first_credential_selection(store, files, selection));
  BW_TRY_STATUS(verify_credential_selection_files(store, files, selection));
  return selection;
}

}  // namespace

// A rename leaves exactly one of the two names, so finding both means something other than this
// selection put a file there. Whichever name is used, the identity must match the recorded one, so
// an unrelated file at the final path is refused as well.
StorageResult<BoundFile> locate_published_file(const FileBinding& temporary, std::string_view final_path) {
  BW_TRY(auto final_present, path_entry_exists(final_path));
  if (final_present) {
    BW_TRY(auto temporary_present, path_entry_exists(temporary.resolved_path));
    if (temporary_present) return storage_recovery_required();
    return open_identified(final_path, temporary, true);
  }
  return open_identified(temporary.resolved_path, temporary, true);
}

// Unlike locate_published_file, this accepts a foreign file under one of the names. When a
// replacement has already published its new credential, the old one matches under `moved_path`
// while `final_path` holds the new file, whose identity differs and which is passed over.
StorageResult<BoundFile> locate_moved_file(const FileBinding& identity, std::string_view final_path,
                                           std::string_view moved_path) {
  std::optional<BoundFile> match;
  for (const std::string_view path : {moved_path, final_path}) {
    BW_TRY(auto present, path_entry_exists(path));
    if (!present) continue;
    // The same file under both names: the open would only meet the lock
    // the first match holds.
    if (match && same_inode(path, match->file_index())) return storage_recovery_required();
    BW_TRY_AS(storage_error, auto file, open_file_for_update(path));
    if (!has_identity(file, identity)) continue;  // closed again here
    if (match) return storage_recovery_required();
    match = std::move(file);
  }
  if (!match) return storage_recovery_required();
  return std::move(*match);
}

// The order is fixed: move the current files aside, find and verify the new ones, publish them,
// commit, and rename the marker last. Each move is conditional on the name a file has now, so an
// interrupted run of this function can be taken up again.
StorageResult<CommittedSelection> complete_credential_replacement(CustomerDatabase& store, NativeProfileFiles& files,
                                                                  CommittedSelection current,
                                                                  SelectionIntent pending,
                                                                  DigestedFile pending_file) {
  const UserProtection& protection = *files.protection;
  if (!pending.previous) return storage_recovery_required();
  BW_TRY(auto row, read_credential_selection_row(store));
  // The committed row must still be exactly the marker this replacement set out to replace;
  // otherwise its files would be moved aside for a selection that is no longer current.
  if (!row || *row != *pending.previous) return storage_recovery_required();
  const std::string folder = store.directory().final_path();
  BW_TRY_AS(storage_error, auto renames, bind_directory_path(folder));
  const std::string credentials_path = folder + "/" + std::string(kProtectedCredentialsFile);
  const std::string location_path = folder + "/" + std::string(kCredentialLocationFile);
  // Only a typed credential lies in the profile folder under the name the new one needs. An
  // external credential stays where it is, and just its selector is moved aside.
  if (std::holds_alternative<TypedSource>(current.intent.source) &&
      paths_equal_by_components(current.credential_file.path(), credentials_path)) {
    BW_TRY_STATUS(rename_durably(current.credential_file, renames, previous_credential_name(pending.attempt)));
  }
  if (paths_equal_by_components(current.selector_file.path(), location_path)) {
    BW_TRY_STATUS(rename_durably(current.selector_file, renames, previous_selector_name(pending.attempt)));
  }
  if (!std::holds_alternative<TypedSource>(pending.source)) return storage_recovery_required();
  // The final names must be free by now. With the old credential still there and the new one under
  // its temporary name, locate_published_file would see both and refuse.
  BW_TRY(auto credential, locate_published_file(selection_source_file(pending), credentials_path));
  BW_TRY(auto selector, locate_published_file(pending.selector_temporary, location_path));
  BW_TRY_STATUS(read_bound_credentials(protection, pending, credential, credential.path()));
  BW_TRY_STATUS(verify_bound_file_content(pending, selector, selector.path()));
  // A second binding of the same folder: this one is handed over to `next`, while `renames` is
  // still needed for the renames below.
  BW_TRY_AS(storage_error, auto credential_folder, bind_directory_path(folder));
  CommittedSelection next{std::move(pending), std::move(pending_file), std::move(credential_folder),
                          std::move(credential), std::move(selector)};
  if (!paths_equal_by_components(next.credential_file.path(), credentials_path)) {
    BW_TRY_STATUS(rename_durably(next.credential_file, renames, kProtectedCredentialsFile));
  }
  if (!paths_equal_by_components(next.selector_file.path(), location_path)) {
    BW_TRY_STATUS(rename_durably(next.selector_file, renames, kCredentialLocationFile));
  }
  // The commit comes before the marker loses its pending name. If the work stops between the two,
  // the next opening finds a pending marker that matches the row and only has to rename it.
  BW_TRY_STATUS(commit_credential_replacement(store, files, next));
  const std::string final_name = "native-credential-selection-" + next.intent.attempt + ".json";
  BW_TRY_STATUS(rename_durably(next.intent_file.file, renames, final_name));
  BW_TRY_STATUS(verify_credential_selection_files(store, files, next));
  return next;
}

// The row is the authority here, and the marker and files have to agree with it. Without
// `moved_attempt` the files must be under their final names and pass the full file verification as
// well.
StorageResult<CommittedSelection> open_committed_selection(CustomerDatabase& store, NativeProfileFiles& files,
                                                           const SelectionMarker& row,
                                                           std::optional<std::string> moved_attempt) {
  const UserProtection& protection = *files.protection;
  const std::string folder = store.directory().final_path();
  BW_TRY(auto intent_file, read_file_binding(folder + "/" + std::string(kCredentialSelectionFile)));
  BW_TRY(auto intent, read_credential_selection_intent(intent_file));
  // The first selection's marker keeps its fixed name after later replacements, so a differing
  // attempt is expected here and leads to the marker named for the row's attempt.
  if (intent.attempt != row.attempt) {
    // A replacement's marker is named for its own attempt.
    BW_TRY(intent_file, read_file_binding(replacement_intent_path(folder, row.attempt)));
    BW_TRY(intent, read_credential_selection_intent(intent_file));
    if (intent.attempt != row.attempt) return storage_recovery_required();
  }
  BW_TRY_STATUS(publish_credential_selection(intent, store, files));
  // A commit raises the generation by one: a marker that expected 4 must belong to a row committed
  // at 5. The digest ties the row to the exact bytes of the marker, not just to its attempt.
  if (intent_file.sha256 != row.intent_sha256 || row.committed_generation != intent.expected_generation + 1) {
    return storage_recovery_required();
  }
  BW_TRY_STATUS(verify_credential_selection_row(store, protection, intent, intent_file.sha256));
  BW_TRY(auto credential_folder, bind_parent(intent.selected_path));
  const bool external = std::holds_alternative<ExternalSource>(intent.source);
  const std::string location_path = folder + "/" + std::string(kCredentialLocationFile);
  // An external credential is looked for at its selected path even during a replacement, because
  // it is never moved aside. The profile's own file is opened for update, since a replacement may
  // have to rename it.
  BW_TRY(auto credential, external || !moved_attempt
                              ? open_identified(intent.selected_path, selection_source_file(intent), !external)
                              : locate_moved_file(selection_source_file(intent), intent.selected_path,
                                                  folder + "/" + previous_credential_name(*moved_attempt)));
  BW_TRY(auto selector, moved_attempt ? locate_moved_file(intent.selector_temporary, location_path,
                                                          folder + "/" + previous_selector_name(*moved_attempt))
                                      : open_identified(location_path, intent.selector_temporary, true));
  BW_TRY_STATUS(read_bound_credentials(protection, intent, credential, credential.path()));
  BW_TRY_STATUS(verify_bound_file_content(intent, selector, selector.path()));
  CommittedSelection selection{std::move(intent), std::move(intent_file), std::move(credential_folder),
                               std::move(credential), std::move(selector)};
  // While a replacement is being rolled forward the files may be under moved-aside names, so the
  // check of the final names is left out; identity and content were verified above.
  if (!moved_attempt) {
    BW_TRY_STATUS(verify_credential_selection_files(store, files, selection));
  }
  return selection;
}

// Reads the state in a fixed order: the first selection's marker, whether the initialization row
// records a selection, then a pending replacement. Without `recovery_permitted` an uncommitted
// selection is reported and its files are left as they are, but the leftover rename of a committed
// replacement is still finished.
StorageResult<std::optional<CommittedSelection>> resolve_credential_selection(CustomerDatabase& store,
                                                                              NativeProfileFiles& files,
                                                                              bool recovery_permitted) {
  if (files.protection == nullptr) return storage_recovery_required();
  BW_TRY(auto selected, read_initialization_row(store, files.intent, files.intent_file.sha256));
  const std::string folder = store.directory().final_path();
  const std::string intent_path = folder + "/" + std::string(kCredentialSelectionFile);
  BW_TRY(auto intent_present, path_entry_exists(intent_path));
  // Without the marker there must be no other trace of a selection: no selected row, pending
  // replacement, selection table or credential files. Any of these alone is refused, so a lost
  // marker is not taken for a profile that never selected credentials.
  if (!intent_present) {
    if (selected) return storage_recovery_required();
    BW_TRY(auto pending, path_entry_exists(folder + "/" + std::string(kReplacementPendingFile)));
    if (pending) return storage_recovery_required();
    BW_TRY(auto table, credential_selection_table_exists(store));
    if (table) return storage_recovery_required();
    BW_TRY_STATUS(require_no_credential_files(folder));
    return std::optional<CommittedSelection>{};
  }
  // A marker without a selected row means that the first selection stopped before its commit.
  if (!selected) {
    BW_TRY(auto intent_file, read_file_binding(intent_path));
    BW_TRY(auto intent, read_credential_selection_intent(intent_file));
    BW_TRY_STATUS(publish_credential_selection(intent, store, files));
    if (!recovery_permitted) return interrupted_selection();
    BW_TRY(auto rolled, roll_first_selection_forward(store, files, std::move(intent), std::move(intent_file)));
    return std::optional<CommittedSelection>{std::move(rolled)};
  }
  BW_TRY(auto row, read_credential_selection_row(store));
  if (!row) return storage_recovery_required();
  const std::string pending_path = folder + "/" + std::string(kReplacementPendingFile);
  BW_TRY(auto pending, path_entry_exists(pending_path));
  if (pending) {
    // Opened for update, so that it can be renamed.
    BW_TRY_AS(storage_error, auto pending_file, open_file_for_update(pending_path));
    // The digest is taken from the file already held open, so the hash and the later rename
    // concern the same file.
    std::string digest;
    {
      BW_TRY_AS(storage_error, auto bytes, read_bound_file(pending_file, kMarkerReadLimit));
      digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    DigestedFile marker{std::move(pending_file), digest};
    BW_TRY(auto pending_intent, read_credential_selection_intent(marker));
    BW_TRY_STATUS(publish_credential_selection(pending_intent, store, files));
    const SelectionMarker& current = *row;
    // Attempt, digest and generation must all match before the pending marker counts as committed.
    // With `expected_generation` 7 the row must say 8; a row still equal to `previous` means the
    // transaction did not happen.
    const bool committed = current.attempt == pending_intent.attempt && current.intent_sha256 == marker.sha256 &&
                           current.committed_generation == pending_intent.expected_generation + 1;
    if (!committed) {
      if (!pending_intent.previous || *pending_intent.previous != current) return storage_recovery_required();
      if (!recovery_permitted) return interrupted_selection();
      BW_TRY(auto current_selection, open_committed_selection(store, files, current, pending_intent.attempt));
      BW_TRY(auto rolled, complete_credential_replacement(store, files, std::move(current_selection),
                                                          std::move(pending_intent), std::move(marker)));
      return std::optional<CommittedSelection>{std::move(rolled)};
    }
    // Only the rename is left to do. `marker` goes out of scope with this block, so the file is
    // closed before open_committed_selection opens it under its final name.
    BW_TRY_AS(storage_error, auto renames, bind_directory_path(folder));
    const std::string final_name = "native-credential-selection-" + pending_intent.attempt + ".json";
    BW_TRY_STATUS(rename_durably(marker.file, renames, final_name));
  }
  BW_TRY(auto committed, open_committed_selection(store, files, *row));
  return std::optional<CommittedSelection>{std::move(committed)};
}

}  // namespace bw

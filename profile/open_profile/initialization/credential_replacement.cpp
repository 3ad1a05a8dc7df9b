/*
 * Replaces the credentials of a profile that already has a selection. The new files are first
 * written under temporary names, together with a pending intent that describes them; then the old
 * files are moved aside, the new ones are renamed into place, and the database rows are updated.
 * Renaming the pending intent to its final name comes last. A random attempt name ties together
 * the files, the intent and the row. The profile generation is compared with the caller's at the
 * start and again in the database write, so a change in between is noticed.
 */
#include "profile/open_profile/initialization/credential_replacement.h"

#include <array>

#include "core/util/byte_text.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/durable_rename.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/path_entry.h"
#include "profile/open_profile/initialization/selection_checks.h"
#include "profile/open_profile/initialization/selection_row.h"
#include "profile/open_profile/initialization/store_write.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/store/errors/fault_point.h"

namespace bw {
namespace {

// An entry already at the path means an earlier run got that far, so the answer is recovery
// required and not an overwrite.
StorageStatus require_path_absent(const std::string& path) {
  BW_TRY(auto present, path_entry_exists(path));
  if (present) return storage_recovery_required();
  return Ok<StorageError>();
}

ProfileStatus run_replacement(CustomerDatabase& store, const UserProtection& protection,
                              const SelectionIntent& intent, std::string_view intent_sha256) {
  SqliteConnection& db = store.connection();
  // The caller has to make sure `previous` is set; commit_credential_replacement refuses an intent
  // without it before coming here.
  const SelectionMarker& previous = *intent.previous;
  {
    // Reads the row again inside the write, because the check in check_replacement_start lies
    // before all the file work. The block also ends the read statement before the updates are
    // prepared.
    BW_TRY(auto r1, db.statement(
        "SELECT attempt,intent_sha256,committed_generation\n"
        "             FROM bw_native_credential_selection WHERE id=1 AND schema_version=1"));
    BW_TRY(auto found, r1.step());
    if (!found) return profile_error(ProfileErrorKind::Database);
    auto attempt = r1.text_column(0);
    auto digest = r1.text_column(1);
    auto generation = r1.int64_column(2);
    if (!attempt || !digest || !generation) return profile_error(ProfileErrorKind::Database);
    // The sign is tested before the cast: a stored -1 would otherwise turn into
    // 18446744073709551615 and be compared as a huge generation. A column that cannot be read is a
    // Database error, while a readable row of another attempt is a Binding error.
    if (*attempt != previous.attempt || *digest != previous.intent_sha256 || *generation < 0 ||
        static_cast<std::uint64_t>(*generation) != previous.committed_generation) {
      return profile_error(ProfileErrorKind::Binding);
    }
  }
  BW_TRY(auto state, load_verified_profile(db, intent.installation));
  BW_TRY_STATUS(verify_installation_binding(protection, state.custody_blob, intent.installation));
  if (state.snapshot.generation != intent.expected_generation) return profile_conflict();
  // Tested before the updates, since both rows are about to receive this generation plus one.
  if (intent.expected_generation > kMaxPreparedSelectionGeneration) return profile_error(ProfileErrorKind::Overflow);
  {
    // The old values are repeated in the WHERE clause, so the row is changed only if it still is
    // the one the intent follows. If it is not, the update matches nothing, the change count is 0
    // and the write fails.
    BW_TRY(auto r2, db.statement(
        "UPDATE bw_native_credential_selection\n"
        "             SET attempt=?1,intent_sha256=?2,committed_generation=?3\n"
        "             WHERE id=1 AND schema_version=1 AND attempt=?4 AND intent_sha256=?5\n"
        "             AND committed_generation=?6"));
    // The row receives the generation that the profile reaches with the next update. With an
    // expected generation of 7, both end at 8.
    BW_TRY_STATUS(r2.bind_all(std::string_view(intent.attempt), intent_sha256, state.snapshot.generation + 1,
                              std::string_view(previous.attempt), std::string_view(previous.intent_sha256),
                              previous.committed_generation));
    BW_TRY_STATUS(r2.run());
    if (db.changes() != 1) return profile_error(ProfileErrorKind::Binding);
  }
  // Both updates have to land together. A selection row at 8 beside a profile still at 7 would
  // make the next check_replacement_start ask for recovery, because the row would be ahead of the
  // profile.
  BW_TRY(auto r3, db.statement("UPDATE bw_native_profile SET generation=generation+1 WHERE id=1 AND generation=?1"));
  BW_TRY_STATUS(r3.bind_all(intent.expected_generation));
  BW_TRY_STATUS(r3.run());
  // The change count belongs to the latest statement, so it is read directly after the run. Zero
  // means that the generation is no longer the expected one, which is a conflict for the caller.
  if (db.changes() != 1) return profile_conflict();
  return Ok<ProfileError>();
}

StorageStatus record_credential_replacement(CustomerDatabase& store, const UserProtection& protection,
                                            const SelectionIntent& intent, std::string_view intent_sha256) {
  return write_store_once(store, "replacement: row written", [&](SqliteConnection&) {
    return run_replacement(store, protection, intent, intent_sha256);
  });
}

// The replacement may start: the profile as initialized and selected, the
// candidate the owner typed, the generation expected and no replacement
// pending. Answers the selection row the replacement follows.
StorageResult<SelectionMarker> check_replacement_start(CustomerDatabase& store, NativeProfileFiles& files,
                                                       CommittedSelection& current,
                                                       std::uint64_t expected_generation,
                                                       const TypedCredentials& typed,
                                                       const ValidatedCandidate& candidate) {
  const UserProtection& protection = *files.protection;
  BW_TRY_STATUS(verify_native_initialization(store, files));
  BW_TRY_STATUS(verify_credential_selection_files(store, files, current));
  // Binds the validated candidate to the document that will be encrypted, so that credentials
  // other than the validated ones cannot be stored.
  if (!verify_credential_candidate_digest(candidate, typed.document)) {
    return storage_error(ProfileError{ProfileErrorKind::Binding});
  }
  {
    BW_TRY_AS(storage_error, auto state, load_verified_profile(store.connection(), files.intent.installation));
    BW_TRY_STATUS_AS(storage_error, verify_installation_binding(protection, state.custody_blob, files.intent.installation));
    if (state.snapshot.generation != expected_generation) {
      return storage_error(ProfileError{ProfileErrorKind::Conflict});
    }
    // The maximum itself is refused as well, because the replacement needs one more generation.
    if (expected_generation >= kMaxSelectionGeneration) return storage_error(ProfileError{ProfileErrorKind::Overflow});
  }
  const std::string folder = store.directory().final_path();
  BW_TRY_STATUS(require_path_absent(folder + "/" + std::string(kReplacementPendingFile)));
  BW_TRY(auto row, read_credential_selection_row(store));
  // The row may be older than the profile but not newer. Committed at 5 with the profile now at 9
  // is fine, since other changes may have raised the profile; 10 with the profile at 9 is not.
  // Attempt and digest must also match the held selection.
  if (!row || (row)->attempt != current.intent.attempt || (row)->intent_sha256 != current.intent_file.sha256 ||
      (row)->committed_generation > expected_generation) {
    return storage_recovery_required();
  }
  return std::move(*row);
}

// The new credential and selector files, written under temporary names,
// and the intent that names them.
struct ReplacementFiles {
  BoundFile credential_file;
  BoundFile selector_file;
  // Names the bindings and digests of the two files above, so the three belong together and are
  // moved on as a set.
  SelectionIntent intent;
};

StorageResult<ReplacementFiles> write_replacement_files(CustomerDatabase& store, const NativeProfileFiles& files,
                                                        const std::string& attempt, SelectionMarker previous,
                                                        std::uint64_t expected_generation,
                                                        const TypedCredentials& typed) {
  const std::string folder = store.directory().final_path();
  // The typed document is encrypted before anything is written, so the temporary file holds
  // ciphertext only. The digest below is likewise taken over the ciphertext.
  BW_TRY_AS(storage_error, auto ciphertext, protect_credentials(*files.protection, typed.document));
  BW_TRY_AS(storage_error, auto credential_file,
            write_new_file_verified(temporary_publication_path(folder, attempt, "credential"), ciphertext));
  const std::string ciphertext_sha256 =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size()));
  const std::string selected_path = folder + "/" + std::string(kProtectedCredentialsFile);
  // The selector already names the final path, although the credentials still have their temporary
  // name. The later renames therefore make it true without rewriting it, which would break its
  // recorded digest.
  BW_TRY(auto selector, encode_selector_document(selected_path, CredentialProtection::Dpapi));
  BW_TRY_AS(storage_error, auto selector_file,
            write_new_file_verified(temporary_publication_path(folder, attempt, "selection"), bytes_of_text(selector)));

  SelectionIntent intent;
  intent.attempt = attempt;
  intent.initialization_attempt = files.intent.attempt;
  intent.initialization_sha256 = files.intent_file.sha256;
  intent.installation = files.intent.installation;
  intent.root = store.directory().binding();
  intent.database = file_binding_of(store.file());
  intent.expected_generation = expected_generation;
  intent.original_state = "selected";
  intent.previous = std::move(previous);
  // The binding is taken while the file has its temporary name; where the credentials will end up
  // is recorded separately in `selected_path`.
  intent.source = TypedSource{file_binding_of(credential_file), ciphertext_sha256};
  intent.protection = CredentialProtection::Dpapi;
  intent.selected_path = selected_path;
  intent.selector_temporary = file_binding_of(selector_file);
  // Keeps the exact selector bytes in the intent, and the digest below covers the same bytes. The
  // two must be set from one string.
  intent.selector_metadata.assign(selector.begin(), selector.end());
  intent.selector_sha256 = sha256_hex(selector);
  return ReplacementFiles{std::move(credential_file), std::move(selector_file), std::move(intent)};
}

// The current files moved aside under the attempt's names, then the new
// ones renamed into their place.
StorageStatus swap_selection_files(CommittedSelection& current, CommittedSelection& next, BoundDirectory& renames,
                                   const std::string& attempt) {
  // Only credentials that were typed in are moved aside. For a selection from any other source the
  // credential file stays where it is, and just its selector is moved.
  if (std::holds_alternative<TypedSource>(current.intent.source)) {
    BW_TRY_STATUS(rename_durably(current.credential_file, renames, previous_credential_name(attempt)));
    fault_point("replacement: credential moved aside");
  }
  BW_TRY_STATUS(rename_durably(current.selector_file, renames, previous_selector_name(attempt)));
  fault_point("replacement: selector moved aside");
  // Both final names are freed before the new files arrive. The credentials go first, so that the
  // new selector does not appear under its final name while the path it gives is still empty.
  BW_TRY_STATUS(rename_durably(next.credential_file, renames, kProtectedCredentialsFile));
  BW_TRY_STATUS(rename_durably(next.selector_file, renames, kCredentialLocationFile));
  fault_point("replacement: published");
  return Ok<StorageError>();
}

// The order of the steps is the protocol: check, write temporaries, write the pending intent,
// swap, commit, give the intent its final name, verify. `current` is overwritten only at the very
// end, so after an earlier error it is still the object for the old selection.
StorageResult<ProfileSnapshot> run_replacement_steps(CustomerDatabase& store, NativeProfileFiles& files,
                                                     CommittedSelection& current, RandomSource& random,
                                                     std::uint64_t expected_generation,
                                                     const TypedCredentials& typed,
                                                     const ValidatedCandidate& candidate) {
  BW_TRY(auto previous, check_replacement_start(store, files, current, expected_generation, typed, candidate));
  const std::string folder = store.directory().final_path();
  std::array<std::uint8_t, 16> drawn{};
  if (!random.fill(drawn)) return storage_io();
  // The 16 random bytes become 32 lowercase hex digits, which are used in every file name of this
  // attempt.
  const std::string attempt = to_lower_hex(drawn);
  // The final intent name is the target of the last rename, so it is checked while nothing has
  // been written yet.
  BW_TRY_STATUS(require_path_absent(replacement_intent_path(folder, attempt)));

  BW_TRY(auto written, write_replacement_files(store, files, attempt, std::move(previous), expected_generation, typed));
  SelectionIntent& intent = written.intent;
  BW_TRY_STATUS(publish_credential_selection(intent, store, files));
  // Written before any current file is moved, so an interrupted swap leaves a record of what was
  // under way. While this file exists, check_replacement_start refuses to start another
  // replacement.
  BW_TRY(auto pending, write_selection_intent(folder + "/" + std::string(kReplacementPendingFile), intent));
  fault_point("replacement: pending written");

  BW_TRY_AS(storage_error, auto credential_folder, bind_directory_path(folder));
  // `intent` refers to `written.intent`, which is moved from here. Everything after this line has
  // to read the intent through `next`.
  CommittedSelection next{std::move(intent), std::move(pending), std::move(credential_folder),
                          std::move(written.credential_file), std::move(written.selector_file)};
  // The same folder is bound a second time because the first binding now belongs to `next`; this
  // one serves the renames.
  BW_TRY_AS(storage_error, auto renames, bind_directory_path(folder));
  BW_TRY_STATUS(swap_selection_files(current, next, renames, attempt));
  // The rows change only after the new files have their final names, so the database does not
  // point to an attempt whose files are not yet in place.
  BW_TRY_STATUS(commit_credential_replacement(store, files, next));
  fault_point("replacement: committed");
  const std::string final_name = "native-credential-selection-" + next.intent.attempt + ".json";
  // The pending name is given up only after the commit. This also frees it for the next
  // replacement.
  BW_TRY_STATUS(rename_durably(next.intent_file.file, renames, final_name));
  BW_TRY_STATUS(verify_credential_selection_files(store, files, next));
  current = std::move(next);
  // A placeholder that the caller ignores; replace_credentials loads the real snapshot once the
  // selection is back in the profile.
  return ProfileSnapshot{};
}

}  // namespace

// run_replacement_steps builds the same file name by hand for its last rename. Both have to change
// together, or the check for a free name would look at the wrong path.
std::string replacement_intent_path(std::string_view folder, std::string_view attempt) {
  return std::string(folder) + "/native-credential-selection-" + std::string(attempt) + ".json";
}

// The attempt in the name keeps the leftovers of successive replacements apart: attempt "0a1b"
// gives ".bw-previous-credential-0a1b.dpapi".
std::string previous_credential_name(std::string_view attempt) {
  return ".bw-previous-credential-" + std::string(attempt) + ".dpapi";
}

std::string previous_selector_name(std::string_view attempt) {
  return ".bw-previous-selector-" + std::string(attempt) + ".json";
}

StorageResult<ProfileSnapshot> replace_credentials(CustomerDatabase& store, NativeProfileFiles& files,
                                                   RandomSource& random, std::uint64_t expected_generation,
                                                   const CredentialSelectionRequest& request,
                                                   const ValidatedCandidate& candidate) {
  const auto* typed = std::get_if<TypedCredentials>(&request);
  // Only typed credentials can replace a selection. Other request kinds are refused before the
  // held selection is touched.
  if (typed == nullptr) return storage_invalid();
  if (!files.selection) return storage_recovery_required();
  // The current selection is out of the profile while it is replaced and
  // goes back on failure; on success the new one takes its place.
  CommittedSelection current = std::move(*files.selection);
  files.selection.reset();
  auto replaced = run_replacement_steps(store, files, current, random, expected_generation, *typed, candidate);
  // One line serves both outcomes, because the steps exchange `current` through its reference when
  // they succeed. It must come before the error return, or a failure would leave the profile
  // without its selection.
  files.selection = std::move(current);
  if (!replaced) return Err{replaced.error()};
  // Needs the selection to be back in `files`, since a selected row without one is refused. An
  // error from here on does not undo the replacement.
  BW_TRY_STATUS(verify_credential_state(store, files));
  BW_TRY_AS(storage_error, auto snapshot, load_verified_profile_snapshot(store.connection(), files.intent.installation));
  return std::move(snapshot.snapshot);
}

StorageStatus commit_credential_replacement(CustomerDatabase& store, NativeProfileFiles& files,
                                            CommittedSelection& selection) {
  const UserProtection& protection = *files.protection;
  const SelectionIntent& intent = selection.intent;
  // Checks the files under their published names first, so that no row is written for files that
  // are not there. The test for `previous` then guards the dereference in run_replacement.
  BW_TRY_STATUS(verify_published_selection_files(store, files, selection));
  if (!intent.previous) return storage_recovery_required();
  return record_credential_replacement(store, protection, intent, selection.intent_file.sha256);
}

}  // namespace bw

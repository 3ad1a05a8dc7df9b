/*
 * Builds a native profile in ordered steps and can pick the work up after an interruption.
 * complete_native_initialization runs the identity step, the database step and the store creation,
 * using the markers on disk to tell which steps are done; resume_native_initialization starts from
 * an already open store and gathers the files instead. Both end in finish_native_initialization,
 * which checks the records again, writes the completion marker where that is allowed, and settles
 * the credential selection. The digest of the intent file runs through the steps and ties each
 * marker to that intent.
 */
#include "profile/open_profile/initialization/native_initialization.h"

#include <string>

#include <algorithm>

#include "core/util/hex.h"
#include "core/util/secret_bytes.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/credential_resolution.h"
#include "profile/open_profile/initialization/folder_checks.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/native_store_creation.h"
#include "profile/open_profile/initialization/path_entry.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/signed_records/installation_binding_check.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/schema/legacy_policies.h"

namespace bw {
namespace {

std::string child(const BoundDirectory& folder, std::string_view name) {
  return folder.final_path() + "/" + std::string(name);
}

// Steps 1 to 4 of the identity stage: the intent's own values.
bool intent_values_hold(const InitializationIntent& intent, const BoundDirectory& folder) {
  // The root binding compares the folder recorded in the intent with the one now open, so a
  // profile folder copied elsewhere, with its intent inside, does not pass.
  return intent.schema == 1 && intent.native_schema == kNativeSchema && is_lower_hex(intent.attempt, 32) &&
         same_file_binding(intent.root, folder.binding()) && intent.identity_name == kIdentityFileName &&
         intent.database_name == kDatabaseFileName;
}

// A name that must not be there yet: present is RecoveryRequired, a failed
// probe its Io.
StorageStatus require_absent(const BoundDirectory& folder, std::string_view name) {
  BW_TRY(auto present, path_entry_exists(child(folder, name)));
  if (present) return storage_recovery_required();
  return Ok<StorageError>();
}

// The identity file's bytes, read through its handle, must be the intent's
// protected identity exactly.
StorageStatus identity_file_matches(const UserProtection& protection, const InitializationIntent& intent,
                                    BoundFile& identity_file) {
  // The read limit of 32768 bytes is above the largest protected identity, 16384 bytes, so a valid
  // file is read whole.
  BW_TRY_AS(storage_error, auto bytes, read_bound_file(identity_file, kMarkerReadLimit));
  BW_TRY(auto expected, check_protected_identity(protection, intent));
  // The form with four iterators also compares lengths, so a file that is only a prefix of the
  // expected bytes is refused.
  if (!std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end())) return storage_recovery_required();
  return Ok<StorageError>();
}

struct IdentityStep {
  BoundFile file;
  DigestedFile marker;
};

// Without its marker the step must start from nothing: an identity file left by a run that stopped
// before the marker was written is refused, not adopted.
StorageResult<IdentityStep> run_identity_step(const UserProtection& protection, const BoundDirectory& folder,
                                              const InitializationIntent& intent, std::string_view intent_sha256,
                                              bool identity_marker, bool database_marker) {
  if (identity_marker) {
    auto file = open_file_exclusive_read(child(folder, kIdentityFileName));
    if (!file) return storage_recovery_required();
    BW_TRY(auto marker, read_file_binding(child(folder, kInitializationIdentityMarker)));
    return IdentityStep{std::move(*file), std::move(marker)};
  }
  // The identity marker is written before the database marker, so the second without the first
  // cannot come from this order of steps.
  if (database_marker) return storage_recovery_required();
  for (const auto name : {kIdentityFileName, kDatabaseFileName, kInitializationCompleteMarker}) {
    BW_TRY_STATUS(require_absent(folder, name));
  }
  BW_TRY_STATUS(check_initialization_folder_entries(folder.final_path(), false));
  BW_TRY(auto bytes, check_protected_identity(protection, intent));
  BW_TRY_AS(storage_error, auto file, write_new_file_verified(child(folder, kIdentityFileName), bytes));
  fault_point("initialization: identity file written");
  // The marker comes after the file because it records the file's binding; its presence tells a
  // later run that this step is done.
  BW_TRY(auto marker,
         write_initialization_binding(folder.final_path(), kInitializationIdentityMarker, intent, intent_sha256, file));
  fault_point("initialization: identity marker written");
  return IdentityStep{std::move(file), std::move(marker)};
}

// Leaves an empty database file and its marker. The tables come later from create_native_store, so
// the marker says that the file was bound, not that the store is filled.
StorageResult<DigestedFile> run_database_step(const BoundDirectory& folder, const InitializationIntent& intent,
                                              std::string_view intent_sha256, bool database_marker) {
  if (database_marker) return read_file_binding(child(folder, kInitializationDatabaseMarker));
  for (const auto name : {kDatabaseFileName, kInitializationCompleteMarker}) {
    BW_TRY_STATUS(require_absent(folder, name));
  }
  BW_TRY_STATUS(check_initialization_folder_entries(folder.final_path(), false));
  // The creating descriptor is closed before SQLite opens the file: it
  // holds no lock yet, and the store binds the file again by identity,
  // which the marker records and the next step compares.
  BW_TRY_AS(storage_error, auto file, create_new_file_no_follow(child(folder, kDatabaseFileName)));
  fault_point("initialization: database file created");
  BW_TRY(auto marker,
         write_initialization_binding(folder.final_path(), kInitializationDatabaseMarker, intent, intent_sha256, file));
  fault_point("initialization: database marker written");
  return marker;
}

}  // namespace

StorageStatus verify_initialization_identity_stage(const UserProtection& protection,
                                                   const InitializationIntent& intent, const BoundDirectory& folder) {
  if (!intent_values_hold(intent, folder)) return storage_recovery_required();
  BW_TRY_STATUS(check_protected_identity(protection, intent));
  return Ok<StorageError>();
}

StorageResult<NativeProfile> complete_native_initialization(const UserProtection& protection,
                                                            BoundDirectory& folder,
                                                            const InitializationIntent& intent,
                                                            DigestedFile intent_file) {
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(folder));
  const std::string digest = intent_file.sha256;
  // Both markers are probed before either step runs, so each step is judged by what an earlier run
  // left and not by what this one has just written.
  BW_TRY(auto identity_marker, path_entry_exists(child(folder, kInitializationIdentityMarker)));
  BW_TRY(auto database_marker, path_entry_exists(child(folder, kInitializationDatabaseMarker)));

  BW_TRY(auto identity, run_identity_step(protection, folder, intent, digest, identity_marker, database_marker));
  // This runs for a marker just written as well as for one found, so a new step and a resumed one
  // meet the same test.
  BW_TRY_STATUS(read_initialization_binding(identity.marker, intent.attempt, digest, identity.file));
  BW_TRY_STATUS(identity_file_matches(protection, intent, identity.file));

  BW_TRY(auto database, run_database_step(folder, intent, digest, database_marker));
  BW_TRY(auto store, open_customer_database(folder.final_path()));
  // The database was opened by path. Comparing the bindings makes sure that the path still led to
  // the folder the caller holds.
  if (!same_file_binding(store.directory().binding(), folder.binding())) return storage_recovery_required();
  // The store's own file is compared with the marker, so a database file replaced between its
  // creation and this opening is refused.
  BW_TRY_STATUS(read_initialization_binding(database, intent.attempt, digest, store.file()));
  BW_TRY_AS(storage_error, auto objects, schema_object_count(store.connection()));
  // Zero objects means that the store was not yet created, as after a stop between the database
  // marker and the store's commit. A count above zero skips creation, and the finish checks decide
  // whether the content fits.
  if (objects == 0) {
    BW_TRY_STATUS(require_absent(folder, kInitializationCompleteMarker));
    BW_TRY_STATUS(create_native_store(store, protection, intent, digest));
    fault_point("initialization: store committed");
  }
  return finish_native_initialization(protection, std::move(store), intent, std::move(intent_file),
                                      std::move(identity.file), std::move(identity.marker), std::move(database),
                                      FinishMode::Create);
}

// Creates none of the earlier files: an identity file that cannot be opened is RecoveryRequired,
// and a marker that cannot be read ends with that read's error. With mode Create, a missing
// completion marker can still be written by the finish.
StorageResult<NativeProfile> resume_native_initialization(const UserProtection& protection,
                                                          CustomerDatabase store, FinishMode mode) {
  const BoundDirectory& folder = store.directory();
  BW_TRY(auto intent_file, read_file_binding(child(folder, kInitializationIntentFile)));
  BW_TRY(auto intent, read_initialization_intent(intent_file));
  if (!intent_values_hold(intent, folder)) return storage_recovery_required();
  BW_TRY_STATUS(check_protected_identity(protection, intent));
  auto identity_file = open_file_exclusive_read(child(folder, kIdentityFileName));
  if (!identity_file) return storage_recovery_required();
  BW_TRY(auto identity_marker, read_file_binding(child(folder, kInitializationIdentityMarker)));
  BW_TRY(auto database_marker, read_file_binding(child(folder, kInitializationDatabaseMarker)));
  return finish_native_initialization(protection, std::move(store), std::move(intent), std::move(intent_file),
                                      std::move(*identity_file), std::move(identity_marker),
                                      std::move(database_marker), mode);
}

// Takes the store and files by value and hands them to the returned profile; on an error they are
// destroyed with the call. The binding checks are made here because a resumed profile arrives
// without them.
StorageResult<NativeProfile> finish_native_initialization(const UserProtection& protection,
                                                          CustomerDatabase store, InitializationIntent intent,
                                                          DigestedFile intent_file, BoundFile identity_file,
                                                          DigestedFile identity_marker,
                                                          DigestedFile database_marker, FinishMode mode) {
  BW_TRY_STATUS(recheck_customer_database(store));
  const std::string digest = intent_file.sha256;
  BW_TRY_STATUS(read_initialization_binding(identity_marker, intent.attempt, digest, identity_file));
  BW_TRY_STATUS(read_initialization_binding(database_marker, intent.attempt, digest, store.file()));
  BW_TRY_STATUS(identity_file_matches(protection, intent, identity_file));
  BW_TRY(auto selected, read_initialization_row(store, intent, digest));
  {
    BW_TRY_AS(storage_error, auto state, load_verified_profile_snapshot(store.connection(), intent.installation));
    BW_TRY_STATUS_AS(storage_error, verify_installation_binding(protection, state.custody_blob, intent.installation));
  }
  {
    BW_TRY_AS(storage_error, auto policies, read_legacy_rig_policies(store.connection()));
    if (!policies.empty()) return storage_recovery_required();
  }
  const std::string folder = store.directory().final_path();
  const std::string completion_path = folder + "/" + std::string(kInitializationCompleteMarker);
  BW_TRY(auto completion_present, path_entry_exists(completion_path));
  std::optional<DigestedFile> completion;
  if (completion_present) {
    BW_TRY(auto read, read_file_binding(completion_path));
    completion = std::move(read);
  } else {
    // A missing completion is written only in Create mode and only while the initialization row
    // reports no selection. The probes that follow look for other traces of a selection, in the
    // folder and in the store, because the marker records generation 0.
    if (mode != FinishMode::Create || selected) return storage_recovery_required();
    BW_TRY(auto selection_file, path_entry_exists(folder + "/" + std::string(kCredentialSelectionFile)));
    if (selection_file) return storage_recovery_required();
    BW_TRY(auto table, credential_selection_table_exists(store));
    if (table) return storage_recovery_required();
    BW_TRY_STATUS(require_no_credential_files(folder));
    BW_TRY(auto written, write_initialization_completion(
        completion_path, InitializationCompletion{1, intent.attempt, digest, file_binding_of(store.file()), 0}));
    fault_point("initialization: completion written");
    completion = std::move(written);
  }
  // The address of protection goes into the profile, so the caller's object must outlive it. Uses
  // of the store, the intent and the files under their old names have to come before this line.
  NativeProfile profile{std::move(store),
                        {std::move(intent), std::move(intent_file), std::move(identity_file),
                         std::move(identity_marker), std::move(database_marker), std::move(*completion),
                         &protection, std::nullopt}};
  BW_TRY_STATUS(verify_native_initialization(profile));
  // Runs on the assembled profile because it needs the store and the files together; only
  // RecoverCredentials passes true. The result must be in place before verify_credential_state
  // looks at the profile.
  BW_TRY(auto selection, resolve_credential_selection(profile.store, profile.files, mode == FinishMode::RecoverCredentials));
  profile.files.selection = std::move(selection);
  BW_TRY_STATUS(verify_credential_state(profile));
  return profile;
}

}  // namespace bw

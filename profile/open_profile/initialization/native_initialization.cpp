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

Err<StorageError> recovery_required() { return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired}); }

std::string child(const BoundDirectory& folder, std::string_view name) {
  return folder.final_path() + "/" + std::string(name);
}

// Steps 1 to 4 of the identity stage: the intent's own values.
bool intent_values_hold(const InitializationIntent& intent, const BoundDirectory& folder) {
  return intent.schema == 1 && intent.native_schema == kNativeSchema && is_lower_hex(intent.attempt, 32) &&
         same_file_binding(intent.root, folder.binding()) && intent.identity_name == kIdentityFileName &&
         intent.database_name == kDatabaseFileName;
}

// A name that must not be there yet: present is RecoveryRequired, a failed
// probe its Io.
StorageStatus require_absent(const BoundDirectory& folder, std::string_view name) {
  auto present = path_entry_exists(child(folder, name));
  if (!present) return Err{present.error()};
  if (*present) return recovery_required();
  return Ok<StorageError>();
}

// The identity file's bytes, read through its handle, must be the intent's
// protected identity exactly.
StorageStatus identity_file_matches(const UserProtection& protection, const InitializationIntent& intent,
                                    BoundFile& identity_file) {
  auto bytes = read_bound_file(identity_file, kMarkerReadLimit);
  if (!bytes) return storage_error(bytes.error());
  auto expected = check_protected_identity(protection, intent);
  if (!expected) return Err{expected.error()};
  if (!std::equal(bytes->begin(), bytes->end(), expected->begin(), expected->end())) return recovery_required();
  return Ok<StorageError>();
}

struct IdentityStep {
  BoundFile file;
  DigestedFile marker;
};

StorageResult<IdentityStep> run_identity_step(const UserProtection& protection, const BoundDirectory& folder,
                                              const InitializationIntent& intent, std::string_view intent_sha256,
                                              bool identity_marker, bool database_marker) {
  if (identity_marker) {
    auto file = open_file_exclusive_read(child(folder, kIdentityFileName));
    if (!file) return recovery_required();
    auto marker = read_file_binding(child(folder, kInitializationIdentityMarker));
    if (!marker) return Err{marker.error()};
    return IdentityStep{std::move(*file), std::move(*marker)};
  }
  if (database_marker) return recovery_required();
  for (const auto name : {kIdentityFileName, kDatabaseFileName, kInitializationCompleteMarker}) {
    if (auto absent = require_absent(folder, name); !absent) return Err{absent.error()};
  }
  if (auto entries = check_initialization_folder_entries(folder.final_path(), false); !entries) {
    return Err{entries.error()};
  }
  auto bytes = check_protected_identity(protection, intent);
  if (!bytes) return Err{bytes.error()};
  auto file = write_new_file_verified(child(folder, kIdentityFileName), *bytes);
  if (!file) return storage_error(file.error());
  fault_point("initialization: identity file written");
  auto marker =
      write_initialization_binding(folder.final_path(), kInitializationIdentityMarker, intent, intent_sha256, *file);
  if (!marker) return Err{marker.error()};
  fault_point("initialization: identity marker written");
  return IdentityStep{std::move(*file), std::move(*marker)};
}

StorageResult<DigestedFile> run_database_step(const BoundDirectory& folder, const InitializationIntent& intent,
                                              std::string_view intent_sha256, bool database_marker) {
  if (database_marker) return read_file_binding(child(folder, kInitializationDatabaseMarker));
  for (const auto name : {kDatabaseFileName, kInitializationCompleteMarker}) {
    if (auto absent = require_absent(folder, name); !absent) return Err{absent.error()};
  }
  if (auto entries = check_initialization_folder_entries(folder.final_path(), false); !entries) {
    return Err{entries.error()};
  }
  // The creating descriptor is closed before SQLite opens the file: it
  // holds no lock yet, and the store binds the file again by identity,
  // which the marker records and the next step compares.
  auto file = create_new_file_no_follow(child(folder, kDatabaseFileName));
  if (!file) return storage_error(file.error());
  fault_point("initialization: database file created");
  auto marker =
      write_initialization_binding(folder.final_path(), kInitializationDatabaseMarker, intent, intent_sha256, *file);
  if (!marker) return Err{marker.error()};
  fault_point("initialization: database marker written");
  return marker;
}

}  // namespace

StorageStatus verify_initialization_identity_stage(const UserProtection& protection,
                                                   const InitializationIntent& intent, const BoundDirectory& folder) {
  if (!intent_values_hold(intent, folder)) return recovery_required();
  auto bytes = check_protected_identity(protection, intent);
  if (!bytes) return Err{bytes.error()};
  return Ok<StorageError>();
}

StorageResult<NativeProfile> complete_native_initialization(const UserProtection& protection,
                                                            BoundDirectory& folder,
                                                            const InitializationIntent& intent,
                                                            DigestedFile intent_file) {
  if (auto bound = recheck_bound_directory(folder); !bound) return storage_error(bound.error());
  const std::string digest = intent_file.sha256;
  auto identity_marker = path_entry_exists(child(folder, kInitializationIdentityMarker));
  if (!identity_marker) return Err{identity_marker.error()};
  auto database_marker = path_entry_exists(child(folder, kInitializationDatabaseMarker));
  if (!database_marker) return Err{database_marker.error()};

  auto identity = run_identity_step(protection, folder, intent, digest, *identity_marker, *database_marker);
  if (!identity) return Err{identity.error()};
  if (auto read = read_initialization_binding(identity->marker, intent.attempt, digest, identity->file); !read) {
    return Err{read.error()};
  }
  if (auto same = identity_file_matches(protection, intent, identity->file); !same) return Err{same.error()};

  auto database = run_database_step(folder, intent, digest, *database_marker);
  if (!database) return Err{database.error()};
  auto store = open_customer_database(folder.final_path());
  if (!store) return Err{store.error()};
  if (!same_file_binding(store->directory().binding(), folder.binding())) return recovery_required();
  if (auto read = read_initialization_binding(*database, intent.attempt, digest, store->file()); !read) {
    return Err{read.error()};
  }
  auto objects = schema_object_count(store->connection());
  if (!objects) return storage_error(objects.error());
  if (*objects == 0) {
    if (auto absent = require_absent(folder, kInitializationCompleteMarker); !absent) return Err{absent.error()};
    if (auto created = create_native_store(*store, protection, intent, digest); !created) return Err{created.error()};
    fault_point("initialization: store committed");
  }
  return finish_native_initialization(protection, std::move(*store), intent, std::move(intent_file),
                                      std::move(identity->file), std::move(identity->marker), std::move(*database),
                                      FinishMode::Create);
}

StorageResult<NativeProfile> resume_native_initialization(const UserProtection& protection,
                                                          CustomerDatabase store, FinishMode mode) {
  const BoundDirectory& folder = store.directory();
  auto intent_file = read_file_binding(child(folder, kInitializationIntentFile));
  if (!intent_file) return Err{intent_file.error()};
  auto intent = read_initialization_intent(*intent_file);
  if (!intent) return Err{intent.error()};
  if (!intent_values_hold(*intent, folder)) return recovery_required();
  if (auto identity = check_protected_identity(protection, *intent); !identity) return Err{identity.error()};
  auto identity_file = open_file_exclusive_read(child(folder, kIdentityFileName));
  if (!identity_file) return recovery_required();
  auto identity_marker = read_file_binding(child(folder, kInitializationIdentityMarker));
  if (!identity_marker) return Err{identity_marker.error()};
  auto database_marker = read_file_binding(child(folder, kInitializationDatabaseMarker));
  if (!database_marker) return Err{database_marker.error()};
  return finish_native_initialization(protection, std::move(store), std::move(*intent), std::move(*intent_file),
                                      std::move(*identity_file), std::move(*identity_marker),
                                      std::move(*database_marker), mode);
}

StorageResult<NativeProfile> finish_native_initialization(const UserProtection& protection,
                                                          CustomerDatabase store, InitializationIntent intent,
                                                          DigestedFile intent_file, BoundFile identity_file,
                                                          DigestedFile identity_marker,
                                                          DigestedFile database_marker, FinishMode mode) {
  if (auto checked = recheck_customer_database(store); !checked) return Err{checked.error()};
  const std::string digest = intent_file.sha256;
  if (auto read = read_initialization_binding(identity_marker, intent.attempt, digest, identity_file); !read) {
    return Err{read.error()};
  }
  if (auto read = read_initialization_binding(database_marker, intent.attempt, digest, store.file()); !read) {
    return Err{read.error()};
  }
  if (auto same = identity_file_matches(protection, intent, identity_file); !same) return Err{same.error()};
  auto selected = read_initialization_row(store, intent, digest);
  if (!selected) return Err{selected.error()};
  {
    auto state = load_verified_profile_snapshot(store.connection(), intent.installation);
    if (!state) return storage_error(state.error());
    if (auto bound = verify_installation_binding(protection, state->custody_blob, intent.installation); !bound) {
      return storage_error(bound.error());
    }
  }
  {
    auto policies = read_legacy_rig_policies(store.connection());
    if (!policies) return storage_error(policies.error());
    if (!policies->empty()) return recovery_required();
  }
  const std::string folder = store.directory().final_path();
  const std::string completion_path = folder + "/" + std::string(kInitializationCompleteMarker);
  auto completion_present = path_entry_exists(completion_path);
  if (!completion_present) return Err{completion_present.error()};
  std::optional<DigestedFile> completion;
  if (*completion_present) {
    auto read = read_file_binding(completion_path);
    if (!read) return Err{read.error()};
    completion = std::move(*read);
  } else {
    if (mode != FinishMode::Create || *selected) return recovery_required();
    auto selection_file = path_entry_exists(folder + "/" + std::string(kCredentialSelectionFile));
    if (!selection_file) return Err{selection_file.error()};
    if (*selection_file) return recovery_required();
    auto table = credential_selection_table_exists(store);
    if (!table) return Err{table.error()};
    if (*table) return recovery_required();
    if (auto none = require_no_credential_files(folder); !none) return Err{none.error()};
    auto written = write_initialization_completion(
        completion_path, InitializationCompletion{1, intent.attempt, digest, file_binding_of(store.file()), 0});
    if (!written) return Err{written.error()};
    fault_point("initialization: completion written");
    completion = std::move(*written);
  }
  NativeProfile profile{std::move(store),
                        {std::move(intent), std::move(intent_file), std::move(identity_file),
                         std::move(identity_marker), std::move(database_marker), std::move(*completion),
                         &protection, std::nullopt}};
  if (auto verified = verify_native_initialization(profile); !verified) return Err{verified.error()};
  auto selection = resolve_credential_selection(profile.store, profile.files, mode == FinishMode::RecoverCredentials);
  if (!selection) return Err{selection.error()};
  profile.files.selection = std::move(*selection);
  if (auto state = verify_credential_state(profile); !state) return Err{state.error()};
  return profile;
}

}  // namespace bw

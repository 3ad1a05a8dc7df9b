#include "profile/open_profile/initialization/profile_creation.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/util/base64.h"
#include "core/util/hex.h"
#include "platform/files/path_kind.h"
#include "platform/identity/installation_identity.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/open_profile/initialization/native_initialization.h"
#include "profile/open_profile/initialization/path_entry.h"
#include "profile/store/files/made_entries.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {

StorageResult<NewProfileIntent> begin_new_profile(const UserProtection& protection, RandomSource& random,
                                                  std::string_view profile_path, std::optional<MadeEntry>* made) {
  const auto slash = profile_path.rfind('/');
  if (slash == std::string_view::npos) return storage_invalid();
  const std::string name(profile_path.substr(slash + 1));
  const std::string parent_path(slash == 0 ? std::string_view("/") : profile_path.substr(0, slash));
  if (name.empty() || name == "." || name == "..") return storage_invalid();
  BW_TRY_AS(storage_error, auto&& parent, bind_directory_path(parent_path));
  const std::string base = parent.final_path() == "/" ? std::string() : parent.final_path();
  const std::string folder_path = base + "/" + name;
  if (auto created = create_one_directory(folder_path); !created) {
    // A volume without room for the folder is said as such: freeing room is
    // the way on, and nothing was made.
    if (created.error() == CreationFailure::NoSpace) return storage_write_failure(PlatformError::NoSpace);
    return storage_io();
  }
  if (made != nullptr) *made = note_made_entry(folder_path);
  BW_TRY_AS(storage_error, auto&& folder, bind_directory_path(folder_path));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(parent));

  BW_TRY_AS(storage_error, auto&& protected_identity, create_identity_document(protection, random));
  BW_TRY_AS(storage_error, auto&& identity, load_identity_document(protection, protected_identity));
  std::array<std::uint8_t, 16> attempt{};
  if (!random.fill(attempt)) return storage_io();

  InitializationIntent intent;
  intent.attempt = to_lower_hex(attempt);
  intent.root = folder.binding();
  intent.identity_name = std::string(kIdentityFileName);
  intent.database_name = std::string(kDatabaseFileName);
  intent.installation = derive_identity_binding(identity.signing_key.public_key());
  intent.ciphertext_b64 = base64_encode(protected_identity);
  BW_TRY_STATUS(verify_initialization_identity_stage(protection, intent, folder));
  BW_TRY(auto&& intent_file, write_initialization_intent(folder.final_path() + "/" + std::string(kInitializationIntentFile),
                                                       intent));
  return NewProfileIntent{std::move(folder), std::move(intent), std::move(intent_file)};
}

namespace {

StorageResult<NativeProfile> run_new_profile(const UserProtection& protection, RandomSource& random,
                                             std::string_view profile_path, std::optional<MadeEntry>& made) {
  BW_TRY(auto&& begun, begin_new_profile(protection, random, profile_path, &made));
  return complete_native_initialization(protection, begun.folder, begun.intent, std::move(begun.intent_file));
}

}  // namespace

StorageResult<NativeProfile> initialize_new_profile(const UserProtection& protection, RandomSource& random,
                                                    std::string_view profile_path) {
  std::optional<MadeEntry> made;
  auto created = run_new_profile(protection, random, profile_path, made);
  // A set-up that failed (a full disk, say) takes its new folder away
  // again, and with it every file it wrote there, once each file and the
  // store are closed: left, they would make the folder an interrupted set-up
  // that cannot always be resumed, and the next Create starts afresh.
  if (!created && made) (void)remove_made_folder(*made);
  return created;
}

namespace {

StorageResult<std::variant<NativeProfile, UntracedNativeStore>> open_native_profile_folder(
    const UserProtection& protection, std::string_view profile_path) {
  BW_TRY(auto&& store, open_customer_database(profile_path));
  BW_TRY_AS(storage_error, auto&& has_profile, verify_customer_schema(store.connection(), false));
  if (has_profile) {
    BW_TRY_STATUS_AS(storage_error, check_native_profile_version(store.connection()));
  }
  bool traced = false;
  {
    BW_TRY_AS(storage_error, auto&& count, store.connection().statement(
        "SELECT count(*) FROM sqlite_master WHERE name='bw_native_initialization'"));
    BW_TRY_STATUS_AS(storage_error, count.step_row());
    BW_TRY_AS(storage_error, auto&& tables, count.count_column(0));
    traced = tables != 0;
  }
  const std::string folder = store.directory().final_path();
  for (const auto marker : {kInitializationIntentFile, kInitializationIdentityMarker, kInitializationDatabaseMarker,
                            kInitializationCompleteMarker}) {
    if (traced) break;
    BW_TRY(auto&& present, path_entry_exists(folder + "/" + std::string(marker)));
    traced = present;
  }
  if (traced) {
    BW_TRY(auto&& profile, resume_native_initialization(protection, std::move(store), FinishMode::Verify));
    return std::variant<NativeProfile, UntracedNativeStore>(std::move(profile));
  }
  if (!has_profile) return storage_error(ProfileError{ProfileErrorKind::CutoverRequired});
  BW_TRY(auto&& layout, bind_credential_layout(folder, protection));
  if (!layout.selector_file) return storage_error(PlatformError::Mismatch);
  return std::variant<NativeProfile, UntracedNativeStore>(UntracedNativeStore{std::move(store), std::move(layout)});
}

}  // namespace

StorageResult<std::variant<NativeProfile, UntracedNativeStore>> open_native_profile(
    const UserProtection& protection, std::string_view profile_path) {
  // A setup stopped before its completion marker is what Resume setup goes on with.
  const auto as_interrupted = [profile_path](const StorageError& error) {
    return mark_interrupted_initialization(error, profile_path);
  };
  BW_TRY_AS(as_interrupted, auto opened, open_native_profile_folder(protection, profile_path));
  return opened;
}

StorageResult<OpenedNativeProfile> admit_untraced_native_store(UntracedNativeStore opened,
                                                               const UserProtection& protection,
                                                               ProfileSnapshotContext context) {
  ProfileAdmission admission{opened.layout.identity, &protection, std::move(context)};
  // Shared with the check, which outlives every move of the handle.
  auto layout = std::make_shared<CredentialLayout>(std::move(opened.layout));
  auto check_layout = [layout] { return check_profile_layout_bindings(*layout); };
  BW_TRY(auto&& handle,
         ProfileHandle::open_store(std::move(opened.store), std::move(admission), std::move(check_layout)));
  return OpenedNativeProfile{std::move(handle), std::move(layout)};
}

StorageResult<InitializedProfile> admit_for_initialization(NativeProfile profile, const UserProtection& protection,
                                                           ProfileSnapshotContext context) {
  ProfileAdmission admission{profile.files.intent.installation, &protection, std::move(context)};
  // The check outlives every move of the handle, so the files are shared
  // with it rather than held by address.
  auto files = std::make_shared<NativeProfileFiles>(std::move(profile.files));
  auto check_files = [files](CustomerDatabase& store) { return verify_credential_state(store, *files); };
  BW_TRY(auto&& handle, ProfileHandle::admit_checked_store(AdmissionKind::CredentialState, std::move(profile.store),
                                                           std::move(admission), std::move(check_files)));
  return InitializedProfile{std::move(handle), std::move(files)};
}

}  // namespace bw

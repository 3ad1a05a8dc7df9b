#include "profile/open_profile/credentials/initialization_recovery.h"

#include <string>
#include <utility>

#include "platform/files/bound_directory.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/open_profile/initialization/native_initialization.h"

namespace bw {

namespace {

StorageResult<InitializedProfile> recover_initialization_of(const UserProtection& protection,
                                                            std::string_view profile_folder,
                                                            ProfileSnapshotContext context) {
  BW_TRY_AS(storage_error, auto folder, bind_directory_path(profile_folder));
  auto intent_file = read_file_binding(folder.final_path() + "/" + std::string(kInitializationIntentFile));
  if (!intent_file) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
  BW_TRY(auto intent, read_initialization_intent(*intent_file));
  BW_TRY_STATUS(verify_initialization_identity_stage(protection, intent, folder));
  BW_TRY(auto profile, complete_native_initialization(protection, folder, intent, std::move(*intent_file)));
  return admit_for_initialization(std::move(profile), protection, std::move(context));
}

}  // namespace

StorageResult<InitializedProfile> recover_initialization(const UserProtection& protection, std::string_view profile_folder,
                                                  ProfileSnapshotContext context) {
  // A setup still without its completion marker stays offered.
  const auto as_interrupted = [profile_folder](const StorageError& error) {
    return mark_interrupted_initialization(error, profile_folder);
  };
  BW_TRY_AS(as_interrupted, auto recovered, recover_initialization_of(protection, profile_folder, std::move(context)));
  return recovered;
}

StorageResult<InitializedProfile> recover_credential_selection(const UserProtection& protection,
                                                        std::string_view profile_folder,
                                                        ProfileSnapshotContext context) {
  BW_TRY(auto store, open_customer_database(profile_folder));
  BW_TRY(auto profile, resume_native_initialization(protection, std::move(store), FinishMode::RecoverCredentials));
  return admit_for_initialization(std::move(profile), protection, std::move(context));
}

}  // namespace bw

#pragma once
// Creating a brand-new native profile in a folder that does not exist yet,
// and opening an existing profile folder: resumed through the last stage of
// its initialization when it carries any trace of one.

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/credential_layout.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/initialization/initialization_records.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/store/files/made_entries.h"

namespace bw {

// A path without parent or final name: InvalidRequest. The parent bound
// (Platform), the folder created without parents (a volume without room:
// DiskFull; any other failure, an existing folder included: Io), bound,
// the parent rechecked; a new protected identity made and opened again
// (Platform); 16 random bytes as the attempt (Io); the intent checked and
// written, then every initialization step.
struct NewProfileIntent {
  BoundDirectory folder;
  InitializationIntent intent;
  DigestedFile intent_file;
};

// The creation up to its written intent; initialize_new_profile goes on
// with complete_native_initialization. Nothing created is removed on
// failure; `made`, when given, gets the folder once it was made.
StorageResult<NewProfileIntent> begin_new_profile(const UserProtection& protection, RandomSource& random,
                                                  std::string_view profile_path,
                                                  std::optional<MadeEntry>* made = nullptr);

// The whole creation. A failure removes the folder it made, with whatever
// it wrote there, by identity (never a folder that was there before).
StorageResult<NativeProfile> initialize_new_profile(const UserProtection& protection, RandomSource& random,
                                                    std::string_view profile_path);

// A native profile that carries no initialization trace: the opened store
// and the credential files it is admitted through, bound from its selector.
struct UntracedNativeStore {
  CustomerDatabase store;
  CredentialLayout layout;
};

// The store opened and its schema checked; a native profile table of
// version 1 is CutoverRequired. With the initialization table or any of the
// four markers present the initialization is resumed in Verify mode.
// Without a trace, a native profile binds its credential layout (its
// failure passed on); a layout without a selector file is Platform
// Mismatch, since only a selection writes one. An earlier schema without
// any trace is CutoverRequired.
StorageResult<std::variant<NativeProfile, UntracedNativeStore>> open_native_profile(
    const UserProtection& protection, std::string_view profile_path);

// A natively initialized profile as the worker holds it: the handle, which
// owns the store, and the files it was admitted on, which the credential
// selection works on through handle.store().
struct InitializedProfile {
  ProfileHandle handle;
  std::shared_ptr<NativeProfileFiles> files;
};

// The handle re-runs the credential state check, which needs the store the
// handle holds, around every read and write.
StorageResult<InitializedProfile> admit_for_initialization(NativeProfile profile, const UserProtection& protection,
                                                           ProfileSnapshotContext context = {});

// An untraced native profile as the worker holds it: an opened store whose
// handle re-proves the layout's files around every read and write, and the
// layout it reads the credentials through.
struct OpenedNativeProfile {
  ProfileHandle handle;
  std::shared_ptr<CredentialLayout> layout;
};

// The admitted identity is the one the layout derived from the identity
// file; the handle's creating read is the profile snapshot.
StorageResult<OpenedNativeProfile> admit_untraced_native_store(UntracedNativeStore opened,
                                                               const UserProtection& protection,
                                                               ProfileSnapshotContext context = {});

}  // namespace bw

#pragma once
// The handles of a profile whose initialization or credential selection was
// interrupted: the initialization is completed from its written intent, or
// the selection resumed from the opened store, and the profile admitted
// under its credential state (a kind-3 handle, with the files it was
// admitted on).

#include <string_view>

#include "platform/protect/user_protection.h"
#include "profile/open_profile/initialization/profile_creation.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw {

// The folder bound (Platform); its "native-initialization-intent.json" read
// with its binding (any failure of that read, or an intent that does not
// read, is RecoveryRequired); the identity stage verified, every step not
// yet run completed, then the admission.
StorageResult<InitializedProfile> recover_initialization(const UserProtection& protection, std::string_view profile_folder,
                                                  ProfileSnapshotContext context = {});

// The store opened, the initialization resumed for an interrupted
// credential selection, then the admission.
StorageResult<InitializedProfile> recover_credential_selection(const UserProtection& protection,
                                                        std::string_view profile_folder,
                                                        ProfileSnapshotContext context = {});

}  // namespace bw

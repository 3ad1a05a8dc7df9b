// The handles of an interrupted initialization: completed from the written
// intent and admitted under the credential state, or refused as the
// recovery it needs.
#include "profile/open_profile/credentials/initialization_recovery.h"

#include <filesystem>

#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"

namespace bw::init_test {
namespace {

using InitializationRecovery = InitializationTest;

// Begins a new profile and goes no further, which leaves on disk what an interrupted creation
// would. Recovery with the intent in place gives a handle that can be read at once, while recovery
// without the intent file, or of a directory that does not exist, is refused.
TEST_F(InitializationRecovery, AnInterruptedCreationIsCompletedAndAdmitted) {
  ASSERT_TRUE(begin_new_profile(protection_, random_, profile()).ok());
  auto recovered = recover_initialization(protection_, profile());
  ASSERT_TRUE(recovered.ok()) << (recovered.ok() ? "" : profile_error_name(recovered.error().profile.kind));
  ProfileHandle& handle = recovered->handle;
  EXPECT_EQ(handle.kind(), AdmissionKind::CredentialState);
  EXPECT_TRUE(handle.usable());
  EXPECT_TRUE(handle.read_profile_snapshot().ok());
}

TEST_F(InitializationRecovery, RefusedWithoutItsIntent) {
  ASSERT_TRUE(begin_new_profile(protection_, random_, profile()).ok());
  // Only the intent is removed and the rest of the begun profile stays, so the answer is
  // RecoveryRequired: something is there, but it cannot be completed.
  std::filesystem::remove(file(kInitializationIntentFile));
  EXPECT_EQ(refused_kind(recover_initialization(protection_, profile())), ProfileErrorKind::RecoveryRequired);
  auto missing = recover_initialization(protection_, dir_ / "no-such-profile");
  ASSERT_FALSE(missing.ok());
  // A profile directory that is absent is a Platform error, kept apart from the profile kind
  // above.
  EXPECT_EQ(missing.error().kind, StorageErrorKind::Platform);
  EXPECT_FALSE(recover_credential_selection(protection_, dir_ / "no-such-profile").ok());
}

}  // namespace
}  // namespace bw::init_test

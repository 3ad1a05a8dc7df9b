// The handles a migration hands out: the committed cutover taken over by its
// handle, and the migrated profile admitted by the kind its caller names.
#include "profile/migration/cutover/migrated_handles.h"

#include <gtest/gtest.h>

#include <memory>

#include "profile/open_profile/load/profile_state.h"
#include "profile/tests/migration/cutover/recovery_fixture.h"

namespace bw {
namespace {

using cutover_test::CutoverRecovery;
using store_test::exec_sql;

class MigratedHandles : public CutoverRecovery {
 protected:
  CommittedProfile committed() {
    auto prepared = begin_profile_cutover(source(), 1700000000);
    EXPECT_TRUE(prepared.ok());
    auto made = create_native_profile(std::move(*prepared));
    EXPECT_TRUE(made.ok());
    return std::move(*made);
  }
};

TEST_F(MigratedHandles, TheCutoverHandleOwnsTheCutoverForItsLifetime) {
  CommittedProfile profile = committed();
  std::weak_ptr<CommittedCutover> cutover = profile.cutover;
  {
    auto handle = admit_cutover_handle(std::move(profile), protection_);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(handle->kind(), AdmissionKind::CommittedCutover);
    EXPECT_FALSE(cutover.expired());
    auto read = handle->read_profile_snapshot();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->snapshot.generation, 42u);
  }
  EXPECT_TRUE(cutover.expired());
}

TEST_F(MigratedHandles, ACutoverWhoseRowMovedIsNotHandedOut) {
  CommittedProfile profile = committed();
  exec_sql(profile.store.connection(), "UPDATE bw_native_cutovers SET committed_at = committed_at + 1");
  std::weak_ptr<CommittedCutover> cutover = profile.cutover;
  auto handle = admit_cutover_handle(std::move(profile), protection_);
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().kind, StorageErrorKind::Changed);
  EXPECT_TRUE(cutover.expired());  // dropped with the handle that was never handed out
}

TEST_F(MigratedHandles, TheFlagChoosesTheKind) {
  // Set: the committed cutover of this process's migration.
  auto as_cutover = admit_migrated_handle(true, RecoveredCutover{committed(), CutoverRecoveryPath::Finished, nullptr},
                                          protection_);
  ASSERT_TRUE(as_cutover.ok());
  EXPECT_EQ(as_cutover->kind(), AdmissionKind::CommittedCutover);
}

TEST_F(MigratedHandles, ARecoveredProfileIsHandedOutAsANativeAdmission) {
  commit_all();
  auto recovered = recover();
  ASSERT_TRUE(recovered.ok());
  auto handle = admit_migrated_handle(false, std::move(*recovered), protection_);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->kind(), AdmissionKind::NativeAdmission);
  auto read = handle->read_profile_snapshot();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->snapshot.generation, 42u);
}

// The kind the flag names needs its own record: a committed cutover with its
// intent (set), a native admission (clear).
class MissingRecord : public MigratedHandles, public ::testing::WithParamInterface<bool> {};

TEST_P(MissingRecord, IsAnInvalidRequest) {
  RecoveredCutover migrated{committed(), CutoverRecoveryPath::Finished, nullptr};
  if (GetParam()) migrated.profile.cutover->intent.reset();
  auto handle = admit_migrated_handle(GetParam(), std::move(migrated), protection_);
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().kind, StorageErrorKind::InvalidRequest);
}

INSTANTIATE_TEST_SUITE_P(Flags, MissingRecord, ::testing::Bool());

}  // namespace
}  // namespace bw

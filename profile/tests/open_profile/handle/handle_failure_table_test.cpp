// The one table of which failures keep the profile handle usable and which
// revoke it: every profile error kind of a refused write, a Platform or
// Changed admission failure, and a failed read; beside it the store flag of
// the cutover and native-admission kinds.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::turn_updates_on;
using K = ProfileErrorKind;

// The step ignores its context and writes nothing, so the error is all the handle gets from it.
// `kind` is captured by value, which lets the step outlive this call.
ProfileMutationStep refusing(K kind) {
  return [kind](ProfileWriteContext&) -> ProfileStatus { return profile_error(kind); };
}

// One counter runs over the admission checks of a whole test, whichever handle asks, and failures
// are armed relative to it. The check captures the fixture by pointer, so the fixture must outlive
// the handles it makes.
class HandleFailures : public store_test::VerifiedProfile {
 protected:
  // A handle whose kind check answers `check_failure` from the armed call on.
  StorageResult<ProfileHandle> make(AdmissionKind kind = AdmissionKind::OpenedStore, StoreFlagClear flag = {}) {
    auto store = open();
    if (!store) return Err{store.error()};
    AdmissionCheck check = [this]() -> StorageStatus {
      ++checks_;
      // The count is raised before the comparison, so the call numbered `fail_from_` itself fails,
      // and so do the later ones until the field is reset.
      if (fail_from_ && checks_ >= *fail_from_) return Err{check_failure_};
      return Ok<StorageError>();
    };
    // The flag has no place in this call, so one passed with OpenedStore is dropped; the other
    // kinds go through `admit`, which is given it.
    if (kind == AdmissionKind::OpenedStore) return ProfileHandle::open_store(std::move(*store), admission(), check);
    return ProfileHandle::admit(kind, std::move(*store), admission(), check, profile_load_checks(), std::move(flag));
  }
  void fail_checks_from(int call, StorageError failure) {
    // Calls are counted from 1: once a creating read has used two checks, an argument of 3 stores
    // 5, so the third and fourth checks pass and the fifth fails.
    fail_from_ = checks_ + call;
    check_failure_ = failure;
  }

  int checks_ = 0;
  std::optional<int> fail_from_;
  StorageError check_failure_{StorageErrorKind::Changed};
};

TEST_F(HandleFailures, OneTableOfWhatAFailedWriteLeaves) {
  struct Case {
    K kind;
    bool keeps;
  };
  const Case cases[] = {
      {K::Missing, false},
      {K::Database, false},
      {K::Unsupported, false},
      {K::UnsupportedJournal, false},
      {K::Corrupt, true},
      {K::Binding, true},
      {K::Conflict, true},
      {K::Pending, true},
      {K::Overflow, true},
      {K::Update, true},
      {K::Backup, false},
      {K::Io, false},
      {K::InUse, false},
      {K::Revoked, false},
      {K::CutoverRequired, false},
      {K::RecoveryRequired, true},
      {K::ProviderPriceMigrationRequired, true},
      {K::AutomationIndexRequired, true},
      {K::CredentialsNotConfigured, false},
      {K::ProviderWait, true},
      {K::ProviderReservationExpired, false},
      {K::LimitReached, true},
  };
  // The table has 22 rows, so LimitReached must have the value 21; a kind inserted ahead of it
  // stops the build until it gets a row.
  static_assert(std::size(cases) == static_cast<std::size_t>(K::LimitReached) + 1, "every kind is in the table");
  for (const Case& c : cases) {
    SCOPED_TRACE(profile_error_name(c.kind));
    const StorageError error{StorageErrorKind::Profile, ProfileError{c.kind}};
    EXPECT_EQ(write_failure_keeps_handle(error), c.keeps);
    // Each row needs its own handle, because one revoked by an earlier row would answer Revoked
    // here. Expected generation 0 stays right throughout, since a refused step does not raise it.
    auto handle = make();
    ASSERT_TRUE(handle.ok());
    auto written = handle->commit_profile_mutation(0, refusing(c.kind));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), error);
    EXPECT_EQ(handle->usable(), c.keeps);
    auto next = handle->read_profile_snapshot();
    EXPECT_EQ(next.ok(), c.keeps);
    if (!c.keeps) {
      EXPECT_EQ(next.error().profile.kind, K::Revoked);
    }
  }
}

// Admission failures and failed reads revoke whatever their kind.
TEST_F(HandleFailures, AdmissionAndReadFailuresAlwaysRevoke) {
  struct Case {
    const char* what;
    int fail_from;  // counted from the next admission check
    StorageError failure;
    bool write;
  };
  const StorageError platform{StorageErrorKind::Platform, {}, PlatformError::Io};
  const StorageError changed{StorageErrorKind::Changed};
  // A read is checked before and after its load. A write is checked four times: twice around its
  // own read, then before the body and after the commit, so a count of 4 reports failure for a
  // change already committed.
  const Case cases[] = {
      {"read, Platform before", 1, platform, false},
      {"read, Changed after", 2, changed, false},
      {"write, Platform before its body", 3, platform, true},
      {"write, Changed after its commit", 4, changed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(write_failure_keeps_handle(c.failure));
    make_profile(true);
    auto handle = make();
    ASSERT_TRUE(handle.ok());
    // Armed only once the handle exists; otherwise the two checks of the creating read would use
    // up the count.
    fail_checks_from(c.fail_from, c.failure);
    auto failed = c.write ? handle->commit_profile_mutation(0, turn_updates_on()).error()
                          : handle->read_profile_snapshot().error();
    EXPECT_EQ(failed, c.failure);
    EXPECT_FALSE(handle->usable());
    // With the check passing again, the Revoked answer below can only come from the state the
    // handle remembers.
    fail_from_.reset();
    EXPECT_EQ(handle->read_profile_snapshot().error().profile.kind, K::Revoked);
  }
}

// A body failing with Database, Io, InUse or Revoked clears the own usable
// flag of a committed-cutover or native-admission store; other kinds, and
// the other admission kinds, leave it alone.
TEST_F(HandleFailures, StoreFlagOfCutoverAndNativeAdmission) {
  struct Case {
    AdmissionKind kind;
    K failure;
    bool clears;
  };
  // Database is listed under both CommittedCutover and CredentialState with opposite results,
  // which shows that the admission kind matters as well as the failure.
  const Case cases[] = {
      {AdmissionKind::CommittedCutover, K::Database, true},
      {AdmissionKind::CommittedCutover, K::Revoked, true},
      {AdmissionKind::NativeAdmission, K::Io, true},
      {AdmissionKind::NativeAdmission, K::InUse, true},
      {AdmissionKind::NativeAdmission, K::Conflict, false},
      {AdmissionKind::CommittedCutover, K::Corrupt, false},
      {AdmissionKind::CredentialState, K::Database, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(profile_error_name(c.failure)) + " kind " + std::to_string(static_cast<int>(c.kind)));
    make_profile(true);
    int cleared = 0;
    // A counter instead of a bool, so that clearing the flag twice for one failure is caught too.
    auto handle = make(c.kind, [&cleared] { ++cleared; });
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(handle->kind(), c.kind);
    EXPECT_FALSE(handle->commit_profile_mutation(0, refusing(c.failure)).ok());
    EXPECT_EQ(cleared, c.clears ? 1 : 0);
  }
}

}  // namespace
}  // namespace bw

// A profile finished by the cutover recovery, admitted again before and
// after every operation, and the listing send's admission bracket on it.

#include "profile/migration/cutover/native_admission.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "profile/migration/cutover/admitted_listing_send.h"
#include "profile/tests/migration/cutover/admitted_listing_send_support.h"
#include "profile/migration/cutover/committed_cutover_admission.h"
#include "profile/tests/migration/cutover/recovery_fixture.h"

namespace bw {
namespace {

using cutover_test::CutoverRecovery;
using store_test::exec_sql;

// The id 1002 is also the key by which the first test deletes this row again.
constexpr const char* kPricedPolicy = "INSERT INTO rig_policies VALUES('1002','BTC',1,'{\"auto_enabled\":true}',1)";

class NativeAdmissionTest : public CutoverRecovery {
 protected:
  // Runs the whole cutover, drops its result, then recovers the attempt, which yields the store
  // together with a native admission. The checks are EXPECT because the ASSERT macros need a
  // function that returns void.
  RecoveredCutover recovered_committed() {
    commit_all();
    auto recovered = recover();
    EXPECT_TRUE(recovered.ok());
    EXPECT_NE(recovered->admission, nullptr);
    return std::move(*recovered);
  }
};

// Platform with Mismatch is what an admission answers once its usable flag is cleared, whatever
// the first failure was.
void expect_mismatch(const StorageResult<ProfileState>& result, const char* what) {
  ASSERT_FALSE(result.ok()) << what;
  EXPECT_EQ(result.error().kind, StorageErrorKind::Platform) << what;
  EXPECT_EQ(result.error().platform, PlatformError::Mismatch) << what;
}

TEST_F(NativeAdmissionTest, TheRecoveredProfileIsAdmittedOnEveryReadUntilTheFirstFailure) {
  RecoveredCutover recovered = recovered_committed();
  // A second owner, so that the test can read the flag and call the recheck itself while the
  // handle is in use.
  std::shared_ptr<NativeAdmission> admission = recovered.admission;
  auto handle = admit_native_admission(std::move(recovered.profile.store), protection_, admission);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->kind(), AdmissionKind::NativeAdmission);
  auto read = handle->read_profile_snapshot();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->snapshot.generation, 42u);

  // One leftover earlier-schema policy refuses the admission; once the
  // cause is gone the admission still refuses, for good.
  exec_sql(handle->store().connection(), kPricedPolicy);
  auto refused = handle->read_profile_snapshot();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::CutoverRequired);
  EXPECT_FALSE(admission->usable);
  exec_sql(handle->store().connection(), "DELETE FROM rig_policies WHERE rig_id='1002'");
  // Asks the admission directly. The policy row is gone again, so the refusal comes from the
  // earlier failure and not from what the database now holds.
  expect_mismatch(admit_native_profile(*admission, handle->store()), "after the cause went away");
  EXPECT_FALSE(handle->usable());
}

// One change made between a recheck that passes and the one that must fail: to a record in the
// backup folder, the credentials file, the store object or a policy row.
enum class Deviation { CompletionByte, IntentByte, CredentialsReplaced, LockWithdrawn, PricedPolicy };

struct DeviationCase {
  const char* name;
  Deviation deviation;
  StorageErrorKind kind;
  std::optional<PlatformError> platform;  // none: whichever kind the recheck reports
  // Compared only when platform is empty and kind is Profile; the other cases leave it
  // value-initialised.
  ProfileErrorKind profile;
};

class NativeAdmissionDeviation : public NativeAdmissionTest, public ::testing::WithParamInterface<DeviationCase> {};

// Changes the content under the same path, in place: a leading '{' becomes '[', and any other
// first byte becomes '{', so the byte differs in either case.
void flip_first_byte(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  const int first = std::fgetc(file);
  // The read moved the position to 1. Going back makes the write hit byte 0, and C also requires a
  // reposition between reading and writing on an update stream.
  std::fseek(file, 0, SEEK_SET);
  std::fputc(first == '{' ? '[' : '{', file);
  std::fclose(file);
}

TEST_P(NativeAdmissionDeviation, FailsWithItsKindThenRefusesForGood) {
  const DeviationCase& c = GetParam();
  RecoveredCutover recovered = recovered_committed();
  CustomerDatabase& store = recovered.profile.store;
  NativeAdmission& admission = *recovered.admission;
  // Passing once first ties the later failure to the deviation and not to the recovered state.
  ASSERT_TRUE(admit_native_profile(admission, store).ok());
  switch (c.deviation) {
    case Deviation::CompletionByte:
      flip_first_byte(backup_path("selector-complete.json"));
      break;
    case Deviation::IntentByte:
      flip_first_byte(backup_path("cutover-intent.json"));
      break;
    case Deviation::CredentialsReplaced: {
      const std::string path = dir_ / "credentials.dpapi";
      const std::string bytes = testing::read_text_file(path);
      // The replacement carries the same bytes, so comparing contents would find no difference;
      // the rename puts another file behind the same path.
      write_bytes(dir_ / "replacement.tmp", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      ASSERT_EQ(std::rename((dir_ / "replacement.tmp").c_str(), path.c_str()), 0);
      break;
    }
    case Deviation::LockWithdrawn:
      // The test edits no file or row for this case; the call on the store alone must turn the
      // next recheck into Revoked.
      store.distrust();
      break;
    case Deviation::PricedPolicy:
      exec_sql(store.connection(), kPricedPolicy);
      break;
  }
  auto failed = admit_native_profile(admission, store);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, c.kind);
  // For replaced credentials neither branch runs: the Platform kind is enough and the exact
  // platform error stays open.
  if (c.platform) {
    EXPECT_EQ(failed.error().platform, *c.platform);
  } else if (c.kind == StorageErrorKind::Profile) {
    EXPECT_EQ(failed.error().profile.kind, c.profile);
  }
  EXPECT_FALSE(admission.usable);
  // The cause is still there, yet the answer changes. A flipped completion byte, for example,
  // gives Changed the first time and Platform with Mismatch the second, because the cleared flag
  // now decides.
  expect_mismatch(admit_native_profile(admission, store), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeAdmissionDeviation,
    ::testing::Values(
        DeviationCase{"completion byte", Deviation::CompletionByte, StorageErrorKind::Changed, {}, {}},
        DeviationCase{"intent byte", Deviation::IntentByte, StorageErrorKind::Changed, {}, {}},
        DeviationCase{"credentials replaced", Deviation::CredentialsReplaced, StorageErrorKind::Platform, {}, {}},
        DeviationCase{"lock withdrawn", Deviation::LockWithdrawn, StorageErrorKind::Profile, {},
                      ProfileErrorKind::Revoked},
        DeviationCase{"priced policy", Deviation::PricedPolicy, StorageErrorKind::Profile, {},
                      ProfileErrorKind::CutoverRequired}),
    [](const ::testing::TestParamInfo<DeviationCase>& case_info) {
      std::string name = case_info.param.name;
      // GoogleTest accepts only letters, digits and underscores in these names, so "completion
      // byte" is registered as "completionbyte".
      std::erase(name, ' ');
      return name;
    });

// The send's outcome after the bracket: whether the handle and the native
// admission stay usable.
struct SendCase {
  const char* name;
  bool through_store;  // the reservation's store part runs (and verifies)
  // None makes the send return 7. It must be set when through_store is false, because the
  // reservation then dereferences it without a check.
  std::optional<ProfileErrorKind> failure;
  bool handle_usable;
  // Kept apart from handle_usable because the two can differ: a Binding refusal before
  // verification ends the handle but leaves the admission usable.
  bool admission_usable;
};

class AdmittedListingSend : public NativeAdmissionTest, public ::testing::WithParamInterface<SendCase> {};

// The bracket calls reserve with the handle's store, and reserve passes send on to the
// verified-store helper, which calls it with the loaded state. The error that send or reserve
// returns must come out unchanged, and its kind and timing decide which flags survive.
TEST_P(AdmittedListingSend, KeepsTheHandleOnlyForARefusalOfThisSend) {
  const SendCase& c = GetParam();
  RecoveredCutover recovered = recovered_committed();
  std::shared_ptr<NativeAdmission> admission = recovered.admission;
  auto handle = admit_native_admission(std::move(recovered.profile.store), protection_, admission);
  ASSERT_TRUE(handle.ok());
  // Starts at a value other than 42, so finding 42 later proves that send ran and saw the loaded
  // state.
  std::uint64_t seen_generation = 0;
  const std::function<StorageResult<int>(const ProfileState&)> send =
      [&](const ProfileState& state) -> StorageResult<int> {
    seen_generation = state.snapshot.generation;
    if (c.failure) return storage_error(ProfileError{*c.failure});
    return 7;
  };
  const AdmittedSendReservation<int> reserve = [&](CustomerDatabase& store, const ProfileAdmission& identity,
                                                   SendVerification& verification) -> StorageResult<int> {
    // Returns before the store or the verification is touched, which is what makes this a failure
    // before verification.
    if (!c.through_store) return storage_error(ProfileError{*c.failure});
    return cutover_test::reserve_on_verified_store<int>(store, identity, verification, send);
  };
  auto reserved = reserve_admitted_listing_send<int>(*handle, reserve);
  EXPECT_EQ(reserved.ok(), !c.failure.has_value());
  if (reserved) {
    EXPECT_EQ(*reserved, 7);
  } else {
    EXPECT_EQ(reserved.error().profile.kind, *c.failure);
  }
  if (c.through_store) {
    EXPECT_EQ(seen_generation, 42u);
  }
  // Holds for success and failure alike: a transaction left open here would swallow the next
  // operation on this connection.
  EXPECT_FALSE(handle->store().connection().in_transaction());
  EXPECT_EQ(handle->usable(), c.handle_usable);
  EXPECT_EQ(admission->usable, c.admission_usable);
  if (!c.handle_usable) {
    // Running reserve again would give the case's own error, InUse or Binding. Revoked shows that
    // the handle refused by itself.
    auto again = reserve_admitted_listing_send<int>(*handle, reserve);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().profile.kind, ProfileErrorKind::Revoked);
  }
}

// After verification, ProviderWait concerns this send alone and costs nothing, while InUse clears
// both flags. Binding before verification clears the handle only.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdmittedListingSend,
    ::testing::Values(SendCase{"Reserved", true, std::nullopt, true, true},
                      SendCase{"ProviderWaitAfterVerification", true, ProfileErrorKind::ProviderWait, true, true},
                      SendCase{"InUseAfterVerification", true, ProfileErrorKind::InUse, false, false},
                      SendCase{"BindingBeforeVerification", false, ProfileErrorKind::Binding, false, true}),
    [](const ::testing::TestParamInfo<SendCase>& case_info) { return std::string(case_info.param.name); });

TEST_F(NativeAdmissionTest, AReservationIsDroppedWhenTheAdmissionAfterItFails) {
  RecoveredCutover recovered = recovered_committed();
  std::shared_ptr<NativeAdmission> admission = recovered.admission;
  auto handle = admit_native_admission(std::move(recovered.profile.store), protection_, admission);
  ASSERT_TRUE(handle.ok());
  const AdmittedSendReservation<int> reserve = [&](CustomerDatabase&, const ProfileAdmission&,
                                                   SendVerification& verification) -> StorageResult<int> {
    // Reports the verification as passed and then damages a completion record, so the reservation
    // itself succeeds with 7 and only the admission that follows can fail. The caller must get
    // Changed and not the 7.
    verification.passed();
    flip_first_byte(backup_path("cutover-complete.json"));
    return 7;
  };
  auto reserved = reserve_admitted_listing_send<int>(*handle, reserve);
  ASSERT_FALSE(reserved.ok());
  EXPECT_EQ(reserved.error().kind, StorageErrorKind::Changed);
  EXPECT_FALSE(handle->usable());
  EXPECT_FALSE(admission->usable);
}

// The same bracket over a handle admitted from a committed cutover: the flag to clear is then the
// one in CommittedCutover, as no recovery has made a NativeAdmission.
TEST_F(NativeAdmissionTest, AStoreFailureOfTheSendAlsoClearsACommittedCutoversOwnFlag) {
  auto prepared = begin_profile_cutover(source(), 1700000000);
  ASSERT_TRUE(prepared.ok());
  auto committed = create_native_profile(std::move(*prepared));
  ASSERT_TRUE(committed.ok());
  // Kept so that the flag can still be read after the handle has been refused.
  std::shared_ptr<CommittedCutover> cutover = committed->cutover;
  auto handle = admit_committed_cutover(std::move(committed->store), admission(), cutover);
  ASSERT_TRUE(handle.ok());
  const std::function<StorageResult<int>(const ProfileState&)> send = [](const ProfileState&) -> StorageResult<int> {
    // Returned from inside the verified store, so it counts as a failure after verification, like
    // the InUse case in the table above.
    return storage_error(ProfileError{ProfileErrorKind::InUse});
  };
  const AdmittedSendReservation<int> reserve = [&](CustomerDatabase& store, const ProfileAdmission& identity,
                                                   SendVerification& verification) {
    return cutover_test::reserve_on_verified_store<int>(store, identity, verification, send);
  };
  auto reserved = reserve_admitted_listing_send<int>(*handle, reserve);
  ASSERT_FALSE(reserved.ok());
  EXPECT_FALSE(handle->usable());
  EXPECT_FALSE(cutover->usable);
}

}  // namespace
}  // namespace bw

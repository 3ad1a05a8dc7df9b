// Which failures of the side-journal operations leave the handle usable and
// which revoke it: refusals of the request itself keep it, failures of the
// admission or of the profile load do not.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/tests/context/context_fixture.h"
#include "profile/operations/context/context_operations.h"
#include "profile/operations/context/rental_extension_operations.h"
#include "profile/operations/controller/controller_operations.h"
#include "profile/operations/economics/economics_operations.h"
#include "profile/tests/economics/economics_fixture.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "profile/tests/side_records/side_records_fixture.h"

namespace bw {
namespace {

using side_ops_test::profile_kind;

class SideOperationsUsable : public side_ops_test::SideOperations {};

// Each case runs one operation that must fail on a fresh profile, then checks the kind of error
// and whether the handle survived it.
TEST_F(SideOperationsUsable, RefusalsKeepTheHandleAndInfrastructureFailuresRevokeIt) {
  struct Case {
    const char* what;
    std::function<StorageStatus(ProfileHandle&)> run;
    StorageErrorKind kind;
    // Empty when the failure is not a profile error, which is also what profile_kind answers for
    // one.
    std::optional<ProfileErrorKind> profile;
    bool keeps;
  };
  // Drops the value of a result, so that operations returning different types fit the one
  // signature of `run`.
  auto status_of = [](const auto& result) -> StorageStatus {
    if (result.ok()) return Ok<StorageError>();
    return Err{result.error()};
  };
  const Case cases[] = {
      {"stale generation", [&](ProfileHandle& h) {
         // A fresh profile stands at generation 0, so 5 cannot match.
         return status_of(record_rental_extension_pending(h, 5, testing::signed_review_token(), key()));
       }, StorageErrorKind::Profile, ProfileErrorKind::Conflict, true},
      {"another request under a recorded request id", [&](ProfileHandle& h) {
         // ASSERT cannot be used in a lambda that returns a value, hence EXPECT. This recording
         // moves the profile to generation 1, so the conflict below comes from the changed minutes
         // under the same request id and not from a stale generation.
         EXPECT_TRUE(record_rental_extension_pending(h, 0, testing::signed_review_token(), key()).ok());
         const ReviewToken other = testing::signed_review_token([](ReviewToken& t) { t.requested_minutes = 45; });
         return status_of(record_rental_extension_pending(h, 1, other, key()));
       }, StorageErrorKind::Profile, ProfileErrorKind::Conflict, true},
      {"no pending context", [&](ProfileHandle& h) {
         return matches_stored_context_pending(h, ContextPending{});
       }, StorageErrorKind::Profile, ProfileErrorKind::Pending, true},
      {"economics of a malformed rig id", [&](ProfileHandle& h) {
         return status_of(load_owner_economics(h, "+1"));
       }, StorageErrorKind::Profile, ProfileErrorKind::Binding, true},
      {"economics put without a local save", [&](ProfileHandle& h) {
         return status_of(record_prepared_economics_put(h, 0, economics::test::put_request(), key(), 1));
       }, StorageErrorKind::Profile, ProfileErrorKind::Binding, true},
      {"load fails with Database", [&](ProfileHandle& h) {
         // The pending-context read belongs to the load itself, so it fails an operation on
         // controller records as well.
         fail_context_read_ = ProfileErrorKind::Database;
         return status_of(load_pending_controller_operations(h));
       }, StorageErrorKind::Profile, ProfileErrorKind::Database, false},
      {"write's load fails with Corrupt", [&](ProfileHandle& h) {
         fail_context_read_ = ProfileErrorKind::Corrupt;
         // The same call succeeds as the first step of the recorded-request-id case; here only the
         // load's failure stops it.
         return status_of(record_rental_extension_pending(h, 0, testing::signed_review_token(), key()));
       }, StorageErrorKind::Profile, ProfileErrorKind::Corrupt, false},
      {"economics read whose load fails", [&](ProfileHandle& h) {
         fail_context_read_ = ProfileErrorKind::Corrupt;
         return status_of(load_owner_economics(h, economics::test::kRig));
       }, StorageErrorKind::Profile, ProfileErrorKind::Corrupt, false},
      {"admission check fails", [&](ProfileHandle& h) {
         // The check given to make_handle reads this flag whenever it runs, so the handle opens
         // while the flag is false and the next operation meets the failure. A platform error
         // carries no profile kind.
         layout_fails_ = true;
         return status_of(load_owner_economics(h, economics::test::kRig));
       }, StorageErrorKind::Platform, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SetUp();
    // Cleared before the handle is made, so that opening it does not meet a failure meant for the
    // operation.
    fail_context_read_.reset();
    layout_fails_ = false;
    ProfileHandle handle = make_handle(context_test::kIssuer, "acct-1", [this]() -> StorageStatus {
      if (layout_fails_) return storage_error(PlatformError::Changed);
      return Ok<StorageError>();
    });
    const StorageStatus status = c.run(handle);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().kind, c.kind) << c.what;
    EXPECT_EQ(profile_kind(status), c.profile) << c.what;
    EXPECT_EQ(handle.usable(), c.keeps) << c.what;
    // With the causes removed, a handle that was still usable could load again. Getting Revoked
    // below therefore shows that the handle remembers the failure and does not recover once the
    // cause is gone.
    fail_context_read_.reset();
    layout_fails_ = false;
    if (!c.keeps) {
      EXPECT_EQ(profile_kind(load_context_pending(handle)), ProfileErrorKind::Revoked) << c.what;
    }
  }
}

}  // namespace
}  // namespace bw

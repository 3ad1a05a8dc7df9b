// A child killed while it closes a provider-context read without a receipt:
// killed after the attempt was finished in the nonce store but before the
// profile committed, the read is still pending and closing it again works;
// killed after the commit, it is history. Either way the key's sends are
// free again once the child is gone.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/tests/context/context_fixture.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/operations/context/context_operations.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/operations/side/side_nonce_store.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fault_point_child.h"

namespace bw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'050;
const std::string kApiKey = "api-key-a";

struct RetirementCrashCase {
  const char* point;
  bool closed;  // the read is history after the crash
};

class ContextRetirementCrash : public side_ops_test::SideOperations,
                               public ::testing::WithParamInterface<RetirementCrashCase> {
 protected:
  // A read stored for a weight-12 reservation of the key; the handle and
  // the store are closed again.
  ContextPending stored_read() {
    NonceStore store = open_nonce(kApiKey);
    auto reserved = reserve_whoami_send(store);
    EXPECT_TRUE(reserved.ok());
    Saved saved;
    saved.installation_id = installation_hash_of(testing::installation_key().public_key());
    saved.challenge = context_test::valid_challenge();
    saved.collect_request_id = "collect-request-0001";
    saved.collect_issued_at = context_test::kChallengeIssuedAt;
    saved.collect_intent = std::string(64, 'f');
    EXPECT_TRUE(sign_saved_context_collect(saved, context_test::signer()).ok());
    ProfileHandle handle = make_handle(context_test::kIssuer, "acct-1");
    auto pending = record_context_pending(handle, generation(handle), saved, *reserved, key());
    EXPECT_TRUE(pending.ok());
    return pending.ok() ? *pending : ContextPending{};
  }

  StorageResult<ProfileState> close_once(ProfileHandle& handle, const ContextPending& record) {
    return complete_provider_context(handle, generation(handle), record, nonce_store_path(),
                                     ContextRetirement::StatusUnavailable, kNow, key(), finish_keyed_attempt,
                                     nonce_services());
  }
  // A store opened afresh cannot know how long ago the attempt was active,
  // so the first closing in a process waits out a whole active deadline.
  StorageResult<ProfileState> close(ProfileHandle& handle, const ContextPending& record) {
    auto first = close_once(handle, record);
    if (first.ok() || first.error().kind != StorageErrorKind::Profile ||
        first.error().profile.kind != ProfileErrorKind::ProviderWait) {
      return first;
    }
    clock_.advance_seconds(static_cast<double>(first.error().profile.seconds));
    return close_once(handle, record);
  }
};

TEST_P(ContextRetirementCrash, LeavesTheReadPendingOrClosedAndTheKeyFree) {
  const ContextPending record = stored_read();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    arm_fault_point(GetParam().point);
    ProfileHandle handle = make_handle(context_test::kIssuer, "acct-1");
    ::_exit(close(handle, record).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << GetParam().point << " status " << status;

  {
    ProfileHandle handle = make_handle(context_test::kIssuer, "acct-1");
    auto pending = load_context_pending(handle);
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(!pending->has_value(), GetParam().closed);
    if (pending->has_value()) {
      auto closed = close(handle, record);
      ASSERT_TRUE(closed.ok()) << profile_error_name(closed.error().profile.kind);
      EXPECT_FALSE(closed->context_pending.has_value());
    }
  }
  NonceStore store = open_nonce(kApiKey);
  EXPECT_TRUE(reserve_keyed_send(store, kOwnerReadWeight).ok());
}

INSTANTIATE_TEST_SUITE_P(EachStep, ContextRetirementCrash,
                         ::testing::Values(RetirementCrashCase{"context completion: attempt finished", false},
                                           RetirementCrashCase{"checked_write_before_commit", false},
                                           RetirementCrashCase{"checked_write_after_commit", true}),
                         [](const auto& param_info) { return std::to_string(param_info.index); });

}  // namespace
}  // namespace bw

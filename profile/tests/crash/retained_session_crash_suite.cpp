// A child killed while a sign-in keeps its session in the profile leaves a
// store that opens and holds either the earlier identity (killed before
// COMMIT) or the new session (killed after it).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "profile/operations/session/retained_account_session.h"
#include "profile/operations/session/retained_session_commit.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/operations/session/retained_session_fixture.h"
#include "testing/fault_point_child.h"

namespace bw::session_test {
namespace {

struct SessionCrashCase {
  const char* point;
  bool kept;  // the session is there after the reopen
};

class RetainedSessionCrash : public RetainedSessionProfile, public ::testing::WithParamInterface<SessionCrashCase> {};

TEST_P(RetainedSessionCrash, TheReopenedProfileHoldsOneWholeIdentity) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    arm_fault_point(GetParam().point);
    auto h = handle();
    if (!h) ::_exit(2);
    auto committed = commit_retained_session(*h, first_session());
    ::_exit(committed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << GetParam().point << " status " << status;

  auto h = handle();
  ASSERT_TRUE(h.ok());
  const std::uint64_t generation = GetParam().kept ? 1 : 0;
  auto read = read_retained_account_session(*h, generation);
  ASSERT_TRUE(read.ok()) << GetParam().point;
  EXPECT_EQ(read->has_value(), GetParam().kept);
  if (GetParam().kept) {
    EXPECT_EQ((*read)->session.session_id, first_session().session_id);
  }
  // The sign-in can be repeated on what the crash left.
  EXPECT_TRUE(commit_retained_session(*h, second_session()).ok());
}

INSTANTIATE_TEST_SUITE_P(EachStep, RetainedSessionCrash,
                         ::testing::Values(SessionCrashCase{"retained session: custody copy changed", false},
                                           SessionCrashCase{"checked_write_before_commit", false},
                                           SessionCrashCase{"checked_write_after_commit", true}),
                         [](const auto& param_info) { return std::to_string(param_info.index); });

}  // namespace
}  // namespace bw::session_test

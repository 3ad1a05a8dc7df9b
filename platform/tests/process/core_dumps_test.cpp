#include "platform/process/core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace bw {
namespace {

// Runs `body` in a child, so the test program keeps its own limits; the
// child's exit status is returned as waitpid reports it.
template <class Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(CoreDumps, TheLimitIsZeroAndTheProcessIsNotDumpable) {
  const int status = in_child([] {
    // Even a generous starting limit is lowered, the hard one as well.
    rlimit generous{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_CORE, &generous);
    generous.rlim_cur = generous.rlim_max;
    ::setrlimit(RLIMIT_CORE, &generous);
    if (!turn_off_core_dumps().ok()) ::_exit(1);
    rlimit now{};
    if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) ::_exit(2);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(3);
    // Raising the limit again is refused: the hard limit is gone too.
    const rlimit raised{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_CORE, &raised) == 0) ::_exit(4);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CoreDumps, ACrashAfterwardsWritesNoCore) {
  const int status = in_child([] {
    if (!turn_off_core_dumps().ok()) ::_exit(1);
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(status));
}

}  // namespace
}  // namespace bw

#include "platform/process/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bw {
namespace {

// In a child, so the test program keeps its own limits: a desktop's soft
// limit of 256 below a hard one goes up to the hard one, and a soft limit
// already at the hard one stays.
TEST(OpenFileLimit, TheSoftLimitRisesToTheHardOne) {
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit start{};
    if (::getrlimit(RLIMIT_NOFILE, &start) != 0 || start.rlim_max <= 256) ::_exit(1);
    const rlimit desktop{256, start.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &desktop) != 0) ::_exit(2);
    if (!raise_open_file_limit().ok()) ::_exit(3);
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != start.rlim_max || now.rlim_max != start.rlim_max) {
      ::_exit(4);
    }
    if (!raise_open_file_limit().ok()) ::_exit(5);
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != start.rlim_max) ::_exit(6);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace bw

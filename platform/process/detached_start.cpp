#include "platform/process/detached_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace bw {

void report_start_failure(int report_fd) {
  const int error_number = errno;
  // The parent only needs to know that the start failed.
  (void)!::write(report_fd, &error_number, sizeof error_number);
  ::_exit(127);
}

PlatformStatus start_detached(DetachedExec exec, void* context) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Err{PlatformError::Io};
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return Err{PlatformError::Io};
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    const pid_t program = ::fork();
    if (program < 0) report_start_failure(report[1]);
    if (program == 0) {
      exec(report[1], context);
      report_start_failure(report[1]);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int middle_status = 0;
  while (::waitpid(middle, &middle_status, 0) < 0 && errno == EINTR) {
  }
  // The write end closes on a successful exec (close-on-exec) or with the
  // failed child, so this read ends either way.
  int error_number = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error_number, sizeof error_number);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  const bool middle_ok = WIFEXITED(middle_status) && WEXITSTATUS(middle_status) == 0;
  if (!middle_ok || got != 0) return Err{PlatformError::Io};
  return Ok<PlatformError>();
}

}  // namespace bw

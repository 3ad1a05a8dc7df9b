#include "platform/process/owned_executable.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process/detached_start.h"
#include "platform/process/open_file_limit.h"

extern char** environ;

namespace bw {
namespace {

bool owned_and_closed(const struct stat& status) {
  const bool owner = status.st_uid == ::geteuid() || status.st_uid == 0;
  return owner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Runs in the grandchild: only async-signal-safe calls.
[[noreturn]] void exec_held_file(int file_fd, int report_fd, char* const* argv) {
  char path[64];
  int length = 0;
  {
    // "/proc/self/fd/" followed by the number, written without allocation.
    const char prefix[] = "/proc/self/fd/";
    for (const char c : prefix) {
      if (c == '\0') break;
      path[length++] = c;
    }
    char digits[16];
    int count = 0;
    int value = file_fd;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && count < 15);
    while (count > 0) path[length++] = digits[--count];
    path[length] = '\0';
  }
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) report_start_failure(report_fd);
  // A new open file description of the same file (through the descriptor,
  // not a name), without close-on-exec and without our lock.
  const int own = ::open(path, O_RDONLY);
  if (own < 0) report_start_failure(report_fd);
  // The program starts with the session's open-file limit, as it would
  // from the desktop.
  restore_started_open_file_limit();
  char empty[] = "";
  ::syscall(SYS_execveat, own, empty, argv, environ, AT_EMPTY_PATH);
  report_start_failure(report_fd);
}

}  // namespace

PlatformStatus check_owned_executable(const BoundFile& file, const BoundDirectory& folder) {
  return check_owned_executable_handles(file.handle(), folder.handle());
}

PlatformStatus check_owned_executable_handles(int file_fd, int folder_fd) {
  struct stat file_status {};
  struct stat folder_status {};
  if (::fstat(file_fd, &file_status) != 0 || ::fstat(folder_fd, &folder_status) != 0) {
    return Err{PlatformError::Io};
  }
  if (!S_ISREG(file_status.st_mode) || (file_status.st_mode & S_IXUSR) == 0) return Err{PlatformError::Unsafe};
  if (!S_ISDIR(folder_status.st_mode)) return Err{PlatformError::Unsafe};
  if (!owned_and_closed(file_status) || !owned_and_closed(folder_status)) return Err{PlatformError::Unsafe};
  return Ok<PlatformError>();
}

PlatformStatus start_owned_executable(const BoundFile& file, const BoundDirectory& folder) {
  if (!file.bound() || !folder.bound()) return Err{PlatformError::NotBound};
  BW_TRY_STATUS(check_owned_executable(file, folder));
  // The program gets its own path as argv[0], as a shell would give it:
  // many programs (Qt's among them) read argv[0] and fail without it.
  // Built here, since the child may not allocate.
  std::string name = file.path();
  if (name.empty() || name.find('\0') != std::string::npos) return Err{PlatformError::InvalidInput};
  char* argv[] = {name.data(), nullptr};

  struct Start {
    int file_fd;
    char** argv;
  } start{file.handle(), argv};
  return start_detached(
      [](int report_fd, void* context) {
        const Start& held = *static_cast<const Start*>(context);
        ::setsid();
        exec_held_file(held.file_fd, report_fd, held.argv);
      },
      &start);
}

}  // namespace bw

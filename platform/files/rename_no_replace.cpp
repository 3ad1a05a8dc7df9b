#include "platform/files/rename_no_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace bw {
namespace {

int failed_with(int error_number) {
  errno = error_number;
  return error_number;
}

int rename_looked_at(int from_folder, const char* from, int to_folder, const char* to) {
  struct stat status {};
  if (::fstatat(to_folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) return failed_with(EEXIST);
  if (errno != ENOENT) return failed_with(errno);
  if (::renameat(from_folder, from, to_folder, to) != 0) {
    return failed_with(errno == ENOTEMPTY ? EEXIST : errno);
  }
  return 0;
}

}  // namespace

int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return failed_with(errno);
  struct stat status {};
  if (::fstatat(from_folder, from, &status, AT_SYMLINK_NOFOLLOW) != 0) return failed_with(errno);
  if (S_ISDIR(status.st_mode)) return rename_looked_at(from_folder, from, to_folder, to);
  // A link is linked as itself, never followed.
  if (::linkat(from_folder, from, to_folder, to, 0) != 0) {
    // fs.protected_hardlinks refuses a link to an entry this user does not
    // own (and some file systems have no links at all): it is renamed as a
    // folder is, once nothing is seen under the new name.
    if (errno == EPERM) return rename_looked_at(from_folder, from, to_folder, to);
    return failed_with(errno);
  }
  if (::unlinkat(from_folder, from, 0) != 0) {
    const int error_number = errno;
    // Undone, so that a failure leaves the file under its old name alone.
    (void)::unlinkat(to_folder, to, 0);
    return failed_with(error_number);
  }
  return 0;
}

}  // namespace bw

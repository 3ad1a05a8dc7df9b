/*
 * Deletes the files of segments numbered up to a given limit and counts them. The folder is listed
 * first and changed afterwards, and it is flushed once at the end, so a repeated call can finish
 * an interrupted one.
 */
#include "profile/journal_archive/removed_segment_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/unique_fd.h"
#include "profile/journal_archive/archive_segment_name.h"
#include "profile/common/fault_point.h"

namespace bw {

ProfileResult<std::uint32_t> delete_removed_segment_files(const BoundDirectory& folder, std::uint32_t through) {
  if (through == 0) return std::uint32_t{0};
  UniqueFd dir(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return profile_error(ProfileErrorKind::Io);
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor its stream was given; the duplicate leaves dir open for
    // the fsync below.
    const int listing = ::dup(dir.get());
    if (listing < 0) return profile_error(ProfileErrorKind::Io);
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
      ::close(listing);
      return profile_error(ProfileErrorKind::Io);
    }
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name(entry->d_name);
      if (auto number = parse_archive_segment_name(name); number && *number <= through) names.emplace_back(name);
    }
    ::closedir(stream);
  }
  std::uint32_t deleted = 0;
  for (const std::string& name : names) {
    if (::unlinkat(folder.handle(), name.c_str(), 0) != 0) {
      // A name that vanished since the listing is already the wanted outcome, so it is passed over
      // and not counted.
      if (errno == ENOENT) continue;
      return profile_error(ProfileErrorKind::Io);
    }
    ++deleted;
    fault_point("journal_archive.removed_file_deleted");
  }
  // Makes the deletions last through a crash; with none there is nothing to flush.
  if (deleted != 0 && ::fsync(dir.get()) != 0) return profile_error(ProfileErrorKind::Io);
  return deleted;
}

}  // namespace bw

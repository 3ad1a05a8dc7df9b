/*
 * Unlinks the segment files numbered up to a given limit, then flushes the folder once for all of
 * them; running it again after an interruption picks up the files that remain.
 */
#include "profile/price_journal/archive/removed_segment_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/unique_fd.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_leftovers.h"
#include "profile/store/errors/fault_point.h"

namespace bw {

ProfileResult<std::uint32_t> delete_removed_segment_files(const BoundDirectory& folder, std::uint32_t through) {
  if (through == 0) return std::uint32_t{0};
  // Opened before anything is deleted, so a folder that cannot be opened for the flush fails the
  // call with its files untouched.
  UniqueFd dir(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return profile_error(ProfileErrorKind::Io);
  BW_TRY(auto listed, list_folder_names(folder));
  std::vector<std::string> names;
  for (std::string& name : listed) {
    auto number = parse_archive_segment_name(name);
    if (number && *number <= through) names.push_back(std::move(name));
  }
  std::uint32_t deleted = 0;
  for (const std::string& name : names) {
    if (::unlinkat(folder.handle(), name.c_str(), 0) != 0) {
      // A file that vanished after the listing is already in the wanted state and is not counted.
      if (errno == ENOENT) continue;
      return profile_error(ProfileErrorKind::Io);
    }
    ++deleted;
    fault_point("journal_archive.removed_file_deleted");
  }
  if (deleted != 0 && ::fsync(dir.get()) != 0) return profile_error(ProfileErrorKind::Io);
  return deleted;
}

}  // namespace bw

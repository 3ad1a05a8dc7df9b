/*
 * Brings the segment folder into line with the records, then measures what is left against them.
 * The records are read first because they supply both limits: their count decides which files are
 * unrecorded, and removed_through decides which are deleted. Any failure ends the check at once,
 * so the sizes are compared only after both clean-ups succeeded.
 */
#include "profile/journal_archive/archive_open_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "profile/journal_archive/archive_reads.h"
#include "profile/journal_archive/archive_segment_name.h"
#include "profile/journal_archive/removed_segment_files.h"
#include "profile/journal_archive/segment_file.h"

namespace bw {

ProfileStatus check_archive_segments_at_open(CustomerDatabase& database, const IdentityBinding& identity) {
  auto state = read_archive_segment_state(database.connection(), identity);
  if (!state) return Err{state.error()};
  const BoundDirectory& folder = database.directory();
  if (auto removed = remove_unrecorded_segments(folder, static_cast<std::uint32_t>(state->records.size()));
      !removed) {
    return removed;
  }
  // A removal committed before its files were deleted: they go now.
  if (auto deleted = delete_removed_segment_files(folder, state->removed_through); !deleted) {
    return Err{deleted.error()};
  }
  // Records before index removed_through have lost their files by now: with 5 records and
  // removed_through 2, indexes 2 to 4 are checked.
  for (std::size_t n = state->removed_through; n < state->records.size(); ++n) {
    const ArchiveSegmentRecord& record = state->records[n];
    const std::string name = archive_segment_name(record.number);
    struct stat status {};
    if (name.empty() || ::fstatat(folder.handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != record.file_bytes) {
      return profile_error(ProfileErrorKind::Corrupt);
    }
  }
  return Ok<ProfileError>();
}

}  // namespace bw

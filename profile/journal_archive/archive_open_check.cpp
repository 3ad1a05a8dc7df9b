#include "profile/journal_archive/archive_open_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "profile/journal_archive/archive_reads.h"
#include "profile/journal_archive/archive_segment_name.h"
#include "profile/journal_archive/segment_file.h"

namespace bw {

ProfileStatus check_archive_segments_at_open(CustomerDatabase& database, const IdentityBinding& identity) {
  auto records = list_archive_segments(database.connection(), identity);
  if (!records) return Err{records.error()};
  const BoundDirectory& folder = database.directory();
  if (auto removed = remove_unrecorded_segments(folder, static_cast<std::uint32_t>(records->size())); !removed) {
    return removed;
  }
  for (const ArchiveSegmentRecord& record : *records) {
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

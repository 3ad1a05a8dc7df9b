#pragma once
// The disk space a profile takes: its live database with the side files
// beside it and its sealed journal segments, and the room left on the
// volume that holds it. Every figure is read by name or through handles
// already held: no database file is opened here, so no descriptor of this
// process is ever closed beside the profile's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/profile_error.h"

namespace bw {

struct ArchiveSegmentFile {
  std::uint32_t number = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ArchiveSegmentFile&, const ArchiveSegmentFile&) = default;
};

struct ProfileSpace {
  std::uint64_t live_bytes = 0;  // customer.sqlite3 with its -wal, -shm and -journal files
  std::uint64_t journal_bytes = 0;  // the -journal file alone (kept between commits)
  std::vector<ArchiveSegmentFile> segments;  // oldest first
  std::uint64_t segment_bytes = 0;
  std::uint64_t free_bytes = 0;  // what this user may still write on the volume
  friend bool operator==(const ProfileSpace&, const ProfileSpace&) = default;
};

// `database` is the live customer.sqlite3, held by the profile's connection.
// Io when the folder cannot be listed or the volume not read.
ProfileResult<ProfileSpace> read_profile_space(const BoundDirectory& folder, const BoundFile& database);

// What the next seal of the live journal writes at most: its compact
// segment (a small share of the rows it seals; a quarter of the live files
// bounds it with room to spare) and, while the sealed rows leave the live
// tables, a rollback journal as large as the live files, of which the
// journal file kept from earlier commits is already taken. The rebuild
// that gives the pages back afterwards needs less than either.
std::uint64_t rotation_need_bytes(const ProfileSpace& space) noexcept;

// The share of the free space that the next seal needs, once it reaches
// `warn_percent`; none below (and none while nothing is stored).
inline constexpr unsigned kDiskWarnPercent = 80;
std::optional<unsigned> disk_need_percent(const ProfileSpace& space, unsigned warn_percent = kDiskWarnPercent) noexcept;

// The owner's sentence for a volume that is filling up.
std::string disk_space_warning(const ProfileSpace& space, unsigned percent);

// "912 bytes", "15.2 KB", "3.4 MB", "1.2 GB": decimal units, one decimal.
std::string byte_amount_text(std::uint64_t bytes);

}  // namespace bw

/*
 * Adds up what a profile occupies on disk and turns that into a warning when the next seal may not
 * fit. read_profile_space fills a ProfileSpace from file metadata; rotation_need_bytes estimates
 * the seal's writes from it, and disk_need_percent sets that estimate against the free space. A
 * percentage it returns goes to disk_space_warning, which words it with byte_amount_text. Nothing
 * is kept between calls, so each result is only as fresh as the ProfileSpace passed in.
 */
#include "profile/operations/archive_space/profile_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/util/saturating.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/store/database/customer_database.h"

namespace bw {
namespace {

constexpr std::array<std::string_view, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};

}  // namespace

ProfileResult<ProfileSpace> read_profile_space(const BoundDirectory& folder, const BoundFile& database) {
  ProfileSpace space;
  struct stat held {};
  if (::fstat(database.handle(), &held) != 0 || held.st_size < 0) return profile_error(ProfileErrorKind::Io);
  space.live_bytes = static_cast<std::uint64_t>(held.st_size);

  // The path is opened again for listing, so its volume and file index must match the held folder;
  // another folder now at that path gives Binding instead of foreign figures.
  auto directory = open_directory_no_follow(folder.final_path());
  if (!directory) return profile_error(ProfileErrorKind::Io);
  if (directory->volume_serial != folder.volume_serial() || directory->file_index != folder.file_index()) {
    return profile_error(ProfileErrorKind::Binding);
  }
  auto names = list_directory_entries(*directory);
  if (!names) return profile_error(ProfileErrorKind::Io);
  for (const std::string& name : *names) {
    const bool side = std::any_of(kSideSuffixes.begin(), kSideSuffixes.end(), [&](std::string_view suffix) {
      // The length test makes the match exact: a name with anything between the database name and
      // the suffix is not counted. The database itself matches no suffix, so its size enters only
      // through the fstat above.
      return name.size() == kCustomerDatabaseName.size() + suffix.size() && name.starts_with(kCustomerDatabaseName) &&
             name.ends_with(suffix);
    });
    const auto number = parse_archive_segment_name(name);
    if (!side && !number) continue;
    auto status = stat_child_no_follow(*directory, name);
    if (!status) {
      if (status.error() == PlatformError::NotFound) continue;  // a side file gone meanwhile
      return profile_error(ProfileErrorKind::Io);
    }
    if (!S_ISREG(status->mode)) continue;
    if (side) {
      space.live_bytes = saturating_add(space.live_bytes, status->size);
      // Also part of live_bytes, which rotation_need_bytes relies on when it subtracts it.
      if (name.ends_with("-journal")) space.journal_bytes = status->size;
    } else {
      space.segments.push_back({*number, status->size});
      space.segment_bytes = saturating_add(space.segment_bytes, status->size);
    }
  }
  std::sort(space.segments.begin(), space.segments.end(),
            [](const ArchiveSegmentFile& a, const ArchiveSegmentFile& b) { return a.number < b.number; });

  struct statvfs volume {};
  int result = -1;
  do {
    result = ::fstatvfs(directory->handle.get(), &volume);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return profile_error(ProfileErrorKind::Io);
  // f_bavail counts blocks of f_frsize bytes; f_bsize stands in only when that is zero.
  const std::uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  const std::uint64_t blocks = volume.f_bavail;
  space.free_bytes = unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
  return space;
}

// With live_bytes 1001 and journal_bytes 200, the segment is 250 + 1 = 251, the journal 1001 - 200
// = 801 and the need 1052. The min keeps the subtraction from wrapping.
std::uint64_t rotation_need_bytes(const ProfileSpace& space) noexcept {
  const std::uint64_t segment = space.live_bytes / 4 + (space.live_bytes % 4 != 0 ? 1 : 0);
  const std::uint64_t journal = space.live_bytes - std::min(space.journal_bytes, space.live_bytes);
  return saturating_add(segment, journal);
}

std::optional<unsigned> disk_need_percent(const ProfileSpace& space, unsigned warn_percent) noexcept {
  const std::uint64_t need = rotation_need_bytes(space);
  if (need == 0) return std::nullopt;
  if (space.free_bytes == 0) return 100U;
  // need / free, in whole percent, rounded down and held at 100.
  const long double share = static_cast<long double>(need) * 100.0L / static_cast<long double>(space.free_bytes);
  const unsigned percent = share >= 100.0L ? 100U : static_cast<unsigned>(share);
  // Compared after rounding down, so a share of 79.9 counts as 79 and stays silent at a threshold
  // of 80.
  if (percent < warn_percent) return std::nullopt;
  return percent;
}

std::string disk_space_warning(const ProfileSpace& space, unsigned percent) {
  std::string text = "The disk that holds this profile is nearly full: sealing the finished price journal needs ";
  if (percent >= 100) {
    text += "more than the " + byte_amount_text(space.free_bytes) + " left.";
  } else {
    text += std::to_string(percent) + "% of the " + byte_amount_text(space.free_bytes) + " left.";
  }
  text += " Free some space; price changes stop when the journal can neither be sealed nor grow, and saved data is "
          "retained.";
  return text;
}

// For 15250 bytes the scale stays 1000, so tenths is 152 plus 1 for the remainder of 50, giving
// "15.3 KB".
std::string byte_amount_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr std::array<const char*, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  std::uint64_t scale = 1000;
  while (unit + 1 < kUnits.size() && bytes / scale >= 1000) {
    scale *= 1000;
    ++unit;
  }
  // Tenths, rounded half up; 999.95 KB reads as 1.0 MB.
  std::uint64_t tenths = (bytes / (scale / 10)) + ((bytes % (scale / 10)) * 2 >= scale / 10 ? 1 : 0);
  if (tenths >= 10000 && unit + 1 < kUnits.size()) {
    ++unit;
    tenths = (tenths + 500) / 1000;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

}  // namespace bw

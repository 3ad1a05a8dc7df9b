/*
 * Remembers which file a segment name stood for and tells later whether it is still that file,
 * unaltered, without reading its contents. A pin holds the file open together with a stamp of
 * device, inode, size and both times; the later check compares that stamp with the held file and
 * with whatever the name leads to now.
 */
#include "profile/journal_archive/segment_file_pin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "profile/journal_archive/archive_segment_name.h"

namespace bw {
namespace {

// Well above the coarse clock tick of file timestamps.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

SegmentFileStamp stamp_of(const struct stat& status) {
  return SegmentFileStamp{static_cast<std::uint64_t>(status.st_dev),
                          static_cast<std::uint64_t>(status.st_ino),
                          static_cast<std::uint64_t>(status.st_size),
                          static_cast<std::int64_t>(status.st_mtim.tv_sec),
                          static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                          static_cast<std::int64_t>(status.st_ctim.tv_sec),
                          static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

// Fits 64 bits up to about 9.2 billion seconds on either side of zero.
std::int64_t nanoseconds(std::int64_t s, std::int64_t ns) { return s * 1'000'000'000 + ns; }

// Tells whether a further write could leave the same times behind. At 10 s, a change at 8.5 s is
// 1.5 s old and racy, one at 8 s is exactly 2 s old and is not, and one at 12 s gives a negative
// age and is racy.
bool racy_at(const SegmentFileStamp& stamp, const timespec& now) {
  const std::int64_t at = nanoseconds(static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec));
  const std::int64_t modified = nanoseconds(stamp.modified_s, stamp.modified_ns);
  const std::int64_t changed = nanoseconds(stamp.changed_s, stamp.changed_ns);
  // A time in the future is as doubtful as a recent one.
  return at - modified < kRacyWindowNs || at - changed < kRacyWindowNs;
}

}  // namespace

ProfileResult<SegmentFilePin> pin_archive_segment_file(const BoundDirectory& folder, std::uint32_t number) {
  const std::string name = archive_segment_name(number);
  if (name.empty()) return profile_error(ProfileErrorKind::Corrupt);
  SegmentFilePin pin;
  // O_PATH holds the file without opening its contents. With O_NOFOLLOW a symbolic link is itself
  // opened, and the test for a regular file then refuses it.
  pin.fd = UniqueFd(::openat(folder.handle(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!pin.fd) return profile_error(errno == ENOENT ? ProfileErrorKind::Corrupt : ProfileErrorKind::Io);
  struct stat status {};
  if (::fstat(pin.fd.get(), &status) != 0) return profile_error(ProfileErrorKind::Io);
  if (!S_ISREG(status.st_mode)) return profile_error(ProfileErrorKind::Corrupt);
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return profile_error(ProfileErrorKind::Io);
  pin.stamp = stamp_of(status);
  pin.racy = racy_at(pin.stamp, now);
  return pin;
}

// False also covers every failed lookup, so the caller has to treat it as changed. pin.racy is not
// consulted here: for a racy pin, equal stamps alone do not rule out a write of the same size.
bool archive_segment_file_unchanged(const BoundDirectory& folder, std::uint32_t number, const SegmentFilePin& pin) {
  const std::string name = archive_segment_name(number);
  if (name.empty() || !pin.fd) return false;
  struct stat held {};
  struct stat named {};
  if (::fstat(pin.fd.get(), &held) != 0) return false;
  if (::fstatat(folder.handle(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(held.st_mode) || !S_ISREG(named.st_mode)) return false;
  // The held file shows a write in place, the named one a replacement by another file.
  return stamp_of(held) == pin.stamp && stamp_of(named) == pin.stamp;
}

}  // namespace bw

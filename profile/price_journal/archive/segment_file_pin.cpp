#include "profile/price_journal/archive/segment_file_pin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

// What the pin's descriptor shows, with the identity the segment's name in
// the folder leads to now; nothing when either cannot be read.
std::optional<ObjectStamp> stamp_pinned(const BoundDirectory& folder, const std::string& name, int fd) {
  std::optional<ObjectStamp> stamp = stamp_held_object(fd, std::string(), true);
  if (!stamp) return std::nullopt;
  struct stat named {};
  if (::fstatat(folder.handle(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  stamp->path_device = static_cast<std::uint64_t>(named.st_dev);
  stamp->path_inode = static_cast<std::uint64_t>(named.st_ino);
  return stamp;
}

}  // namespace

ProfileResult<SegmentFilePin> pin_archive_segment_file(const BoundDirectory& folder, std::uint32_t number) {
  const std::string name = archive_segment_name(number);
  if (name.empty()) return profile_error(ProfileErrorKind::Corrupt);
  SegmentFilePin pin;
  pin.fd = UniqueFd(::openat(folder.handle(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!pin.fd) return profile_error(errno == ENOENT ? ProfileErrorKind::Corrupt : ProfileErrorKind::Io);
  const std::optional<ObjectStamp> stamp = stamp_pinned(folder, name, pin.fd.get());
  if (!stamp) return profile_error(ProfileErrorKind::Io);
  if (!S_ISREG(stamp->mode)) return profile_error(ProfileErrorKind::Corrupt);
  pin.stamp = *stamp;
  pin.racy = !stamp_settled(pin.stamp, stamp_clock_now_ns(), kStampSettleNs);
  return pin;
}

bool archive_segment_file_unchanged(const BoundDirectory& folder, std::uint32_t number, const SegmentFilePin& pin) {
  const std::string name = archive_segment_name(number);
  if (name.empty() || !pin.fd) return false;
  const std::optional<ObjectStamp> now = stamp_pinned(folder, name, pin.fd.get());
  // The same stamp through the pin, and the name still leading to the pinned file.
  return now && *now == pin.stamp && now->path_device == now->device && now->path_inode == now->inode;
}

}  // namespace bw

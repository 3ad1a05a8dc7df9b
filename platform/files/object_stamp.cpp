#include "platform/files/object_stamp.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace bw {
namespace {

std::int64_t nanoseconds_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

ObjectStamp stamp_of(const struct stat& st, bool contents) {
  ObjectStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.mode = static_cast<std::uint32_t>(st.st_mode);
  // A folder's link count moves with its subfolders; only whether it was
  // removed counts.
  stamp.links = contents ? static_cast<std::uint64_t>(st.st_nlink) : (st.st_nlink == 0 ? 0u : 1u);
  if (contents) {
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified_ns = nanoseconds_of(st.st_mtim);
    stamp.changed_ns = nanoseconds_of(st.st_ctim);
  }
  return stamp;
}

}  // namespace

std::optional<ObjectStamp> stamp_held_object(int fd, const std::string& path, bool contents) {
  struct stat held {};
  if (fd < 0 || ::fstat(fd, &held) != 0) return std::nullopt;
  ObjectStamp stamp = stamp_of(held, contents);
  struct stat named {};
  if (!path.empty() && ::lstat(path.c_str(), &named) == 0) {
    stamp.path_device = static_cast<std::uint64_t>(named.st_dev);
    stamp.path_inode = static_cast<std::uint64_t>(named.st_ino);
  }
  return stamp;
}

std::optional<std::uint64_t> HeldObjectMemo::device(int fd, std::uint64_t inode, std::uint32_t volume) const {
  for (const Entry& entry : entries_) {
    if (entry.fd == fd && entry.inode == inode && entry.volume == volume) return entry.device;
  }
  return std::nullopt;
}

void HeldObjectMemo::remember(int fd, std::uint64_t inode, std::uint32_t volume, std::uint64_t device) {
  constexpr std::size_t kMaxEntries = 1024;
  for (Entry& entry : entries_) {
    if (entry.fd == fd) {
      entry = Entry{fd, inode, volume, device};
      return;
    }
  }
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.push_back(Entry{fd, inode, volume, device});
}

std::optional<ObjectStamp> stamp_held_object(int fd, const std::string& path, bool contents, std::uint64_t inode,
                                             std::uint32_t volume, HeldObjectMemo& memo) {
  if (fd < 0) return std::nullopt;
  const std::optional<std::uint64_t> device = memo.device(fd, inode, volume);
  if (device && !path.empty()) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && static_cast<std::uint64_t>(named.st_dev) == *device &&
        static_cast<std::uint64_t>(named.st_ino) == inode) {
      ObjectStamp stamp = stamp_of(named, contents);
      stamp.path_device = stamp.device;
      stamp.path_inode = stamp.inode;
      return stamp;
    }
  }
  std::optional<ObjectStamp> stamp = stamp_held_object(fd, path, contents);
  // Only a descriptor that still holds what its holder recorded is learnt.
  if (stamp && stamp->inode == inode) memo.remember(fd, inode, volume, stamp->device);
  return stamp;
}

std::optional<ObjectStamp> stamp_named_object(const std::string& path, bool contents, bool follow_last) {
  struct stat named {};
  const int rc = follow_last ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
  if (rc != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ObjectStamp{};
    return std::nullopt;
  }
  ObjectStamp stamp = stamp_of(named, contents);
  stamp.path_device = stamp.device;
  stamp.path_inode = stamp.inode;
  return stamp;
}

std::int64_t stamp_clock_now_ns() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds_of(now);
}

bool stamp_settled(const ObjectStamp& stamp, std::int64_t taken_at_ns, std::int64_t settle_ns) {
  return stamp.changed_ns < taken_at_ns - settle_ns && stamp.modified_ns < taken_at_ns - settle_ns;
}

}  // namespace bw

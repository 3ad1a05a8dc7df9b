#include "platform/files/object_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

// One stamp of a set of held objects with its memo: every descriptor read
// first, then each name resolved at most once, parents before children.
class HeldObjectStamper {
 public:
  HeldObjectStamper(std::span<const HeldObject> objects, HeldObjectMemo& memo, bool names_due)
      : objects_(objects), memo_(memo) {
    taken_at_ns_ = stamp_clock_now_ns();
    same_ = same_objects();
    // Polled every stamp, so that a mount made since the last one is seen
    // by this stamp or the next; the objects' events in the same call.
    const HeldObjectWatch& watch = memo.watch_;
    const bool mounts_moved = memo.mounts_.moved(same_ && watch.active() ? watch.descriptor() : -1, events_ready_);
    known_ = !names_due && !mounts_moved && same_;
  }

  std::optional<std::vector<ObjectStamp>> run() {
    const auto now = std::chrono::steady_clock::now();
    HeldObjectWatch& watch = memo_.watch_;
    // Every queued event is read on every stamp, so that only events after
    // this one count for the next.
    const bool moved = !same_ || !watch.active() || (events_ready_ && watch.moved(objects_));
    // Only while every path named its own object: the events of the held
    // folders tell nothing of what a path names through another one.
    if (known_ && !moved && memo_.last_named_ && memo_.last_.size() == objects_.size() && now >= memo_.read_at_ &&
        now - memo_.read_at_ < kHeldObjectReadInterval) {
      return memo_.last_;
    }
    // Watched before anything is read: a change during the reads sends an
    // event the next stamp sees.
    if (!same_) memo_.watch_refused_ = false;
    if (memo_.watch_allowed_ && !watch.active() && !memo_.watch_refused_) {
      memo_.watch_refused_ = !watch.start(objects_);
    }
    auto stamps = read_objects();
    if (!stamps) {
      memo_.clear();
      return std::nullopt;
    }
    ++memo_.reads_;
    memo_.last_ = *stamps;
    memo_.last_named_ = std::all_of(stamps->begin(), stamps->end(), [](const ObjectStamp& stamp) {
      return stamp.path_device == stamp.device && stamp.path_inode == stamp.inode;
    });
    memo_.read_at_ = now;
    return stamps;
  }

 private:
  std::optional<std::vector<ObjectStamp>> read_objects() {
    held_.resize(objects_.size());
    identity_.resize(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i].fd < 0 || ::fstat(objects_[i].fd, &held_[i]) != 0) return std::nullopt;
    }
    if (!known_) learn_objects();
    std::vector<ObjectStamp> stamps;
    stamps.reserve(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      ObjectStamp stamp = stamp_of(held_[i], objects_[i].contents);
      const Identity named = path_identity(i);
      stamp.path_device = named.device;
      stamp.path_inode = named.inode;
      stamps.push_back(stamp);
    }
    // Only once every name is resolved: each was judged by what the last
    // stamp saw.
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      HeldObjectMemo::Entry& entry = memo_.entries_[i];
      entry.seen = stamp_of(held_[i], true);
      entry.quiet = entry.seen.changed_ns < taken_at_ns_ - memo_.settle_ns_;
    }
    return stamps;
  }

  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Resolved {
    bool done = false;
    Identity identity;
  };

  bool same_objects() const {
    const auto& entries = memo_.entries_;
    if (entries.size() != objects_.size()) return false;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      const HeldObject& object = objects_[i];
      const HeldObjectMemo::Entry& entry = entries[i];
      if (entry.fd != object.fd || entry.inode != object.inode || entry.volume != object.volume ||
          entry.path != object.path) {
        return false;
      }
    }
    return true;
  }

  // Which held folder each path is an entry of: only an absolute path of
  // plain names (no ".", "..", empty or trailing component) is an entry of
  // the folder held at the path before its last name.
  void learn_objects() {
    auto& entries = memo_.entries_;
    entries.assign(objects_.size(), HeldObjectMemo::Entry{});
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      const HeldObject& object = objects_[i];
      HeldObjectMemo::Entry& entry = entries[i];
      entry.fd = object.fd;
      entry.inode = object.inode;
      entry.volume = object.volume;
      entry.path = std::string(object.path);
      if (object.path == "/" || !is_plain_absolute_path(object.path)) continue;
      const std::string_view folder = folder_of_plain_path(object.path);
      for (std::size_t j = 0; j < objects_.size(); ++j) {
        if (j != i && objects_[j].path == folder && S_ISDIR(held_[j].st_mode)) {
          entry.parent = j;
          entry.name = std::string(object.path.substr(object.path.rfind('/') + 1));
          break;
        }
      }
    }
  }

  static Identity identity_of(const struct stat& st) {
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  Identity self(std::size_t i) const { return identity_of(held_[i]); }

  // What the object's path names now.
  Identity path_identity(std::size_t i) {
    Resolved& resolved = identity_[i];
    if (resolved.done) return resolved.identity;
    resolved.done = true;  // a parent's path is always shorter: no cycle
    const HeldObjectMemo::Entry& entry = memo_.entries_[i];
    if (entry.parent != HeldObjectMemo::kNoParent && path_identity(entry.parent) == self(entry.parent) &&
        entry_names_object(i)) {
      resolved.identity = self(i);
    } else {
      resolved.identity = look_up_path(objects_[i].path);
    }
    return resolved.identity;
  }

  // Whether the object's entry in its held folder names it: known without
  // a lookup while nothing of the object moved since the entry last named
  // it, as no entry of an object changes without moving its change time.
  bool entry_names_object(std::size_t i) {
    HeldObjectMemo::Entry& entry = memo_.entries_[i];
    if (known_ && entry.named && entry.quiet && entry.seen == stamp_of(held_[i], true)) {
      return true;
    }
    struct stat named {};
    ++memo_.names_read_;
    entry.named =
        ::fstatat(objects_[entry.parent].fd, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        identity_of(named) == self(i);
    return entry.named;
  }

  Identity look_up_path(std::string_view path) {
    if (path.empty()) return {};
    ++memo_.names_read_;
    const std::string text(path);
    struct stat named {};
    if (::lstat(text.c_str(), &named) != 0) return {};
    return identity_of(named);
  }

  std::span<const HeldObject> objects_;
  HeldObjectMemo& memo_;
  std::vector<struct stat> held_;
  std::vector<Resolved> identity_;
  std::int64_t taken_at_ns_ = 0;
  bool same_ = false;
  bool known_ = false;
  bool events_ready_ = true;
};

std::optional<std::vector<ObjectStamp>> stamp_held_objects(std::span<const HeldObject> objects, HeldObjectMemo& memo,
                                                           bool names_due) {
  return HeldObjectStamper(objects, memo, names_due).run();
}

std::optional<std::vector<ObjectStamp>> stamp_held_objects(std::span<const HeldObject> objects) {
  std::vector<ObjectStamp> stamps;
  stamps.reserve(objects.size());
  for (const HeldObject& object : objects) {
    auto stamp = stamp_held_object(object.fd, std::string(object.path), object.contents);
    if (!stamp) return std::nullopt;
    stamps.push_back(*stamp);
  }
  return stamps;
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

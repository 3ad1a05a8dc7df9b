#pragma once
// A cheap stamp of a held file or folder: what fstat shows through its
// descriptor, and the identity its final path names now (lstat). Nothing is
// opened, so no lock held through another descriptor of the file is dropped.
// A file rewritten in place, replaced, renamed or removed, a folder moved,
// replaced or covered by a mount, or a link re-pointed gives another stamp.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/held_object_watch.h"
#include "platform/files/mount_table_watch.h"

namespace bw {

struct ObjectStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::uint64_t links = 0;
  // Only with contents: size and times, in nanoseconds since the epoch.
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  // What the path names now; 0 when it names nothing.
  std::uint64_t path_device = 0;
  std::uint64_t path_inode = 0;

  friend bool operator==(const ObjectStamp&, const ObjectStamp&) = default;
};

// `contents`: size, times and the link count count too, else only identity,
// type and whether the object still has a link. Nothing when the descriptor
// cannot be read.
std::optional<ObjectStamp> stamp_held_object(int fd, const std::string& path, bool contents);

// A change time closer than `settle_ns` to the moment a stamp was taken may
// share the file system's time stamp tick with a later change that keeps the
// size, so such a stamp proves nothing yet. kStampSettleNs is far above any
// time stamp tick; a stamp without times is always settled.
inline constexpr std::int64_t kStampSettleNs = 2'000'000'000;

// One held object of a stamp: its descriptor, the final path it was held at
// (absolute), whether its size and times count, and the identity its holder
// recorded when it opened it.
struct HeldObject {
  int fd = -1;
  std::string_view path;
  bool contents = false;
  std::uint64_t inode = 0;
  std::uint32_t volume = 0;
};

// However quiet the kernel's change events, a memo's stamp reads its
// objects at least this often: what sends no event (a write through a
// shared mapping, a change made on another machine's view of a network file
// system) is seen within this bound.
inline constexpr std::chrono::milliseconds kHeldObjectReadInterval{1000};

// What the last stamp of a set of held objects saw, so that the next one
// reads only what may have moved. Kept by the caller between stamps of the
// same set; forgetting it only costs the next stamp a lookup per object.
class HeldObjectMemo {
 public:
  HeldObjectMemo() = default;
  // `settle_ns`: how old a change time must be before an unchanged one
  // proves that nothing happened to the object since (stamp_settled).
  // `watch`: whether the kernel's change events may stand for reading the
  // objects (tests of the reads themselves turn it off).
  HeldObjectMemo(std::int64_t settle_ns, bool watch) : settle_ns_(settle_ns), watch_allowed_(watch) {}

  void clear() {
    entries_.clear();
    last_.clear();
    watch_.stop();
    watch_refused_ = false;
  }
  // The names the stamps looked up (a whole path, or one entry of a held
  // folder), and the stamps that read the descriptors at all; tests and
  // benchmarks count them.
  std::uint64_t names_read() const { return names_read_; }
  std::uint64_t reads() const { return reads_; }

 private:
  friend class HeldObjectStamper;
  static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
  struct Entry {
    int fd = -1;
    std::uint64_t inode = 0;
    std::uint32_t volume = 0;
    std::string path;
    std::string name;                // its last component, an entry of `parent`
    std::size_t parent = kNoParent;  // the held folder that entry is in
    ObjectStamp seen;                // what fstat showed, with size and times
    bool quiet = false;              // its change time had settled when seen
    bool named = false;              // the entry named the object itself when read
  };
  std::vector<Entry> entries_;
  std::vector<ObjectStamp> last_;  // the last stamps read
  bool last_named_ = false;        // each of their paths named its object
  std::chrono::steady_clock::time_point read_at_{};
  MountTableWatch mounts_;
  HeldObjectWatch watch_;
  std::int64_t settle_ns_ = kStampSettleNs;
  bool watch_allowed_ = true;
  bool watch_refused_ = false;  // for these objects: not tried again
  std::uint64_t names_read_ = 0;
  std::uint64_t reads_ = 0;
};

// The stamps of `objects`, in order, each what stamp_held_object gives;
// nothing when a descriptor cannot be read. While the objects are watched
// (HeldObjectWatch), every path named its object and no event, mount or
// `names_due` (the caller saw something else move) says that anything
// moved, the last stamps are given again unread, for at most
// kHeldObjectReadInterval. Otherwise every descriptor is read (fstat), and
// a name looked up only where it may have moved: while the mount table is
// unchanged, a held folder's path still names it and an object's own
// change time and links are what they were when its entry in that folder
// named it, that entry still names it (no entry of an object is made,
// removed, renamed or replaced without moving its change time). An entry
// is looked up as one name in its held folder, every one again after a
// mount or `names_due`; a path with no held folder above it, or whose
// folder's path names another folder, is looked up whole.
std::optional<std::vector<ObjectStamp>> stamp_held_objects(std::span<const HeldObject> objects, HeldObjectMemo& memo,
                                                           bool names_due);
// The same without a memo: fstat and lstat of each.
std::optional<std::vector<ObjectStamp>> stamp_held_objects(std::span<const HeldObject> objects);

// The same by path alone, never following a link in the last component
// (`follow_last` follows it). A path that names nothing gives a stamp of
// zeros, so that its appearing is seen; other failures give nothing.
std::optional<ObjectStamp> stamp_named_object(const std::string& path, bool contents, bool follow_last);

// The wall clock in the units of a stamp's times.
std::int64_t stamp_clock_now_ns();

// Whether every time of `stamp` is older than `settle_ns` before
// `taken_at_ns` (see kStampSettleNs).
bool stamp_settled(const ObjectStamp& stamp, std::int64_t taken_at_ns, std::int64_t settle_ns);

}  // namespace bw

#pragma once
// A cheap stamp of a held file or folder: what fstat shows through its
// descriptor, and the identity its final path names now (lstat). Nothing is
// opened, so no lock held through another descriptor of the file is dropped.
// A file rewritten in place, replaced, renamed or removed, a folder moved,
// replaced or covered by a mount, or a link re-pointed gives another stamp.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What earlier stamps learned of held descriptors: the device of the object
// each one holds, by descriptor and by the identity its holder recorded when
// it opened it (inode number and volume serial, which an open descriptor
// never changes). With it, a stamp of a descriptor whose path still names
// that very object needs the path's lstat alone: an object shows the same
// attributes through its path as through any descriptor of it. Bounded;
// forgetting it only costs the next stamp an fstat per entry.
class HeldObjectMemo {
 public:
  std::optional<std::uint64_t> device(int fd, std::uint64_t inode, std::uint32_t volume) const;
  void remember(int fd, std::uint64_t inode, std::uint32_t volume, std::uint64_t device);
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int fd;
    std::uint64_t inode;
    std::uint32_t volume;
    std::uint64_t device;
  };
  std::vector<Entry> entries_;
};

// The same as stamp_held_object, for a descriptor its holder recorded as
// `inode` on `volume`: one lstat while the memo knows the descriptor and its
// path names the held object, else fstat and lstat (and the memo learns).
std::optional<ObjectStamp> stamp_held_object(int fd, const std::string& path, bool contents, std::uint64_t inode,
                                             std::uint32_t volume, HeldObjectMemo& memo);

// The same by path alone, never following a link in the last component
// (`follow_last` follows it). A path that names nothing gives a stamp of
// zeros, so that its appearing is seen; other failures give nothing.
std::optional<ObjectStamp> stamp_named_object(const std::string& path, bool contents, bool follow_last);

// The wall clock in the units of a stamp's times.
std::int64_t stamp_clock_now_ns();

// A change time closer than `settle_ns` to the moment a stamp was taken may
// share the file system's time stamp tick with a later change that keeps the
// size, so such a stamp proves nothing yet. kStampSettleNs is far above any
// time stamp tick; a stamp without times is always settled.
inline constexpr std::int64_t kStampSettleNs = 2'000'000'000;
bool stamp_settled(const ObjectStamp& stamp, std::int64_t taken_at_ns, std::int64_t settle_ns);

}  // namespace bw

#pragma once
// Kernel change events on a set of held objects (inotify), each watched
// through its own descriptor, never by name: whether anything a stamp of
// them shows may have moved, without reading any of them. Events for names
// that no held path goes through (a sibling written in a shared parent)
// are read and let go.

#include <span>
#include <string_view>
#include <vector>

#include "platform/files/unique_fd.h"

namespace bw {

struct HeldObject;

// An absolute path of plain names (no ".", "..", empty or trailing
// component), or the root: the only paths a held folder's entries name
// name by name.
bool is_plain_absolute_path(std::string_view path);
// The folder such a path (not the root) is an entry of.
std::string_view folder_of_plain_path(std::string_view path);

class HeldObjectWatch {
 public:
  // Watches `objects` anew. False, and off, when any one of them cannot be
  // watched (no inotify instance or watch left, no read right), or when a
  // path is not a plain absolute one held folder by folder from the root:
  // a folder on the way that is not held sends no event when it moves.
  bool start(std::span<const HeldObject> objects);
  void stop();
  bool active() const { return events_.valid(); }
  // The descriptor the events arrive on (-1 when off), for a caller that
  // polls it with others.
  int descriptor() const { return events_.get(); }
  // Whether an event since the last call may change a stamp of the
  // `objects` it was started on; reads every queued event. Events lost to
  // a full queue, or a watch the kernel dropped, stop the watch and answer
  // true.
  bool moved(std::span<const HeldObject> objects);

 private:
  struct Watched {
    int watch = -1;
    bool folder = false;
  };
  bool matters(std::span<const HeldObject> objects, int watch, std::uint32_t mask, std::string_view name) const;

  UniqueFd events_;
  std::vector<Watched> watched_;  // one for each object, in order
};

}  // namespace bw

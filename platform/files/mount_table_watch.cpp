#include "platform/files/mount_table_watch.h"

#include <fcntl.h>
#include <poll.h>

namespace bw {

bool MountTableWatch::moved(int events, bool& events_ready) {
  events_ready = true;
  if (!table_.valid()) {
    if (unwatchable_) return true;
    // The kernel's mark starts at the open: nothing is known of before it.
    table_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    unwatchable_ = !table_.valid();
    return true;
  }
  pollfd polled[2] = {{table_.get(), POLLPRI, 0}, {events, POLLIN, 0}};
  const int ready = ::poll(polled, events < 0 ? 1 : 2, 0);
  // A failed poll proves nothing.
  if (ready < 0) return true;
  if (events >= 0) events_ready = polled[1].revents != 0;
  return polled[0].revents != 0;
}

}  // namespace bw

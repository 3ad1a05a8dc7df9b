#pragma once
// Whether the process's mount table changed: a mount or unmount anywhere in
// its mount namespace, which can cover or uncover a folder on a held path
// without changing any held file or folder. The kernel marks a change for
// every open descriptor of the table, and poll reports it once.

#include "platform/files/unique_fd.h"

namespace bw {

class MountTableWatch {
 public:
  // True when the table may have changed since the last call: on the
  // first call, after a change, and on every call when it cannot be
  // watched (no /proc). Polled in one call together with `events`, a
  // descriptor whose readiness to read is set in `events_ready` (true
  // whenever the call proves nothing); -1: none.
  bool moved(int events, bool& events_ready);

 private:
  UniqueFd table_;
  bool unwatchable_ = false;
};

}  // namespace bw

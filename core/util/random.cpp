/*
 * Fills buffers from the kernel's random generator.
 */
#include "core/util/random.h"

#include <sys/random.h>

#include <cerrno>

namespace bw {

bool SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A call may deliver fewer bytes than asked, so each pass requests only the remainder after
    // done.
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

}  // namespace bw

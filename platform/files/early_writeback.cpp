#include "platform/files/early_writeback.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace bw {

UniqueFd open_writeback_handle(std::string_view path) noexcept {
  std::string text;
  try {
    text.assign(path);
  } catch (...) {
    return UniqueFd();
  }
  int raw = -1;
  do {
    raw = ::open(text.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  return UniqueFd(raw);
}

void start_writeback(int fd) noexcept {
  if (fd < 0) return;
  // SYNC_FILE_RANGE_WRITE alone neither waits nor reads back a write error,
  // so it leaves every failure to the flush that follows.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void WritebackPacer::wrote(std::uint64_t bytes) noexcept {
  since_ += bytes;
  if (since_ < every_) return;
  since_ = 0;
  start_writeback(fd_);
}

}  // namespace bw

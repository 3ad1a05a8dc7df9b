#pragma once
// Starting a file's write-back early. A long copy that ends in a flush
// otherwise leaves every page for that flush to write at once; asking the
// kernel to start on them while the copy goes on lets the disk work beside
// it, and the flush then waits only for what is still on its way.

#include <cstdint>
#include <string_view>

#include "platform/files/unique_fd.h"

namespace bw {

// A read-only descriptor of an existing regular file (never through a link)
// for start_writeback, or none when it cannot be opened: then there is no
// hint, and the flush does all the writing. Beside a SQLite connection to
// the same file it must be opened before the connection and closed after
// it, as closing a descriptor drops that file's locks for the process.
UniqueFd open_writeback_handle(std::string_view path) noexcept;

// Asks the kernel to begin writing the file's dirty pages now, without
// waiting for them. A hint only: it never replaces the flush, which writes
// whatever this did not and reports every write failure, so its own result
// is not reported.
void start_writeback(int fd) noexcept;

// Starts the write-back of one file each time `every_bytes` more have been
// handed to it. Holds no descriptor of its own.
class WritebackPacer {
 public:
  WritebackPacer(int fd, std::uint64_t every_bytes) noexcept : fd_(fd), every_(every_bytes) {}

  // `bytes` more were written to the file.
  void wrote(std::uint64_t bytes) noexcept;

 private:
  int fd_;
  std::uint64_t every_;
  std::uint64_t since_ = 0;
};

// 8 MiB: one hint per 2,048 pages of 4 KiB or 128 chunks of 64 KiB, small
// beside the copy's own calls.
inline constexpr std::uint64_t kWritebackEveryBytes = 8ull << 20;

}  // namespace bw

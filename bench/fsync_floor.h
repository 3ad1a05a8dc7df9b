#pragma once
// The least one durable COMMIT costs in a folder: write + fdatasync of one
// 4 KiB page, the baseline the storage benchmarks are read beside.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace bw::bench_fixture {

// Microseconds per round, or -1 when the folder takes no file.
inline double fsync_floor_us(const std::string& folder, int rounds = 20) {
  const std::string path = folder + "/fsync-floor";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  std::vector<char> page(4096, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (::pwrite(fd, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return -1;
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ::unlink(path.c_str());
  return spent.count() / rounds;
}

}  // namespace bw::bench_fixture

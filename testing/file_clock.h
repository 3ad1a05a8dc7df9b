#pragma once
// Waiting for the file system's clock to tick: a change time comes from a
// clock that may move only once a time stamp tick, so a change made right
// after a stamp could carry the same time as one made before it. A test
// that lets a memo trust unchanged times waits for one tick before it
// changes anything, as every change made after a settled stamp is later.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace bw::testing {

// Touches `probe` (an existing file outside what the test stamps) until its
// change time moves past the first touch's; false when it never does within
// the product's longest step.
inline bool wait_for_file_clock_tick(const std::string& probe) {
  const auto changed_at = [&probe]() -> std::int64_t {
    struct stat st {};
    if (::utimensat(AT_FDCWD, probe.c_str(), nullptr, 0) != 0 || ::stat(probe.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  };
  const std::int64_t first = changed_at();
  if (first < 0) return false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < give_up) {
    const std::int64_t now = changed_at();
    if (now < 0) return false;
    if (now > first) return true;
  }
  return false;
}

}  // namespace bw::testing

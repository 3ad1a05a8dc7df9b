#pragma once
// Pacing clocks for tests: one moved by the test in this process, and one
// read from a small file that a test driver shares with the processes it
// starts (wall and monotonic nanoseconds, two little-endian 64-bit values,
// read with pread at every reading and written only by the driver).

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/util/pacing_clock.h"

namespace bw::testing {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

class FakePacingClock final : public PacingClock {
 public:
  explicit FakePacingClock(std::int64_t wall_seconds = 1'800'000'000)
      : wall_(wall_seconds * kNanosPerSecond), mono_(std::chrono::seconds(1000)) {}
  std::int64_t wall_nanoseconds() const override { return wall_; }
  MonoInstant monotonic() const override { return mono_; }

  // Moves both clocks forward together.
  void advance(std::chrono::nanoseconds by) {
    wall_ += by.count();
    mono_ += by;
  }
  void advance_seconds(double seconds) {
    advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
  }
  // Sets the wall clock alone (a clock set back or forward by the user).
  void set_wall_nanoseconds(std::int64_t wall) { wall_ = wall; }

 private:
  std::int64_t wall_;
  MonoInstant mono_;
};

class FileClock final : public PacingClock {
 public:
  explicit FileClock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  FileClock(const FileClock&) = delete;
  FileClock& operator=(const FileClock&) = delete;
  ~FileClock() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }

  std::int64_t wall_nanoseconds() const override { return read().first; }
  MonoInstant monotonic() const override { return MonoInstant(read().second); }

  static bool write(const std::string& path, std::int64_t wall, std::int64_t mono) {
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), &wall, 8);
    std::memcpy(bytes.data() + 8, &mono, 8);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == 16;
    ::close(fd);
    return ok;
  }

 private:
  std::pair<std::int64_t, std::int64_t> read() const {
    std::array<unsigned char, 16> bytes{};
    if (fd_ < 0 || ::pread(fd_, bytes.data(), bytes.size(), 0) != 16) return {0, 0};
    std::int64_t wall = 0;
    std::int64_t mono = 0;
    std::memcpy(&wall, bytes.data(), 8);
    std::memcpy(&mono, bytes.data() + 8, 8);
    return {wall, mono};
  }
  int fd_;
};

}  // namespace bw::testing

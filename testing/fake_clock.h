#pragma once
// The clock of the tests: wall and monotonic time stand still until the test
// moves them. A wait wakes often in real time to look at the stepped time
// again, so a loop's deadline passes as soon as the test has stepped past
// it. Clocks that do something at a reading or a wait (cancel a copy after
// so many readings, step time on every wait, jump the wall clock) are this
// clock with a hook set before it is handed out.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/util/clock.h"

namespace bw::testing {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

class FakeClock final : public Clock {
 public:
  FakeClock() : FakeClock(1'800'000'000) {}
  // Any integer of seconds: tests hold their times signed or unsigned.
  template <std::integral Seconds>
  explicit FakeClock(Seconds wall_seconds, MonoInstant monotonic = std::chrono::seconds(1000))
      : wall_(static_cast<std::int64_t>(wall_seconds) * kNanosPerSecond), mono_(monotonic.count()) {}

  std::int64_t wall_nanoseconds() const override {
    if (on_wall_read) on_wall_read();
    return wall_.load();
  }
  MonoInstant monotonic() const override {
    if (on_monotonic_read) on_monotonic_read();
    const MonoInstant stepped(mono_.load());
    if (!runs_in_real_time) return stepped;
    return stepped + std::chrono::duration_cast<MonoInstant>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
            std::chrono::nanoseconds timeout) const override {
    {
      std::lock_guard waits_lock(waits_mutex_);
      ++waits_;
    }
    waits_changed_.notify_all();
    if (on_wait) on_wait(timeout);
    if (wait_slice.count() <= 0) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
      return;
    }
    cv.wait_for(lock, std::min<std::chrono::nanoseconds>(timeout, wait_slice));
  }

  // The wall clock in whole seconds, for a test that keeps it after 1970.
  std::uint64_t wall_seconds() const { return *unix_seconds(); }

  // Both clocks forward together.
  void advance(std::chrono::nanoseconds by) {
    wall_ += by.count();
    mono_ += by.count();
  }
  void advance_seconds(double seconds) {
    advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
  }
  // One clock alone: the wall clock set by the user, or monotonic time that
  // passes while the wall clock is held.
  void advance_wall(std::chrono::nanoseconds by) { wall_ += by.count(); }
  void advance_monotonic(std::chrono::nanoseconds by) { mono_ += by.count(); }
  // Negative: a wall clock set before 1970.
  void set_wall_nanoseconds(std::int64_t wall) { wall_ = wall; }
  void set_wall_seconds(std::int64_t seconds) { wall_ = seconds * kNanosPerSecond; }
  void set_wall_time(WallTime time) {
    wall_ = static_cast<std::int64_t>(time.seconds) * kNanosPerSecond + time.nanoseconds;
  }
  void set_monotonic(MonoInstant at) { mono_ = at.count(); }

  // Waits (up to `bound` of real time) until some thread has started a
  // wait on this clock after the call began: the waiter has then taken its
  // deadline from the time before any later step.
  bool wait_for_waiter(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock waits_lock(waits_mutex_);
    const std::uint64_t seen = waits_;
    return waits_changed_.wait_for(waits_lock, bound, [&] { return waits_ > seen; });
  }

  // Set before the clock is handed out; each runs before the reading or
  // wait it is named for, on the reading thread.
  std::function<void()> on_wall_read;
  std::function<void()> on_monotonic_read;
  std::function<void(std::chrono::nanoseconds timeout)> on_wait;
  // Monotonic time runs on with the steady clock, the test's steps added
  // (start it at 0): for code that also meets real-time deadlines.
  bool runs_in_real_time = false;
  // The longest a wait blocks in real time; zero only yields.
  std::chrono::nanoseconds wait_slice = std::chrono::milliseconds(1);

 private:
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> mono_;
  mutable std::mutex waits_mutex_;
  mutable std::condition_variable waits_changed_;
  mutable std::uint64_t waits_ = 0;
};

// The clock a test driver shares with the processes it starts: a small file
// of wall and monotonic nanoseconds (two little-endian 64-bit values), read
// with pread at every reading and written only by the driver. Reads as 0
// and 0 when the file cannot be read.
inline std::unique_ptr<FakeClock> clock_from_file(const std::string& path) {
  auto clock = std::make_unique<FakeClock>(0, MonoInstant(0));
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) return nullptr;
  auto fd = std::shared_ptr<int>(new int(opened), [](int* held) {
    ::close(*held);
    delete held;
  });
  auto load = [fd, target = clock.get()] {
    std::array<unsigned char, 16> bytes{};
    std::int64_t wall = 0;
    std::int64_t mono = 0;
    if (::pread(*fd, bytes.data(), bytes.size(), 0) == 16) {
      std::memcpy(&wall, bytes.data(), 8);
      std::memcpy(&mono, bytes.data() + 8, 8);
    }
    target->set_wall_nanoseconds(wall);
    target->set_monotonic(MonoInstant(mono));
  };
  clock->on_wall_read = load;
  clock->on_monotonic_read = load;
  return clock;
}

inline bool write_clock_file(const std::string& path, std::int64_t wall, std::int64_t mono) {
  std::array<unsigned char, 16> bytes{};
  std::memcpy(bytes.data(), &wall, 8);
  std::memcpy(bytes.data() + 8, &mono, 8);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == 16;
  ::close(fd);
  return ok;
}

}  // namespace bw::testing

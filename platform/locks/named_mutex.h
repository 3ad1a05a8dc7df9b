#pragma once
// Named mutexes shared by all processes of the user, with the semantics of a
// Windows mutex: owned by the acquiring thread, recursive for that thread,
// other threads and processes excluded, and handed over when the owner dies
// (the kernel drops the flock of a dead process; the next owner takes over).
//
// Linux stand-in: one lock file per name in a per-user 0700 directory, named
// by the SHA-256 of the mutex name, held with flock(LOCK_EX). flock belongs to
// the open file description, not to a thread, so a process-wide table keeps
// the owning thread and the depth of each name. Timed waits poll LOCK_NB, as
// there is no timed flock. Every descriptor is O_CLOEXEC, so a started
// program (the browser) inherits no lock.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/unique_fd.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::chrono::milliseconds kDefaultLockPollInterval{20};

// The directory that holds the lock files, opened once and held by descriptor
// so that lock files are always created inside the directory that was checked.
class LockDirectory {
 public:
  // Creates `path` (and missing parents) with mode 0700 when absent. The
  // directory must not be a symbolic link, must belong to the effective user
  // and be closed to group and others: otherwise Unsafe, since another user
  // could pre-create and hold the lock files.
  static PlatformResult<LockDirectory> open(const std::string& path,
                                            std::chrono::milliseconds poll_interval =
                                                kDefaultLockPollInterval);

  // $XDG_RUNTIME_DIR/velmorant-brackenway when XDG_RUNTIME_DIR is set and
  // absolute, else ~/.cache/velmorant-brackenway/locks (HOME, else the
  // passwd entry). NotFound when neither can be found.
  static PlatformResult<std::string> default_path();

  LockDirectory(LockDirectory&& other) noexcept = default;
  LockDirectory& operator=(LockDirectory&& other) noexcept = default;
  LockDirectory(const LockDirectory&) = delete;
  LockDirectory& operator=(const LockDirectory&) = delete;
  ~LockDirectory() = default;

  int fd() const { return fd_.get(); }
  std::chrono::milliseconds poll_interval() const { return poll_interval_; }
  // Identifies the directory in the in-process table (device and inode).
  const std::string& identity() const { return identity_; }

 private:
  LockDirectory(UniqueFd fd, std::string identity, std::chrono::milliseconds poll_interval)
      : fd_(std::move(fd)), identity_(std::move(identity)), poll_interval_(poll_interval) {}

  UniqueFd fd_;
  std::string identity_;
  std::chrono::milliseconds poll_interval_;
};

// Ownership of one named mutex by the thread that acquired it. Releasing it
// (explicitly or on destruction) gives up one level of ownership; the mutex is
// free once every acquisition has been released.
class NamedMutexGuard {
 public:
  NamedMutexGuard() = default;
  NamedMutexGuard(NamedMutexGuard&& other) noexcept : key_(std::move(other.key_)) {
    other.key_.clear();
  }
  NamedMutexGuard& operator=(NamedMutexGuard&& other) noexcept;
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;
  ~NamedMutexGuard() { release(); }

  bool held() const { return !key_.empty(); }
  void release() noexcept;

 private:
  friend PlatformResult<NamedMutexGuard> acquire_named_mutex_mapping_wait_failure(
      const LockDirectory&, std::string_view, std::uint32_t, PlatformError);
  explicit NamedMutexGuard(std::string key) : key_(std::move(key)) {}

  std::string key_;  // entry of the in-process table; empty when released
};

// The MRR mutex: Unsafe (before touching any file) unless `name` is of the MRR
// form; then as acquire_named_mutex_mapping_wait_failure with Io. Every caller
// passes a wait of 0.
PlatformResult<NamedMutexGuard> acquire_provider_key_mutex(const LockDirectory& directory,
                                                           std::string_view name,
                                                           std::uint32_t wait_ms);

// Acquires `name` waiting at most `wait_ms` (0: a try). A mutex held by another
// thread or process when the wait runs out gives InUse; a lock file that cannot
// be opened gives Io, one that is not a regular file of this user Unsafe, and a
// failed wait (flock failing for a reason other than the lock being held)
// `wait_failure`: Io for the MRR mutex, InUse for the storage lock. The name
// is not checked here; callers check its form first.
PlatformResult<NamedMutexGuard> acquire_named_mutex_mapping_wait_failure(
    const LockDirectory& directory, std::string_view name, std::uint32_t wait_ms,
    PlatformError wait_failure);

inline void release_named_mutex(NamedMutexGuard guard) { guard.release(); }

// Test seam: blocks until at least `count` threads of this process are
// waiting for `name` in `directory` behind another thread's ownership, so a
// test can release at a known point instead of sleeping.
void wait_for_named_mutex_waiters_for_testing(const LockDirectory& directory,
                                              std::string_view name, std::size_t count);

}  // namespace bw

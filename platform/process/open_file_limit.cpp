#include "platform/process/open_file_limit.h"

#include <sys/resource.h>

#include <atomic>

namespace bw {
namespace {

// Written once at start, read in forked children, which may not take locks.
std::atomic<bool> g_limit_raised{false};
std::atomic<rlim_t> g_started_soft_limit{0};
static_assert(std::atomic<rlim_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

PlatformStatus raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Err{PlatformError::Io};
  if (limit.rlim_cur == limit.rlim_max) return Ok<PlatformError>();
  const rlim_t started = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return Err{PlatformError::Io};
  // Only the first raise knows the session's limit.
  if (!g_limit_raised.load(std::memory_order_acquire)) {
    g_started_soft_limit.store(started, std::memory_order_relaxed);
    g_limit_raised.store(true, std::memory_order_release);
  }
  return Ok<PlatformError>();
}

void restore_started_open_file_limit() noexcept {
  if (!g_limit_raised.load(std::memory_order_acquire)) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = g_started_soft_limit.load(std::memory_order_relaxed);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace bw

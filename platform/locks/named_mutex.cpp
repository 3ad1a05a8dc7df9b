/*
 * Gives threads and processes exclusive, nestable ownership of a name in two stages. A thread
 * first reserves the name in a process-wide table, then polls flock on the name's lock file until
 * it gets it or the deadline passes. The guard it receives holds only the table key; releasing the
 * last level unlocks the file, drops the entry and wakes the waiting threads. The table mutex is
 * not held while polling.
 */
#include "platform/locks/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/util/sha.h"
#include "platform/locks/mutex_names.h"
#include "platform/files/directory_creation.h"
#include "platform/user/user_directories.h"

namespace bw {
namespace {

// One named mutex as this process sees it. While `depth` is 0 the owner is
// still waiting for the lock file; other threads wait behind it.
struct Entry {
  std::thread::id owner;
  std::size_t depth = 0;
  // Not valid until the lock is won; from then on it keeps the flock alive.
  UniqueFd fd;
};

struct Table {
  std::mutex mutex;
  // Shared by all names, so a woken thread must look up its own key again.
  std::condition_variable changed;
  std::map<std::string, Entry> entries;
  // Threads of this process blocked behind another thread's entry, per key.
  std::map<std::string, std::size_t> waiting;
  std::condition_variable waiting_changed;  // for the test seam only
};

std::string table_key(const LockDirectory& directory, std::string_view name) {
  // Hashing turns a name of any length into a 69-character file name. The directory part keeps
  // equal names in different directories apart.
  return directory.identity() + "/" + sha256_hex(name) + ".lock";
}

Table& table() {
  static Table* instance = new Table();  // never destroyed: guards may outlive static destructors
  return *instance;
}

}  // namespace

// ---- LockDirectory ----

PlatformResult<LockDirectory> LockDirectory::open(const std::string& path,
                                                  std::chrono::milliseconds poll_interval) {
  // An embedded NUL would cut the path short at c_str(), and another directory would be opened.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return Err{PlatformError::InvalidInput};
  }
  // With an interval of 0 the polling loop would spin without sleeping.
  if (poll_interval.count() <= 0) return Err{PlatformError::InvalidInput};
  // Create what is missing along the path; directories that exist are left as
  // they are, and the checks below decide about the last one.
  (void)create_missing_directories(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Err{PlatformError::NotFound};
    // ENOTDIR is covered as well as ELOOP, since O_DIRECTORY may report a link that way.
    if (errno == ELOOP || errno == ENOTDIR) return Err{PlatformError::Unsafe};
    return Err{PlatformError::Io};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{PlatformError::Io};
  // Mode 0700 passes; 0750 leaves 050 under the mask and is Unsafe. Checked on the open
  // descriptor, so the path cannot be swapped in between.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Err{PlatformError::Unsafe};
  }
  // Two paths to the same directory give the same identity and so share table entries.
  std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return LockDirectory(std::move(fd), std::move(identity), poll_interval);
}

PlatformResult<std::string> LockDirectory::default_path() { return runtime_lock_directory(); }

// ---- NamedMutexGuard ----

NamedMutexGuard& NamedMutexGuard::operator=(NamedMutexGuard&& other) noexcept {
  if (this != &other) {
    // The level held so far is given up first; overwriting the key would leave its depth raised
    // for good.
    release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

void NamedMutexGuard::release() noexcept {
  if (key_.empty()) return;
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(key_);
    // Only the last level reaches the unlock: depth 2 drops to 1 and the file stays locked.
    if (it != t.entries.end() && it->second.depth > 0 && --it->second.depth == 0) {
      ::flock(it->second.fd.get(), LOCK_UN);
      // The lock file stays on disk. If it were deleted, one process could lock the old file while
      // another locks a new one of the same name.
      t.entries.erase(it);  // closes the lock file
      t.changed.notify_all();
    }
  }
  key_.clear();
}

// ---- acquisition ----

PlatformResult<NamedMutexGuard> acquire_named_mutex_mapping_wait_failure(
    const LockDirectory& directory, std::string_view name, std::uint32_t wait_ms,
    PlatformError wait_failure) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers both stages, so time spent behind another thread shortens the wait for the
  // lock file.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  const std::string file_name = sha256_hex(name) + ".lock";
  std::string key = table_key(directory, name);
  const std::thread::id self = std::this_thread::get_id();
  Table& t = table();

  // In-process stage: the same thread nests; another thread waits.
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    for (;;) {
      auto it = t.entries.find(key);
      if (it == t.entries.end()) {
        // Depth 0 reserves the name, so one thread at a time competes for the file on behalf of
        // this process.
        t.entries.emplace(key, Entry{self, 0, UniqueFd()});
        break;
      }
      // Nesting must end here: flock on a second descriptor of the same file would conflict with
      // the first, even within one thread.
      if (it->second.owner == self && it->second.depth > 0) {
        ++it->second.depth;
        return NamedMutexGuard(std::move(key));
      }
      // Checked after the lookup, so a name that came free is still taken by a thread whose wait
      // just ran out.
      if (Clock::now() >= deadline) return Err{PlatformError::InUse};
      ++t.waiting[key];
      t.waiting_changed.notify_all();
      t.changed.wait_until(lock, deadline);
      if (--t.waiting[key] == 0) t.waiting.erase(key);
    }
  }

  // Cross-process stage, with the table unlocked so other names are not held up.
  UniqueFd fd;
  // Each failure after the reservation must leave through here; an entry left at depth 0 would
  // block the name for the whole process.
  auto give_up = [&](PlatformError error) -> PlatformResult<NamedMutexGuard> {
    fd.reset();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.erase(key);
    t.changed.notify_all();
    return Err{error};
  };

  fd.reset(::openat(directory.fd(), file_name.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) return give_up(errno == ELOOP ? PlatformError::Unsafe : PlatformError::Io);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return give_up(PlatformError::Io);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return give_up(PlatformError::Unsafe);

  for (;;) {
    // Tried before the deadline is looked at, so a wait of 0 still gets one attempt.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return give_up(wait_failure);
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return give_up(PlatformError::InUse);
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast rounds down, so 1 ms is added: with 7.4 ms left the sleep is 8 ms, and one last
    // attempt follows the deadline.
    std::this_thread::sleep_for(std::min(directory.poll_interval(),
                                         remaining + std::chrono::milliseconds(1)));
  }

  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // The reserved entry is still there: other threads wait behind it, and release ignores depth
    // 0.
    Entry& entry = t.entries[key];
    entry.fd = std::move(fd);
    entry.depth = 1;
  }
  return NamedMutexGuard(std::move(key));
}

void wait_for_named_mutex_waiters_for_testing(const LockDirectory& directory,
                                              std::string_view name, std::size_t count) {
  const std::string key = table_key(directory, name);
  Table& t = table();
  std::unique_lock<std::mutex> lock(t.mutex);
  // A waiter counts itself under the table mutex and gives that up only by starting its wait, so
  // threads counted here are really waiting. There is no time limit.
  t.waiting_changed.wait(lock, [&] {
    auto it = t.waiting.find(key);
    return it != t.waiting.end() && it->second >= count;
  });
}

PlatformResult<NamedMutexGuard> acquire_provider_key_mutex(const LockDirectory& directory,
                                                           std::string_view name,
                                                           std::uint32_t wait_ms) {
  // The shared function would hash a malformed name into a lock file like any other.
  if (!is_mrr_mutex_name(name)) return Err{PlatformError::Unsafe};
  return acquire_named_mutex_mapping_wait_failure(directory, name, wait_ms, PlatformError::Io);
}

}  // namespace bw

#pragma once
// The per-user storage lock: the named mutex that guards opening, creating and
// verifying the data folder, and the only way to reach the layout value.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locks/named_mutex.h"
#include "platform/platform_error.h"

namespace bw {

inline constexpr std::string_view kLayoutRegistryKey = "Software\\Velmorant\\Brackenway";
inline constexpr std::uint32_t kStorageLockWaitMs = 15000;

struct StorageLock {
  std::string registry_key;  // kLayoutRegistryKey
  NamedMutexGuard mutex;     // owned by the acquiring thread
};

// Takes the storage lock of the effective user, waiting at most `wait_ms`
// (15000 in production; tests pass a short wait). Not acquired in time, or a
// failed wait, gives InUse; a lock file that cannot be opened gives Io.
PlatformResult<StorageLock> acquire_storage_lock(const LockDirectory& directory,
                                                 std::uint32_t wait_ms = kStorageLockWaitMs);

inline void release_storage_lock(StorageLock lock) { lock.mutex.release(); }

}  // namespace bw

#include "platform/locks/storage_lock.h"

#include <utility>

#include "platform/locks/mutex_names.h"
#include "platform/user/user_sid.h"

namespace bw {

PlatformResult<StorageLock> acquire_storage_lock(const LockDirectory& directory,
                                                 std::uint32_t wait_ms) {
  BW_TRY(auto sid, current_user_sid());
  BW_TRY(auto name, storage_lock_name_for_sid(sid));
  // A failed wait is reported like a time-out: the folder is not available.
  BW_TRY(auto guard, acquire_named_mutex_mapping_wait_failure(directory, name, wait_ms, PlatformError::InUse));
  return StorageLock{std::string(kLayoutRegistryKey), std::move(guard)};
}

}  // namespace bw

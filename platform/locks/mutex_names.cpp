/*
 * Checks the fixed form of one mutex name and builds the other from a hashed SID.
 */
#include "platform/locks/mutex_names.h"

#include "core/util/hex.h"
#include "core/util/sha.h"

namespace bw {

bool is_mrr_mutex_name(std::string_view name) {
  // With the length fixed at 94 and a prefix of 30, exactly 64 characters remain for the hex
  // check.
  if (name.size() != kMrrMutexNameLength) return false;
  if (name.substr(0, kMrrMutexPrefix.size()) != kMrrMutexPrefix) return false;
  return is_lower_hex(name.substr(kMrrMutexPrefix.size()),
                      kMrrMutexNameLength - kMrrMutexPrefix.size());
}

PlatformResult<std::string> storage_lock_name_for_sid(std::span<const std::uint8_t> sid) {
  if (sid.empty() || sid.size() > kMaxSidBytes) return Err{PlatformError::Unsafe};
  std::string name(kStorageLockPrefix);
  // Hashing gives every SID 64 characters: 34 + 64 + 11 = 109.
  name += to_lower_hex(sha256(std::string_view(reinterpret_cast<const char*>(sid.data()), sid.size())));
  name += kStorageLockSuffix;
  return name;
}

}  // namespace bw

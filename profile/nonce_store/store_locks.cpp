#include "profile/nonce_store/store_locks.h"

#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {

namespace {

ProfileErrorKind mutex_failure(PlatformError error) {
  if (error == PlatformError::InUse) return ProfileErrorKind::InUse;
  if (error == PlatformError::Unsafe) return ProfileErrorKind::Binding;
  return ProfileErrorKind::Io;
}

}  // namespace

ProfileResult<StoreLocks> take_store_locks(NonceStore& store, bool keyed) {
  StoreLocks locks;
  auto path_guard = acquire_provider_key_mutex(store.locks, mrr_mutex_name(store.path_hash), 0);
  if (!path_guard) return profile_error(mutex_failure(path_guard.error()));
  locks.store_guard = std::move(path_guard).value();
  if (keyed) {
    auto key_guard = acquire_provider_key_mutex(store.locks, mrr_mutex_name(store.k), 0);
    if (!key_guard) return profile_error(mutex_failure(key_guard.error()));
    locks.key_guard = std::move(key_guard).value();
  }
  return locks;
}

ProfileResult<WallReading> read_wall(std::int64_t wall_nanoseconds) {
  if (wall_nanoseconds < 0) return profile_error(ProfileErrorKind::Corrupt);
  const std::int64_t seconds = wall_nanoseconds / 1'000'000'000;
  const std::int64_t nanos = wall_nanoseconds % 1'000'000'000;
  WallReading reading;
  reading.seconds = static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9;
  // At most about 9.2e14: never past 2^63 - 2, so only 0 is out of range.
  reading.candidate = seconds * 10000 + nanos / 100000;
  if (reading.candidate == 0) return profile_error(ProfileErrorKind::Overflow);
  return reading;
}

}  // namespace bw

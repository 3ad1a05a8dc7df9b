#pragma once
// The stop tests and clock of the long backup steps: the command's cancel
// flag and a deadline on the monotonic clock (CopyControl), reported as the
// storage error kinds Cancelled and DeadlineExpired.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/util/clock.h"
#include "profile/backup/copy_control.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

const Clock& control_clock(const CopyControl& control);

// Cancelled when the flag is set (looked at first), DeadlineExpired at or
// after the deadline.
std::optional<StorageError> backup_stop(const CopyControl& control);

// A step's time-out cut to the time left before the deadline, after the
// same stop tests: what a step of the backup may take at most. A time-out
// that is not positive stays as it is.
StorageResult<std::chrono::nanoseconds> bound_step_timeout(const CopyControl& control,
                                                           std::chrono::nanoseconds step_timeout);

// One store's copy control: the backup's own, its deadline cut to
// `per_store` from now when that comes first.
CopyControl store_copy_control(const CopyControl& control, const Clock& clock,
                               std::chrono::nanoseconds per_store);

// Wall-clock Unix milliseconds; Io before 1970 (64 bits always suffice for
// the clock's signed nanoseconds).
StorageResult<std::uint64_t> read_backup_clock(const Clock& clock);

// A Limit naming `bound`.
inline StorageError backup_limit(std::uint8_t bound, std::uint64_t needed, std::uint64_t allowed) {
  StorageError error{StorageErrorKind::Limit};
  error.detail = bound;
  error.needed = needed;
  error.allowed = allowed;
  return error;
}

}  // namespace bw

/*
 * Turns a CopyControl into what the long backup steps need: a stop reported as a storage error, a
 * time-out that fits the time left, and a narrower control for one store. Every stop test goes
 * through copy_stop_before_result, so cancel wins over the deadline here too.
 */
#include "profile/backup/backup_stop.h"

namespace bw {

const Clock& control_clock(const CopyControl& control) {
  return control.clock != nullptr ? *control.clock : system_clock();
}

std::optional<StorageError> backup_stop(const CopyControl& control) {
  auto stop = copy_stop_before_result(control, {});
  if (!stop) return std::nullopt;
  return StorageError{stop->reason == CopyStopReason::Cancelled ? StorageErrorKind::Cancelled
                                                                : StorageErrorKind::DeadlineExpired};
}

StorageResult<std::chrono::nanoseconds> bound_step_timeout(const CopyControl& control,
                                                           std::chrono::nanoseconds step_timeout) {
  if (auto stop = backup_stop(control)) return Err{*stop};
  const std::chrono::nanoseconds left = control.deadline - control_clock(control).monotonic();
  return left < step_timeout ? left : step_timeout;
}

CopyControl store_copy_control(const CopyControl& control, const Clock& clock,
                               std::chrono::nanoseconds per_store) {
  // The copy shares the cancel flag, so cancelling the backup also stops the store. With 10 s left
  // and `per_store` 3 s its deadline is 3 s away.
  CopyControl store = control;
  const MonoInstant end = clock.monotonic() + per_store;
  if (end < store.deadline) store.deadline = end;
  return store;
}

StorageResult<std::uint64_t> read_backup_clock(const Clock& clock) {
  const std::int64_t nanoseconds = clock.wall_nanoseconds();
  if (nanoseconds < 0) return storage_error(StorageErrorKind::Io);
  return static_cast<std::uint64_t>(nanoseconds) / 1000000U;
}

}  // namespace bw

/*
 * Turns the copy's stop test into storage errors and, where nothing has stopped the operation,
 * into the time left before its deadline.
 */
#include "profile/copy_import/operation_deadline.h"

namespace bw {

StorageStatus check_deadline_or_cancel(const OperationDeadline& deadline) {
  auto stop = copy_stop_before_result(deadline, {});
  if (!stop) return Ok<StorageError>();
  return storage_error(stop->reason == CopyStopReason::Cancelled ? StorageErrorKind::Cancelled
                                                                  : StorageErrorKind::DeadlineExpired);
}

StorageResult<MonoInstant> remaining_before_deadline(const OperationDeadline& deadline) {
  if (auto checked = check_deadline_or_cancel(deadline); !checked) return Err{checked.error()};
  const PacingClock& clock = deadline.clock != nullptr ? *deadline.clock : system_pacing_clock();
  return deadline.deadline - clock.monotonic();
}

// A cancel or an expired deadline takes precedence over the failure the caller brings, which is
// returned only when neither applies.
StorageError stop_or(const OperationDeadline& deadline, StorageError failure) {
  if (auto checked = check_deadline_or_cancel(deadline); !checked) return checked.error();
  return failure;
}

}  // namespace bw

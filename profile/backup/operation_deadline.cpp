/*
 * Wraps the store's stop test so that the steps of a long operation report a stop in the same way.
 */
#include "profile/backup/operation_deadline.h"

#include "profile/backup/backup_stop.h"
#include "profile/backup/copy_control.h"

namespace bw {

StorageStatus check_deadline_or_cancel(const OperationDeadline& deadline) {
  if (auto stop = backup_stop(deadline)) return Err{*stop};
  return Ok<StorageError>();
}

StorageResult<MonoInstant> remaining_before_deadline(const OperationDeadline& deadline) {
  BW_TRY_STATUS(check_deadline_or_cancel(deadline));
  return deadline.deadline - control_clock(deadline).monotonic();
}

StorageError stop_or(const OperationDeadline& deadline, StorageError failure) {
  // Tested now, not when the step failed, so a deadline passed in between also replaces the
  // failure.
  if (auto checked = check_deadline_or_cancel(deadline); !checked) return checked.error();
  return failure;
}

}  // namespace bw

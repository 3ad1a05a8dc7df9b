#pragma once
// The deadline and cancel checks that the bounded steps of one long
// operation share (a copy import's copy steps, a cutover recovery's new
// backup). The control itself (cancel flag, monotonic deadline, clock) is
// the store's CopyControl.

#include "profile/backup/backup_stop.h"
#include "profile/backup/copy_control.h"

namespace bw {

using OperationDeadline = CopyControl;

// The cancel flag first (Cancelled), then the deadline: DeadlineExpired at
// or after it.
StorageStatus check_deadline_or_cancel(const OperationDeadline& deadline);

// The time left; none left is DeadlineExpired.
StorageResult<MonoInstant> remaining_before_deadline(const OperationDeadline& deadline);

// A step that failed while the control says stop was interrupted by it:
// Cancelled or DeadlineExpired in place of the step's own failure.
StorageError stop_or(const OperationDeadline& deadline, StorageError failure);

}  // namespace bw

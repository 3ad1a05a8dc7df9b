#pragma once
// The stop flag and deadline of the long cutover steps: the backups' copy
// control, read at the cutover's stop checks.

#include "profile/backup/backup_stop.h"
#include "profile/backup/copy_control.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

using CutoverControl = CopyControl;

// Cancelled when the stop flag is set, DeadlineExpired once the deadline is
// reached.
inline StorageStatus cutover_stop_check(const CutoverControl& control) {
  if (auto stop = backup_stop(control)) return Err{*stop};
  return Ok<StorageError>();
}

}  // namespace bw

#pragma once
// The stop flag and deadline of a long cutover command, read at its stop
// checks.

#include <atomic>
#include <functional>

#include "profile/store/storage_error.h"

namespace bw {

struct CutoverControl {
  const std::atomic<bool>* stop = nullptr;  // the command's stop flag
  std::function<bool()> deadline_passed;    // the operation's own deadline
};

// Cancelled when the stop flag is set, DeadlineExpired when the deadline
// has passed.
inline StorageStatus cutover_stop_check(const CutoverControl& control) {
  if (control.stop != nullptr && control.stop->load()) return storage_error(StorageErrorKind::Cancelled);
  if (control.deadline_passed && control.deadline_passed()) return storage_error(StorageErrorKind::DeadlineExpired);
  return Ok<StorageError>();
}

}  // namespace bw

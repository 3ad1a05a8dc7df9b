/*
 * Decides whether a copy must stop and why, for code that asks between steps and for SQLite, which
 * asks through a progress handler while a statement runs.
 */
#include "profile/backup/copy_control.h"

namespace bw {

bool copy_step_should_stop(const CopyControl& control) { return copy_stop_before_result(control, {}).has_value(); }

std::optional<CopyStop> copy_stop_before_result(const CopyControl& control, std::string_view label) {
  if (control.cancel && control.cancel->load(std::memory_order_acquire)) {
    return CopyStop{CopyStopReason::Cancelled, label};
  }
  const Clock& clock = control.clock != nullptr ? *control.clock : system_clock();
  if (clock.monotonic() >= control.deadline) return CopyStop{CopyStopReason::Expired, label};
  return std::nullopt;
}

namespace {

constexpr int kProgressSteps = 1000;

// A non-zero return makes SQLite interrupt the running statement.
int stop_copy_statement(void* control) {
  return copy_step_should_stop(*static_cast<const CopyControl*>(control)) ? 1 : 0;
}

}  // namespace

CopyProgressGuard::CopyProgressGuard(SqliteConnection& connection, CopyControl control)
    : connection_(connection), control_(std::move(control)) {
  // SQLite keeps the address of `control_`, the guard's own copy, so the caller's control may go
  // away but the guard must stay where it is until its destructor clears the handler.
  connection_.set_progress_handler(kProgressSteps, stop_copy_statement, &control_);
}

CopyProgressGuard::~CopyProgressGuard() {
  connection_.clear_progress_handler();
}

CopyStopReason classify_copy_failure(ProfileError error) {
  if (error.kind == ProfileErrorKind::InUse) return CopyStopReason::Busy;
  if (error.kind == ProfileErrorKind::DiskFull) return CopyStopReason::NoSpace;
  return CopyStopReason::Failed;
}

}  // namespace bw

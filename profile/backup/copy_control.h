#pragma once
// The control of one bounded copy of the profile: a cancel flag shared with
// the command that started it and a deadline on the monotonic clock. The
// copy asks it whether to stop before and after each database step (and
// SQLite's progress callback asks it while a statement runs), and every
// step's result is classified by it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/util/clock.h"
#include "core/util/result.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

struct CopyControl {
  std::shared_ptr<const std::atomic<bool>> cancel;  // null: never cancelled
  MonoInstant deadline{};
  const Clock* clock = nullptr;  // null: the system clocks
};

// True when the cancel flag is set, or the monotonic time has reached the
// deadline (equal stops).
bool copy_step_should_stop(const CopyControl& control);

// While it lives, SQLite asks the control every 1000 virtual-machine steps
// of any statement on the connection and interrupts the statement once it
// says stop; the interrupted step fails, and its classification names the
// reason. Removed again when the guard goes; it must not outlive the
// connection.
class CopyProgressGuard {
 public:
  CopyProgressGuard(SqliteConnection& connection, CopyControl control);
  ~CopyProgressGuard();
  CopyProgressGuard(const CopyProgressGuard&) = delete;
  CopyProgressGuard& operator=(const CopyProgressGuard&) = delete;

 private:
  SqliteConnection& connection_;
  CopyControl control_;
};

enum class CopyStopReason : std::uint8_t { Cancelled, Expired, Busy, Failed, NoSpace };

struct CopyStop {
  CopyStopReason reason = CopyStopReason::Failed;
  std::string_view label;  // the step that stopped the copy; a fixed text

  friend bool operator==(const CopyStop&, const CopyStop&) = default;
};

template <class T>
using CopyStepResult = Result<T, CopyStop>;

// Cancel first, then the deadline: either drops even a successful result,
// which is released here (an open connection closes, a started backup is
// finished by its own destructor). Then the step's own outcome: success passes through, SQLite busy
// or locked (InUse) is Busy, a destination without room (DiskFull) NoSpace, anything else Failed.
CopyStopReason classify_copy_failure(ProfileError error);
std::optional<CopyStop> copy_stop_before_result(const CopyControl& control, std::string_view label);

template <class T>
CopyStepResult<T> classify_copy_step(const CopyControl& control, std::string_view label, ProfileResult<T> step) {
  if (auto stop = copy_stop_before_result(control, label)) return Err{*stop};
  if (!step) return Err{CopyStop{classify_copy_failure(step.error()), label}};
  return std::move(step).value();
}

}  // namespace bw

#pragma once
// The only accesses to a command's progress cell and its stop and cancel
// cells. The progress path is empty when the step names none.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/common/command_control.h"

namespace bw {

CommandProgress read_command_progress(const CommandControl& control);
void set_command_progress(const CommandControl& control, std::string text, std::optional<std::string> path);

bool is_stop_requested(const CommandControl& control);

// The command the worker thread runs, for the length of one dispatch, so
// that a wait deep inside it (the marketplace's send pacing before a probe
// or a readback) can say on its progress line how long it waits.
class RunningCommand {
 public:
  explicit RunningCommand(const CommandControl& control);
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

 private:
  const CommandControl* previous_;
};

// Says on the running command's progress line (if a command runs on this
// thread) that it waits `seconds` for the send pacing; 0 ends the wait.
void announce_pacing_wait(std::uint64_t seconds);

// What the pacing waits on this thread are for, for the life of this
// value: the line names that in place of the plain pacing sentence (a
// readback's wait says that the change already went out).
class PacingWaitPurpose {
 public:
  explicit PacingWaitPurpose(std::string text);
  ~PacingWaitPurpose();
  PacingWaitPurpose(const PacingWaitPurpose&) = delete;
  PacingWaitPurpose& operator=(const PacingWaitPurpose&) = delete;

 private:
  std::string previous_;
};

inline constexpr const char* kPlainPacingWaitText =
    "Waiting for the marketplace's send pacing before the next request";

}  // namespace bw

#pragma once
// What one account tick leaves for the dispatcher that owns the profile.

#include <optional>
#include <string>
#include <string_view>

#include "profile/store/errors/storage_error.h"

namespace bw {

// The status after the tick let the profile go.
inline constexpr std::string_view kTickCloseStatusText =
    "Saved profile access needs attention. Account checking stopped; no pricing was enabled.";

struct AccountTickReport {
  std::optional<StorageError> failure;  // for the command-failure path
  bool close_profile = false;           // the close path: drop the profile and stop account work
  bool gate_passed = false;
  // The automatic pricing step ran: the pricing readiness summary is due.
  bool automatic_step_ran = false;
  // An Apply an earlier run left unfinished was reconciled, or tried: the
  // summary is due as after an automatic step.
  bool interrupted_apply_tried = false;
  // The step's sentence for the status line, when it had one.
  std::optional<std::string> status_text;
  // The sentence a running preparation's step (or the renewal of the
  // enabled scope after a restart) said this tick, when it said a new one:
  // what the preparation waits for, for the status line.
  std::optional<std::string> preparation_text;
};

}  // namespace bw

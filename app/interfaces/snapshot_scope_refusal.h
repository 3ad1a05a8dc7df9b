#pragma once
// Why a rig cannot join a signed listing snapshot now, and the sentence that
// says so: the window shows it beside the greyed refresh of the selected
// rigs, and the worker gives it when a refresh is refused all the same.

#include <cstdint>
#include <string>
#include <string_view>

namespace bw {

enum class ScopeRefusal : std::uint8_t {
  None = 0,
  NoSession = 1,        // the account session is not connected
  ControllerCheck = 2,  // a controller request of the rig awaits its check
  NotControlled = 3,    // no current lease of this computer
  VerificationOld = 4,  // no verification from the last two minutes (or control changed since)
  OtherSession = 5,     // the lease belongs to another sign-in or verification
  NoRigs = 6,
  TooManyRigs = 7,
  EarlierRead = 8,  // an earlier read awaits its check
  ClockUnreadable = 9,
  Duplicate = 10,  // a rig named twice
  SignedOut = 11,  // no account session at all: only a sign-in starts one
};

// The reason as one sentence with the owner's way on; `rig_id` names the
// rig it is about (unused by the reasons of the whole selection).
std::string scope_refusal_text(ScopeRefusal reason, std::string_view rig_id);

}  // namespace bw

/*
 * Maps a refusal code to fixed wording through a single switch; it keeps no state and tests no
 * condition itself, so the caller must already have settled on the reason.
 */
#include "app/interfaces/snapshot_scope_refusal.h"

namespace bw {

std::string scope_refusal_text(ScopeRefusal reason, std::string_view rig_id) {
  // Capitalised for sentences that open with the rig, so "r7" gives "Rig r7"; sentences that name
  // it further in build their own lower-case form from the id.
  const std::string rig = "Rig " + std::string(rig_id);
  switch (reason) {
    case ScopeRefusal::None:
      return {};
    case ScopeRefusal::NoSession:
      return "The account session is not connected now; a signed snapshot waits for the next successful session "
             "check.";
    case ScopeRefusal::ControllerCheck:
      return rig + " has a controller request whose outcome is not confirmed yet: check it in Activity first.";
    // Refresh all owned rigs reads the listings without a signed snapshot
    // and leaves this refresh greyed, so only the preparation is named.
    case ScopeRefusal::NotControlled:
      return "This computer does not control rig " + std::string(rig_id) +
             " now: prepare it in Pricing to take its control.";
    case ScopeRefusal::VerificationOld:
      return rig +
             " has no rig verification from the last 2 minutes, which a signed snapshot needs: prepare it again in "
             "Pricing.";
    case ScopeRefusal::OtherSession:
      return rig + " is controlled under an earlier sign-in or verification: prepare it again in Pricing.";
    case ScopeRefusal::NoRigs:
      return "Select the rigs to refresh first.";
    // The limit is written out as text here and tied to no constant, so a changed limit needs this
    // wording changed too.
    case ScopeRefusal::TooManyRigs:
      return "One signed snapshot reads at most 1,000 rigs: select fewer.";
    case ScopeRefusal::EarlierRead:
      return "An earlier read awaits its check: press Check earlier read first.";
    case ScopeRefusal::ClockUnreadable:
      return "The computer's clock cannot be read, so no verification counts as fresh: check its date and time.";
    case ScopeRefusal::SignedOut:
      return "Not signed in: sign in, then prepare rig " + std::string(rig_id) + " in Pricing for a signed snapshot.";
    case ScopeRefusal::Duplicate:
      return "Select eligible rigs with fresh verification and live control. No unselected rig will be included; "
             "no unavailable rig will be skipped.";
  }
  // Reached only by a value outside the enumerators, such as a stored byte of 12 cast to the enum;
  // it reads like None.
  return {};
}

}  // namespace bw

/*
 * Picks a sentence for the user, then stores it together with the members it belongs to in a
 * single update of the cell, so text and evidence change as one step. The sentence is built before
 * update is entered and moved in, which keeps the work under the lock small. The maybe-delivered
 * setter fills the retained request, and the invalid-evidence setter empties it again.
 */
#pragma once
// Shared status setters of the confirmation and rig evidence outcomes that
// only tests call; each changes the listed members under the cell's lock.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/presentation/status_setters.h"

namespace bw {

// Outcome index 0 to 3; any other index is read as 0.
inline void describe_historical_confirmation(SharedStatusCell& cell, std::uint8_t outcome) {
  std::string text;
  switch (outcome) {
    case 1:
      text =
          "The earlier exact confirmation committed, but its authority is historical. Refreshing the same approved "
          "scope with a new signed renewal before any controller, snapshot, Review, or pricing action.";
      break;
    case 2:
      text =
          "The stopped confirmation was historically reconciled. No authority was installed and no preparation "
          "resumed; start Automatic pricing again explicitly when ready.";
      break;
    default:
      text =
          "The historical confirmation could not be joined to the retained preparation. No authority was "
          "installed; recovery is required.";
      break;
  }
  // The index affects the text alone: pending rigs and the three verification members are dropped
  // for every outcome.
  cell.update([&](SharedStatus& s) {
    s.pending_confirmation_rigs.clear();
    s.verification_first.reset();
    s.verification_second.reset();
    s.verification_third.reset();
    s.status_text = std::move(text);
  });
}

// `failure_kind`: the verification failure kind of the account flow.
inline void describe_confirmation_maybe_delivered(SharedStatusCell& cell, std::string retained_request,
                                                  std::uint64_t retained_time, bool delivered, std::uint8_t failure_kind) {
  std::optional<std::string> text;
  // Delivery is tested first, so a delivered request with kind 7 still gets the delivery text. An
  // undelivered one with another kind, such as 12, leaves the optional empty.
  if (delivered) {
    text =
        "The confirmation may have reached the server. The byte-identical signed request is retained for explicit "
        "recovery; automatic preparation stopped without changing pricing.";
  } else if (failure_kind == 7 || failure_kind == 9 || failure_kind == 10) {
    text = "The account connection is already checking. The exact confirmation is retained; wait, then confirm again.";
  }
  cell.update([&](SharedStatus& s) {
    s.awaiting_confirmation = true;
    s.retained_request_text = std::move(retained_request);
    s.retained_request_time = retained_time;
    // Without a chosen text the earlier status line stays, although the request, its time and the
    // awaiting flag have been replaced.
    if (text) s.status_text = std::move(*text);
  });
}

inline void describe_rig_evidence_invalid(SharedStatusCell& cell) {
  std::string text = "The displayed rig evidence is no longer valid. Start a new verification.";
  cell.update([&](SharedStatus& s) {
    s.awaiting_confirmation = false;
    s.rig_evidence_text.clear();
    s.rig_evidence.clear();
    // Reset, not set to an empty text or zero: an optional holding either would still test as a
    // retained request.
    s.retained_request_text.reset();
    s.retained_request_time.reset();
    s.verification_first.reset();
    s.status_text = std::move(text);
  });
}

}  // namespace bw

#include "app/presentation/status_setters.h"

#include <utility>

namespace bw {

void set_shared_status_text(SharedStatusCell& cell, std::string text) {
  cell.update([&](SharedStatus& s) { s.status_text = std::move(text); });
}

void warn_broad_key_permissions(SharedStatusCell& cell) {
  cell.update([](SharedStatus& s) {
    if (s.status_text.find(kBroadKeyWarningText) != std::string::npos) return;
    if (!s.status_text.empty()) s.status_text += ' ';
    s.status_text += kBroadKeyWarningText;
  });
}

void set_status_text(SharedStatusCell& cell, std::string_view text) {
  // Copied before the lock is taken.
  set_shared_status_text(cell, std::string(text));
}

void describe_snapshot_scan_progress(SharedStatusCell& cell) {
  std::string message(kSnapshotGatheringText);
  cell.update([&](SharedStatus& s) {
    s.observation_fresh = false;
    s.observation_ready = false;
    s.observation_message = std::move(message);
  });
}

void publish_listing_snapshot(SharedStatusCell& cell, std::vector<RigDetail> rows,
                              std::optional<std::uint64_t> observed_from, std::uint64_t valid_until,
                              std::optional<Instant> deadline) {
  cell.update([&](SharedStatus& s) {
    s.observation_rows = std::move(rows);
    s.observed_from = observed_from;
    s.valid_until = valid_until;
    s.observation_deadline = deadline;
  });
}

void clear_awaiting_confirmation(SharedStatusCell& cell) {
  cell.update([](SharedStatus& s) { s.awaiting_confirmation = false; });
}

void describe_recovered_confirmation_mismatch(SharedStatusCell& cell) {
  std::string text =
      "The recovered confirmation did not match the retained preparation identity. No authority was installed; "
      "recovery is required.";
  cell.update([&](SharedStatus& s) {
    s.awaiting_confirmation = false;
    s.status_text = std::move(text);
  });
}

void describe_stopped_confirmation_reconciled(SharedStatusCell& cell) {
  std::string text =
      "The stopped confirmation was reconciled. No authority was installed and no preparation resumed; start "
      "Automatic pricing again explicitly when ready.";
  cell.update([&](SharedStatus& s) {
    s.pending_confirmation_rigs.clear();
    s.verification_second.reset();
    s.verification_third.reset();
    s.status_text = std::move(text);
  });
}

void describe_historical_confirmation(SharedStatusCell& cell, std::uint8_t outcome) {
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
  cell.update([&](SharedStatus& s) {
    s.pending_confirmation_rigs.clear();
    s.verification_first.reset();
    s.verification_second.reset();
    s.verification_third.reset();
    s.status_text = std::move(text);
  });
}

void describe_confirmation_maybe_delivered(SharedStatusCell& cell, std::string retained_request,
                                           std::uint64_t retained_time, bool delivered, std::uint8_t failure_kind) {
  std::optional<std::string> text;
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
    if (text) s.status_text = std::move(*text);
  });
}

void describe_rig_evidence_invalid(SharedStatusCell& cell) {
  std::string text = "The displayed rig evidence is no longer valid. Start a new verification.";
  cell.update([&](SharedStatus& s) {
    s.awaiting_confirmation = false;
    s.rig_evidence_text.clear();
    s.rig_evidence.clear();
    s.retained_request_text.reset();
    s.retained_request_time.reset();
    s.verification_first.reset();
    s.status_text = std::move(text);
  });
}

void describe_session_stopped_before_confirmation(SharedStatusCell& cell) {
  std::string text = "The account session stopped before confirmation. Start a new rig verification.";
  cell.update([&](SharedStatus& s) {
    s.awaiting_confirmation = true;
    s.status_text = std::move(text);
  });
}

void describe_extension_review_already_durable(SharedStatusCell& cell, ExtensionReview review) {
  std::string message =
      "The exact signed Prepared review was already durable. Confirm remains unavailable because no production "
      "extension adapter is mounted.";
  cell.update([&](SharedStatus& s) {
    s.extension_review = std::move(review);
    s.extension_review_message = std::move(message);
  });
}

void describe_extension_review_saved(SharedStatusCell& cell, ExtensionReview review) {
  std::string message =
      "Signed Prepared review saved locally. The native MRR extension adapter is unavailable, so Confirm is "
      "disabled and no provider request, nonce, arm, or claim occurred.";
  cell.update([&](SharedStatus& s) {
    s.extension_review = std::move(review);
    s.extension_review_message = std::move(message);
  });
}

void describe_account_connection_delayed(SharedStatusCell& cell) {
  std::string text = "Account connection delayed. Last verified status is retained; pricing is not authorized.";
  cell.update([&](SharedStatus& s) {
    s.account_verified = false;
    s.status_text = std::move(text);
  });
}

void clear_confirmation_notes(SharedStatusCell& cell) {
  cell.update([](SharedStatus& s) {
    s.confirmation_note_1.clear();
    s.confirmation_note_2.clear();
  });
}

}  // namespace bw

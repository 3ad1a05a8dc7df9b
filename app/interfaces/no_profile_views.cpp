/*
 * Fills the views shown while no profile is open from fixed texts and defaults, reading no state.
 * The whole snapshot is put together from the smaller builders, so a guidance text changed in one
 * of them changes there too.
 */
#include "app/interfaces/no_profile_views.h"

#include "app/interfaces/worker_snapshot.h"

namespace bw {

PricingView build_no_profile_pricing_view() {
  PricingView view;
  view.readiness_text = "Open the local profile before changing pricing policy.";
  view.saved_controls_text = "Open the local profile to view saved pricing controls.";
  return view;
}

SharedStatus build_no_profile_account_view() {
  SharedStatus status;
  status.status_text = std::string(kNoProfileAccountText);
  status.observation_message = "Verify your rigs and acquire control to read current listing prices and rental status.";
  status.extension_review_message =
      "Review can create a signed local Prepared intent. The native MRR extension adapter is unavailable; Confirm "
      "cannot send anything.";
  return status;
}

KnownRigList build_no_profile_known_rigs() {
  KnownRigList list;
  list.label = "Save and validate MiningRigRentals credentials to load owned rigs.";
  // Owner views take this as their finished flag, and credentials_needed_owner_view starts from
  // this list, so clearing it would make that view look unfinished.
  list.refresh_allowed = true;
  return list;
}

WorkerSnapshot empty_worker_snapshot() {
  WorkerSnapshot snapshot;
  snapshot.status_text = "Choose your saved profile or explicitly create a new one.";
  snapshot.pricing = build_no_profile_pricing_view();
  snapshot.known_rigs = build_no_profile_known_rigs();
  // Only the notice is set: load_state keeps its default, kHistoryLoading, and the row lists stay
  // empty.
  snapshot.history.notice = kHistoryNoProfileNotice;
  snapshot.market.marker = 255;
  snapshot.market.public_connections = 4;
  return snapshot;
}

}  // namespace bw

#pragma once
// The guided turn-on of automatic pricing, carried forward after each
// finished command: once the preparation is ready the policy form is saved,
// once the snapshot shows exactly that policy Turn On is sent, and once
// automatic pricing is on the flow is complete. Any mismatch or refusal
// ends it "blocked"; a cancelled flow repeats the cancel of a live
// preparation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/worker_views.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/window_model.h"
#include "desktop/workspace/workspace_cells.h"

namespace bw {

// True when the saved policy of `controls` is exactly the draft that was
// sent, saved after it and in a newer profile generation.
bool saved_policy_matches(const PricingControlsState& controls, std::optional<std::uint64_t> generation,
                          const PendingTurnOn& pending);

// Adds every rig the worker knows of to the selection: the rigs awaiting
// confirmation, the controlled rigs, the displayed rig evidence and, when the
// owner account is known, its rigs. The selection only grows.
void select_all_known_rigs(RigSelection& selection, const SharedStatus& shared, const KnownRigList& known);

// The selection becomes the policy's rig list and the flow's scope; the form
// counts as edited so that the next snapshot does not refill it.
void show_selection_as_scope(WindowModel& window, const RigSelection& selection);

// Forgets the consent of the last scope and hides its confirmation until
// the rows are rebuilt: the owner confirms the new one afresh.
void reset_guided_scope(WindowModel& window);

// What the chosen rigs and the owner's consent ask of the worker's
// preparation: confirm its awaited names (same scope, the flow preparing,
// the owner's consent, pricing off), cancel it (another scope while it runs
// and pricing is off) or nothing. The chosen IDs are normalised first, so
// their order does not matter; a list that is no valid scope differs from
// every preparation.
struct RigConsentDecision {
  enum class Kind : std::uint8_t { Nothing, Confirm, Cancel };
  Kind kind = Kind::Nothing;
  std::string confirmation_text;  // Confirm only
  std::uint64_t preparation_number = 0;
};
RigConsentDecision decide_rig_consent(const std::vector<std::string>& chosen_rig_ids, const SharedStatus& shared,
                                      bool preparing, bool automation_on, bool confirmed);

// "preparing" (Turn On's preparation, which turns pricing on once ready)
// or "refreshing" (the manual Review's renewal of its rigs' signed listing,
// provider proof and controller, which stops at ready).
bool is_preparing_flow(const QString& flow_state);

inline constexpr const char* kReviewAuthorityRefreshedText =
    "The signed listing, provider proof and controller are current again. Run Review, then Apply soon: they stay "
    "current for about two minutes after they were signed.";

// The worker's preparation of exactly the chosen rigs (in any order) is
// ready and no Turn On used it yet (`turned_on` is the one that did): the
// owner confirmed their signed names in it and its leases are taken, so
// Turn On may save the policy and turn pricing on.
bool is_prepared_scope(const PreparationStatus& preparation, const std::vector<std::string>& chosen_rig_ids,
                       std::uint64_t turned_on);

// What the status line adds once Turn On went on with names the owner
// confirmed before the press: when they were confirmed (local time).
QString earlier_names_text(std::optional<std::int64_t> confirmed_at);

// Sends the policy form, over the saved policy's own bounds, straight to the
// worker and remembers it as the pending turn-on. Without a profile
// generation, a form that reads as no draft, or a refusal, the flow ends
// "blocked" (a refusal blocks it instead of showing a gate sentence).
void save_guided_policy(WindowModel& window, ProfileWorkerFacade& handle, std::optional<PendingTurnOn>& pending);

// One step; only while no command is in flight, after a new snapshot.
void advance_guided_flow(WindowModel& window, ProfileWorkerFacade& handle, const SharedStatus& shared,
                         std::optional<PendingTurnOn>& pending_turn_on);

}  // namespace bw

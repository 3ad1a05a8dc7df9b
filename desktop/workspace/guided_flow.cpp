#include "desktop/workspace/guided_flow.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>

#include "app/interfaces/window_texts.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/pricing_target_rows.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/policy_draft.h"
#include "desktop/workspace/running_command.h"

namespace bw {
namespace {

constexpr std::uint8_t kPreparationReady = 8;
constexpr std::uint8_t kPreparationCancelled = 11;

// A step the flow sends itself; the window shows it running once taken.
bool submit_step(WindowModel& window, ProfileWorkerFacade& handle, WorkerCommand command) {
  const QString name = running_command_name(command);
  if (handle.submit(std::move(command)) != kSubmitAccepted) return false;
  show_command_running(window, name);
  return true;
}

void give_up(WindowModel& window, std::optional<PendingTurnOn>& pending) {
  pending.reset();
  window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
}

template <class A, class B>
bool same_optional(const std::optional<A>& a, const std::optional<B>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || static_cast<std::uint64_t>(*a) == static_cast<std::uint64_t>(*b);
}

bool same_bounds(const std::vector<SavedBoundEntry>& saved, const std::vector<RigBounds>& draft) {
  if (saved.size() != draft.size()) return false;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const SavedBoundEntry& s = saved[i];
    const RigBounds& d = draft[i];
    if (s.rig_id != d.rig_id || s.minimum != d.minimum || s.maximum != d.maximum ||
        s.currency != static_cast<std::uint8_t>(d.currency)) {
      return false;
    }
  }
  return true;
}

// The save was not taken (the saved policy is the one before it) while the
// profile moved on: the preparation's own last step writes the profile, so
// the draft may have carried the generation before that write. Sent once
// more at the generation the refusal's snapshot shows.
bool resend_refused_save(WindowModel& window, ProfileWorkerFacade& handle, PendingTurnOn& pending) {
  const PricingControlsState& controls = handle.snapshot().pricing_controls;
  const auto generation = handle.snapshot().profile_generation;
  const std::string reference = controls.policy ? controls.policy->reference : std::string();
  if (pending.resent || reference != pending.reference_text || !generation ||
      *generation <= pending.draft.profile_generation) {
    return false;
  }
  SavePolicy again = pending.draft;
  again.profile_generation = *generation;
  if (!submit_step(window, handle, PricingControl{again})) return false;
  pending.draft = std::move(again);
  pending.resent = true;
  window.preparation().set_prep_flow_detail_text(QString::number(*generation));
  return true;
}

void turn_on_when_saved(WindowModel& window, ProfileWorkerFacade& handle, std::optional<PendingTurnOn>& pending) {
  const PricingControlsState& controls = handle.snapshot().pricing_controls;
  if (pending && resend_refused_save(window, handle, *pending)) return;
  if (!pending || !saved_policy_matches(controls, handle.snapshot().profile_generation, *pending)) {
    return give_up(window, pending);
  }
  if (controls.turn_on_ready) {
    const TurnOnAutomaticPricing turn_on{*controls.controls_generation, controls.automation_revision};
    if (submit_step(window, handle, PricingControl{turn_on})) {
      window.preparation().set_pricing_flow_state(QStringLiteral("turning-on"));
    } else {
      window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));  // the pending record stays
    }
    return;
  }
  // Work that reconciles by itself: the check runs again on the next snapshot.
  if (controls.turn_on_waits_for_reconcile) return;
  give_up(window, pending);
}

}  // namespace

void save_guided_policy(WindowModel& window, ProfileWorkerFacade& handle, std::optional<PendingTurnOn>& pending) {
  const auto generation = handle.snapshot().profile_generation;
  if (!generation) return give_up(window, pending);
  const PricingControlsState& controls = handle.snapshot().pricing_controls;
  const std::string reference = controls.policy ? controls.policy->reference : std::string();
  const std::vector<RigBounds> saved =
      controls.policy ? copy_policy_bound_entries(controls.policy->bounds) : std::vector<RigBounds>{};
  // The advanced form marks the field that breaks its rule.
  if (auto fault = find_policy_field_fault(window.policy())) {
    window.policy().set_policy_marked_field(QString::fromUtf8(fault->field));
    window.policy().set_policy_marked_reason(text_of(fault->reason));
    window.shell().set_status_text(text_of(fault->status));
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
    return;
  }
  auto draft = build_policy_draft(window.policy(), saved, *generation);
  if (!draft) {
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
    return;
  }
  if (!submit_step(window, handle, PricingControl{*draft})) return give_up(window, pending);
  pending = PendingTurnOn{std::move(*draft), reference};
  window.preparation().set_prep_flow_text(text_of(reference));
  window.preparation().set_prep_flow_detail_text(QString::number(*generation));
  window.preparation().set_pricing_flow_state(QStringLiteral("saving"));
}

bool is_preparing_flow(const QString& flow_state) {
  return flow_state == QLatin1String("preparing") || flow_state == QLatin1String("refreshing");
}

void select_all_known_rigs(RigSelection& selection, const SharedStatus& shared, const KnownRigList& known) {
  for (const PendingConfirmationRig& rig : shared.pending_confirmation_rigs) selection.rig_ids.insert(rig.rig_id);
  for (const ControlledRig& rig : shared.controlled_rigs) selection.rig_ids.insert(rig.rig_id);
  for (const RigEvidenceEntry& rig : shared.rig_evidence) selection.rig_ids.insert(rig.rig_id);
  if (known.account) {
    for (const KnownRig& rig : known.rigs) selection.rig_ids.insert(rig.rig_id);
  }
}

void show_selection_as_scope(WindowModel& window, const RigSelection& selection) {
  QStringList ids;
  for (const std::string& id : selection.rig_ids) ids.push_back(text_of(id));
  window.policy().set_policy_rig_ids(ids.join(QStringLiteral(", ")));
  window.policy().set_policy_all_eligible_rigs(false);
  window.policy().set_rig_selection_changed(true);
  window.preparation().set_pricing_flow_state(QStringLiteral("scope"));
}

void reset_guided_scope(WindowModel& window) {
  window.preparation().set_rig_consent_confirmed(false);
  window.preparation().set_signed_names_expiry_text(QString());
  window.preparation().set_confirmation_fingerprint(QString());
  window.preparation().set_guided_evidence_lines(QString());
  window.preparation().set_preparation_awaits_names(false);
  window.preparation().set_guided_evidence_shown(false);
  window.preparation().set_pricing_flow_state(QStringLiteral("scope"));
}

RigConsentDecision decide_rig_consent(const std::vector<std::string>& chosen_rig_ids, const SharedStatus& shared,
                                      bool preparing, bool automation_on, bool confirmed) {
  const PreparationStatus& preparation = shared.preparation;
  const auto chosen = preparation_rig_scope(chosen_rig_ids);
  if (chosen && *chosen == preparation.rig_ids) {
    // The worker publishes the text to send back only while it awaits it.
    const bool awaits = shared.awaiting_confirmation && preparation.state == 1 && !preparation.confirmation_text.empty();
    if (preparing && confirmed && !automation_on && awaits) {
      return {RigConsentDecision::Kind::Confirm, preparation.confirmation_text, preparation.number};
    }
    return {};
  }
  // States 1 to 7 are the running ones; a ready, blocked or finished
  // preparation is left alone, and so is one that pricing already uses.
  if (!automation_on && preparation.number != 0 && preparation.state >= 1 && preparation.state <= 7) {
    return {RigConsentDecision::Kind::Cancel, std::string(), preparation.number};
  }
  return {};
}

bool is_prepared_scope(const PreparationStatus& preparation, const std::vector<std::string>& chosen_rig_ids,
                       std::uint64_t turned_on) {
  const auto chosen = preparation_rig_scope(chosen_rig_ids);
  return preparation.number != 0 && preparation.number != turned_on && preparation.state == kPreparationReady &&
         chosen && *chosen == preparation.rig_ids;
}

QString earlier_names_text(std::optional<std::int64_t> confirmed_at) {
  if (!confirmed_at) return QStringLiteral("Auto On uses the signed names of these rigs that you confirmed earlier.");
  return QStringLiteral("Auto On uses the signed names of these rigs that you confirmed at %1.")
      .arg(QDateTime::fromSecsSinceEpoch(*confirmed_at).toString(QStringLiteral("HH:mm")));
}

bool saved_policy_matches(const PricingControlsState& controls, std::optional<std::uint64_t> generation,
                          const PendingTurnOn& pending) {
  if (!controls.policy || !generation || !controls.controls_generation) return false;
  const SavedPolicyState& saved = *controls.policy;
  const SavePolicy& draft = pending.draft;
  if (saved.reference == pending.reference_text || *generation <= draft.profile_generation) return false;
  if (!draft.rig_ids || !saved.rig_list || *saved.rig_list != *draft.rig_ids || saved.scope_rig_ids != *draft.rig_ids) {
    return false;
  }
  const AutomationControls& c = draft.controls;
  if (saved.strategy != static_cast<std::uint8_t>(c.strategy) || !same_optional(saved.cooldown_seconds, c.cooldown_seconds) ||
      !c.max_step_percent || saved.max_change_percent != c.max_step_percent ||
      saved.daily_movement_percent != c.daily_movement_percent ||
      saved.minimum_rental_hours != c.minimum_rental_hours || !same_optional(saved.cadence_seconds, c.cadence_seconds) ||
      !same_optional(saved.maximum_rental_hours, c.maximum_rental_hours) || !same_bounds(saved.bounds, draft.bounds)) {
    return false;
  }
  return saved.typed_usd_day;
}

void advance_guided_flow(WindowModel& window, ProfileWorkerFacade& handle, const SharedStatus& shared,
                         std::optional<PendingTurnOn>& pending_turn_on) {
  const QString state = window.preparation().pricing_flow_state();
  const PreparationStatus& preparation = shared.preparation;
  const bool automation_on = handle.snapshot().pricing_controls.automation_on;
  // A Turn On that finished after the owner cancelled still turned pricing
  // on: say so rather than "not enabled". And once pricing is off again,
  // "complete" no longer holds.
  if (state == QLatin1String("cancelled") && automation_on) {
    pending_turn_on.reset();
    window.preparation().set_pricing_flow_state(QStringLiteral("complete"));
    return;
  }
  if (state == QLatin1String("complete") && !automation_on) {
    window.preparation().set_pricing_flow_state(QStringLiteral("idle"));
    return;
  }
  if (state == QLatin1String("cancelled")) {
    // Repeated after every finished command until the preparation is gone.
    if (preparation.number != 0 && preparation.state >= 1 && preparation.state <= 10) {
      submit_step(window, handle, Account{account_command::CancelPreparation{preparation.number}});
    }
  } else if (is_preparing_flow(state) && preparation.number == 0) {
    // The start was refused (an older database holds pricing until the
    // owner answers it, or another command ran): no preparation runs, so
    // none is waited for and the pricing buttons are offered again.
    return give_up(window, pending_turn_on);
  } else if (state == QLatin1String("refreshing")) {
    // A manual refresh ends at ready: the rigs are current for Review and
    // Apply, and nothing is saved or turned on.
    if (preparation.state < kPreparationReady) return;
    if (preparation.state > kPreparationReady && preparation.state <= kPreparationCancelled) {
      return give_up(window, pending_turn_on);
    }
    window.preparation().set_pricing_flow_state(QStringLiteral("idle"));
    window.shell().set_status_text(QString::fromUtf8(kReviewAuthorityRefreshedText));
  } else if (state == QLatin1String("preparing")) {
    if (preparation.state < kPreparationReady) return;  // still running
    if (preparation.state > kPreparationReady && preparation.state <= kPreparationCancelled) {
      return give_up(window, pending_turn_on);
    }
    save_guided_policy(window, handle, pending_turn_on);
  } else if (state == QLatin1String("saving")) {
    turn_on_when_saved(window, handle, pending_turn_on);
  } else if (state == QLatin1String("turning-on")) {
    if (!handle.snapshot().pricing_controls.automation_on) return give_up(window, pending_turn_on);
    if (pending_turn_on && pending_turn_on->earlier_names) {
      // Said beside the Turn On's outcome: no consent card was shown for it.
      const QString outcome = window.shell().status_text();
      const QString names = earlier_names_text(pending_turn_on->names_confirmed_at);
      window.shell().set_status_text(outcome.isEmpty() ? names : outcome + QLatin1Char(' ') + names);
    }
    pending_turn_on.reset();
    window.preparation().set_pricing_flow_state(QStringLiteral("complete"));
    window.policy().set_rig_selection_changed(false);
  }
}

}  // namespace bw

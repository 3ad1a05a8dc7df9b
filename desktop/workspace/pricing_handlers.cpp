#include "desktop/workspace/pricing_handlers.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/economics_fields.h"
#include "desktop/view_models/pricing_target_rows.h"
#include "desktop/view_models/rig_rows.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/economics_form.h"
#include "desktop/texts/form_texts.h"
#include "desktop/workspace/guided_flow.h"
#include "desktop/workspace/handler_support.h"
#include "desktop/workspace/policy_draft.h"
#include "desktop/workspace/status_hold.h"
#include "desktop/texts/rig_id_list.h"

namespace bw {
namespace {

void block_flow_if(WindowModel& window, const char* state) {
  if (window.preparation().pricing_flow_state() == QLatin1String(state))
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
}

void refuse_pricing_form(WindowModel& window) {
  window.shell().set_status_text(QString::fromUtf8(kPricingFormRefusedText));
  block_flow_if(window, "saving");
}

// The economics form answers in its own words, never the policy form's.
void refuse_economics_form(WindowModel& window, const QString& sentence) {
  window.shell().set_status_text(sentence);
  block_flow_if(window, "saving");
}

std::vector<RigBounds> saved_bound_entries(WorkerCell& worker) {
  WorkerCell::Borrow borrow = worker.borrow();
  const ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr || !handle->snapshot().pricing_controls.policy) return {};
  return copy_policy_bound_entries(handle->snapshot().pricing_controls.policy->bounds);
}

// The shared status and the known rigs of the running worker; nothing
// without one.
struct WorkerView {
  SharedStatus shared;
  KnownRigList known;
  std::uint64_t preparation_number = 0;
  bool automation_on = false;
};

std::optional<WorkerView> worker_view(WorkerCell& worker) {
  WorkerCell::Borrow borrow = worker.borrow();
  const ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr) return std::nullopt;
  WorkerView view;
  if (auto shared = handle->shared_status()) view.shared = std::move(*shared);
  view.known = handle->snapshot().known_rigs;
  view.preparation_number = view.shared.preparation.number;
  view.automation_on = handle->snapshot().pricing_controls.automation_on;
  return view;
}

void start_preparation(WindowModel& window, Workspace& workspace, const WorkerView& view, bool add_all,
                       const char* flow_state = "preparing") {
  if (add_all) select_all_known_rigs(workspace.rig_selection, view.shared, view.known);
  show_selection_as_scope(window, workspace.rig_selection);
  const std::vector<std::string> rigs = workspace.rig_selection.list();
  if (rigs.empty()) {
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
    window.shell().set_status_text(QString::fromUtf8(kNoRigForPreparationText));
    return;
  }
  workspace.pending_turn_on.reset();
  window.preparation().set_rig_choice_active(true);
  window.preparation().set_show_rig_choices(false);
  window.preparation().set_prep_flow_text(QString());
  window.preparation().set_prep_flow_detail_text(QString());
  window.preparation().set_rig_consent_confirmed(false);
  window.preparation().set_pricing_flow_state(QString::fromLatin1(flow_state));
  send_workspace_command(window, workspace.worker, Account{account_command::StartPreparation{rigs}});
}

// Review and Apply need the saved policy rigs' signed listing, provider
// proof and controller lease current together, and nothing renews them
// while automatic pricing is off. The same preparation as Turn On's (the
// owner confirms the signed names before any lease) renews them for
// exactly those rigs, and stops at ready: it never turns pricing on.
void refresh_review_authority(WindowModel& window, Workspace& workspace, const WorkerView& view) {
  std::vector<std::string> rigs;
  {
    WorkerCell::Borrow borrow = workspace.worker.borrow();
    const ProfileWorkerFacade* handle = borrow.worker();
    if (handle != nullptr && handle->snapshot().pricing_controls.policy) {
      rigs = handle->snapshot().pricing_controls.policy->scope_rig_ids;
    }
  }
  if (rigs.empty()) {
    window.shell().set_status_text(QString::fromUtf8(kNoRigForPreparationText));
    return;
  }
  workspace.rig_selection.rig_ids = std::set<std::string>(rigs.begin(), rigs.end());
  start_preparation(window, workspace, view, false, "refreshing");
}

void turn_on(WindowModel& window, Workspace& workspace, const WorkerView& view) {
  if (workspace.rig_selection.rig_ids.empty()) select_all_known_rigs(workspace.rig_selection, view.shared, view.known);
  show_selection_as_scope(window, workspace.rig_selection);
  if (workspace.rig_selection.rig_ids.empty()) {
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
    window.shell().set_status_text(QString::fromUtf8(kNoRigForTurnOnText));
    return;
  }
  // No lease is taken and pricing is not turned on before the owner has
  // seen the signed names of exactly these rigs and confirmed them: unless
  // this scope's preparation is ready, Turn On prepares it first, and the
  // event pump saves the policy and turns pricing on once it is ready.
  const PreparationStatus& preparation = view.shared.preparation;
  if (!is_prepared_scope(preparation, workspace.rig_selection.list(), turned_on_preparation(window))) {
    start_preparation(window, workspace, view, false);
    return;
  }
  window.preparation().set_rig_choice_active(true);
  window.preparation().set_show_rig_choices(false);
  window.preparation().set_rig_consent_confirmed(false);
  WorkerCell::Borrow borrow = workspace.worker.borrow();
  ProfileWorkerFacade* handle = borrow.worker();
  // Without a profile generation the flow blocks and keeps what it had pending.
  if (handle == nullptr || !handle->snapshot().profile_generation) {
    window.preparation().set_pricing_flow_state(QStringLiteral("blocked"));
    return;
  }
  save_guided_policy(window, *handle, workspace.pending_turn_on);
  // The names the owner confirmed in this ready preparation (a Review's
  // refresh) stand for this Turn On: the line says when they were confirmed.
  if (workspace.pending_turn_on) {
    workspace.pending_turn_on->earlier_names = true;
    const std::optional<NamesConfirmation>& confirmed = workspace.names_confirmed;
    if (confirmed && confirmed->preparation == preparation.number) {
      workspace.pending_turn_on->names_confirmed_at = confirmed->at;
    }
  }
}

void confirm_rig_consent(WindowModel& window, Workspace& workspace, const WorkerView& view) {
  const RigConsentDecision decision = decide_rig_consent(
      workspace.rig_selection.list(), view.shared, is_preparing_flow(window.preparation().pricing_flow_state()),
      view.automation_on, window.preparation().rig_consent_confirmed());
  window.preparation().set_rig_consent_confirmed(false);
  switch (decision.kind) {
    case RigConsentDecision::Kind::Confirm:
      workspace.names_confirmed = NamesConfirmation{decision.preparation_number, QDateTime::currentSecsSinceEpoch()};
      send_workspace_command(window, workspace.worker,
                             Account{account_command::ConfirmRigNames{decision.confirmation_text,
                                                                      decision.preparation_number, true}});
      return;
    case RigConsentDecision::Kind::Cancel:
      // The owner chose other rigs since this preparation started: it no
      // longer prepares what they would confirm.
      reset_guided_scope(window);
      send_workspace_command(window, workspace.worker,
                             Account{account_command::CancelPreparation{decision.preparation_number}});
      return;
    case RigConsentDecision::Kind::Nothing:
      window.shell().set_status_text(QString::fromUtf8(kConsentScopeChangedText));
      return;
  }
}

std::uint64_t last_accepted_sequence(WorkerCell& worker) {
  WorkerCell::Borrow borrow = worker.borrow();
  const ProfileWorkerFacade* handle = borrow.worker();
  return handle == nullptr ? 0 : handle->last_sequence();
}

}  // namespace

void handle_automatic_pricing_action(const QPointer<WindowModel>& window, Workspace& workspace,
                                     const QString& action) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  // A cancel is taken at any time (it is sent again after each command
  // until the preparation is gone); every other word changes the flow
  // before it sends, so it waits for the command in flight.
  if (action != QLatin1String("cancel") && refuse_while_in_flight(*model, workspace.worker)) return;
  const auto view = worker_view(workspace.worker);
  if (action == QLatin1String("cancel")) {
    model->preparation().set_pricing_flow_state(QStringLiteral("cancelled"));
    if (view) {
      send_workspace_command(*model, workspace.worker,
                             Account{account_command::CancelPreparation{view->preparation_number}});
    }
  } else if (action == QLatin1String("prepare") || action == QLatin1String("start-all")) {
    if (view) start_preparation(*model, workspace, *view, action == QLatin1String("start-all"));
  } else if (action == QLatin1String("refresh-review")) {
    if (view) refresh_review_authority(*model, workspace, *view);
  } else if (action == QLatin1String("turn-on")) {
    if (view) turn_on(*model, workspace, *view);
  } else if (action == QLatin1String("confirm-rig-consent")) {
    if (!view) {
      model->preparation().set_rig_consent_confirmed(false);
      model->shell().set_status_text(QString::fromUtf8(kConsentScopeChangedText));
      return;
    }
    confirm_rig_consent(*model, workspace, *view);
  }
}

void handle_pricing_controls_action(const QPointer<WindowModel>& window, Workspace& workspace, const QString& action) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  if (action == QLatin1String("choose-economics-rig")) {
    // Typed values belong to the rig they were typed for: the chosen rig
    // shows its own saved economics, or empty fields.
    WorkerCell::Borrow borrow = workspace.worker.borrow();
    const ProfileWorkerFacade* handle = borrow.worker();
    if (handle == nullptr) return;
    follow_rig_economics(model->policy(), handle->snapshot().pricing_controls, true);
    return;
  }
  const auto generation = open_profile_generation(workspace.worker);
  if (!generation) {
    model->shell().set_status_text(QString::fromUtf8(kOpenBeforePricingText));
    block_flow_if(*model, "saving");
    return;
  }
  WorkerCell& worker = workspace.worker;
  if (action == QLatin1String("review")) {
    send_workspace_command(*model, worker, PricingControl{ReviewPrice{*generation}});
  } else if (action == QLatin1String("apply")) {
    const QString target = model->pricing().review_reference_text();
    if (target.isEmpty()) return;
    const std::uint64_t before = last_accepted_sequence(worker);
    send_workspace_command(*model, worker, PricingControl{ApplyReviewedPrice{utf8_of(target), *generation}});
    // What the write did stays on the line until the owner acts again.
    if (const std::uint64_t sent = last_accepted_sequence(worker); sent != before) {
      workspace.status_hold.kept_command = sent;
    }
  } else if (action == QLatin1String("stop")) {
    // Stop never queues behind the worker's work (a cycle between its
    // writes, a readback's wait, a preparation): it is raised on the worker
    // at once, and the worker publishes when the stop is durable.
    WorkerCell::Borrow borrow = worker.borrow();
    ProfileWorkerFacade* handle = borrow.worker();
    if (handle != nullptr && handle->request_automatic_stop()) {
      show_awaited_status(model->shell(), workspace.status_hold, QString::fromUtf8(kStopRequestedText));
    }
  } else if (action == QLatin1String("turn-on")) {
    const auto revision = parse_decimal_identifier(utf8_of(model->pricing().pricing_revision_text()));
    if (!revision) {
      block_flow_if(*model, "turning-on");
      return;
    }
    send_workspace_command(*model, worker, PricingControl{TurnOnAutomaticPricing{*generation, *revision}});
  } else if (action == QLatin1String("save-policy")) {
    // A field that breaks its rule is marked, with the rule beside it.
    if (auto fault = find_policy_field_fault(model->policy())) {
      model->policy().set_policy_marked_field(QString::fromUtf8(fault->field));
      model->policy().set_policy_marked_reason(text_of(fault->reason));
      model->shell().set_status_text(text_of(fault->status));
      block_flow_if(*model, "saving");
      return;
    }
    model->policy().set_policy_marked_field(QString());
    model->policy().set_policy_marked_reason(QString());
    // Bounds the owner left as saved keep their own values.
    auto draft = build_policy_draft(model->policy(), saved_bound_entries(worker), *generation);
    if (!draft) return refuse_pricing_form(*model);
    send_workspace_command(*model, worker, PricingControl{std::move(*draft)});
  } else if (action == QLatin1String("save-economics")) {
    // The economics belong to the rig the owner chose for them; until one
    // is chosen, to the first rig of the policy form.
    auto rig = first_policy_rig_id(utf8_of(economics_rig(model->policy())));
    if (!rig) return refuse_economics_form(*model, QString::fromUtf8(kEconomicsRigMissingText));
    // A field that breaks its rule is marked, with the rule beside it.
    if (auto fault = find_economics_field_fault(model->policy())) {
      model->policy().set_economics_marked_field(QString::fromUtf8(fault->field));
      model->policy().set_economics_marked_reason(text_of(fault->reason));
      return refuse_economics_form(*model, text_of(fault->status));
    }
    model->policy().set_economics_marked_field(QString());
    model->policy().set_economics_marked_reason(QString());
    auto economics = read_owner_economics(model->policy());
    if (!economics) return refuse_economics_form(*model, QString::fromUtf8(kEconomicsFormRefusedText));
    send_workspace_command(*model, worker,
                           PricingControl{SaveEconomics{std::move(*economics), *generation, std::move(*rig)}});
  }
}

}  // namespace bw

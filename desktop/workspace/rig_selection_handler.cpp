#include "desktop/workspace/rig_selection_handler.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_facade.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/rig_rows.h"
#include "desktop/workspace/command_gate.h"
#include "desktop/workspace/guided_flow.h"
#include "desktop/workspace/handler_support.h"

namespace bw {
namespace {

// The selection after `action`, or nothing for a word (or an addition)
// that is ignored entirely.
std::optional<std::set<std::string>> selection_after(const QString& action, const QString& rig, bool selected,
                                                     const std::set<std::string>& current, bool any_rig,
                                                     const SharedStatus& shared, const KnownRigList& known,
                                                     std::uint64_t now) {
  std::set<std::string> next = current;
  if (action == QLatin1String("all")) {
    next.clear();
    for (const RigControlReadiness& r : shared.rig_control_readiness)
      if (rig_ready_for_snapshot(r, now)) next.insert(r.rig_id);
  } else if (action == QLatin1String("clear")) {
    next.clear();
  } else if (action == QLatin1String("all-auto")) {
    RigSelection widened{std::nullopt, std::move(next)};
    select_all_known_rigs(widened, shared, known);
    next = std::move(widened.rig_ids);
  } else if (action == QLatin1String("single")) {
    const std::string id = utf8_of(rig);
    if (selected) {
      if (!any_rig && !eligible_rig(shared, id, now)) return std::nullopt;
      next.insert(id);
    } else {
      next.erase(id);
    }
  } else {
    return std::nullopt;
  }
  return next;
}

// Applies the action under the worker's borrow; the preparation to cancel,
// when the new scope leaves one running (0 for none).
std::uint64_t change_selection(WindowModel& window, Workspace& workspace, const QString& action, const QString& rig,
                               bool selected) {
  WorkerCell::Borrow borrow = workspace.worker.borrow();
  ProfileWorkerFacade* handle = borrow.worker();
  if (handle == nullptr) return 0;
  const SharedStatus shared = handle->shared_status().value_or(SharedStatus{});
  const std::uint64_t now = handle->unix_seconds().value_or(0);
  RigSelection& selection = workspace.rig_selection;
  const bool guided = window.preparation().rig_choice_active();
  // The Pricing screen chooses the policy's rigs, which may be any of the
  // owner's rigs (as typed IDs may); elsewhere a selection is refreshed, so
  // it takes eligible rigs only.
  const bool any_rig = guided || window.shell().selected_tab() == QLatin1String("Pricing");
  auto next =
      selection_after(action, rig, selected, selection.rig_ids, any_rig, shared, handle->snapshot().known_rigs, now);
  if (!next) return 0;
  if (*next == selection.rig_ids) {
    build_rig_rows(window, handle->snapshot(), shared, selection, now);
    return 0;
  }
  selection.rig_ids = std::move(*next);
  if (guided) {
    show_selection_as_scope(window, selection);
  } else if (window.shell().selected_tab() == QLatin1String("Pricing")) {
    // On the Pricing screen the selection becomes the policy form's rig
    // list; the flow's state is left to the reset below.
    QStringList ids;
    for (const std::string& id : selection.rig_ids) ids.push_back(text_of(id));
    window.policy().set_policy_rig_ids(ids.join(QStringLiteral(", ")));
    window.policy().set_policy_all_eligible_rigs(false);
    window.policy().set_rig_selection_changed(true);
  }
  const RigConsentDecision decision = decide_rig_consent(selection.list(), shared, false,
                                                         handle->snapshot().pricing_controls.automation_on, false);
  build_rig_rows(window, handle->snapshot(), shared, selection, now);
  reset_guided_scope(window);
  return decision.kind == RigConsentDecision::Kind::Cancel ? decision.preparation_number : 0;
}

}  // namespace

void handle_rig_selection_action(const QPointer<WindowModel>& window, Workspace& workspace, const QString& action,
                                 const QString& rig, bool selected) {
  WindowModel* model = usable_window(window);
  if (model == nullptr) return;
  // A selection is a scope the command in flight may be working on, and a
  // change may have to cancel a preparation: none is made meanwhile.
  if (refuse_while_in_flight(*model, workspace.worker)) return;
  const std::uint64_t cancel = change_selection(*model, workspace, action, rig, selected);
  // Sent once the borrow above has ended: the gate borrows the worker itself.
  if (cancel != 0) {
    send_workspace_command(*model, workspace.worker, Account{account_command::CancelPreparation{cancel}});
  }
}

}  // namespace bw

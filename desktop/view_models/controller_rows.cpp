/*
 * Carries the shared status into the window: it builds plain rows for rig control and for saved
 * controller operations, then swaps in a new list model only where the rows differ from those
 * shown. `apply_controller_rows` is the entry point and also sets the status texts and account
 * properties that go with the lists. Each row type numbers its roles twice, in `role_names` and in
 * `field`, and the two must agree or a view reads the wrong value under a name.
 */
#include "desktop/view_models/controller_rows.h"

#include "desktop/texts/qt_text.h"

#include <string>

namespace bw {
namespace {

// The whole-list rule: the model stays when every row is equal, else a new
// model takes its place (and the window's old one goes).
template <class Model, class Row, class Page, class Getter, class Setter>
void replace_unless_equal(Page& window, Getter get, Setter set, std::vector<Row> rows) {
  QObject* current = (window.*get)();
  // The cast gives null for a missing model or one of another type, and both lead to a new model.
  // Rows are compared in order, so the same rows in another order count as a change.
  if (auto* model = dynamic_cast<Model*>(current); model != nullptr && model->rows() == rows) return;
  auto* fresh = new Model(&window);
  // Filled before it is handed over, so whoever reacts to the setter already finds the complete
  // rows.
  fresh->patch_in_place(std::move(rows));
  (window.*set)(fresh);
  // Only a model owned by this page is deleted, and not until control returns to the event loop,
  // since views may still be letting go of it during the change.
  if (current != nullptr && current->parent() == &window) current->deleteLater();
}

}  // namespace

QHash<int, QByteArray> RigControlRow::role_names() {
  return {{Qt::UserRole + 1, "controller_generation"}, {Qt::UserRole + 2, "rig_id"},
          {Qt::UserRole + 3, "status"},                {Qt::UserRole + 4, "can_acquire"},
          {Qt::UserRole + 5, "can_renew"},             {Qt::UserRole + 6, "can_stop"}};
}

QVariant RigControlRow::field(int role) const {
  // Built-in roles such as Qt::DisplayRole lie below Qt::UserRole, come out negative here and get
  // an invalid QVariant.
  switch (role - Qt::UserRole) {
    case 1:
      return controller_generation;
    case 2:
      return rig_id;
    case 3:
      return status;
    case 4:
      return can_acquire;
    case 5:
      return can_renew;
    case 6:
      return can_stop;
    default:
      return {};
  }
}

QHash<int, QByteArray> PendingControllerOperationRow::role_names() {
  return {{Qt::UserRole + 1, "rig_id"}, {Qt::UserRole + 2, "request_id"}, {Qt::UserRole + 3, "account_id"}};
}

QVariant PendingControllerOperationRow::field(int role) const {
  if (role == Qt::UserRole + 1) return rig_id;
  if (role == Qt::UserRole + 2) return request_id;
  if (role == Qt::UserRole + 3) return account_id;
  return {};
}

std::vector<RigControlRow> build_rig_control_rows(const SharedStatus& shared) {
  std::vector<RigControlRow> rows;
  rows.reserve(shared.rig_control_readiness.size());
  for (const RigControlReadiness& rig : shared.rig_control_readiness) {
    // Control comes first: a rig that is both controlled and acquirable reads as controlled, while
    // its `can_acquire` flag still passes through unchanged.
    const char* status = rig.controlled ? kRigControlledText : rig.can_acquire ? kRigReadyText : kRigNotControlledText;
    // Filled by position. The three flags have the same type, so a changed field order in the
    // struct would swap them without a compile error.
    rows.push_back({QString::number(rig.generation), text_of(rig.rig_id), QString::fromUtf8(status), rig.can_acquire,
                    rig.can_renew, rig.can_stop});
  }
  return rows;
}

std::vector<PendingControllerOperationRow> build_pending_controller_rows(const SharedStatus& shared) {
  std::vector<PendingControllerOperationRow> rows;
  rows.reserve(shared.saved_controller_operations.size());
  for (const SavedControllerOperation& op : shared.saved_controller_operations) {
    rows.push_back({text_of(op.rig_id), text_of(op.first), text_of(op.account_id)});  // `first` is the request ID
  }
  return rows;
}

void apply_controller_rows(WindowModel& window, const SharedStatus& shared) {
  replace_unless_equal<RigControlRowModel>(window.about(), &AboutModel::rig_control_rows,
                                           &AboutModel::set_rig_control_rows, build_rig_control_rows(shared));
  replace_unless_equal<PendingControllerOperationModel>(window.history(), &HistoryModel::controller_operation_rows,
                                                        &HistoryModel::set_controller_operation_rows,
                                                        build_pending_controller_rows(shared));
  // The last controller sentence the worker published (a pending operation's
  // check, a controller action, a notice) is both About's control line and
  // Activity's recovery status line.
  window.about().set_rig_control_status(text_of(shared.rig_control_message));
  window.history().set_controller_recovery_status_text(text_of(shared.rig_control_message));
  window.shell().set_account_connection_verified(shared.account_verified);
  // Without a session the account is cleared even if the status still carries a label, so no saved
  // operation is matched to an account that is not signed in.
  window.preparation().set_current_account_id(shared.account_session ? text_of(shared.account_label) : QString());
}

}  // namespace bw

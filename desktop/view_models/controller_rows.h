#pragma once
// The controller lists of the window: the rigs offered for control (About
// screen and guided flow lease rows) and the saved controller operations
// that await a check (Activity screen). Both follow the shared status
// whole: an unchanged list leaves the model in place, any change installs a
// new one.

#include <QString>

#include <vector>

#include "app/interfaces/worker_views.h"
#include "desktop/view_models/row_list_model.h"
#include "desktop/window_model.h"

namespace bw {

inline constexpr const char* kRigControlledText = "This app controls the rig; pricing permission is separate";
inline constexpr const char* kRigReadyText = "Ready for control";
inline constexpr const char* kRigNotControlledText = "Not locally controlled \u2014 refresh or check Activity";

struct RigControlRow {
  QString controller_generation;  // decimal, what the row's actions send back
  QString rig_id;
  QString status;
  bool can_acquire = false;
  bool can_renew = false;
  bool can_stop = false;

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const RigControlRow&, const RigControlRow&) = default;
};

struct PendingControllerOperationRow {
  QString rig_id;
  QString request_id;
  QString account_id{};  // its check needs a session of this account

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const PendingControllerOperationRow&, const PendingControllerOperationRow&) = default;
};

using RigControlRowModel = RowListModel<RigControlRow>;
using PendingControllerOperationModel = RowListModel<PendingControllerOperationRow>;

std::vector<RigControlRow> build_rig_control_rows(const SharedStatus& shared);
std::vector<PendingControllerOperationRow> build_pending_controller_rows(const SharedStatus& shared);

// Both lists into the window, with the last controller action's sentence,
// whether the account connection is verified and the account of the current
// session (empty without one), which a saved operation must match to be
// checked.
void apply_controller_rows(WindowModel& window, const SharedStatus& shared);

}  // namespace bw

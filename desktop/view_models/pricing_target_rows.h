#pragma once
// The Pricing screen from the snapshot's pricing controls state: the
// automatic-pricing status line, the target list, the latest signed target,
// the saved policy's summary texts, the policy form's fields unless the
// owner is editing them, and the owner economics of the rig they are for.

#include <QString>

#include <vector>

#include "app/interfaces/pricing_controls_state.h"
#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_views.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/view_models/row_list_model.h"
#include "desktop/window_model.h"

namespace bw {

struct PricingTargetRow {
  QString currency;
  QString key;  // rig ID ":" currency; rows are matched by it
  QString signed_note;
  QString target_line;
  QString check_line;
  QString detail;
  QString rental_line;
  QString rig_id;
  QString state;

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const PricingTargetRow&, const PricingTargetRow&) = default;
};
using PricingTargetRowModel = RowListModel<PricingTargetRow>;

// `rates.now` is the time every due text is measured against; a signed
// price gets its rig/day estimate from the known rig's advertised rate.
std::vector<PricingTargetRow> build_target_row_list(const PricingControlsState& state, const KnownRigList& known,
                                                    const RatesReading& rates, const QString& display_code);

QString automation_status_line(const PricingControlsState& state, std::uint64_t now);

// The saved bound entries as the policy draft takes them.
std::vector<RigBounds> copy_policy_bound_entries(const std::vector<SavedBoundEntry>& saved);

// The bound part of the policy form; nothing while the owner edits the form.
void set_policy_bounds_form(WindowModel& window, const std::vector<RigBounds>& entries);

void build_pricing_target_rows(WindowModel& window, const PricingControlsState& state, const KnownRigList& known,
                               const RatesReading& rates);

}  // namespace bw

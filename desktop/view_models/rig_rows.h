#pragma once
// The rig lists and account lines of the Overview and the guided
// preparation: the rig selection list, the chosen rigs with their
// automatic-pricing summaries and counts, the exact-rig confirmation
// evidence, the account and last-check lines and the preparation progress
// line. Rebuilt after every pump tick and selection change; unchanged state
// writes no row.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/interfaces/worker_snapshot.h"
#include "app/interfaces/worker_views.h"
#include "desktop/view_models/row_list_model.h"
#include "desktop/window_model.h"
#include "desktop/view_models/rig_selection.h"

namespace bw {

struct RigSelectionRow {
  QString algorithm;
  QString label;
  QString rig_id;  // the row's key
  bool known = false;
  bool selected = false;

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const RigSelectionRow&, const RigSelectionRow&) = default;
};

struct ChosenRigRow {
  QString rig_id;  // the row's key
  bool eligible = false;
  bool selected = false;

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const ChosenRigRow&, const ChosenRigRow&) = default;
};

using RigSelectionRowModel = RowListModel<RigSelectionRow>;
using ChosenRigRowModel = RowListModel<ChosenRigRow>;

std::vector<RigSelectionRow> build_rig_selection_rows(const SharedStatus& shared, const KnownRigList& known,
                                                      const RigSelection& selection);

struct ChosenRigs {
  std::vector<ChosenRigRow> rows;
  std::vector<QString> labels;   // "North A · Rig 7 · Selected"
  std::vector<QString> pricing;  // "Auto pricing: Off · Configured currencies: —"
};
ChosenRigs build_chosen_rigs(const SharedStatus& shared, const WorkerSnapshot& snapshot, const RigSelection& selection,
                             std::uint64_t now);

// Currency codes of `rig_id`'s bound entries in the order BTC, LTC, ETH,
// DOGE, BCH, joined with ", "; empty when it has none.
std::string join_currency_codes(const std::vector<SavedBoundEntry>& bounds, const std::string& rig_id);

// "Last verified check: 5 seconds ago" and the like; `now` in Unix seconds.
QString last_session_check_line(const SharedStatus& shared, std::uint64_t now);
// The preparation's state name, counts, current rig, retry and blocking
// reason. Its rigs are counted ready from `readiness`, the one list the
// flow's header counts too: the count the preparation published at its
// last stage may be minutes old.
QString preparation_status_line(const PreparationStatus& preparation, const std::vector<RigControlReadiness>& readiness,
                                std::uint64_t now);

// A rig is ready for a signed snapshot while the worker's readiness says so
// and its verification and lease have not run out since (`now` in Unix
// seconds): the worker publishes readiness only when something happens.
bool rig_ready_for_snapshot(const RigControlReadiness& rig, std::uint64_t now);
bool eligible_rig(const SharedStatus& shared, const std::string& rig_id, std::uint64_t now);

// How many of `rig_ids` are ready for a signed snapshot now.
std::uint64_t count_ready_rigs(const std::vector<RigControlReadiness>& readiness,
                               const std::vector<std::string>& rig_ids, std::uint64_t now);

// Why the selected rigs cannot be refreshed now (the first selected rig
// that holds them back), or nothing when they can.
QString observation_refresh_reason(const SharedStatus& shared, const RigSelection& selection, std::uint64_t now);

// The number of the ready preparation automatic pricing went on with (0
// for none): a Turn On never uses it again.
std::uint64_t turned_on_preparation(WindowModel& window);

// A new saved policy replaces the selection with its rigs, once per policy,
// and never while the owner edits the policy form.
void follow_saved_policy_selection(const PricingControlsState& controls, bool form_editing, RigSelection& selection);

// Everything above into the window. `now` in Unix seconds.
void build_rig_rows(WindowModel& window, const WorkerSnapshot& snapshot, const SharedStatus& shared,
                    RigSelection& selection, std::uint64_t now);

}  // namespace bw

/*
 * Collects the current activity into one list, starting from a copy of the open execution rows and
 * merging everything else in by upsert. Rows made here carry a key prefix for their source, such
 * as "controller:" or "rig:", so that equal ids from different sources do not collide. Rig rows
 * come last, once the flags from several lists have been gathered for each rig.
 */
#include "app/presentation/activity_rows.h"

#include <map>
#include <string>

#include "app/presentation/history_view.h"
#include "app/presentation/pricing_currency.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

// Both flags stay false for a rig known only from the list being collected.
struct RigFlags {
  bool controlled = false;
  bool observed = false;
};

}  // namespace

std::vector<HistoryRow> describe_rig_status(const HistoryState& state, const SharedStatus& shared,
                                            const PricingView& pricing) {
  std::vector<HistoryRow> rows = state.open_execution_rows;
  for (const HistoryRow& row : state.pending_rows) upsert_history_row(rows, row);

  for (const SavedControllerOperation& op : shared.saved_controller_operations) {
    // The key joins both strings of the operation, so two operations on the same rig get different
    // keys unless both strings match.
    upsert_history_row(rows,
                       HistoryRow{"controller:" + op.second + ":" + op.first, op.rig_id,
                                  format_rig_label(op.rig_id, state.rig_names), "Controller recovery", "Reconciling",
                                  "A saved controller operation can be checked without resending it.", ""});
  }
  for (const UnresolvedExecution& execution : pricing.unresolved_executions) {
    const std::string currency(pricing_currency_code(execution.currency).value_or(""));
    upsert_history_row(
        rows, HistoryRow{"unresolved:" + execution.execution_id, execution.rig_id,
                         format_rig_label(execution.rig_id, state.rig_names), "Price execution", "Reconciling",
                         currency + " result is being reconciled before another provider write is allowed.", ""});
  }
  if (pricing.active_cycle_id) {
    upsert_history_row(
        rows, HistoryRow{"active-cycle:" + *pricing.active_cycle_id, "", "", "Automatic pricing cycle", "In progress",
                         "The guarded local cycle is still running. This does not claim a provider "
                         "price was applied.",
                         ""});
  }

  // Keyed by rig id, so a rig named in several lists yields one row. Rows come out in string
  // order, with "10" before "9".
  std::map<std::string, RigFlags> rigs;
  // The |= keeps a rig controlled if any of its entries is held. Indexing also adds rigs that are
  // not held; with no other sign they are dropped at the continue below.
  for (const ControlledRig& rig : shared.controlled_rigs) rigs[rig.rig_id].controlled |= rig.held;
  for (const RigDetail& detail : shared.observation_rows) rigs[detail.rig_id].observed = true;
  if (shared.observation_pending) {
    // A rig awaiting its first observation may have no detail row, so it is added here;
    // try_emplace leaves flags already gathered alone.
    for (const std::string& rig_id : shared.collection_rig_ids) rigs.try_emplace(rig_id);
  }
  for (const auto& [rig_id, flags] : rigs) {
    HistoryRow row;
    // The order of the tests decides: a pending collection outranks even a fresh observation, and
    // a rig both observed and controlled shows Fresh or Stale, not Control active.
    if (shared.observation_pending) {
      row.state = "Pending";
      row.detail = "The exact signed listing observation is being collected.";
    } else if (flags.observed && shared.observation_fresh) {
      row.state = "Fresh";
      row.detail = "The exact signed listing observation is current.";
    } else if (flags.observed) {
      row.state = "Stale";
      row.detail = "The last listing observation is retained but cannot authorize pricing.";
    } else if (flags.controlled) {
      row.state = "Control active";
      row.detail = "This app currently holds the controller; pricing permission remains separate.";
    } else {
      continue;
    }
    row.key = "rig:" + rig_id;
    row.rig_id = rig_id;
    row.rig_label = format_rig_label(rig_id, state.rig_names);
    row.title = "Rig state";
    // A Pending row shows the time too if the rig was observed before. The time is one value
    // shared by all rigs.
    if (shared.observed_from && flags.observed)
      row.completed = "Observed " + format_local_datetime(*shared.observed_from);
    upsert_history_row(rows, std::move(row));
  }
  return rows;
}

}  // namespace bw

#pragma once
// The History and Activity lists: the worker's history view copied into the
// window, each list patched by entry key so rows keep their identity while
// more entries are paged in.

#include <QString>

#include <vector>

#include "app/interfaces/history_records.h"
#include "app/interfaces/worker_views.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/view_models/row_list_model.h"
#include "desktop/window_model.h"

namespace bw {

struct HistoryEntryRow {
  QString detail;  // with display-currency estimates beside its amounts
  QString key;
  QString rig;
  QString state;
  QString completed;
  QString kind;

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const HistoryEntryRow&, const HistoryEntryRow&) = default;
};

using HistoryEntryRowModel = RowListModel<HistoryEntryRow>;

// A price change is written per its rig's unit (from `known`) with the USD
// a listing day of the rig makes at the new price, the currency the
// policy's bounds are kept in.
std::vector<HistoryEntryRow> build_history_entry_rows(const std::vector<HistoryRow>& entries,
                                                      const RatesReading& rates, const QString& display_currency,
                                                      const KnownRigList& known = {});

// The keyed patch: a row whose key stays in place is kept or replaced where
// it stands, a row found further down is moved up, a new one is inserted,
// and what is left at the end is removed. False when `model` is not a list
// of history rows.
bool patch_history_rows(QObject* model, std::vector<HistoryEntryRow> rows);

// The four lists and the view's state, count and more-available flags.
void apply_history_view(WindowModel& window, const HistoryView& view, const RatesReading& rates,
                        const KnownRigList& known = {});

}  // namespace bw

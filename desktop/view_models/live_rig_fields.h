#pragma once
// The live-details cards of the owned rigs: one row of eight texts per rig
// of the known-rig list, with display-currency estimates beside its prices,
// and the owner-account lines above them.

#include <QString>

#include <vector>

#include "app/interfaces/worker_views.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/view_models/row_list_model.h"
#include "desktop/window_model.h"

namespace bw {

struct LiveRigFieldsRow {
  QString algorithm;
  QString hashrate;
  QString name;
  QString price;
  QString rental;
  QString rig_id;  // the row's key
  QString status;
  QString terms;
  bool running = false;  // a rental is running now: Rentals lists it first
  QString label;  // "North A · Rig 7", as every screen names the rig
  // The price as Rentals writes it beside a rental: the listing's price now,
  // which a new rental pays, never a running rental's own.
  QString listing_price{};

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const LiveRigFieldsRow&, const LiveRigFieldsRow&) = default;
};
using LiveRigFieldsModel = RowListModel<LiveRigFieldsRow>;

std::vector<LiveRigFieldsRow> build_live_rig_rows(const KnownRigList& known, const RatesReading& rates,
                                                  const QString& display_code);

// Same rigs in the same order: the model stays and only changed rows are
// written; otherwise a new model replaces it.
void build_live_rig_fields(WindowModel& window, const KnownRigList& known, const RatesReading& rates);

}  // namespace bw

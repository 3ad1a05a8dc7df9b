#pragma once
// The advanced rig detail rows of the Overview: one per rig of the last
// verified listing snapshot, with its delivery and rental-time series as
// chart models. A row keeps its series models while its rig stays at the
// same place, so an unchanged chart is not redrawn and keeps its selection.

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/rig_detail_records.h"
#include "app/interfaces/worker_views.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/view_models/row_list_model.h"
#include "desktop/window_model.h"

namespace bw {

// One chart point as the six-hour chart reads it.
struct SamplePoint {
  QString aux_text;    // the tooltip
  QString key;
  QString value_text;  // the sample's text, shown once selected
  int x_per_mille = 0;
  int y_per_mille = 0;

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const SamplePoint&, const SamplePoint&) = default;
};
using SampleSeriesModel = RowListModel<SamplePoint>;

std::vector<SamplePoint> convert_sample_points(const std::vector<SeriesPoint>& points);

// The current model when it is one of ours, patched point by point (same
// count) or refilled; otherwise a new model owned by `parent`.
SampleSeriesModel* build_sample_series_model(QObject* current, std::vector<SamplePoint> points, QObject* parent);

struct AdvancedRigRow {
  QString rig_id;  // the row's key
  QString rig_name;
  QString status_summary_text;
  QString advertised_text;
  QString price_lines_text;
  QString rental_limits_text;
  QString rentals_text;
  QString listing_text;
  QString configured_speed_text;
  QString advertised_speed_text;
  QString measured_5min_text;
  QString measured_15min_text;
  QString measured_30min_text;
  QString provider_status_text;
  QString coin_prices_text;
  QString rental_term_text;
  QString observation_text;
  QString current_rental_text;
  QString extension_readiness_text;
  QPointer<QObject> delivery_samples;
  QPointer<QObject> rental_time_samples;
  bool extension_offered = false;
  bool second_flag = false;
  QString rig_label{};  // "Demo rig two · Rig 102"

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  // Texts byte for byte, flags, and the very same series models.
  friend bool operator==(const AdvancedRigRow&, const AdvancedRigRow&) = default;
};
using AdvancedRigRowModel = RowListModel<AdvancedRigRow>;

// What MiningRigRentals gave of the rigs' prices since the signed snapshot
// was observed (`observed_from`, Unix seconds): the owner's rigs as the
// window holds them, with the settled writes' readbacks in them.
struct LaterPriceReads {
  const KnownRigList* known = nullptr;
  std::optional<std::uint64_t> observed_from;
};

// The snapshot's price lines of `detail`, each price MiningRigRentals gave
// later in its place and a closing line that says so; the snapshot's own
// lines when nothing was read since.
std::string latest_price_lines(const RigDetail& detail, const LaterPriceReads& later);

void build_advanced_rig_rows(WindowModel& window, const std::vector<RigDetail>& details, const RatesReading& rates,
                             const LaterPriceReads& later = {});

}  // namespace bw

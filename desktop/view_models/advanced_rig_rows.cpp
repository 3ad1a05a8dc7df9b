/*
 * Builds the rows of the advanced rig list and keeps the objects behind them alive where it can.
 * build_advanced_rig_rows formats the texts, takes newer prices from latest_price_lines, and gives
 * a row two chart series that build_sample_series_model reuses or creates. When the rig IDs and
 * their order are unchanged it patches the current row model; otherwise it installs a new one and
 * deletes the series no row took over. New models are children of the window, so those replaced
 * here are deleted explicitly.
 */
#include "desktop/view_models/advanced_rig_rows.h"

#include "app/interfaces/window_texts.h"
#include "app/interfaces/rig_price_line.h"
#include "core/listing/price_units.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/rig_price_text.h"

#include <algorithm>
#include <array>
#include <string>

namespace bw {

// The offsets 1 to 5 are repeated in field(), and the two must change together, or a view reads
// the wrong value under a name.
QHash<int, QByteArray> SamplePoint::role_names() {
  return {{Qt::UserRole + 1, "aux_text"},
          {Qt::UserRole + 2, "key"},
          {Qt::UserRole + 3, "value_text"},
          {Qt::UserRole + 4, "x_per_mille"},
          {Qt::UserRole + 5, "y_per_mille"}};
}

QVariant SamplePoint::field(int role) const {
  switch (role - Qt::UserRole) {
    case 1:
      return aux_text;
    case 2:
      return key;
    case 3:
      return value_text;
    case 4:
      return x_per_mille;
    case 5:
      return y_per_mille;
    default:
      return {};
  }
}

std::vector<SamplePoint> convert_sample_points(const std::vector<SeriesPoint>& points) {
  std::vector<SamplePoint> out;
  out.reserve(points.size());
  for (const SeriesPoint& p : points) out.push_back({text_of(p.tooltip), text_of(p.key), text_of(p.text), p.x, p.y});
  return out;
}

SampleSeriesModel* build_sample_series_model(QObject* current, std::vector<SamplePoint> points, QObject* parent) {
  // A null current, or an object of another type, fails the cast and leads to a new model owned by
  // parent. Reuse keeps the pointer that a chart already holds valid.
  if (auto* model = dynamic_cast<SampleSeriesModel*>(current)) {
    model->patch_in_place(std::move(points));
    return model;
  }
  auto* fresh = new SampleSeriesModel(parent);
  fresh->patch_in_place(std::move(points));
  return fresh;
}

QHash<int, QByteArray> AdvancedRigRow::role_names() {
  // The position here sets the role: entry 0 is Qt::UserRole + 1. field() relies on the same
  // order, with the first 19 names in its text table and positions 19 to 23 in its switch.
  static const std::array<const char*, 24> kNames = {
      "rig_id",           "rig_name",            "status_summary_text",   "advertised_text",
      "price_lines_text", "rental_limits_text",  "rentals_text",          "listing_text",
      "configured_speed_text", "advertised_speed_text", "measured_5min_text", "measured_15min_text",
      "measured_30min_text", "provider_status_text", "coin_prices_text",   "rental_term_text",
      "observation_text", "current_rental_text", "extension_readiness_text", "delivery_samples",
      "rental_time_samples", "extension_offered", "second_flag", "rig_label"};
  QHash<int, QByteArray> names;
  for (std::size_t i = 0; i < kNames.size(); ++i) names.insert(Qt::UserRole + 1 + static_cast<int>(i), kNames[i]);
  return names;
}

QVariant AdvancedRigRow::field(int role) const {
  const std::array<const QString*, 19> texts = {
      &rig_id,           &rig_name,           &status_summary_text,   &advertised_text,      &price_lines_text,
      &rental_limits_text, &rentals_text,     &listing_text,          &configured_speed_text, &advertised_speed_text,
      &measured_5min_text, &measured_15min_text, &measured_30min_text, &provider_status_text, &coin_prices_text,
      &rental_term_text, &observation_text,   &current_rental_text,   &extension_readiness_text};
  // Undoes the offset of role_names(): Qt::UserRole + 1 gives 0, rig_id, and Qt::UserRole + 20
  // gives 19, delivery_samples. A smaller role such as Qt::DisplayRole turns negative and falls
  // through to the empty value.
  const int i = role - Qt::UserRole - 1;
  if (i >= 0 && i < 19) return *texts[static_cast<std::size_t>(i)];
  switch (i) {
    case 19:
      return QVariant::fromValue(delivery_samples.data());
    case 20:
      return QVariant::fromValue(rental_time_samples.data());
    case 21:
      return extension_offered;
    case 22:
      return second_flag;
    case 23:
      return rig_label;
    default:
      return {};
  }
}

// Starts from the snapshot's prices and puts in the later read's price for the same currency. The
// snapshot's own text is returned when the rig is unknown, a time is missing, the read is not
// strictly newer or there are no prices to update.
std::string latest_price_lines(const RigDetail& detail, const LaterPriceReads& later) {
  const KnownRig* rig = later.known != nullptr ? find_known_rig(*later.known, detail.rig_id) : nullptr;
  // Only a read after the snapshot's own replaces what it listed.
  if (rig == nullptr || !rig->prices_read_at || !later.observed_from || *rig->prices_read_at <= *later.observed_from ||
      detail.prices.empty()) {
    return detail.price_lines;
  }
  bool replaced = false;
  std::string lines;
  for (RigDetailPrice entry : detail.prices) {
    const auto read = std::find_if(rig->prices.begin(), rig->prices.end(), [&](const RigPriceEntry& p) {
      return p.currency == entry.currency && !p.price.empty();
    });
    // A disabled price keeps the snapshot's value, and an equal one is no replacement, so the note
    // about the later read appears just when a listed price changed.
    if (entry.enabled && read != rig->prices.end() && read->price != entry.price) {
      entry.price = read->price;
      replaced = true;
    }
    if (!lines.empty()) lines += "\n";
    lines += rig_price_line(entry);
  }
  if (!replaced) return detail.price_lines;
  return lines + "\nListed price as MiningRigRentals gave it at " + shown_local_datetime(*rig->prices_read_at) +
         ", after the signed snapshot.";
}

void build_advanced_rig_rows(WindowModel& window, const std::vector<RigDetail>& details, const RatesReading& rates,
                             const LaterPriceReads& later) {
  QObject* current = window.rigs().advanced_rig_rows();
  auto* model = dynamic_cast<AdvancedRigRowModel*>(current);
  const std::string display = window.shell().display_currency().toStdString();
  const auto annotated = [&](const std::string& text) { return text_of(format_display_amount(rates, text, display)); };

  std::vector<AdvancedRigRow> rows;
  rows.reserve(details.size());
  for (std::size_t i = 0; i < details.size(); ++i) {
    const RigDetail& d = details[i];
    const std::string prices = latest_price_lines(d, later);
    // The values follow the member order of the row. The two nullptr places are the series models,
    // filled in below from the previous row or new.
    AdvancedRigRow row{text_of(d.rig_id),
                       text_of(d.name),
                       text_of(d.summary),
                       text_of(d.advertised),
                       annotated(prices),
                       text_of(d.rental_terms),
                       annotated(d.rental_lines),
                       text_of(d.listing),
                       text_of(d.configured_speed),
                       text_of(d.speed_and_unit),
                       text_of(d.last_5min),
                       text_of(d.last_15min),
                       text_of(d.last_30min),
                       text_of(d.provider_status),
                       annotated(d.prices.empty() ? d.current_price : prices),
                       text_of(d.rental_term_note),
                       text_of(d.observed),
                       annotated(d.current_rental),
                       text_of(d.extension_note),
                       nullptr,
                       nullptr,
                       d.exact_rental_bound,
                       d.second_flag,
                       text_of(rig_display_name(d.name, d.rig_id))};
    // The series models stay with their rig: the same rig at the same place
    // hands its models on, so the charts keep their objects.
    const AdvancedRigRow* before =
        model != nullptr && i < model->rows().size() && model->rows()[i].rig_id == row.rig_id ? &model->rows()[i]
                                                                                                : nullptr;
    // A rig that moved gets new series: from A, B to B, A neither place matches. From A, B to A,
    // C, rig A keeps its models.
    row.delivery_samples = build_sample_series_model(before ? before->delivery_samples.data() : nullptr,
                                                     convert_sample_points(d.delivery_points), &window);
    row.rental_time_samples = build_sample_series_model(before ? before->rental_time_samples.data() : nullptr,
                                                        convert_sample_points(d.rental_points), &window);
    rows.push_back(std::move(row));
  }

  bool same_keys = model != nullptr && model->rows().size() == rows.size();
  // The row counts were compared first, so the index stays inside the old rows.
  for (std::size_t i = 0; same_keys && i < rows.size(); ++i) same_keys = model->rows()[i].rig_id == rows[i].rig_id;
  if (same_keys) {
    model->patch_in_place(std::move(rows));
    return;
  }
  // The old rows' series models go with their model unless a new row took
  // them over.
  std::vector<QObject*> kept;
  // This must be gathered before rows is moved into the fresh model below.
  for (const AdvancedRigRow& r : rows) {
    kept.push_back(r.delivery_samples);
    kept.push_back(r.rental_time_samples);
  }
  if (model != nullptr) {
    for (const AdvancedRigRow& r : model->rows()) {
      for (QObject* series : {r.delivery_samples.data(), r.rental_time_samples.data()}) {
        // deleteLater leaves the object alive until the event loop runs, so the old rows stay
        // readable until the new model is set.
        if (series != nullptr && std::find(kept.begin(), kept.end(), series) == kept.end()) series->deleteLater();
      }
    }
  }
  auto* fresh = new AdvancedRigRowModel(&window);
  fresh->patch_in_place(std::move(rows));
  window.rigs().set_advanced_rig_rows(fresh);
  // The old model goes after the window has the new one, and just if the window is its parent; an
  // object owned elsewhere is left alone.
  if (current != nullptr && current->parent() == &window) current->deleteLater();
}

}  // namespace bw

/*
 * Turns the known-rig list into one row of ready-written texts per rig and puts the rows into the
 * window. build_live_rig_fields also refreshes the owner-account lines and the running-rental
 * count from the same list, so they agree with the rows after each call. Missing readings are put
 * into words instead of being left blank. Whether the list model is patched or replaced depends on
 * the rig ids alone, compared place by place.
 */
#include "desktop/view_models/live_rig_fields.h"

#include <algorithm>

#include <string>
#include <string_view>

#include "core/listing/price_units.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/owner_fields.h"
#include "desktop/view_models/rig_price_text.h"
#include "app/interfaces/window_texts.h"
#include "desktop/view_models/row_separators.h"

namespace bw {
namespace {

std::string yes_no(bool flag) { return flag ? "yes" : "no"; }

// Borrows the listing price formatter for both cases, so an absent reading is worded the way that
// formatter words an absent price.
std::string hashrate_text(const std::optional<HashrateReading>& r) {
  if (!r) return format_listing_price(std::nullopt);
  return format_listing_price(ListingPrice{r->hash, r->unit, r->display, r->zero});
}

std::string hours_text(const std::optional<std::string>& hours) { return hours ? *hours + " h" : "not supplied"; }

// One line per price entry, with no line break after the last, so the result can stand alone or
// follow a heading.
std::string price_text(const KnownRig& rig, const RatesReading& rates, const std::string& display) {
  if (rig.prices.empty()) return "Price: not supplied";
  std::string lines;
  for (const RigPriceEntry& p : rig.prices) {
    if (!lines.empty()) lines += "\n";
    lines += rig_price_text(rates, &rig, p.price, p.currency, display);
  }
  return lines;
}

std::string rental_text(const KnownRig& rig) {
  // The rented flag and the rental record are separate: a rig can be rented without a record, and
  // the text then says the timing is missing, not that nothing is running.
  if (!rig.rental) return rig.rented ? "Rental: rented; active owner timing was not supplied" : "Rental: none active";
  const KnownRigRental& r = *rig.rental;
  return "Rental " + r.rental_id + std::string(kDot) + "start " + shown_stored_timestamp(r.start) + std::string(kDot) +
         "end " + shown_stored_timestamp(r.end) + std::string(kDot) + "length " + r.length_hours + " h" +
         std::string(kDot) + "extended " + r.extended_hours + " h" + std::string(kDot) + "remaining " +
         hours_text(r.remaining_hours);
}

LiveRigFieldsRow live_row_of(const KnownRig& rig, const RatesReading& rates, const std::string& display) {
  LiveRigFieldsRow row;
  row.algorithm = text_of(rig.algorithm);
  const std::string window_part = rig.current_window ? " (" + *rig.current_window + ")" : "";
  row.hashrate = text_of("Advertised: " + hashrate_text(rig.advertised) + std::string(kDot) + "Current" + window_part +
                         ": " + hashrate_text(rig.current));
  row.name = text_of(rig.name);
  row.label = text_of(rig_display_name(rig.name, rig.rig_id));
  const std::string prices = price_text(rig, rates, display);
  row.price = text_of(prices);
  // A single price follows its heading on the same line; several start on the line below a plural
  // heading. The empty case has its own wording because price_text would add a second "Price:"
  // label.
  row.listing_price = text_of(
      rig.prices.empty() ? std::string("Listing's price: not supplied")
                         : std::string(rig.prices.size() == 1 ? "Listing's price now, what a new rental pays: "
                                                              : "Listing's prices now, what a new rental pays:\n") +
                               prices);
  row.rental = text_of(rental_text(rig));
  // Either sign is enough, as in rental_text, so a rented rig without a rental record still counts
  // as running.
  row.running = rig.rental.has_value() || rig.rented;
  row.rig_id = text_of(rig.rig_id);
  row.status = text_of(rig.status + std::string(kDot) + "listed " + yes_no(rig.listed) + std::string(kDot) +
                       "enabled " + yes_no(rig.enabled) + std::string(kDot) + "available " + yes_no(rig.available) +
                       std::string(kDot) + "rented " + yes_no(rig.rented) + std::string(kDot) + "online " +
                       yes_no(rig.online));
  // An unset value is unknown and must not read as "disabled".
  const std::string extensions = !rig.extensions ? "not supplied" : (*rig.extensions ? "enabled" : "disabled");
  row.terms = text_of("Minimum " + hours_text(rig.minimum_hours) + std::string(kDot) + "maximum " +
                      hours_text(rig.maximum_hours) + std::string(kDot) + "extensions " + extensions);
  return row;
}

}  // namespace

QHash<int, QByteArray> LiveRigFieldsRow::role_names() {
  // The offsets 1 to 11 have to match the cases in field; a number changed in one place would
  // serve one text under another's name.
  return {{Qt::UserRole + 1, "algorithm"}, {Qt::UserRole + 2, "hashrate"},      {Qt::UserRole + 3, "name"},
          {Qt::UserRole + 4, "price"},     {Qt::UserRole + 5, "rental"},        {Qt::UserRole + 6, "rig_id"},
          {Qt::UserRole + 7, "status"},    {Qt::UserRole + 8, "terms"},         {Qt::UserRole + 9, "running"},
          {Qt::UserRole + 10, "label"},    {Qt::UserRole + 11, "listing_price"}};
}

QVariant LiveRigFieldsRow::field(int role) const {
  switch (role - Qt::UserRole) {
    case 1:
      return algorithm;
    case 2:
      return hashrate;
    case 3:
      return name;
    case 4:
      return price;
    case 5:
      return rental;
    case 6:
      return rig_id;
    case 7:
      return status;
    case 8:
      return terms;
    case 9:
      return running;
    case 10:
      return label;
    case 11:
      return listing_price;
    default:
      return {};
  }
}

std::vector<LiveRigFieldsRow> build_live_rig_rows(const KnownRigList& known, const RatesReading& rates,
                                                  const QString& display_code) {
  const std::string display = utf8_of(display_code);
  std::vector<LiveRigFieldsRow> rows;
  rows.reserve(known.rigs.size());
  for (const KnownRig& rig : known.rigs) rows.push_back(live_row_of(rig, rates, display));
  return rows;
}

void build_live_rig_fields(WindowModel& window, const KnownRigList& known, const RatesReading& rates) {
  apply_owner_fields(window.rigs(), known);
  std::vector<LiveRigFieldsRow> rows = build_live_rig_rows(known, rates, window.shell().display_currency());
  // Counted here because both paths below move the rows away.
  window.rentals().set_running_rental_count(
      static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const LiveRigFieldsRow& r) { return r.running; })));
  QObject* current = window.rigs().live_rig_rows();
  auto* model = dynamic_cast<LiveRigFieldsModel*>(current);
  bool same_rigs = model != nullptr && model->rows().size() == rows.size();
  // Stops at the first difference. The same rigs in another order, A, B against B, A, also fail
  // and lead to a new model.
  for (std::size_t i = 0; same_rigs && i < rows.size(); ++i) same_rigs = model->rows()[i].rig_id == rows[i].rig_id;
  if (same_rigs) {
    model->patch_in_place(std::move(rows));
    return;
  }
  auto* fresh = new LiveRigFieldsModel(&window);
  // Filled before it is installed, so the property never points at an empty list on the way to the
  // new rows.
  fresh->patch_in_place(std::move(rows));
  window.rigs().set_live_rig_rows(fresh);
  // The old model goes only after the property has let go of it, and through deleteLater, so code
  // still using it in this event pass can finish. One with another parent is not the window's to
  // delete.
  if (current != nullptr && current->parent() == &window) current->deleteLater();
}

}  // namespace bw

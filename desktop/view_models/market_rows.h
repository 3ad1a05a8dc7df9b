#pragma once
// The Market page's lists: every public listing and currency summary ever
// received, merged once per data revision and kept in the order their keys
// first appeared, and the rows of the chosen market currency. Ages and
// display estimates follow the clock, so they are recomputed on every call
// and written only where they changed.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/interfaces/worker_snapshot.h"
#include "core/listing/price_units.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/view_models/row_list_model.h"
#include "desktop/window_model.h"

namespace bw {

struct MarketListingRow {
  QString observation_age;
  QString availability;
  QString currency;
  QString stale_at;
  QString stale_at_local;
  QString display_estimate;
  QString advertised_hashrate;
  QString row_key;  // "BTC:<listing id>"
  QString speeds;
  QString observed_at;
  QString observed_at_local;
  QString price;
  QString price_unit;
  QString rig_name;
  QString rig_id;
  QString rental_hours;
  bool refresh_pending = false;
  // Where the price and hash rates above were converted to the unit the
  // owner's own SHA-256 rigs are priced per: the price as the marketplace
  // listed it. Empty otherwise.
  QString owner_unit_price;
  QString rig_label;  // "North · Rig 101"

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const MarketListingRow&, const MarketListingRow&) = default;
};

struct MarketSummaryRow {
  QString observation_age;
  QString currency;
  QString stale_at;
  QString stale_at_local;
  QString observed_at;
  QString observed_at_local;
  QString summary;
  // Where the prices above were converted to the owner's unit: the figures
  // as the marketplace quoted them. Empty otherwise.
  QString marketplace_figures;
  QString display_estimate;
  // The feed's own figures, per `price_unit` and day; the texts above are
  // written from them on every call.
  std::string available_count;
  std::string rented_count;
  std::array<std::string, 3> prices{};  // last, last-20 average, suggested
  std::uint8_t price_unit = 5;

  static QHash<int, QByteArray> role_names();
  QVariant field(int role) const;
  friend bool operator==(const MarketSummaryRow&, const MarketSummaryRow&) = default;
};

using MarketListingRowModel = RowListModel<MarketListingRow>;
using MarketSummaryRowModel = RowListModel<MarketSummaryRow>;

// "Public observation · observed 42s ago", "Stale public observation · …"
// or "Observation time unavailable".
std::string describe_observation_age(std::string_view observed, std::string_view stale, std::uint64_t now);
std::string format_hashrate_speeds(const std::array<PublicHashRate, 3>& speeds);
std::string format_public_hashrate(const PublicHashRate& rate);
QString describe_feed_status(const PublicFeedStatus& status);

using LocalDatetime = std::function<std::string(std::uint64_t)>;

// The price unit letter index ("" 0, K 1 … E 6) that every priced SHA-256
// rig of the owner shares, or nothing when they have none or differ.
std::optional<std::uint8_t> owner_sha256_price_unit(const KnownRigList& rigs);

// A currency summary's prices ("last", "last-20 average", "suggested") in
// the owner's unit when one is given, each named with its unit; the
// marketplace's own figures beside them where they were converted; their
// display estimates as of `rates`.
void write_summary_prices(MarketSummaryRow& row, std::optional<std::uint8_t> owner_unit, const RatesReading& rates,
                          std::string_view display_code);

// `status.selected_currency` is the currency on show (a choice on its way to
// the worker already counts). The public market quotes per PH while an
// owner's rigs may be priced per TH: with `owner_rigs` each row's price and
// hash rates are written in the owner's unit, the listed price beside them.
void build_market_listing_rows(WindowModel& window, const PublicFeedStatus& status,
                               const std::vector<PublicListingRecord>& records, const RatesReading& rates,
                               const LocalDatetime& local_datetime, const KnownRigList& owner_rigs = {});

}  // namespace bw

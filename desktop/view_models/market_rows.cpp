/*
 * Turns the public market feed's records into the listing and summary rows the window shows.
 * build_market_listing_rows merges new records into two full lists that span the currencies,
 * refreshes each row's owner-unit figures, age and estimate against the current time, and then
 * copies the selected currency's rows into two visible lists. Merging happens only when the data
 * revision changes; the later steps run on every call, since ages and rates move without new data.
 * The full lists stay in the window's models between calls, so the refresh has to cope with rows
 * it has already treated.
 */
#include "desktop/view_models/market_rows.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/window_texts.h"
#include "core/listing/price_units.h"
#include "desktop/texts/form_texts.h"
#include "desktop/texts/qt_text.h"
#include "desktop/view_models/rig_price_text.h"
#include "desktop/view_models/row_separators.h"

namespace bw {
namespace {

// The feed's currency number is the position in the table, so the order is fixed. Numbers from 5
// up give an empty code, and so does 255, which the feed status uses for "no page".
std::string_view currency_code(std::uint8_t currency) {
  static constexpr std::array<std::string_view, 5> kCodes = {"BTC", "LTC", "DOGE", "ETH", "BCH"};
  return currency < kCodes.size() ? kCodes[currency] : std::string_view();
}

// Number 0 is the plain unit and has no letter: callers add the "H", so 0 reads "H" and 4 reads
// "TH".
std::string_view unit_letter(std::uint8_t unit) {
  static constexpr std::array<std::string_view, 7> kLetters = {"", "K", "M", "G", "T", "P", "E"};
  return unit < kLetters.size() ? kLetters[unit] : std::string_view();
}

// The public feed reads the SHA-256 market pages only.
constexpr std::string_view kPublicMarketAlgorithm = "sha256";

std::optional<std::uint8_t> unit_index(std::string_view unit) {
  const auto index = hash_unit_index(unit);
  if (!index) return std::nullopt;
  return static_cast<std::uint8_t>(*index);
}

// Each "<value> <unit>/s" of `text` in the owner's unit; the rest as it was.
// Converting again changes nothing, so a row may pass through here twice.
std::string hashrates_in_unit(const std::string& text, std::uint8_t owner) {
  std::vector<std::string> words;
  // Splits at every single space and keeps empty words, so joining them again restores the
  // spacing. Running until at equals the size matters for a text that ends in a space: its last,
  // empty word is kept too.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  const std::string unit = hash_unit_name(owner);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& per = words[i + 1];
    // A word counts as a unit when it ends in "/s" with something before it, and the word in front
    // is then its value. In "5m 1.2 PH/s" only "1.2" and "PH/s" are tried as a pair, and "5m"
    // stays. A pair that cannot be converted keeps both its words.
    if (per.size() < 3 || per.compare(per.size() - 2, 2, "/s") != 0) continue;
    if (const auto shifted = hashrate_in_unit(words[i], per, unit)) {
      words[i] = *shifted;
      words[i + 1] = unit + "/s";
    }
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : " ") + words[i];
  return out;
}

// The row with its price and hash rates in the owner's unit; what the
// marketplace listed is kept beside it. An owner's own rig is named as the
// owner's other screens name it.
void put_in_owner_unit(MarketListingRow& row, std::optional<std::uint8_t> owner, const KnownRigList& owner_rigs) {
  // A rig is looked up as the owner's own only when the list has an account. An own rig with an
  // empty name falls back to the listing's public name.
  const KnownRig* own = owner_rigs.account ? find_known_rig(owner_rigs, utf8_of(row.rig_id)) : nullptr;
  const std::string name = own != nullptr && !own->name.empty() ? own->name : utf8_of(row.rig_name);
  row.rig_label = text_of(rig_display_name(name, utf8_of(row.rig_id)));
  // The label needs no unit, so it is set either way; without an owner unit the figures stay as
  // they were listed.
  if (!owner) return;
  row.advertised_hashrate = text_of(hashrates_in_unit(utf8_of(row.advertised_hashrate), *owner));
  row.speeds = text_of(hashrates_in_unit(utf8_of(row.speeds), *owner));
  const std::string unit = utf8_of(row.price_unit);
  // A row converted on an earlier pass stops here, its unit being the owner's already. That keeps
  // its "Listed by the marketplace" text, which would otherwise be rewritten to quote the
  // converted price.
  if (row.price.isEmpty() || !hash_unit_index(unit) || *hash_unit_index(unit) == *owner) return;
  const auto converted = price_in_unit(utf8_of(row.price), unit, hash_unit_name(*owner));
  if (!converted) return;
  // Has to come before the next two assignments, because it quotes the price and unit they
  // replace.
  row.owner_unit_price =
      text_of("Listed by the marketplace as " + price_per_day_text(utf8_of(row.price), utf8_of(row.currency), unit));
  row.price = text_of(*converted);
  row.price_unit = text_of(hash_unit_name(*owner));
}

// The formatter may be unset; the row then has only its numeric times.
QString local_text(const LocalDatetime& local, std::uint64_t at) { return local ? text_of(local(at)) : QString(); }

QString rental_hours(std::uint32_t min_hours, std::uint32_t max_hours) {
  return QString::number(min_hours) + QStringLiteral("\u2013") + QString::number(max_hours) + QStringLiteral(" h");
}

QString availability(bool available) {
  return available ? QStringLiteral("Public listing available") : QStringLiteral("Public listing unavailable");
}

MarketListingRow market_row_of(const PublicListing& listing, const PublicListingBody& body,
                               const LocalDatetime& local) {
  MarketListingRow row;
  row.availability = availability(body.available);
  row.currency = text_of(currency_code(body.currency));
  row.stale_at = QString::number(body.stale_at);
  row.stale_at_local = local_text(local, body.stale_at);
  row.advertised_hashrate = text_of(format_public_hashrate(body.advertised));
  // The currency is part of the key, so one listing id under two currencies makes two rows.
  row.row_key = text_of(currency_code(listing.currency)) + QLatin1Char(':') + text_of(listing.listing_id);
  row.speeds = text_of(format_hashrate_speeds(body.speeds));
  row.observed_at = QString::number(body.observed_at);
  row.observed_at_local = local_text(local, body.observed_at);
  row.price = text_of(body.price);
  row.price_unit = text_of(std::string(unit_letter(body.price_unit)) + "H");
  row.rig_name = text_of(body.name);
  row.rig_id = text_of(body.rig_id);
  row.rental_hours = rental_hours(body.min_hours, body.max_hours);
  // The last live change of each kind wins.
  for (const PublicListingUpdate& u : body.updates) {
    switch (u.kind) {
      case 0:
        // A price change carries the amount only; the unit stays the one from the body.
        row.price = text_of(u.price);
        break;
      case 1:
        row.advertised_hashrate = text_of(format_public_hashrate(u.advertised));
        break;
      case 2:
        row.speeds = text_of(format_hashrate_speeds(u.speeds));
        break;
      case 3:
        row.rental_hours = rental_hours(u.min_hours, u.max_hours);
        break;
      case 4:
        row.availability = availability(u.available);
        break;
      case 5:
        row.rig_name = text_of(u.name);
        break;
      default:
        break;
    }
  }
  return row;
}

MarketSummaryRow summary_of(const PublicCurrencySummary& s, const LocalDatetime& local) {
  MarketSummaryRow row;
  row.currency = text_of(currency_code(s.currency));
  row.stale_at = QString::number(s.stale_at);
  row.stale_at_local = local_text(local, s.stale_at);
  row.observed_at = QString::number(s.observed_at);
  row.observed_at_local = local_text(local, s.observed_at);
  row.available_count = std::to_string(s.available_count);
  row.rented_count = std::to_string(s.rented_count);
  // Kept as the marketplace gave them, together with their unit. write_summary_prices converts
  // copies, so a later change of the owner's unit starts again from these figures.
  row.prices = {s.last_price, s.last20_average, s.suggested};
  row.price_unit = s.price_unit;
  return row;
}

// Paired by index with the prices summary_of stores: last, average, suggested. Reordering one
// without the other would put a figure under the wrong name.
constexpr std::array<std::string_view, 3> kSummaryPriceNames = {"last", "last-20 average", "suggested"};

// "last 0.0045 BTC/PH/day · last-20 average … · suggested …".
std::string summary_prices_text(const std::array<std::string, 3>& prices, std::string_view currency,
                                std::string_view unit) {
  std::string text;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    if (i != 0) text += kDot;
    text += kSummaryPriceNames[i];
    text += " ";
    text += price_per_day_text(prices[i], currency, unit);
  }
  return text;
}

// Returns the property's model when it already has the wanted type, and otherwise installs a new,
// empty one owned by the page. Callers can therefore work on the reference without a null check.
template <class Model, class Page, class Getter, class Setter>
Model& model_in(Page& window, Getter get, Setter set) {
  QObject* current = (window.*get)();
  if (auto* model = dynamic_cast<Model*>(current)) return *model;
  auto* fresh = new Model(&window);
  (window.*set)(fresh);
  // The property already points at the new model here. The old one is deleted later, and only if
  // the page owns it.
  if (current != nullptr && current->parent() == &window) current->deleteLater();
  return *fresh;
}

// Linear search for the first match. put_row and put_summary take -1 to mean "append", which keeps
// the keys unique in the full lists.
template <class Row>
int index_of(const std::vector<Row>& rows, const QString& key, QString Row::*member) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].*member == key) return static_cast<int>(i);
  return -1;
}

void put_row(MarketListingRowModel& model, MarketListingRow row) {
  const int at = index_of(model.rows(), row.row_key, &MarketListingRow::row_key);
  // The replacement comes straight from the record: in the marketplace's unit, without an age or
  // an estimate. The pass over all rows in build_market_listing_rows writes those again, so it has
  // to follow each merge.
  if (at >= 0) model.set_row(at, std::move(row));
  else model.insert_row(model.rowCount(), std::move(row));
}

void put_summary(MarketSummaryRowModel& model, MarketSummaryRow row) {
  const int at = index_of(model.rows(), row.currency, &MarketSummaryRow::currency);
  if (at >= 0) model.set_row(at, std::move(row));
  else model.insert_row(model.rowCount(), std::move(row));
}

// The k-th taken row goes to place k when the key there matches; otherwise
// the tail from k on is cut and the row appended.
template <class Model, class Row>
void patch_visible(Model& visible, const std::vector<Row>& taken, QString Row::*key) {
  // With A, B, C visible and A, C taken, place 0 matches; at place 1 B is not C, so B and C are
  // cut and C is appended. Rows added at the end leave the earlier ones standing, while a removal
  // in the middle rebuilds everything after it.
  for (std::size_t k = 0; k < taken.size(); ++k) {
    const int at = static_cast<int>(k);
    if (at < visible.rowCount() && visible.rows()[k].*key == taken[k].*key) {
      visible.set_row(at, taken[k]);
      continue;
    }
    if (at < visible.rowCount()) visible.remove_rows(at, visible.rowCount() - 1);
    visible.insert_row(at, taken[k]);
  }
  // Rows are left over only when the taken ones matched from the start: A, B, C against A, B loses
  // C, and an empty selection clears the list.
  if (visible.rowCount() > static_cast<int>(taken.size()))
    visible.remove_rows(static_cast<int>(taken.size()), visible.rowCount() - 1);
}

}  // namespace

QHash<int, QByteArray> MarketListingRow::role_names() {
  // Roles 1 to 16 follow the order of the texts array in field; 17 to 19 are answered by separate
  // cases there. A new role has to be added in both places.
  return {{Qt::UserRole + 1, "observation_age"},    {Qt::UserRole + 2, "availability"},
          {Qt::UserRole + 3, "currency"},           {Qt::UserRole + 4, "stale_at"},
          {Qt::UserRole + 5, "stale_at_local"},     {Qt::UserRole + 6, "display_estimate"},
          {Qt::UserRole + 7, "advertised_hashrate"}, {Qt::UserRole + 8, "row_key"},
          {Qt::UserRole + 9, "speeds"},             {Qt::UserRole + 10, "observed_at"},
          {Qt::UserRole + 11, "observed_at_local"}, {Qt::UserRole + 12, "price"},
          {Qt::UserRole + 13, "price_unit"},        {Qt::UserRole + 14, "rig_name"},
          {Qt::UserRole + 15, "rig_id"},            {Qt::UserRole + 16, "rental_hours"},
          {Qt::UserRole + 17, "refresh_pending"},    {Qt::UserRole + 18, "owner_unit_price"},
          {Qt::UserRole + 19, "rig_label"}};
}

QVariant MarketListingRow::field(int role) const {
  const std::array<const QString*, 16> texts = {&observation_age, &availability, &currency,    &stale_at,
                                                &stale_at_local,  &display_estimate, &advertised_hashrate,
                                                &row_key,         &speeds,       &observed_at, &observed_at_local,
                                                &price,           &price_unit,   &rig_name,    &rig_id,
                                                &rental_hours};
  // Role offset 12 gives index 11, which is price. A text inserted in the middle of the array
  // would shift every role after it. Qt's own roles lie below Qt::UserRole, make the index
  // negative and get an empty value.
  const int i = role - Qt::UserRole - 1;
  if (i >= 0 && i < 16) return *texts[static_cast<std::size_t>(i)];
  if (i == 16) return refresh_pending;
  if (i == 17) return owner_unit_price;
  if (i == 18) return rig_label;
  return {};
}

QHash<int, QByteArray> MarketSummaryRow::role_names() {
  return {{Qt::UserRole + 1, "observation_age"}, {Qt::UserRole + 2, "currency"},
          {Qt::UserRole + 3, "stale_at"},        {Qt::UserRole + 4, "stale_at_local"},
          {Qt::UserRole + 5, "observed_at"},     {Qt::UserRole + 6, "observed_at_local"},
          {Qt::UserRole + 7, "summary"},         {Qt::UserRole + 8, "marketplace_figures"},
          {Qt::UserRole + 9, "display_estimate"}};
}

QVariant MarketSummaryRow::field(int role) const {
  // Same order as role_names, one place lower: role offset 7 reads summary at index 6.
  const std::array<const QString*, 9> texts = {&observation_age,   &currency, &stale_at,
                                               &stale_at_local,    &observed_at, &observed_at_local,
                                               &summary,           &marketplace_figures, &display_estimate};
  const int i = role - Qt::UserRole - 1;
  if (i >= 0 && i < 9) return *texts[static_cast<std::size_t>(i)];
  return {};
}

// Builds the summary line, the marketplace line and the estimate from the prices kept in the row,
// which it leaves unchanged, so it can run on the same row any number of times. The summary and
// the estimate both use the figures and unit finally chosen, so they speak of the same amounts.
void write_summary_prices(MarketSummaryRow& row, std::optional<std::uint8_t> owner_unit, const RatesReading& rates,
                          std::string_view display_code) {
  const std::string currency = utf8_of(row.currency);
  std::string unit = hash_unit_name(row.price_unit);
  std::array<std::string, 3> shown = row.prices;
  // The row still carries the text of the last pass, which no longer applies once the units agree
  // or a price does not convert.
  row.marketplace_figures.clear();
  if (owner_unit && *owner_unit != row.price_unit && !unit.empty()) {
    // All three or none: a line of two units would read as one.
    std::array<std::string, 3> converted;
    bool all = true;
    for (std::size_t i = 0; i < shown.size() && all; ++i) {
      const auto price = price_in_unit(shown[i], unit, hash_unit_name(*owner_unit));
      if (price) converted[i] = *price;
      all = price.has_value();
    }
    if (all) {
      // Quotes the figures before shown and unit switch to the owner's unit on the next lines.
      row.marketplace_figures = text_of("Listed by the marketplace as " + summary_prices_text(shown, currency, unit));
      shown = converted;
      unit = hash_unit_name(*owner_unit);
    }
  }
  row.summary = text_of(row.available_count + " available" + std::string(kDot) + row.rented_count + " rented" +
                        std::string(kDot) + summary_prices_text(shown, currency, unit));
  const auto stale_at = parse_decimal_identifier(utf8_of(row.stale_at));
  // A stale time that cannot be parsed counts as passed, and so does the exact second: with
  // stale_at 100, an estimate is made at 99 and no longer at 100.
  if (!stale_at || rates.now >= *stale_at) {
    row.display_estimate = text_of(std::string(display_code) + " estimate waiting for fresh market data");
    return;
  }
  std::string per_day = "/";
  per_day += unit;
  per_day += "/day";
  std::string estimates;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto estimate = display_estimate(rates, currency, shown[i], display_code, per_day);
    // The message replaces the estimates gathered so far, so the line never mixes values with a
    // missing-rate text.
    if (!estimate) {
      // One rate values all three: say once that it is missing.
      estimates = format_display_estimate(rates, currency, shown[i], display_code, per_day);
      break;
    }
    if (i != 0) estimates += kDot;
    estimates += std::string(kSummaryPriceNames[i]) + " " + *estimate;
  }
  row.display_estimate = text_of(estimates);
}

// The one unit that the owner's rigs on the public feed's algorithm are priced in. Two rigs priced
// per TH and one per PH give nothing, as does a single price with an unknown unit, so the market
// is never converted to a unit that fits only some of the rigs. Other algorithms and rigs without
// prices have no say.
std::optional<std::uint8_t> owner_sha256_price_unit(const KnownRigList& rigs) {
  std::optional<std::uint8_t> shared;
  for (const KnownRig& rig : rigs.rigs) {
    if (rig.algorithm != kPublicMarketAlgorithm) continue;
    for (const RigPriceEntry& price : rig.prices) {
      const auto unit = unit_index(price.unit);
      if (!unit || (shared && *shared != *unit)) return std::nullopt;
      shared = unit;
    }
  }
  return shared;
}

std::string describe_observation_age(std::string_view observed, std::string_view stale, std::uint64_t now) {
  const auto observed_at = parse_decimal_identifier(observed);
  const auto stale_at = parse_decimal_identifier(stale);
  // A clock behind the observation is turned away as well: with observed 120 and now 100, the
  // subtraction below would wrap round to a huge age.
  if (!observed_at || !stale_at || now < *observed_at) return "Observation time unavailable";
  // Observed at 100 and stale from 160, a row reads "observed 30s ago" at 130; from 160 on the
  // text starts with "Stale".
  return std::string(now < *stale_at ? "Public observation" : "Stale public observation") + std::string(kDot) +
         "observed " + std::to_string(now - *observed_at) + "s ago";
}

std::string format_public_hashrate(const PublicHashRate& rate) {
  return rate.value + " " + std::string(unit_letter(rate.unit)) + "H/s";
}

// The speeds carry no labels of their own; their place in the array decides whether they are shown
// as 5, 15 or 30 minutes.
std::string format_hashrate_speeds(const std::array<PublicHashRate, 3>& speeds) {
  return "5m " + format_public_hashrate(speeds[0]) + std::string(kDot) + "15m " + format_public_hashrate(speeds[1]) +
         std::string(kDot) + "30m " + format_public_hashrate(speeds[2]);
}

// Chooses by feed state first and by the page's issue second. A page currency of 255 means that no
// page is concerned, so the sentences naming a page are skipped. States without a case of their
// own get the retrying sentences of the default.
QString describe_feed_status(const PublicFeedStatus& s) {
  const QString selected = text_of(currency_code(s.selected_currency));
  const QString page_code = text_of(currency_code(s.page_currency));
  const QString page = QString::number(s.page);
  // Indexed by page_issue and used by the default case; a number past the end reads as an invalid
  // response. While the feed waits in state 1, issues 6 and 7 get fuller sentences instead, which
  // say that nothing failed.
  static constexpr std::array<const char*, 8> kIssues = {"invalid response",  "unavailable",   "rate limited",
                                                         "redirect rejected", "schema rejected", "cancelled",
                                                         "local pacing",      "local pacing"};
  switch (s.feed_state) {
    case 0:
      return QStringLiteral("Public market feed is disabled. Account reads remain available.");
    case 1:
      // The wait is counted down by the window; once it has passed it says so.
      if (s.page_currency != 255 && s.page_issue == 6)
        return QStringLiteral("Selected %1 listing page %2 is waiting for local provider pacing (%3). No public fetch "
                              "failed.")
            .arg(page_code, page,
                 s.page_wait_seconds == 0 ? QStringLiteral("wait over")
                                          : text_of(shown_duration(s.page_wait_seconds)));
      if (s.page_currency != 255 && s.page_issue == 7)
        return QStringLiteral("Selected %1 listing page %2 is waiting for the local request ledger. No public fetch "
                              "failed.")
            .arg(page_code, page);
      return QStringLiteral("Waiting for the first %1 public listing page; provider pacing remains active.").arg(selected);
    case 2:
      return QStringLiteral("Fresh %1 public observations received. Listing coverage may be partial.").arg(selected);
    case kFeedStateStoppedByFailure:
      return QStringLiteral("Public market feed stopped after an internal error. Account reads remain available.");
    case kFeedStatePausedForSession:
      return QStringLiteral(
          "Public market feed paused until the account session is checked in again; it resumes by "
          "itself.");
    case kFeedStatePausedForSignIn:
      return QStringLiteral(
          "Public market feed paused until you sign in and the account session is checked in; it resumes by "
          "itself then.");
    default:
      if (s.page_currency == 255)
        return QStringLiteral("Selected %1 observations are stale. Market refresh is retrying; each listing shows when "
                              "it was last updated.")
            .arg(selected);
      return QStringLiteral("Selected %1 listing page %2 fetch failed (%3). Market refresh is retrying; each listing "
                            "shows when it was last updated.")
          .arg(page_code, page,
               QString::fromLatin1(s.page_issue < kIssues.size() ? kIssues[s.page_issue] : "invalid response"));
  }
}

void build_market_listing_rows(WindowModel& window, const PublicFeedStatus& status,
                               const std::vector<PublicListingRecord>& records, const RatesReading& rates,
                               const LocalDatetime& local_datetime, const KnownRigList& owner_rigs) {
  // Zero stands for "not configured"; the configured number is used only when the flag says there
  // is one.
  window.market().set_public_connections_choice(status.connections_configured ? status.configured_connections : 0);
  window.market().set_market_connections_text(
      QStringLiteral("%1 active HTTP \u00b7 limit %2 \u00b7 public socket %3")
          .arg(QString::number(status.active_connections), QString::number(status.connection_limit),
               status.socket_connected ? QStringLiteral("connected") : QStringLiteral("disconnected")));

  auto& all =
      model_in<MarketListingRowModel>(window.market(), &MarketModel::market_rows, &MarketModel::set_market_rows);
  auto& summaries = model_in<MarketSummaryRowModel>(window.market(), &MarketModel::market_summary_rows,
                                                    &MarketModel::set_market_summary_rows);
  auto& visible = model_in<MarketListingRowModel>(window.market(), &MarketModel::visible_market_rows,
                                                  &MarketModel::set_visible_market_rows);
  auto& visible_summaries = model_in<MarketSummaryRowModel>(window.market(), &MarketModel::visible_market_summary_rows,
                                                            &MarketModel::set_visible_market_summary_rows);

  const QString revision = QString::number(status.data_revision);
  // The revision merged last is kept in the window as text. Merging adds rows or replaces them by
  // key and removes none, so a listing the records stop mentioning stays in the list and in time
  // reads as stale.
  if (revision != window.market().market_revision()) {
    for (const PublicListingRecord& record : records) {
      if (const auto* listing = std::get_if<PublicListing>(&record)) {
        // A listing without a body has nothing to show; a row it already has stays as it was.
        if (listing->body) put_row(all, market_row_of(*listing, *listing->body, local_datetime));
      } else if (const auto* summary = std::get_if<PublicCurrencySummary>(&record)) {
        put_summary(summaries, summary_of(*summary, local_datetime));
      } else if (const auto* pending = std::get_if<PublicRefreshPending>(&record)) {
        const QString rig = text_of(pending->rig_id);
        // No stop at the first match, because one rig can be listed in several currencies. The
        // mark reaches only rows merged so far, and a listing record that comes later replaces the
        // marked row, so the order of the records counts.
        for (std::size_t i = 0; i < all.rows().size(); ++i) {
          if (all.rows()[i].rig_id != rig) continue;
          MarketListingRow row = all.rows()[i];
          row.refresh_pending = true;
          all.set_row(static_cast<int>(i), std::move(row));
        }
      }
    }
    window.market().set_market_revision(revision);
  }

  const std::string display = utf8_of(window.shell().display_currency());
  const std::optional<std::uint8_t> owner_unit = owner_sha256_price_unit(owner_rigs);
  for (std::size_t i = 0; i < all.rows().size(); ++i) {
    MarketListingRow row = all.rows()[i];
    // Has to come before the estimate, which values the price per the unit the row ends up with.
    put_in_owner_unit(row, owner_unit, owner_rigs);
    row.observation_age = text_of(describe_observation_age(utf8_of(row.observed_at), utf8_of(row.stale_at), rates.now));
    const auto stale_at = parse_decimal_identifier(utf8_of(row.stale_at));
    // A price is valued only while its observation holds: no refresh pending, a unit to value it
    // per, and a readable stale time still ahead. Otherwise the row says it is waiting.
    if (!row.refresh_pending && !row.price_unit.isEmpty() && stale_at && rates.now < *stale_at) {
      // Appended piecewise: GCC 12's optimizer reports a false overlap for
      // a literal joined to a temporary string here.
      std::string per_day = "/";
      per_day += utf8_of(row.price_unit);
      per_day += "/day";
      row.display_estimate =
          text_of(format_display_estimate(rates, utf8_of(row.currency), utf8_of(row.price), display, per_day));
    } else {
      row.display_estimate = text_of(display + " estimate waiting for fresh market data");
    }
    all.set_row(static_cast<int>(i), std::move(row));  // equal rows are left alone
  }
  const QString selected = text_of(currency_code(status.selected_currency));
  bool selected_summary_stale = false;
  for (std::size_t i = 0; i < summaries.rows().size(); ++i) {
    MarketSummaryRow row = summaries.rows()[i];
    write_summary_prices(row, owner_unit, rates, display);
    row.observation_age = text_of(describe_observation_age(utf8_of(row.observed_at), utf8_of(row.stale_at), rates.now));
    const auto stale_at = parse_decimal_identifier(utf8_of(row.stale_at));
    // Only the selected currency's summary counts. While that currency has no summary row the flag
    // stays false, and the feed's own state decides the sentence.
    if (row.currency == selected && (!stale_at || rates.now >= *stale_at)) selected_summary_stale = true;
    summaries.set_row(static_cast<int>(i), std::move(row));
  }
  // Fresh listing updates keep the feed fresh while the currency's summary
  // below the sentence has gone stale: the sentence says what the summary
  // shows, not "fresh" over a stale observation.
  PublicFeedStatus shown = status;
  // Works on a copy, so the caller's status is untouched. Setting the page currency to 255 picks
  // the stale sentence that names no page and no failure, since no fetch failed here.
  if (shown.feed_state == 2 && selected_summary_stale) {
    shown.feed_state = 3;
    shown.page_currency = 255;
  }
  window.market().set_market_feed_status(describe_feed_status(shown));

  // Compared before the new currency is stored further down. On a switch the visible lists are
  // emptied first, so the new currency's rows are filled in from the start and none are patched
  // over old ones.
  const bool switched = selected != window.market().market_rows_currency();
  if (switched) {
    if (visible.rowCount() > 0) visible.remove_rows(0, visible.rowCount() - 1);
    if (visible_summaries.rowCount() > 0) visible_summaries.remove_rows(0, visible_summaries.rowCount() - 1);
  }
  std::vector<MarketListingRow> taken;
  for (const MarketListingRow& row : all.rows())
    if (row.currency == selected) taken.push_back(row);
  patch_visible(visible, taken, &MarketListingRow::row_key);
  std::vector<MarketSummaryRow> taken_summaries;
  for (const MarketSummaryRow& row : summaries.rows())
    if (row.currency == selected) taken_summaries.push_back(row);
  patch_visible(visible_summaries, taken_summaries, &MarketSummaryRow::currency);
  // The scroll position returns to the top only on a switch; an ordinary refresh leaves the owner
  // at the place they were reading.
  if (switched) {
    window.market().set_market_rows_currency(selected);
    window.market().set_market_listing_scroll_y(0);
  }
  // Capped at the largest 32-bit int, so the cast cannot turn the count negative.
  window.market().set_market_row_count(static_cast<int>(std::min<std::size_t>(taken.size(), 0x7fffffff)));
}

}  // namespace bw

/*
 * Turns the JSON reply for one window of a rig's rental history into a RentalHistoryPage or a
 * single error code. The work runs from the outside in: the bounded JSON parse, the envelope, the
 * member types of each row, the counts against the requested window, and only then the HTML and
 * times inside the cells. A reply with wrong counts is therefore Inconsistent even when its cells
 * are unreadable too. The first failure ends the read.
 */
#include "client/public_pages/rental_history_reader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "client/json_bounded/bounded_json.h"
#include "client/public_pages/html_reader.h"
#include "client/public_pages/page_values.h"
#include "core/context/request_inputs.h"
#include "core/json/record_reader.h"

namespace bw {
namespace {

// The view and renter cells are only measured against these limits; their content does not reach
// the page record.
constexpr std::size_t kMaxViewBytes = 2048;
constexpr std::size_t kMaxRenterBytes = 1024;
constexpr std::size_t kMaxPriceBytes = 128;

struct IconClass {
  std::string_view name;
  MarketCurrency currency;
};
// The whole class attribute must equal one of these names, case included, so an icon carrying a
// second class is refused.
constexpr std::array<IconClass, 5> kIconClasses = {{
    {"icon-btc", MarketCurrency::BTC},
    {"cc-LTC-alt", MarketCurrency::LTC},
    {"cc-DOGE", MarketCurrency::DOGE},
    {"cc-ETH", MarketCurrency::ETH},
    {"cc-BCH", MarketCurrency::BCH},
}};

// The cells as the JSON holds them, with times and HTML still unread, so that the row count can be
// checked before a cell is parsed.
struct RawRow {
  std::string view;
  std::string start;
  std::string end;
  std::string price;
  std::string renter;
};

// The row's members; DT_RowClass may be missing or null, else a text.
std::optional<RawRow> decode_row(const Json& value) {
  // The order here fixes the indices used below: 0 is DT_RowClass, 1 to 5 are the cells.
  static constexpr std::array<MemberRule, 6> kRules = {{
      {"DT_RowClass", true, false},
      {"view"},
      {"start"},
      {"end"},
      {"price"},
      {"renter"},
  }};
  auto members = read_record_members(value, kRules, kRules.size());
  if (!members) return std::nullopt;
  if ((*members)[0] != nullptr && !(*members)[0]->is_string()) return std::nullopt;
  RawRow row;
  if (!take_text((*members)[1], row.view) || !take_text((*members)[2], row.start) ||
      !take_text((*members)[3], row.end) || !take_text((*members)[4], row.price) ||
      !take_text((*members)[5], row.renter)) {
    return std::nullopt;
  }
  return row;
}

// The currency comes from the icon in the price cell, not from the request. Exactly one i element
// is accepted, and it must be empty.
PageResult<MarketCurrency> price_currency(std::string_view price) {
  BW_TRY(auto icons, find_elements(price, "i"));
  if (icons.size() != 1 || !icons.front().inner.empty()) return Err{PageParseError::Structure};
  auto cls = icons.front().attributes.find("class");
  if (!cls) return Err{PageParseError::Structure};
  for (const auto& icon : kIconClasses) {
    if (*cls == icon.name) return icon.currency;
  }
  return Err{PageParseError::Structure};
}

// Sizes are tested first, so an oversized cell yields Limit whatever else is wrong with the row.
// The price cell is then read twice, for its icon and for its text; the icon is known to be empty
// by then and adds nothing to the amount.
PageResult<RentalHistoryRow> read_history_row(const RawRow& raw) {
  if (raw.view.size() > kMaxViewBytes || raw.renter.size() > kMaxRenterBytes ||
      raw.price.size() > kMaxPriceBytes) {
    return Err{PageParseError::Limit};
  }
  BW_TRY(auto currency, price_currency(raw.price));
  BW_TRY(auto started, parse_rental_time(raw.start));
  BW_TRY(auto ended, parse_rental_time(raw.end));
  BW_TRY(auto text, html_to_text(raw.price));
  auto amount = parse_decimal_text(std::move(text));
  if (!amount) return Err{PageParseError::Number};
  return RentalHistoryRow{std::move(*amount), currency, started, ended};
}

}  // namespace

PageResult<RentalTime> parse_rental_time(std::string_view text) {
  // The length test must stay first, since the indexing after it needs all 19 bytes.
  if (text.size() != 19 || text[2] != '/' || text[5] != '/' || text[10] != ' ' ||
      text[13] != ':' || text[16] != ' ') {
    return Err{PageParseError::Structure};
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return Err{PageParseError::Structure};
  }
  BW_TRY(auto month, parse_small_count(text.substr(0, 2)));
  BW_TRY(auto day, parse_small_count(text.substr(3, 2)));
  BW_TRY(auto year, parse_small_count(text.substr(6, 4)));
  BW_TRY(auto hour, parse_small_count(text.substr(11, 2)));
  BW_TRY(auto minute, parse_small_count(text.substr(14, 2)));
  // The calendar check knows month lengths and leap years: 02/29/2024 passes, 02/29/2023 does not.
  if (year < 2000 || year > 2100 || month < 1 || month > 12 || day < 1 ||
      !std::chrono::year_month_day{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                   std::chrono::day(day)}
           .ok() ||
      hour < 1 || hour > 12 || minute > 59) {
    return Err{PageParseError::Structure};
  }
  const std::string_view suffix = text.substr(17, 2);
  std::uint32_t hour24 = 0;
  // The page shows a 12-hour clock; the record keeps 0 to 23.
  if (suffix == "am") {
    // 12:05 am becomes 0:05, 12:05 pm stays 12:05, and 01:30 pm becomes 13:30.
    hour24 = hour == 12 ? 0 : hour;
  } else if (suffix == "pm") {
    hour24 = hour == 12 ? 12 : hour + 12;
  } else {
    return Err{PageParseError::Structure};
  }
  // The range checks above bound each value, so the narrowing casts lose nothing.
  return RentalTime{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour24),
                    static_cast<std::uint8_t>(minute)};
}

PageResult<RentalHistoryPage> parse_rental_history(std::string_view body, std::string_view rig_id,
                                                   std::uint32_t start) {
  auto value = parse_json_value_bounded(body, kMaxRentalHistoryBytes);
  if (!value) {
    return Err{value.error() == BoundedJsonError::TooLong ? PageParseError::Limit
                                                          : PageParseError::Structure};
  }
  auto envelope = read_record_members(*value, {"draw", "recordsTotal", "recordsFiltered", "data"});
  if (!envelope) return Err{PageParseError::Structure};
  auto draw = read_u32((*envelope)[0]);
  auto total = read_u32((*envelope)[1]);
  auto filtered = read_u32((*envelope)[2]);
  const Json* data = (*envelope)[3];
  if (!draw || !total || !filtered || !data->is_array()) return Err{PageParseError::Structure};
  std::vector<RawRow> raw_rows;
  raw_rows.reserve(data->size());
  for (const Json& element : *data) {
    auto row = decode_row(element);
    if (!row) return Err{PageParseError::Structure};
    raw_rows.push_back(std::move(*row));
  }

  // The test of start against total must come before the subtraction, which is unsigned and would
  // wrap. With start 75 and total 90 the reply must hold 15 rows; with start and total both 75 it
  // must hold none.
  if (*draw != 1 || start > *total || start % kRentalHistoryWindow != 0 ||
      start > kMaxRentalHistoryStart || *total > kMaxRentalHistoryRecords ||
      *filtered != *total ||
      raw_rows.size() != std::min(*total - start, kRentalHistoryWindow)) {
    return Err{PageParseError::Inconsistent};
  }

  // The total covers the rig's whole history and can lie far beyond the last window, as start ends
  // at 75.
  RentalHistoryPage page{std::string(rig_id), {}, start, *total};
  page.rows.reserve(raw_rows.size());
  for (const RawRow& raw : raw_rows) {
    BW_TRY(auto row, read_history_row(raw));
    page.rows.push_back(std::move(row));
  }
  return page;
}

}  // namespace bw

/*
 * Reads one HTML page of the public rig list and checks it against the page's own statements about
 * itself. parse_rig_list_page finds the table, checks the headings that give the columns their
 * meaning, and compares the record line with the requested page. It then hands each table row that
 * has an id to read_rig_row, which ties the row to its rig and currency through the link in the
 * second cell. At the end the number of rows read must match the record line.
 */
#include "client/public_pages/rig_list_page.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "client/public_pages/html_reader.h"
#include "client/public_pages/market_cards.h"
#include "core/context/request_inputs.h"
#include "core/protocol/value_formats.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

constexpr auto kNotFound = std::string_view::npos;
constexpr std::size_t kMaxRegionBytes = 24;

struct RecordLine {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t total = 0;
  std::uint32_t rented = 0;
};

// "Showing records A-B of C not including D rented".
PageResult<RecordLine> read_record_line(std::string_view line) {
  constexpr std::string_view kLead = "Showing records ";
  constexpr std::string_view kOf = " of ";
  constexpr std::string_view kNotIncluding = " not including ";
  constexpr std::string_view kRented = " rented";
  if (!line.starts_with(kLead)) return Err{PageParseError::Structure};
  const std::string_view rest = line.substr(kLead.size());
  const auto of = rest.find(kOf);
  if (of == kNotFound) return Err{PageParseError::Structure};
  const std::string_view range = rest.substr(0, of);
  const std::string_view after = rest.substr(of + kOf.size());
  const auto dash = range.find('-');
  if (dash == kNotFound) return Err{PageParseError::Structure};
  const auto excluded = after.find(kNotIncluding);
  if (excluded == kNotFound) return Err{PageParseError::Structure};
  const std::string_view tail = after.substr(excluded + kNotIncluding.size());
  if (!tail.ends_with(kRented)) return Err{PageParseError::Structure};
  const std::string_view parts[] = {range.substr(0, dash), range.substr(dash + 1),
                                    after.substr(0, excluded),
                                    tail.substr(0, tail.size() - kRented.size())};
  std::uint32_t values[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    BW_TRY(auto v, parse_small_count(parts[i]));
    values[i] = v;
  }
  return RecordLine{values[0], values[1], values[2], values[3]};
}

// Ties the record line to the page number that was asked for, so a page that answers with some
// other part of the list is refused.
bool counts_agree(const RecordLine& r, std::uint16_t page) {
  // The empty market: page 1 "0-0 of 0" (or "1-0 of 0").
  if (r.total == 0) return page == 1 && r.last == 0 && r.first <= 1;
  // Page 2 must begin at 2 * 25 - 24 = 26. With 40 records in total it must end at min(50, 40) =
  // 40, so a short page is accepted only at the end of the list. Page 3 of that list would begin
  // at 51, past its last record, and fails.
  const std::uint32_t first = static_cast<std::uint32_t>(page) * kRigListRowsPerPage - (kRigListRowsPerPage - 1);
  return r.first == first && r.first <= r.last && r.last <= r.total &&
         r.last - r.first <= kRigListRowsPerPage - 1 && r.total <= kMaxRigListRecords &&
         r.last == std::min(r.first + kRigListRowsPerPage - 1, r.total);
}

// Capitals, digits, slashes and percent escapes are refused, not converted.
bool is_region_text(std::string_view region) {
  if (region.empty() || region.size() > kMaxRegionBytes) return false;
  return std::all_of(region.begin(), region.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// The region is taken from the path of the cell's only link, not from its visible text:
// "/regions/us-east?x=1" gives "us-east". The '?' marks where the region ends, so a link without a
// query is refused.
PageResult<std::string> read_region(std::string_view cell) {
  BW_TRY(auto links, find_elements(cell, "a"));
  if (links.size() != 1) return Err{PageParseError::Structure};
  constexpr std::string_view kRegions = "/regions/";
  const auto href = links.front().attributes.find("href");
  if (!href || href->size() < kRegions.size() || !href->starts_with(kRegions)) {
    return Err{PageParseError::Structure};
  }
  const auto query = href->find('?', kRegions.size());
  if (query == kNotFound) return Err{PageParseError::Structure};
  const std::string_view region = href->substr(kRegions.size(), query - kRegions.size());
  if (!is_region_text(region)) return Err{PageParseError::Structure};
  return std::string(region);
}

// Views, not copies: the text behind them must stay alive until read_rig_row has parsed the rates.
struct LiveRates {
  std::string_view m5, m15, m30;
};

// The link must equal the expected one byte for byte, so a row whose id and link disagree, or a
// page in another currency, is refused. The rates come from a span's title: "Live Hash Rate 5m:
// [A], 15m: [B], 30m: [C]" gives A, B and C.
PageResult<LiveRates> read_live_title(std::string_view cell, std::string_view rig_link) {
  BW_TRY(auto links, find_elements(cell, "a"));
  if (links.size() != 1 || links.front().attributes.find("href") != rig_link) {
    return Err{PageParseError::Structure};
  }
  BW_TRY(auto spans, find_elements(cell, "span"));
  constexpr std::string_view kLead = "Live Hash Rate 5m: [";
  std::optional<std::string_view> title;
  for (const auto& span : spans) {
    const auto t = span.attributes.find("title");
    if (!t || !t->starts_with(kLead)) continue;
    // Spans with other titles are passed over, but a second live title would leave it open which
    // rates count.
    if (title) return Err{PageParseError::Structure};
    title = *t;
  }
  // Requiring more than the lead keeps the length computed for the inner text from wrapping below
  // zero.
  if (!title || title->size() <= kLead.size() || title->back() != ']') {
    return Err{PageParseError::Structure};
  }
  const std::string_view inner = title->substr(kLead.size(), title->size() - kLead.size() - 1);
  constexpr std::string_view k15 = "], 15m: [";
  constexpr std::string_view k30 = "], 30m: [";
  const auto a = inner.find(k15);
  if (a == kNotFound) return Err{PageParseError::Structure};
  const std::string_view rest = inner.substr(a + k15.size());
  const auto b = rest.find(k30);
  if (b == kNotFound) return Err{PageParseError::Structure};
  return LiveRates{inner.substr(0, a), rest.substr(0, b), rest.substr(b + k30.size())};
}

// For a rate that stands in cell content, where markup may surround it; the live rates come from
// an attribute and skip this step.
PageResult<HashRate> cell_hash_rate(std::string_view cell) {
  BW_TRY(auto text, html_to_text(cell));
  return parse_hash_rate_text(text);
}

// Cells are read by position: 0 region, 1 rig link and live rates, 2 advertised rate, 3 price, 4
// and 5 the shortest and longest rental, 6 the rent button.
PageResult<RigListRow> read_rig_row(std::string_view row_html, std::string rig_id, MarketCurrency currency) {
  BW_TRY(auto cells, find_elements(row_html, "td"));
  if (cells.size() != 7) return Err{PageParseError::Structure};
  const auto& c = cells;

  RigListRow row;
  BW_TRY(auto region, read_region(c[0].inner));
  row.region = std::move(region);

  std::string rig_link = "/rigs/" + rig_id + "/?currency=";
  rig_link += market_currency_upper(currency);
  BW_TRY(auto live, read_live_title(c[1].inner, rig_link));

  BW_TRY(auto min_hours, parse_rental_hours(c[4].inner));
  BW_TRY(auto max_hours, parse_rental_hours(c[5].inner));
  // Keeps 1 <= min <= max <= 8760, so the upper limit holds for both values; equal limits are
  // allowed.
  if (max_hours > kMaxRentalHours || min_hours < 1 || min_hours > max_hours) {
    return Err{PageParseError::Structure};
  }
  row.min_hours = min_hours;
  row.max_hours = max_hours;

  // This button text is what backs the rentable flag set at the end of the row.
  BW_TRY(auto button, find_single_element_text(c[6].inner, "button"));
  if (button != "Rent Now!") return Err{PageParseError::Structure};

  BW_TRY(auto advertised, cell_hash_rate(c[2].inner));
  row.advertised_hash_rate = std::move(advertised);
  // Targets and texts are paired by index, so both arrays must keep the order 5m, 15m, 30m.
  HashRate* live_targets[] = {&row.hash_rate_5m, &row.hash_rate_15m, &row.hash_rate_30m};
  const std::string_view live_texts[] = {live.m5, live.m15, live.m30};
  for (std::size_t i = 0; i < 3; ++i) {
    BW_TRY(auto rate, parse_hash_rate_text(live_texts[i]));
    *live_targets[i] = std::move(rate);
  }
  BW_TRY(auto price_text, html_to_text(c[3].inner));
  auto price = parse_decimal_text(std::move(price_text));
  if (!price) return Err{PageParseError::Number};
  row.price = std::move(*price);

  row.rig_id = std::move(rig_id);
  row.rentable = true;
  row.currency = currency;
  // The unit rests on the "Price/PH/Day" heading, which parse_rig_list_page demands before it
  // reads a row. Change the two together.
  row.price_unit = HashRateUnit::P;
  return row;
}

}  // namespace

PageResult<RigListPage> parse_rig_list_page(std::string_view body, MarketCurrency currency,
                                            std::uint16_t page) {
  if (page < 1 || page > kMaxRigListPage) return Err{PageParseError::Limit};
  // The size is checked before the UTF-8 test and the element searches, which have to walk the
  // body.
  if (body.size() > kMaxPublicHtmlBytes) return Err{PageParseError::Limit};
  if (!is_valid_utf8(body)) return Err{PageParseError::Structure};

  BW_TRY(auto tables, find_elements(body, "table"));
  const HtmlElement* table = nullptr;
  // Other tables are ignored, but two with this id are refused. The pointer refers into tables,
  // which must stay unchanged while it is in use.
  for (const auto& t : tables) {
    if (t.attributes.find("id") != "riglisttable") continue;
    if (table) return Err{PageParseError::Structure};
    table = &t;
  }
  if (!table) return Err{PageParseError::Structure};

  BW_TRY(auto headers, find_elements(table->inner, "th"));
  std::vector<std::string> header_texts;
  for (const auto& th : headers) {
    BW_TRY(auto text, html_to_text(th.inner));
    header_texts.push_back(std::move(text));
  }
  // Cells are later read by position, so a moved rate or price column has to stop the read here.
  // Format tells such a layout change apart from broken markup.
  if (header_texts.size() != 7 || header_texts[2] != "Hashrate" ||
      header_texts[3] != "Price/PH/Day") {
    return Err{PageParseError::Format};
  }

  BW_TRY(auto lines, find_elements(body, "h5"));
  std::vector<std::string> line_texts;
  for (const auto& h5 : lines) {
    BW_TRY(auto text, html_to_text(h5.inner));
    line_texts.push_back(std::move(text));
  }
  // The record line is expected twice, as the only h5 elements of the page, and both copies must
  // read the same.
  if (line_texts.size() != 2 || line_texts[0] != line_texts[1]) {
    return Err{PageParseError::Inconsistent};
  }
  BW_TRY(auto record, read_record_line(line_texts[0]));
  if (!counts_agree(record, page)) return Err{PageParseError::Inconsistent};

  BW_TRY(auto rows, find_elements(table->inner, "tr"));
  RigListPage out;
  std::unordered_set<std::string> seen;
  constexpr std::string_view kRowLead = "rigid_";
  for (const auto& tr : rows) {
    const auto id = tr.attributes.find("id");
    if (!id) continue;  // header rows carry no id
    if (id->size() < kRowLead.size() || !id->starts_with(kRowLead)) {
      return Err{PageParseError::Structure};
    }
    auto rig_id = parse_numeric_id(id->substr(kRowLead.size()));
    if (!rig_id) return Err{PageParseError::Structure};
    // The set keeps its own copy of the id, which leaves the original free to be moved into the
    // row below.
    if (!seen.insert(*rig_id).second) return Err{PageParseError::Duplicate};
    BW_TRY(auto row, read_rig_row(tr.inner, std::move(*rig_id), currency));
    out.rows.push_back(std::move(row));
  }
  // Records 26 to 40 call for 15 rows. The empty market needs its own case, since "0-0 of 0" would
  // otherwise call for one.
  const std::uint32_t expected = record.total == 0 ? 0 : record.last - record.first + 1;
  if (out.rows.size() != expected) return Err{PageParseError::Inconsistent};

  // Copied as the page showed it, so an empty list may carry 0 or 1 here.
  out.first_record = record.first;
  out.last_record = record.last;
  out.total_records = record.total;
  out.rented_excluded = record.rented;
  out.page = page;
  return out;
}

}  // namespace bw

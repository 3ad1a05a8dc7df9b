/*
 * Renders rig list pages from specs, spoils one thing at a time and checks the rows or the exact
 * error that parse_rig_list_page returns. page_of makes a RigListSpec with a record line and rows,
 * rig_row_html turns a RigRowSpec into one table row, and rig_list_html renders the page. The
 * parser also gets the market and page number that were asked for, and the record line is judged
 * against that number. One bad row refuses the whole page, so the tests expect either a complete
 * list or an error.
 */
#include "client/public_pages/rig_list_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/public_pages/market_cards.h"
#include "testing/public_pages.h"

namespace bw {
namespace {

using E = PageParseError;
using bw::testing::rig_list_html;
using bw::testing::rig_row_html;
using bw::testing::rig_rows;
using bw::testing::RigListSpec;
using bw::testing::RigRowSpec;

// line(26, 50, 80, 4) gives "Showing records 26-50 of 80 not including 4 rented".
std::string line(int a, int b, int c, int d = 0) {
  return "Showing records " + std::to_string(a) + "-" + std::to_string(b) + " of " +
         std::to_string(c) + " not including " + std::to_string(d) + " rented";
}

// `rows` is independent of `a` and `b`, so a case can announce seven records and deliver six. The
// rented count is fixed at 4.
RigListSpec page_of(int a, int b, int c, std::size_t rows) {
  RigListSpec spec;
  spec.record_line = line(a, b, c, 4);
  spec.rows = rig_rows(static_cast<std::size_t>(a) + 100, rows);
  return spec;
}

TEST(RigListPage, ReadsRowsAndCounts) {
  RigListSpec spec = page_of(1, 7, 7, 7);
  RigRowSpec first;
  first.rig_id = "98765";
  first.currency = "DOGE";
  // The region is the part between /regions/ and the question mark; the query is dropped.
  first.region_href = "/regions/us-central?x=1&y=2";
  // A zero rate may come without a unit and is read as H, while RowRules shows that a bare 12 is
  // refused. Zeros after the decimal point go, so 1.000P becomes 1 P.
  first.title = "Live Hash Rate 5m: [0], 15m: [950Th/s], 30m: [1.000P]";
  first.price = " 0.000410 ";
  spec.rows[0] = rig_row_html(first);
  // The page is read as a DOGE market, so the other rows are rebuilt with that currency. Their ids
  // run from 201 to 206 and must differ, because a repeated id refuses the page.
  for (std::size_t i = 1; i < spec.rows.size(); ++i) {
    RigRowSpec r;
    r.rig_id = std::to_string(200 + i);
    r.currency = "DOGE";
    spec.rows[i] = rig_row_html(r);
  }
  auto page = parse_rig_list_page(rig_list_html(spec), MarketCurrency::DOGE, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->first_record, 1U);
  EXPECT_EQ(page->last_record, 7U);
  EXPECT_EQ(page->total_records, 7U);
  EXPECT_EQ(page->rented_excluded, 4U);
  EXPECT_EQ(page->page, 1);
  ASSERT_EQ(page->rows.size(), 7U);
  const RigListRow& r = page->rows[0];
  EXPECT_EQ(r.rig_id, "98765");
  EXPECT_EQ(r.region, "us-central");
  // The advertised rate, the hours and the button were not set above, so these expectations rest
  // on the defaults of RigRowSpec and change with them.
  EXPECT_EQ(r.advertised_hash_rate, (HashRate{"1.25", HashRateUnit::P}));
  EXPECT_EQ(r.hash_rate_5m, (HashRate{"0", HashRateUnit::H}));
  EXPECT_EQ(r.hash_rate_15m, (HashRate{"950", HashRateUnit::T}));
  EXPECT_EQ(r.hash_rate_30m, (HashRate{"1", HashRateUnit::P}));
  EXPECT_EQ(r.price, "0.00041");
  EXPECT_EQ(r.min_hours, 3U);
  EXPECT_EQ(r.max_hours, 8760U);
  EXPECT_TRUE(r.rentable);
  EXPECT_EQ(r.currency, MarketCurrency::DOGE);
  EXPECT_EQ(page->rows[6].rig_id, "206");
}

TEST(RigListPage, RecordLinesAndPageCounts) {
  // Page p must start at 25 * (p - 1) + 1 and end at min(25 * p, total): page 2 of 80 records is
  // 26-50, page 40 is 976-1000. The row count must equal last - first + 1. An empty market may be
  // written 0-0 or 1-0, but only on page 1. Page numbers outside 1 to 40 give Limit, whatever the
  // page says.
  struct Case {
    const char* what;
    RigListSpec spec;
    std::uint16_t page;
    std::optional<E> error;
  } cases[] = {
      {"page 1 of 7 with 7 rows", page_of(1, 7, 7, 7), 1, {}},
      {"page 1 of 7 with 6 rows", page_of(1, 7, 7, 6), 1, E::Inconsistent},
      {"full page 2", page_of(26, 50, 80, 25), 2, {}},
      {"short last page 2", page_of(26, 30, 30, 5), 2, {}},
      {"page 40", page_of(976, 1000, 1000, 25), 40, {}},
      {"page 2 starting at 1", page_of(1, 25, 80, 25), 2, E::Inconsistent},
      {"page 2 ending early", page_of(26, 49, 80, 24), 2, E::Inconsistent},
      {"total above 1000", page_of(1, 25, 1001, 25), 1, E::Inconsistent},
      {"empty market", page_of(0, 0, 0, 0), 1, {}},
      {"empty market counted from 1", page_of(1, 0, 0, 0), 1, {}},
      {"empty market with a row", page_of(0, 0, 0, 1), 1, E::Inconsistent},
      {"empty market on page 2", page_of(0, 0, 0, 0), 2, E::Inconsistent},
      {"page 41", page_of(1, 1, 1, 1), 41, E::Limit},
      {"page 0", page_of(1, 1, 1, 1), 0, E::Limit},
  };
  for (auto& c : cases) {
    auto page = parse_rig_list_page(rig_list_html(c.spec), MarketCurrency::BTC, c.page);
    if (!c.error) {
      EXPECT_TRUE(page) << c.what;
    } else {
      ASSERT_FALSE(page) << c.what;
      EXPECT_EQ(page.error(), *c.error) << c.what;
    }
  }
}

TEST(RigListPage, PageStructure) {
  // `html` is a function because some cases edit the spec before rendering and others cut or
  // replace the finished text.
  struct Case {
    const char* what;
    std::function<std::string()> html;
    E error;
  } cases[] = {
      {"record lines differ",
       [] {
         auto s = page_of(1, 1, 1, 1);
         // The two lines differ only in the rented count, 5 against 4, and that is enough to
         // refuse the page.
         s.second_record_line = line(1, 1, 1, 5);
         return rig_list_html(s);
       },
       E::Inconsistent},
      {"only one record line",
       [] {
         auto html = rig_list_html(page_of(1, 1, 1, 1));
         // Cutting at the last <h5> removes the second record line and everything after it.
         return html.substr(0, html.rfind("<h5>"));
       },
       E::Inconsistent},
      {"record line words",
       [] {
         auto s = page_of(1, 1, 1, 1);
         s.record_line = "Showing records 1-1 of 1 not including 0 rigs";
         return rig_list_html(s);
       },
       E::Structure},
      {"record line number",
       [] {
         auto s = page_of(1, 1, 1, 1);
         // Counts are plain digits: the thousands comma makes this a Number error, while wrong
         // words around the numbers give Structure.
         s.record_line = "Showing records 1-1 of 1,000 not including 0 rented";
         return rig_list_html(s);
       },
       E::Number},
      {"third header with a space",
       [] {
         auto s = page_of(1, 1, 1, 1);
         s.third_header = "Hash rate";
         return rig_list_html(s);
       },
       E::Format},
      {"no rig table",
       [] {
         auto html = rig_list_html(page_of(1, 1, 1, 1));
         // 12 is the length of "riglisttable", so the id is replaced exactly and the markup around
         // it stays intact.
         return html.replace(html.find("riglisttable"), 12, "othertable");
       },
       E::Structure},
      {"two rig tables",
       [] {
         auto s = page_of(1, 1, 1, 1);
         // Even an empty second table with this id is refused; the parser does not pick one of the
         // two.
         s.filler = "<table id=riglisttable></table>";
         return rig_list_html(s);
       },
       E::Structure},
      {"invalid UTF-8", [] {
         auto s = page_of(1, 1, 1, 1);
         // The byte 0xFF cannot occur in valid UTF-8.
         s.filler = "\xFF";
         return rig_list_html(s);
       },
       E::Structure},
  };
  for (auto& c : cases) {
    auto page = parse_rig_list_page(c.html(), MarketCurrency::BTC, 1);
    ASSERT_FALSE(page) << c.what;
    EXPECT_EQ(page.error(), c.error) << c.what;
  }
}

TEST(RigListPage, RowRules) {
  // Each edit changes the default row, which is valid, so the error comes from that edit. Hours
  // must lie between 1 and 8760 with "hrs" directly after the digits. A region must be lower case,
  // not empty, shorter than 25 bytes and followed by a question mark.
  struct Case {
    const char* what;
    std::function<void(RigRowSpec&)> edit;
    std::optional<E> error;
  } cases[] = {
      {"leading zero in the id", [](auto& r) { r.rig_id = "0100"; }, E::Structure},
      {"region us-east", [](auto& r) { r.region_href = "/regions/us-east?a"; }, {}},
      {"region in upper case", [](auto& r) { r.region_href = "/regions/US-east?a"; },
       E::Structure},
      {"region link without ?", [](auto& r) { r.region_href = "/regions/us-east"; },
       E::Structure},
      {"empty region", [](auto& r) { r.region_href = "/regions/?a"; }, E::Structure},
      {"region of 25 bytes",
       [](auto& r) { r.region_href = "/regions/" + std::string(25, 'a') + "?"; }, E::Structure},
      {"rig link in lower case", [](auto& r) { r.currency = "btc"; }, E::Structure},
      {"minimum hours 0", [](auto& r) { r.min_hours = "0hrs"; }, E::Structure},
      {"minimum above maximum",
       [](auto& r) {
         // Both values are in range by themselves; only their order is wrong.
         r.min_hours = "5hrs";
         r.max_hours = "4hrs";
       },
       E::Structure},
      {"maximum 8761", [](auto& r) { r.max_hours = "8761hrs"; }, E::Structure},
      {"hours with a space", [](auto& r) { r.min_hours = "3 hrs"; }, E::Number},
      {"button text", [](auto& r) { r.button = "Rent now!"; }, E::Structure},
      {"live title cut", [](auto& r) { r.title = "Live Hash Rate 5m: [1P], 15m: [1P]"; },
       E::Structure},
      {"live title without ]",
       [](auto& r) { r.title = "Live Hash Rate 5m: [1P], 15m: [1P], 30m: [1P"; }, E::Structure},
      {"live rate without unit",
       [](auto& r) { r.title = "Live Hash Rate 5m: [1P], 15m: [12], 30m: [1P]"; }, E::Format},
      {"price with a comma", [](auto& r) { r.price = "0,0004"; }, E::Number},
      {"advertised rate upper-case suffix", [](auto& r) { r.hash_rate = "1.25 PH/s"; },
       E::Format},
  };
  for (auto& c : cases) {
    RigRowSpec row;
    c.edit(row);
    // The record line announces one record while no rows are made yet; the next line supplies the
    // one row that matches it.
    RigListSpec spec = page_of(1, 1, 1, 0);
    spec.rows = {rig_row_html(row)};
    auto page = parse_rig_list_page(rig_list_html(spec), MarketCurrency::BTC, 1);
    if (!c.error) {
      EXPECT_TRUE(page) << c.what;
    } else {
      ASSERT_FALSE(page) << c.what;
      EXPECT_EQ(page.error(), *c.error) << c.what;
    }
  }
}

TEST(RigListPage, RowIdsAndCells) {
  auto with_rows = [](std::vector<std::string> rows) {
    // The record line is taken from the number of rows, so a count mismatch cannot mask the error
    // under test. The size must be read before the rows are moved away.
    RigListSpec spec = page_of(1, static_cast<int>(rows.size()), static_cast<int>(rows.size()), 0);
    spec.rows = std::move(rows);
    return parse_rig_list_page(rig_list_html(spec), MarketCurrency::BTC, 1);
  };
  const std::string row = rig_row_html(RigRowSpec{});
  EXPECT_EQ(with_rows({row, row}).error(), E::Duplicate);
  std::string bad_id = row;
  // An id with another prefix refuses the page, unlike a row with no id at all, which is skipped
  // below.
  bad_id.replace(bad_id.find("rigid_"), 6, "rig_");
  EXPECT_EQ(with_rows({bad_id}).error(), E::Structure);
  std::string six_cells = row;
  // The literal must match the button cell that rig_row_html writes, since its length decides how
  // much is erased. A different length would leave part of the cell or eat into the next tag.
  six_cells.erase(six_cells.find("<td><button"), std::string("<td><button class=\"btn\">Rent Now!</button></td>").size());
  EXPECT_EQ(with_rows({six_cells}).error(), E::Structure);
  // A row without an id (a header row inside the body) is passed over.
  RigListSpec spec = page_of(1, 1, 1, 1);
  spec.rows.insert(spec.rows.begin(), "<tr class=\"sub\"><td>head</td></tr>");
  EXPECT_TRUE(parse_rig_list_page(rig_list_html(spec), MarketCurrency::BTC, 1));
  // A broken last row refuses the whole page.
  RigRowSpec broken;
  broken.rig_id = "999";
  broken.button = "Rented";
  RigListSpec two = page_of(1, 2, 2, 1);
  // The added row brings the count to the two announced records, so the refusal comes from the
  // button text.
  two.rows.push_back(rig_row_html(broken));
  EXPECT_EQ(parse_rig_list_page(rig_list_html(two), MarketCurrency::BTC, 1).error(),
            E::Structure);
}

TEST(RigListPage, BodyLimit) {
  RigListSpec spec = page_of(1, 25, 25, 25);
  const auto size = rig_list_html(spec).size();
  // The filler takes up what the page leaves of the limit. The assertion below proves that each
  // filler byte adds exactly one byte to the page; otherwise the two checks would not sit on
  // either side of the limit.
  spec.filler = std::string(kMaxPublicHtmlBytes - size, 'x');
  ASSERT_EQ(rig_list_html(spec).size(), kMaxPublicHtmlBytes);
  EXPECT_TRUE(parse_rig_list_page(rig_list_html(spec), MarketCurrency::BTC, 1));
  spec.filler += "x";
  EXPECT_EQ(parse_rig_list_page(rig_list_html(spec), MarketCurrency::BTC, 1).error(), E::Limit);
}

}  // namespace
}  // namespace bw

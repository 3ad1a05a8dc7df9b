#pragma once
// Small synthetic public market pages for the page reader tests and
// benchmarks: the structure the readers require, filled with made-up values.

#include <cstddef>
#include <string>
#include <vector>

namespace bw::testing {

// A market page: four stat cards and four signals, optionally padded with
// filler markup before the summary row.
struct MarketPageSpec {
  std::vector<std::string> cards = {
      "<div class=\"marketplace-stat-card\"><small>Available Rigs</small><h3>12</h3>"
      "<div class=\"rig-market-card-sub\">850.5P available</div></div>",
      "<div class=\"marketplace-stat-card\"><small>Rented Rigs</small><h3>3</h3>"
      "<div class=\"rig-market-card-sub\">120Ph/s rented now</div></div>",
      "<div class=\"marketplace-stat-card\"><small>Last Price / PH</small><h3>0.00041000</h3>"
      "<div class=\"rig-market-card-sub\">20 avg: 0.00039</div></div>",
      "<div class=\"marketplace-stat-card\"><small>30 Day Rentals</small><h3>431</h3>"
      "<div class=\"rig-market-card-sub\">97 unique renters</div></div>"};
  std::vector<std::string> signals = {
      "<div class=\"rig-market-signal\"><span>Live Hash</span><strong>1.2E</strong></div>",
      "<div class=\"rig-market-signal\"><span>Suggested</span><strong>0.0004 / PH</strong></div>",
      "<div class=\"rig-market-signal\"><span>30d Rented Range</span>"
      "<strong>0.0003 - 0.00052</strong></div>",
      "<div class=\"rig-market-signal\"><span>Last Rental</span><strong>Today</strong></div>"};
  std::string filler;  // placed before the summary row
};
std::string market_page_html(const MarketPageSpec& spec = {});

struct RigRowSpec {
  std::string rig_id = "100";
  std::string currency = "BTC";
  std::string region_href = "/regions/us-east?sort=1";
  std::string title = "Live Hash Rate 5m: [1.1P], 15m: [1.2P], 30m: [1.3P]";
  std::string hash_rate = "1.25P";
  std::string price = "0.00041";
  std::string min_hours = "3hrs";
  std::string max_hours = "<span>8760hrs</span>";
  std::string button = "Rent Now!";
};
std::string rig_row_html(const RigRowSpec& row);

// A list page: the table of `rows` between two record lines, with filler
// markup before it.
struct RigListSpec {
  std::string record_line = "Showing records 1-1 of 1 not including 0 rented";
  std::string second_record_line;  // the first one when empty
  std::string third_header = "Hashrate";
  std::vector<std::string> rows;   // from rig_row_html
  std::string filler;
};
std::string rig_list_html(const RigListSpec& spec);

// Rows "100", "101", ... of a page for `count` records starting at `first`.
std::vector<std::string> rig_rows(std::size_t first_id, std::size_t count,
                                  const std::string& currency = "BTC");

}  // namespace bw::testing

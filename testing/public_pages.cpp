/*
 * Renders small HTML pages from plain spec structs. A market page wraps ready-made card and signal
 * fragments, and a rig list wraps row strings such as those from rig_row_html and rig_rows. Text
 * is inserted as given, without escaping, so a spec may carry markup as well as words.
 */
#include "testing/public_pages.h"

namespace bw::testing {

std::string market_page_html(const MarketPageSpec& spec) {
  // The script holds the summary row's markup inside a string, so a plain text search meets this
  // decoy before the real row.
  std::string html = "<html><head><script>var a = '<div class=\"rig-market-summary-row\">';</script>"
                     "</head><body>\n<!-- layout -->\n";
  html += spec.filler;
  html += "<div class=\"row rig-market-summary-row\">\n";
  for (const auto& c : spec.cards) html += "  " + c + "\n";
  html += "</div>\n<div class=\"rig-market-signal-strip\">\n";
  for (const auto& s : spec.signals) html += "  " + s + "\n";
  html += "</div>\n</body></html>\n";
  return html;
}

std::string rig_row_html(const RigRowSpec& r) {
  return "<tr id=\"rigid_" + r.rig_id + "\" class=\"rig\">"
         "<td><a href=\"" + r.region_href + "\">Region</a></td>"
         "<td><a href=\"/rigs/" + r.rig_id + "/?currency=" + r.currency + "\">Rig " + r.rig_id +
         "</a> <span class=\"live\" title=\"" + r.title + "\">live</span></td>"
         "<td>" + r.hash_rate + "</td>"
         "<td><b>" + r.price + "</b></td>"
         "<td>" + r.min_hours + "</td>"
         "<td>" + r.max_hours + "</td>"
         "<td><button class=\"btn\">" + r.button + "</button></td></tr>\n";
}

std::string rig_list_html(const RigListSpec& spec) {
  // An empty second line repeats the first, so the two headings differ only when a spec asks for
  // it.
  const std::string& second =
      spec.second_record_line.empty() ? spec.record_line : spec.second_record_line;
  std::string html = "<div>" + spec.filler + "</div><h5>" + spec.record_line + "</h5>\n";
  // Another table comes first, so taking the first table on the page finds the wrong one.
  html += "<table class=\"other\"><tr><td>x</td></tr></table>\n";
  html += "<table id=\"riglisttable\"><thead><tr><th>Region</th><th>Rig</th><th>" +
          spec.third_header +
          "</th><th>Price/PH/Day</th><th>Min</th><th>Max</th><th></th></tr></thead><tbody>\n";
  for (const auto& r : spec.rows) html += r;
  html += "</tbody></table>\n<h5>" + second + "</h5>\n";
  return html;
}

std::vector<std::string> rig_rows(std::size_t first_id, std::size_t count,
                                  const std::string& currency) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < count; ++i) {
    // A fresh spec for each row leaves the other fields at their defaults. A first id of 100 and a
    // count of 3 give rows 100, 101 and 102.
    RigRowSpec r;
    r.rig_id = std::to_string(first_id + i);
    r.currency = currency;
    rows.push_back(rig_row_html(r));
  }
  return rows;
}

}  // namespace bw::testing

#include "client/public_pages/market_cards.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/public_pages.h"

namespace bw {
namespace {

using E = PageParseError;
using bw::testing::MarketPageSpec;
using bw::testing::market_page_html;

std::string card(std::string_view label, std::string_view value, std::string_view sub) {
  return "<div class=\"marketplace-stat-card\"><small>" + std::string(label) + "</small><h3>" +
         std::string(value) + "</h3><div class=\"rig-market-card-sub\">" + std::string(sub) +
         "</div></div>";
}
std::string signal(std::string_view label, std::string_view value) {
  return "<div class=\"rig-market-signal\"><span>" + std::string(label) + "</span><strong>" +
         std::string(value) + "</strong></div>";
}

TEST(MarketCards, ReadsTheWholeSummary) {
  auto s = parse_market_cards(market_page_html(), MarketCurrency::LTC);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->available_rigs, 12U);
  EXPECT_EQ(s->available_hash_rate, (HashRate{"850.5", HashRateUnit::P}));
  EXPECT_EQ(s->rented_rigs, 3U);
  EXPECT_EQ(s->rented_hash_rate, (HashRate{"120", HashRateUnit::P}));
  EXPECT_EQ(s->last_price, "0.00041");
  EXPECT_EQ(s->price_average_20, "0.00039");
  EXPECT_EQ(s->rentals_30d, 431U);
  EXPECT_EQ(s->unique_renters_30d, 97U);
  EXPECT_EQ(s->live_hash_rate, (HashRate{"1.2", HashRateUnit::E}));
  EXPECT_EQ(s->suggested_price, "0.0004");
  EXPECT_EQ(s->rented_range_low, "0.0003");
  EXPECT_EQ(s->rented_range_high, "0.00052");
  EXPECT_EQ(s->last_rental, LastRental::Today);
  EXPECT_EQ(s->currency, MarketCurrency::LTC);
  EXPECT_EQ(s->price_unit, HashRateUnit::P);
}

TEST(MarketCards, WhiteSpaceAndNbspDoNotChangeTheSummary) {
  const auto plain = parse_market_cards(market_page_html(), MarketCurrency::BTC);
  MarketPageSpec spaced;
  spaced.cards[0] =
      "<div class=\"marketplace-stat-card\">\n  <small> Available\n Rigs </small>\n"
      "  <h3>\t12 </h3>\n <div class=\"rig-market-card-sub\"> 850.5P&nbsp;available </div>\n</div>";
  spaced.signals[1] = signal("Suggested", "<b>0.0004</b>&nbsp;/&nbsp;PH");
  const auto spaced_summary = parse_market_cards(market_page_html(spaced), MarketCurrency::BTC);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(spaced_summary);
  EXPECT_EQ(*plain, *spaced_summary);
}

TEST(MarketCards, LastRentalWords) {
  for (auto [word, expected] : {std::pair{"Today", LastRental::Today},
                                std::pair{"Yesterday", LastRental::Yesterday},
                                std::pair{"12/01/2026", LastRental::Earlier},
                                std::pair{"today", LastRental::Earlier}}) {
    MarketPageSpec spec;
    spec.signals[3] = signal("Last Rental", word);
    auto s = parse_market_cards(market_page_html(spec), MarketCurrency::BTC);
    ASSERT_TRUE(s) << word;
    EXPECT_EQ(s->last_rental, expected) << word;
  }
}

TEST(MarketCards, RefusedPages) {
  struct Case {
    const char* what;
    std::function<void(MarketPageSpec&)> edit;
    E error;
  } cases[] = {
      {"fifth card", [](auto& s) { s.cards.push_back(card("Other", "1", "x")); }, E::Structure},
      {"unknown label instead of one",
       [](auto& s) { s.cards[3] = card("90 Day Rentals", "1", "1 unique renters"); },
       E::Structure},
      {"missing card", [](auto& s) { s.cards.pop_back(); }, E::Structure},
      {"two Rented Rigs", [](auto& s) { s.cards[0] = s.cards[1]; }, E::Structure},
      {"two Suggested", [](auto& s) { s.signals[0] = s.signals[1]; }, E::Duplicate},
      {"missing signal", [](auto& s) { s.signals.pop_back(); }, E::Structure},
      {"fifth signal", [](auto& s) { s.signals.push_back(signal("Other", "1")); }, E::Structure},
      {"two subtitles",
       [](auto& s) {
         s.cards[0] = card("Available Rigs", "12",
                           "1P available</div><div class=\"rig-market-card-sub\">2P available");
       },
       E::Structure},
      {"no subtitle",
       [](auto& s) {
         s.cards[0] = "<div class=\"marketplace-stat-card\"><small>Available Rigs</small>"
                      "<h3>12</h3><div>1P available</div></div>";
       },
       E::Structure},
      {"two labels in a card",
       [](auto& s) { s.cards[0] = card("Available Rigs</small><small>x", "12", "1P available"); },
       E::Structure},
      {"Suggested without / PH",
       [](auto& s) { s.signals[1] = signal("Suggested", "0.0004"); }, E::Format},
      {"range without separator",
       [](auto& s) { s.signals[2] = signal("30d Rented Range", "0.0003-0.0005"); },
       E::Structure},
      {"thousands separator",
       [](auto& s) { s.cards[3] = card("30 Day Rentals", "1,431", "97 unique renters"); },
       E::Number},
      {"subtitle suffix differs",
       [](auto& s) { s.cards[1] = card("Rented Rigs", "3", "120P Rented now"); }, E::Structure},
      {"stray space before suffix",
       [](auto& s) { s.cards[1] = card("Rented Rigs", "3", "120 P rented now"); }, E::Number},
      {"average prefix missing",
       [](auto& s) { s.cards[2] = card("Last Price / PH", "1", "avg: 1"); }, E::Structure},
      {"price not a decimal",
       [](auto& s) { s.cards[2] = card("Last Price / PH", "1e-4", "20 avg: 1"); }, E::Number},
      {"hash rate without unit",
       [](auto& s) { s.signals[0] = signal("Live Hash", "1200"); }, E::Format},
  };
  for (const auto& c : cases) {
    MarketPageSpec spec;
    c.edit(spec);
    auto s = parse_market_cards(market_page_html(spec), MarketCurrency::BTC);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
  }
}

TEST(MarketCards, SignalStripMustFollowTheSummaryRow) {
  const std::string cards = market_page_html();
  const auto row = cards.find("<div class=\"row rig-market-summary-row\">");
  const auto strip = cards.find("<div class=\"rig-market-signal-strip\">");
  const auto strip_end = cards.find("</body>");
  const std::string strip_html = cards.substr(strip, strip_end - strip);
  const std::string before = cards.substr(0, row) + strip_html +
                             cards.substr(row, strip - row) + cards.substr(strip_end);
  EXPECT_EQ(parse_market_cards(before, MarketCurrency::BTC).error(), E::Structure);
  // The strip nested inside the row.
  std::string inside = cards.substr(0, strip - 7) + strip_html + "</div>" + cards.substr(strip_end);
  EXPECT_EQ(parse_market_cards(inside, MarketCurrency::BTC).error(), E::Structure);
}

TEST(MarketCards, BodyLimitsAndEncoding) {
  MarketPageSpec spec;
  std::string page = market_page_html(spec);
  spec.filler = std::string(kMaxPublicHtmlBytes - page.size(), ' ');
  page = market_page_html(spec);
  ASSERT_EQ(page.size(), kMaxPublicHtmlBytes);
  EXPECT_TRUE(parse_market_cards(page, MarketCurrency::BTC));
  EXPECT_EQ(parse_market_cards(page + " ", MarketCurrency::BTC).error(), E::Limit);

  spec.filler = "caf\xC3";
  EXPECT_EQ(parse_market_cards(market_page_html(spec), MarketCurrency::BTC).error(),
            E::Structure);
  spec.filler = "<div class=\"rig-market-summary-row\"></div>";
  EXPECT_EQ(parse_market_cards(market_page_html(spec), MarketCurrency::BTC).error(),
            E::Duplicate);
}

}  // namespace
}  // namespace bw

// Display-currency estimates beside crypto amounts and the rates line: the
// placement of each estimate, the freshness window and the ranges.
#include "desktop/view_models/display_amounts.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

constexpr std::uint64_t kReceived = 1'800'000'000;

// Builds a reading whose receipt time is fixed while the caller picks the current time, so a test
// sets the age through `now` alone: `kReceived + 119` is a reading 119 seconds old.
RatesReading rates_at(std::uint64_t now, bool with_eur = true) {
  DisplayRateSet set;
  set.received_at = kReceived;
  // Each rate is units per one USD, so an amount is divided by its own rate and multiplied by the
  // display currency's: 0.5 BTC / 0.00001 is 50000 USD, and times 0.8 is 40000 GBP.
  set.rates = {{"USD", 1.0}, {"GBP", 0.8}, {"BTC", 0.00001}, {"LTC", 0.01},
               {"ETH", 0.0004}, {"DOGE", 10.0}, {"BCH", 0.002}};
  if (with_eur) set.rates["EUR"] = 0.9;
  return {set, now};
}

TEST(DisplayAmounts, EstimatesGoAfterTheAmountTheyBelongTo) {
  const RatesReading fresh = rates_at(kReceived + 5);
  // Each pair is input and expected text. A negative or too large amount with a known code still
  // gets a note, saying the estimate is unavailable, while a lowercase code, a missing space, an
  // unlisted coin or a code without a number leaves the text untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"0.5 BTC", "0.5 BTC (\u2248 $50000.00 USD)"},
      {"BTC 0.5", "BTC 0.5 (\u2248 $50000.00 USD)"},
      {"(0.5 BTC)", "(0.5 BTC (\u2248 $50000.00 USD))"},
      {"Price 0.00012 BTC.", "Price 0.00012 BTC (\u2248 $12.00 USD)."},
      {"-0.5 BTC", "-0.5 BTC (USD estimate unavailable)"},
      {"btc 0.5", "btc 0.5"},
      {"0.5BTC", "0.5BTC"},
      {"0.5 XMR", "0.5 XMR"},
      {"BTC", "BTC"},
      {"0 BTC", "0 BTC (\u2248 $0.00 USD)"},
      {"0.00000004 BTC", "0.00000004 BTC (\u2248 <$0.01 USD)"},
      {"2e10 BTC", "2e10 BTC (USD estimate unavailable)"},  // above 1e15
      {"2e25 DOGE", "2e25 DOGE (USD estimate unavailable)"},  // amount above 1e24
      {"1 LTC\u00a0and\t2 DOGE", "1 LTC (\u2248 $100.00 USD)\u00a0and\t2 DOGE (\u2248 $0.20 USD)"},
      // A price per hash unit and day is valued per the same; the number
      // stands before it.
      {"at 0.0001 BTC/TH/day.", "at 0.0001 BTC/TH/day (\u2248 $10.00 USD/TH/day)."},
      {"BTC/TH/day 0.0001", "BTC/TH/day 0.0001"},
      {"0.5 XMR/TH/day", "0.5 XMR/TH/day"},
  };
  for (const auto& [text, expected] : cases) {
    // Puts the input text into a failure's message, since all rows share one assertion.
    SCOPED_TRACE(text);
    EXPECT_EQ(format_display_amount(fresh, text, "USD"), expected);
  }
}

// A reading counts for ages 0 to 119 seconds and is refused from 120 on, or when `now` lies before
// the receipt. A missing currency and a missing rate set give the same sentence, which drops the
// "/day" suffix.
TEST(DisplayAmounts, FreshnessAndTheDisplayCurrency) {
  const auto show = [](const RatesReading& r, const char* display) {
    return format_display_estimate(r, "BTC", "0.5", display, "/day");
  };
  EXPECT_EQ(show(rates_at(kReceived + 119), "EUR"), "\u2248 \u20ac45000.00 EUR/day");
  EXPECT_EQ(show(rates_at(kReceived + 120), "EUR"), "EUR estimate unavailable");
  EXPECT_EQ(show(rates_at(kReceived - 1), "USD"), "USD estimate unavailable") << "the clock moved back";
  EXPECT_EQ(show(rates_at(kReceived, false), "EUR"), "EUR estimate unavailable");
  EXPECT_EQ(show(rates_at(kReceived), "GBP"), "\u2248 \u00a340000.00 GBP/day");
  EXPECT_EQ(show(rates_at(kReceived), "JPY"), "JPY estimate unavailable");
  EXPECT_EQ(show(RatesReading{std::nullopt, kReceived}, "USD"), "USD estimate unavailable");
  // The float nearest 0.005 lies just above it and rounds up; 0.125 is exact
  // and rounds to even.
  EXPECT_EQ(format_display_estimate(rates_at(kReceived), "USD", "0.005", "USD", ""), "\u2248 $0.01 USD");
  EXPECT_EQ(format_display_estimate(rates_at(kReceived), "USD", "0.125", "USD", ""), "\u2248 $0.12 USD");
}

TEST(DisplayAmounts, RatesLine) {
  // The time formatter is passed in, so the expected text depends on no time zone. It is handed
  // the receipt time, not `now`: the line at age 119 still ends in 1800000000.
  const auto when = [](std::uint64_t seconds) { return "at " + std::to_string(seconds); };
  EXPECT_EQ(describe_display_rates({std::nullopt, 0}, when),
            "Display exchange rates unavailable; retrying automatically.");
  EXPECT_EQ(describe_display_rates(rates_at(kReceived + 119), when),
            "Coinbase display estimates \u00b7 received at 1800000000");
  EXPECT_EQ(describe_display_rates(rates_at(kReceived + 120), when),
            "Display exchange rates are stale; waiting for an update.");
  // The demonstration's fixed rates are never named after a real exchange.
  RatesReading demo = rates_at(kReceived + 119);
  demo.rates->demonstration = true;
  EXPECT_EQ(describe_display_rates(demo, when),
            "Display estimates from the demonstration's fixed rates, not a real exchange \u00b7 received at "
            "1800000000");
}

TEST(DisplayAmounts, DailyListingPriceEstimates) {
  const RatesReading fresh = rates_at(kReceived);
  const std::string not_supplied = "USD estimate unavailable \u2014 rate unit not supplied";
  EXPECT_EQ(format_daily_price_estimate(fresh, {"BTC", "0.0001", "th/day"}, HashRateText{"2", "TH"}, "USD"),
            "\u2248 $20.00 USD/day");
  // Units are converted before multiplying, whatever their letter case: 2 TH is 2000 GH, so the
  // day costs 0.2 BTC, or 20000 USD.
  EXPECT_EQ(format_daily_price_estimate(fresh, {"BTC", "0.0001", "gh/day"}, HashRateText{"2", "th"}, "USD"),
            "\u2248 $20000.00 USD/day");
  EXPECT_EQ(format_daily_price_estimate(fresh, {"BTC", "0.0001", "T"}, HashRateText{"2", "TH"}, "USD"), not_supplied);
  // A zero hash rate is treated like a missing one, not valued at $0.00 a day.
  EXPECT_EQ(format_daily_price_estimate(fresh, {"BTC", "0.0001", "TH"}, HashRateText{"0", "TH"}, "USD"), not_supplied);
  EXPECT_EQ(format_daily_price_estimate(fresh, {"BTC", "0.0001", "TH"}, std::nullopt, "USD"), not_supplied);
  EXPECT_EQ(format_listing_price(std::nullopt), "not supplied");
  // The last field being true makes the price show as zero, whatever the amount says.
  EXPECT_EQ(format_listing_price(ListingPrice{"0.5", "BTC", "", true}), "0 BTC");
  EXPECT_EQ(format_listing_price(ListingPrice{"0.0001", "BTC", "", false}), "0.0001 BTC");
  // A non-empty third field is shown as it stands in place of the amount and currency.
  EXPECT_EQ(format_listing_price(ListingPrice{"0.0001", "BTC", "0.0001 BTC/TH/day", false}), "0.0001 BTC/TH/day");
}

}  // namespace
}  // namespace bw

// A settled Apply as the window shows it: the sentence stays as the worker
// wrote it, and the line under it gives the price per the listing's unit
// with the rig's fiat value where a rate and the rig's own unit give it.
#include "desktop/view_models/rig_price_text.h"

#include <gtest/gtest.h>

#include "app/interfaces/settled_apply_text.h"

namespace bw {
namespace {

constexpr std::uint64_t kRatesReceivedAt = 1'800'000'000;

RatesReading price_rates_at(std::uint64_t now) {
  DisplayRateSet set;
  set.received_at = kRatesReceivedAt;
  set.rates = {{"USD", 1.0}, {"EUR", 0.9}, {"GBP", 0.8}, {"BTC", 0.00001}, {"LTC", 0.01},
               {"ETH", 0.0004}, {"DOGE", 10.0}, {"BCH", 0.002}};
  return {set, now};
}

KnownRig rig(std::string id, std::vector<RigPriceEntry> prices, std::optional<HashrateReading> advertised) {
  KnownRig r{std::move(id), "North", "sha256"};
  r.prices = std::move(prices);
  r.advertised = std::move(advertised);
  return r;
}

TEST(SettledApplyPriceLine, CarriesTheRigsValueBesideItsPriceWhereARateGivesIt) {
  const RatesReading fresh = price_rates_at(kRatesReceivedAt + 5);
  const RatesReading stale = price_rates_at(kRatesReceivedAt + 500);
  KnownRigList known;
  known.rigs = {rig("101", {{"BTC", "0.0001", "th/day"}}, HashrateReading{"100", "TH", "", false}),
                rig("102", {{"LTC", "0.02", "GH"}}, HashrateReading{"1.5", "PH", "", false}),
                rig("103", {{"BTC", "0.0001", "th"}}, std::nullopt),
                rig("104", {{"BTC", "0.0001", ""}}, HashrateReading{"1", "TH", "", false})};
  const struct {
    const RatesReading* rates;
    const char* fiat;
    SettledApply applied;
    const char* line;
  } cases[] = {
      {&fresh, "USD", settled_apply("101", "0.00010404", "BTC", "TH"),
       "Listed at 0.00010404 BTC/TH/day (rig \u2248 $1040.40 USD/day)"},
      // The marketplace's own spelling of the unit; another unit and coin:
      // 1.5 PH is 1 500 000 GH.
      {&fresh, "GBP", settled_apply("101", "0.0001", "BTC", "th"),
       "Listed at 0.0001 BTC/TH/day (rig \u2248 \u00a3800.00 GBP/day)"},
      {&fresh, "EUR", settled_apply("102", "0.02", "LTC", "gh"),
       "Listed at 0.02 LTC/GH/day (rig \u2248 \u20ac2700000.00 EUR/day)"},
      // No rate, a stale one, or a rig whose own figures cannot use it.
      {nullptr, "USD", settled_apply("101", "0.0001", "BTC", "TH"), "Listed at 0.0001 BTC/TH/day"},
      {&stale, "USD", settled_apply("101", "0.0001", "BTC", "TH"), "Listed at 0.0001 BTC/TH/day"},
      {&fresh, "USD", settled_apply("103", "0.0001", "BTC", "TH"), "Listed at 0.0001 BTC/TH/day"},
      // A unit the rig is not priced per, a rig not in the list, a rig
      // priced without a unit.
      {&fresh, "USD", settled_apply("101", "0.1", "BTC", "PH"), "Listed at 0.1 BTC/PH/day"},
      {&fresh, "USD", settled_apply("999", "0.0001", "BTC", "TH"), "Listed at 0.0001 BTC/TH/day"},
      {&fresh, "USD", settled_apply("104", "0.0001", "BTC", "TH"), "Listed at 0.0001 BTC/TH/day"},
      // No line where the Apply named no unit or currency, or one no
      // screen could read.
      {&fresh, "USD", settled_apply("101", "0.0001", "BTC", ""), ""},
      {&fresh, "USD", settled_apply("101", "0.0001", "", "TH"), ""},
      {&fresh, "USD", settled_apply("101", "0.0001", "BTC", "XH"), ""},
  };
  for (const auto& c : cases) {
    const RatesReading none{std::nullopt, kRatesReceivedAt + 5};
    EXPECT_EQ(settled_price_line(c.applied, c.rates != nullptr ? *c.rates : none, known, c.fiat), c.line)
        << c.applied.rig_id << " " << c.applied.price << " " << c.applied.currency << "/" << c.applied.unit;
  }
}

TEST(SettledApplySentence, NamesThePermittedPriceAloneAndKeepsItsUnitBeside) {
  const SettledApply applied = settled_apply("101", "0.00010404", "BTC", "TH");
  EXPECT_EQ(applied.sentence, "Applied and settled rig 101 at 0.00010404.");
  EXPECT_EQ(applied.sentence, settled_apply_sentence("101", "0.00010404"));
  EXPECT_EQ(applied.rig_id, "101");
  EXPECT_EQ(applied.price, "0.00010404");
  EXPECT_EQ(applied.currency, "BTC");
  EXPECT_EQ(applied.unit, "TH");
}

}  // namespace
}  // namespace bw

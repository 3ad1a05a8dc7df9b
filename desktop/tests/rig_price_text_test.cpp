// A settled Apply's sentence as the window shows it: the rig's fiat value
// beside the price where a rate and the rig's own unit give it, and the
// sentence as the worker wrote it otherwise.
#include "desktop/view_models/rig_price_text.h"

#include <gtest/gtest.h>

#include "app/interfaces/settled_apply_text.h"

namespace bw {
namespace {

constexpr std::uint64_t kReceived = 1'800'000'000;

RatesReading rates_at(std::uint64_t now) {
  DisplayRateSet set;
  set.received_at = kReceived;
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

TEST(SettledApplySentence, CarriesTheRigsValueBesideItsPriceWhereARateGivesIt) {
  const RatesReading fresh = rates_at(kReceived + 5);
  const RatesReading stale = rates_at(kReceived + 500);
  KnownRigList known;
  known.rigs = {rig("101", {{"BTC", "0.0001", "th/day"}}, HashrateReading{"100", "TH", "", false}),
                rig("102", {{"LTC", "0.02", "GH"}}, HashrateReading{"1.5", "PH", "", false}),
                rig("103", {{"BTC", "0.0001", "th"}}, std::nullopt),
                rig("104", {{"BTC", "0.0001", ""}}, HashrateReading{"1", "TH", "", false})};
  const struct {
    const RatesReading* rates;
    const char* fiat;
    const char* sentence;
    const char* shown;
  } cases[] = {
      {&fresh, "USD", "Applied and settled rig 101 at 0.00010404 BTC/TH/day.",
       "Applied and settled rig 101 at 0.00010404 BTC/TH/day (rig \u2248 $1040.40 USD/day)."},
      // Another unit and coin: 1.5 PH is 1 500 000 GH.
      {&fresh, "EUR", "Applied and settled rig 102 at 0.02 LTC/GH/day.",
       "Applied and settled rig 102 at 0.02 LTC/GH/day (rig \u2248 \u20ac2700000.00 EUR/day)."},
      {&fresh, "GBP", "Applied and settled rig 101 at 0.0001 BTC/TH/day. Next Review in 5m.",
       "Applied and settled rig 101 at 0.0001 BTC/TH/day (rig \u2248 \u00a3800.00 GBP/day). Next Review in 5m."},
      // No rate, a stale one, or one the rig's own figures cannot use.
      {nullptr, "USD", "Applied and settled rig 101 at 0.0001 BTC/TH/day.",
       "Applied and settled rig 101 at 0.0001 BTC/TH/day."},
      {&stale, "USD", "Applied and settled rig 101 at 0.0001 BTC/TH/day.",
       "Applied and settled rig 101 at 0.0001 BTC/TH/day."},
      {&fresh, "USD", "Applied and settled rig 103 at 0.0001 BTC/TH/day.",
       "Applied and settled rig 103 at 0.0001 BTC/TH/day."},
      // A unit the rig is not priced per, a rig not in the list, no unit.
      {&fresh, "USD", "Applied and settled rig 101 at 0.1 BTC/PH/day.", "Applied and settled rig 101 at 0.1 BTC/PH/day."},
      {&fresh, "USD", "Applied and settled rig 999 at 0.0001 BTC/TH/day.",
       "Applied and settled rig 999 at 0.0001 BTC/TH/day."},
      {&fresh, "USD", "Applied and settled rig 104 at 0.0001.", "Applied and settled rig 104 at 0.0001."},
      // Other sentences stay byte for byte.
      {&fresh, "USD", "Apply held: the Review expired.", "Apply held: the Review expired."},
      {&fresh, "USD", "Applied and settled rig 101 at 0.0001 BTC/TH/daylight.",
       "Applied and settled rig 101 at 0.0001 BTC/TH/daylight."},
      {&fresh, "USD", "Applied and settled rig 101 at 1e3 BTC/TH/day.", "Applied and settled rig 101 at 1e3 BTC/TH/day."},
  };
  for (const auto& c : cases) {
    const RatesReading none{std::nullopt, kReceived + 5};
    EXPECT_EQ(with_rig_day_value(c.sentence, c.rates != nullptr ? *c.rates : none, known, c.fiat), c.shown)
        << c.sentence;
  }
}

TEST(SettledApplySentence, ReadsBackWhatTheWorkerWrites) {
  const std::string sentence = settled_apply_sentence("101", "0.00010404 BTC/TH/day");
  EXPECT_EQ(sentence, "Applied and settled rig 101 at 0.00010404 BTC/TH/day.");
  const auto read = read_settled_apply_sentence(sentence);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->rig_id, "101");
  EXPECT_EQ(read->price, "0.00010404");
  EXPECT_EQ(read->currency, "BTC");
  EXPECT_EQ(read->unit, "TH");
  EXPECT_EQ(sentence.substr(read->price_at, read->price_size), "0.00010404 BTC/TH/day");
  for (const char* other : {"Applied and settled rig  at 0.1 BTC/TH/day.", "Applied and settled rig 1 at 0.1 BTC/XH/day.",
                            "Applied and settled rig 1 at 0.1 BTC/th/day.", "Applied and settled rig 1 at 0.1 /TH/day.",
                            "Applied and settled rig 1 at 0.1 BTC/TH/day"}) {
    EXPECT_FALSE(read_settled_apply_sentence(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace bw

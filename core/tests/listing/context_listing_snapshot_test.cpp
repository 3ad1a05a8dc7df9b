/*
 * Checks make_context_listing_snapshot, which picks one rig and one currency out of a ContextData
 * and yields a listing snapshot, along with two helpers that spell hash units and UTC times. The
 * tests start from a fresh valid_context(), change a few fields at most, and pass the rig id and
 * currency as text. In that fixture listings[0] is the rented rig 9, backed by contracts[0], and
 * listings[1] is the idle rig 10, so a mutation chooses its target by index.
 */
#include "core/listing/context_listing_snapshot.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tests/context/observation_fixture.h"

namespace bw {
namespace {

using context_test::contract_for;
using context_test::listing_for;
using context_test::valid_context;

TEST(ContextListingSnapshot, BuildsTheSnapshotAndItsPaidRental) {
  const ContextData context = valid_context();
  auto idle = make_context_listing_snapshot(context, "10", "BTC");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->rig_id, 10U);
  EXPECT_EQ(idle->min_hours, 3U);
  EXPECT_EQ(idle->max_hours, 24U);
  EXPECT_TRUE(idle->extensions);
  EXPECT_EQ(idle->currency, "BTC");
  EXPECT_EQ(idle->price, "0.0001");
  EXPECT_EQ(idle->algorithm, "sha256");
  EXPECT_EQ(idle->advertised_capacity, "10.5");
  EXPECT_EQ(idle->advertised_unit, "th");
  EXPECT_EQ(idle->price_unit, "th");
  EXPECT_FALSE(idle->autoprice);
  EXPECT_FALSE(idle->currently_rented);
  EXPECT_FALSE(idle->paid_rental);

  auto rented = make_context_listing_snapshot(context, "9", "BTC");
  ASSERT_TRUE(rented);
  EXPECT_TRUE(rented->currently_rented);
  ASSERT_TRUE(rented->paid_rental);
  const PaidRentalFingerprint& f = *rented->paid_rental;
  EXPECT_EQ(f.rental_id, 5001U);
  EXPECT_EQ(f.rig_id, 9U);
  EXPECT_EQ(f.advertised_unit, "th");
  EXPECT_EQ(f.listing_unit, "th");
  EXPECT_EQ(f.original_unit, "TH");  // copied as given
  EXPECT_EQ(f.paid_amount, "0.0024");
  EXPECT_EQ(f.period_seconds, 86'400U);
  // Start and end lie 21 hours apart while the length reads 24 and the period is 86'400 seconds:
  // the builder does not require these values to agree with one another.
  EXPECT_EQ(f.start, "2023-11-14 21:13:20 UTC");
  EXPECT_EQ(f.end, "2023-11-15 18:13:20 UTC");
  EXPECT_EQ(f.length_hours, "24");
  EXPECT_EQ(f.extended_hours, "1.5");
}

TEST(ContextListingSnapshot, RefusalsAndTheirKinds) {
  // One row is one call: mutate edits a fresh context, then rig and currency are passed exactly as
  // spelled. Ids are matched as text, so "09" does not find rig 9.
  struct Case {
    const char* what;
    std::function<void(ContextData&)> mutate;
    const char* rig;
    const char* currency;
    int kind;  // -1: accepted
  };
  // Several rows sit on a boundary: 4294967296 is 2^32 and 18446744073709551616 is 2^64, each one
  // past its type's maximum, and 253'402'300'800 is the first second of the year 10000. Kind 4
  // comes back for number text that breaks the decimal form ("1e3", "01", "-1"), while a
  // well-formed but unacceptable amount such as "0" gives 1.
  const Case cases[] = {
      {"no listing", [](ContextData&) {}, "11", "BTC", 1},
      {"rig id spelled otherwise", [](ContextData&) {}, "09", "BTC", 1},
      {"currency lower case", [](ContextData&) {}, "10", "btc", 1},
      {"only entry disabled", [](ContextData&) {}, "10", "LTC", 1},
      {"two enabled entries",
       [](ContextData& d) { d.listings[1].prices.push_back({"BTC", "2", true, false, {}}); }, "10",
       "BTC", 1},
      {"enabled and disabled entry",
       [](ContextData& d) { d.listings[1].prices.push_back({"BTC", "2", false, false, {}}); },
       "10", "BTC", -1},
      {"second listing of the rig ignored",
       [](ContextData& d) {
         // The twin has the same rig id and unreadable hours, yet the call succeeds: the first
         // match wins and the later one is not even checked.
         Listing twin = d.listings[1];
         twin.minimum_hours = "x";
         d.listings.push_back(twin);
       },
       "10", "BTC", -1},
      {"hours leading zero", [](ContextData& d) { d.listings[1].minimum_hours = "03"; }, "10", "BTC", 1},
      {"hours plus", [](ContextData& d) { d.listings[1].minimum_hours = "+3"; }, "10", "BTC", 1},
      {"hours empty", [](ContextData& d) { d.listings[1].maximum_hours = ""; }, "10", "BTC", 1},
      {"hours over u32",
       [](ContextData& d) { d.listings[1].maximum_hours = "4294967296"; }, "10", "BTC", 1},
      {"hours zero then snapshot rule",
       [](ContextData& d) { d.listings[1].minimum_hours = "0"; }, "10", "BTC", 1},
      {"rig id 0",
       [](ContextData& d) { d.listings[1].rig_id = "0"; }, "0", "BTC", 1},
      {"rig id over u64",
       [](ContextData& d) { d.listings[1].rig_id = "18446744073709551616"; },
       "18446744073709551616", "BTC", 1},
      {"rented without contract", [](ContextData& d) { d.contracts.clear(); }, "9", "BTC", 1},
      {"two contracts",
       [](ContextData& d) { d.contracts.push_back(contract_for("5002", "9")); }, "9", "BTC", 1},
      {"contract without original unit",
       [](ContextData& d) { d.contracts[0].original_rate_unit.reset(); }, "9", "BTC", 1},
      {"contract algorithm differs",
       [](ContextData& d) { d.contracts[0].algorithm = "scrypt"; }, "9", "BTC", 1},
      {"contract capacity differs",
       [](ContextData& d) { d.contracts[0].advertised.amount = "10.50"; }, "9", "BTC", 1},
      {"contract unit differs",
       [](ContextData& d) { d.contracts[0].advertised.unit = "GH"; }, "9", "BTC", 1},
      {"contract currency", [](ContextData& d) { d.contracts[0].currency = "USD"; }, "9", "BTC", 1},
      {"contract paid amount", [](ContextData& d) { d.contracts[0].paid = "1e3"; }, "9", "BTC", 4},
      {"contract ends after 9999",
       [](ContextData& d) { d.contracts[0].ends_at = 253'402'300'800ULL; }, "9", "BTC", 1},
      {"contract period ignored",
       [](ContextData& d) { d.contracts[0].period_seconds = 3600; }, "9", "BTC", -1},
      {"contract rate unit MH",
       [](ContextData& d) { d.contracts[0].rate_unit = "MH"; }, "9", "BTC", -1},
      {"advertised amount malformed",
       [](ContextData& d) { d.listings[1].advertised.amount = "01"; }, "10", "BTC", 4},
      {"advertised amount zero",
       [](ContextData& d) { d.listings[1].advertised.amount = "0"; }, "10", "BTC", 1},
      {"advertised unit unknown",
       [](ContextData& d) { d.listings[1].advertised.unit = "KHASH"; }, "10", "BTC", 1},
      {"price malformed",
       [](ContextData& d) { d.listings[1].prices[0].price = "-1"; }, "10", "BTC", 4},
  };
  for (const auto& c : cases) {
    ContextData d = valid_context();
    c.mutate(d);
    auto result = make_context_listing_snapshot(d, c.rig, c.currency);
    // Success is mapped to -1 so that accepted and refused rows share one comparison, and the
    // row's text names the failing case.
    EXPECT_EQ(result ? -1 : static_cast<int>(result.error()), c.kind) << c.what;
  }

  ContextData mh = valid_context();
  mh.contracts[0].rate_unit = "MH";
  mh.contracts[0].original_rate_unit = "MH";
  // The fingerprint is held by value because the snapshot it comes from is a temporary that ends
  // with this statement.
  auto f = make_context_listing_snapshot(mh, "9", "BTC").value().paid_rental.value();
  EXPECT_EQ(f.listing_unit, "mh");
  EXPECT_EQ(f.original_unit, "MH");
}

TEST(ContextListingSnapshot, PlainHashesAreSpelledHash) {
  ContextData d = valid_context();
  d.listings[0].advertised.unit = "H";
  d.listings[0].rate_unit = "H";
  // The contract's advertised unit has to change together with the listing's, since a contract
  // that disagrees with its listing is refused.
  d.contracts[0].advertised.unit = "H";
  d.contracts[0].rate_unit = "H";
  auto snapshot = make_context_listing_snapshot(d, "9", "BTC");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->advertised_unit, "hash");
  EXPECT_EQ(snapshot->price_unit, "hash");
  EXPECT_EQ(snapshot->paid_rental->listing_unit, "hash");
  EXPECT_EQ(listing_hash_unit("KH").value(), "kh");
  EXPECT_FALSE(listing_hash_unit("HASHES"));
}

// The times cover the epoch, a leap day in a century year, padding of one-digit fields, and the
// last second that fits a four-digit year. One second later the result is a refusal, not a
// five-digit year.
TEST(ContextListingSnapshot, UtcTimestamps) {
  struct Case {
    std::uint64_t seconds;
    const char* text;  // nullptr: refused
  };
  for (const Case c : {Case{0, "1970-01-01 00:00:00 UTC"}, Case{951'782'400, "2000-02-29 00:00:00 UTC"},
                       Case{1'772'694'489, "2026-03-05 07:08:09 UTC"},
                       Case{253'402'300'799ULL, "9999-12-31 23:59:59 UTC"},
                       Case{253'402'300'800ULL, nullptr}, Case{UINT64_MAX, nullptr}}) {
    auto text = format_utc_timestamp(c.seconds);
    if (c.text == nullptr) {
      EXPECT_FALSE(text) << c.seconds;
    } else {
      // The fallback "-" turns an unexpected refusal into an ordinary failed comparison that still
      // prints the seconds.
      EXPECT_EQ(text.value_or("-"), c.text) << c.seconds;
    }
  }
}

}  // namespace
}  // namespace bw

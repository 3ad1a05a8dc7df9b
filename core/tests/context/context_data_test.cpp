/*
 * Checks that a context record survives being written to a value tree and read back, that altered
 * trees are refused, and that a list of sources keeps its rules on time, endpoint and digest. The
 * reading tests share one sample record and alter copies of its value form, so a single difference
 * explains a refusal. The source tests build their own lists and pass the start and finish of the
 * enclosing period separately.
 */
#include "core/context/context_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tests/context/context_data_support.h"

namespace bw {
namespace {

const std::string kDigest(64, 'e');

// The parts agree with each other: rig 42 appears in the id list, the listing and the contract,
// and the sources run from 1000 to 1003 inside the record's 1000 to 1010.
ContextData sample_context() {
  ContextData d;
  d.schema = "brackenway.provider-context.v1";
  d.purpose = "provider_observation_only";
  d.provider = "miningrigrentals";
  d.provider_userid = "1234";
  d.rig_ids = {"42"};
  d.started_at = 1000;
  d.finished_at = 1010;
  Listing l;
  l.rig_id = "42";
  l.name = "Rig 42";
  l.algorithm = "sha256";
  l.region = "eu";
  l.status = "available";
  l.available_status = "available";
  l.advertised = {"100", "TH"};
  l.measured = {{"last_5min", {"99.5", "TH"}}};
  l.rate_unit = "TH";
  l.period_seconds = 86400;
  // One price has no modifier and the other has one, so both states of the optional member go
  // through the round trip.
  l.prices = {{"BTC", "0.0001", true, false, std::nullopt}, {"LTC", "0.01", false, false, "-5"}};
  l.minimum_hours = "3";
  l.maximum_hours = "72";
  l.online = true;
  d.listings = {l};
  Contract c;
  c.rental_id = "777";
  c.rig_id = "42";
  c.algorithm = "sha256";
  c.advertised = {"100", "TH"};
  c.currency = "BTC";
  c.price = "0.0001";
  c.original_price = "0.0001";
  c.paid = "0.0024";
  c.rate_unit = "TH";
  c.original_rate_unit = "TH";
  c.period_seconds = 86400;
  c.starts_at = 900;
  c.ends_at = 90000;
  c.length_hours = "24";
  c.extended_hours = "0";
  d.contracts = {c};
  d.active_api_total = 1;
  d.sources = {{"/whoami", 1000, 1001, kDigest},
               {"/rig/mine?hashrate=true", 1001, 1002, kDigest},
               {"/rental?type=owner&history=false&start=0&limit=25", 1002, 1003, kDigest}};
  d.active_api_coverage = "complete";
  d.future_contract_coverage = "unverified";
  return d;
}

TEST(ContextDataRecord, ObjectAndArrayFormsReadToTheSameRecord) {
  const ContextData d = sample_context();
  const Json value = context_data_to_value(d);
  EXPECT_EQ(context_data_from_value(value), d);
  EXPECT_EQ(context_test::read_context_data(value.dump()), d);
  EXPECT_EQ(deserialize_buffered_context_data(value), d);
  Json array = Json::array();
  for (const char* name : {"schema", "purpose", "provider", "provider_userid", "rig_ids",
                           "started_at", "finished_at", "listings", "contracts",
                           "active_api_total", "sources", "active_api_coverage",
                           "future_contract_coverage"}) {
    // The array form is read by position, so the names above must stay in the record's member
    // order.
    array.push_back(value[name]);
  }
  EXPECT_EQ(context_data_from_value(array), d);
  Json shorter = array;
  // Index 12 is the last of the thirteen members, so the array becomes one short while the others
  // keep their places.
  shorter.erase(12);
  EXPECT_FALSE(context_data_from_value(shorter).has_value());
  Json longer = array;
  longer.push_back("x");
  EXPECT_FALSE(context_data_from_value(longer).has_value());
  // Optional members: absent and null both mean none.
  Json contract = contract_to_value(d.contracts[0]);
  contract["original_rate_unit"] = nullptr;
  EXPECT_FALSE(contract_from_value(contract)->original_rate_unit.has_value());
  // The first sample price has no modifier, and that must still read as none after writing.
  EXPECT_FALSE(currency_price_from_value(currency_price_to_value(d.listings[0].prices[0]))
                   ->modifier.has_value());
  EXPECT_EQ(observed_listing_from_value(context_test::observed_listing_to_value({"42", "Rig", "sha256"})),
            (ObservedListing{"42", "Rig", "sha256"}));
}

TEST(ContextDataRecord, StrictReaderRefusals) {
  const Json value = context_data_to_value(sample_context());
  Json unknown = value;
  unknown["extra"] = 1;
  EXPECT_FALSE(context_data_from_value(unknown).has_value());
  Json missing = value;
  missing.erase("sources");
  EXPECT_FALSE(context_data_from_value(missing).has_value());
  Json bad_listing = value;
  // The value is 2^32, past the 32-bit range. A fault inside one listing refuses the whole record.
  bad_listing["listings"][0]["period_seconds"] = 4294967296ULL;
  EXPECT_FALSE(context_data_from_value(bad_listing).has_value());
  Json bad_price = value;
  bad_price["listings"][0]["prices"][0].erase("autoprice");
  EXPECT_FALSE(context_data_from_value(bad_price).has_value());
  Json null_required = value;
  null_required["contracts"][0]["paid"] = nullptr;
  EXPECT_FALSE(context_data_from_value(null_required).has_value());
  std::string text = value.dump();
  // Puts a second "schema" right after the opening brace. This has to be done on the text, because
  // a parsed object cannot hold the same name twice.
  text.insert(1, R"("schema":"x",)");
  EXPECT_FALSE(context_test::read_context_data(text).has_value());
  EXPECT_FALSE(context_test::read_context_data(value.dump() + "x").has_value());
}

// Builds a gapless list: two fixed sources over 10 to 12, then one-second rental pages of 25
// entries. With two pages, the second has start=25 and runs from 13 to 14.
std::vector<ContextSource> rental_page_sources(std::size_t rental_pages) {
  std::vector<ContextSource> s = {{"/whoami", 10, 11, kDigest},
                                  {"/rig/mine?hashrate=true", 11, 12, kDigest}};
  for (std::size_t k = 0; k < rental_pages; ++k) {
    const auto t = static_cast<std::uint64_t>(12 + k);
    s.push_back({"/rental?type=owner&history=false&start=" + std::to_string(25 * k) + "&limit=25",
                 t, t + 1, kDigest});
  }
  return s;
}

TEST(ContextDataRecord, SourceRules) {
  for (std::size_t pages : {1u, 2u, 10u}) {
    EXPECT_TRUE(all_context_sources_valid(rental_page_sources(pages), 10, 100)) << pages;
  }
  auto early = rental_page_sources(2);
  // Page two now starts at 12 while page one ends at 13. Starting at the very moment the previous
  // source ends is accepted, as the lists above show, but an overlap is not.
  early[3].started_at = early[2].finished_at - 1;
  EXPECT_FALSE(all_context_sources_valid(early, 10, 100));
  auto late = rental_page_sources(1);
  // The last source finishes at 13, after the period's end of 12. The next check moves the other
  // edge: the first source starts at 10, before 11.
  EXPECT_FALSE(all_context_sources_valid(late, 10, 12));
  EXPECT_FALSE(all_context_sources_valid(rental_page_sources(1), 11, 100));
  auto wrong_page = rental_page_sources(2);
  // The second page must start at 25; 50 would skip a page.
  wrong_page[3].endpoint = "/rental?type=owner&history=false&start=50&limit=25";
  EXPECT_FALSE(all_context_sources_valid(wrong_page, 10, 100));
  auto upper = rental_page_sources(1);
  upper[0].normalized_digest = std::string(64, 'E');
  EXPECT_FALSE(all_context_sources_valid(upper, 10, 100));
  auto backwards = rental_page_sources(1);
  // The source would end at 10 after starting at 11.
  backwards[1].finished_at = backwards[1].started_at - 1;
  EXPECT_FALSE(all_context_sources_valid(backwards, 10, 100));
}

}  // namespace
}  // namespace bw

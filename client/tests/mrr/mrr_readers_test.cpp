/*
 * Checks the readers that turn MRR replies into typed values, working upward from single decimals
 * and ids, through raw JSON slicing, to rigs, currency lists, rentals and the readback records.
 * The tests take sample documents from FakeMrr, change a member or two, and compare the value read
 * or the error kind. InvalidResponse mostly marks text or a shape that cannot be used, Mismatch
 * marks readable data that contradicts itself or the expected listing, and Refused marks a list
 * over its limit or a reply that reports failure. The kind is part of each reader's contract, and
 * two readers may give different kinds for the same input. The readback tests chain their steps:
 * the rig detail selects the current rental, and both are then needed to read the rental detail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/mrr/member_readers.h"
#include "client/mrr/owner_records.h"
#include "client/mrr/raw_json.h"
#include "client/mrr/readback_records.h"
#include "client/mrr/reply_json.h"
#include "client/tests/http/marketplace_error_support.h"
#include "core/tests/listing/listing_fixtures.h"
#include "testing/fake_mrr/fake_mrr.h"

namespace bw {
namespace {

using K = MarketplaceErrorKind;
using testing::FakeMrr;

// Flattens a result into one string, so that successes and failures can share one expected column
// in the tables. An error keeps its kind and loses its message; an empty optional becomes "none".
template <class T>
std::string shown(const MrrResult<T>& r) {
  if (!r.ok()) return "error " + std::string(marketplace_error_kind_name(r.error().kind));
  // The branches must be chosen at compile time, because std::to_string in the last one does not
  // compile for a string or an optional.
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return r->has_value() ? **r : "none";
  } else {
    return std::to_string(*r);
  }
}

// Must stay equal to what shown() builds for this kind: the prefix "error " followed by the kind's
// name.
const std::string kInvalid = "error InvalidResponse";

// Zeros at the end of a fraction go, and so does a point left bare: 12.000 becomes 12. Eighteen
// digits before the point pass and nineteen do not. Digits are counted as written, before
// trimming, since a zero with nineteen fraction zeros is refused although it would trim to 0.
TEST(MrrValueReaders, CanonicalDecimals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.00150000", "0.0015"}, {"12.000", "12"}, {"0.0", "0"}, {"05", kInvalid},
      {"5.", kInvalid}, {".5", kInvalid}, {"-1", kInvalid}, {"1e-5", kInvalid},
      {std::string(19, '1'), kInvalid}, {"0." + std::string(19, '0'), kInvalid},
      {"1.2.3", kInvalid}, {"123456789012345678.5", "123456789012345678.5"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shown(canonical_decimal_text(in)), out) << in;
}

// The inputs are raw slices of JSON with their quotes still on, so "3" in quotes and a bare 3 are
// separate cases. An empty slice is no value at all and is refused.
TEST(MrrValueReaders, RawMemberTexts) {
  // Hours may carry leading zeros, quoted or not, but a zero fraction is accepted just for the
  // bare number. 4294967295 is the largest 32-bit value; one more is refused rather than wrapped
  // round to 0.
  const std::vector<std::pair<std::string, std::string>> u32 = {
      {"\"3\"", "3"}, {"3", "3"}, {"\"003\"", "3"}, {"007", "7"}, {"0", "0"},
      {"3.0", "3"},  // MRR documents hours as floats: a zero fraction is the whole number
      {"3.5", kInvalid}, {"\"3.0\"", kInvalid}, {"3e0", kInvalid}, {"4294967296", kInvalid},
      {"4294967295", "4294967295"}, {"-1", kInvalid}, {"true", kInvalid}, {"null", kInvalid},
      {"\"\"", kInvalid}, {"", kInvalid},
  };
  for (const auto& [in, out] : u32) EXPECT_EQ(shown(read_raw_u32(in)), out) << in;
  // Ids are stricter than hours: 012 is refused where 007 reads as an hour count, and 0 is no id.
  // The range ends at 18446744073709551615, the largest 64-bit value.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"7", "7"}, {"\"7\"", "7"}, {"0", kInvalid}, {"012", kInvalid},
      {"18446744073709551615", "18446744073709551615"}, {"18446744073709551616", kInvalid},
  };
  for (const auto& [in, out] : ids) EXPECT_EQ(shown(read_raw_rig_id(in)), out) << in;
  const std::vector<std::pair<std::string, std::string>> decimals = {
      {"\"0.00010000\"", "0.0001"}, {"0.0001", "0.0001"}, {"1.50", "1.5"}, {"1e-4", kInvalid},
      {"1.5e3", kInvalid}, {"0.00000000000000000001", kInvalid}, {"\"1\\u002e5\"", "1.5"},
  };
  for (const auto& [in, out] : decimals) EXPECT_EQ(shown(read_raw_decimal(in)), out) << in;
}

TEST(MrrValueReaders, TreeMembers) {
  auto j = [](const char* text) { return Json::parse(text); };
  // The readers take a pointer, with null standing for an absent member, so every value needs a
  // named Json whose address can be taken.
  const Json five = j("5");
  EXPECT_EQ(shown(read_decimal_member(&five)), "5");
  // A parsed float no longer holds the digits that were written, so an exact decimal cannot be
  // taken from it. The same amount as a string is accepted and trimmed to 5.
  const Json five_float = j("5.0");
  EXPECT_EQ(shown(read_decimal_member(&five_float)), kInvalid);
  const Json five_text = j("\"5.0\"");
  EXPECT_EQ(shown(read_decimal_member(&five_text)), "5");
  EXPECT_EQ(shown(read_decimal_member(nullptr)), kInvalid);
  // This reader keeps the text instead of normalizing it: 100.0 and 0012 come back as they are. It
  // also takes "1." and ".5", which canonical_decimal_text refuses, but a point without a digit is
  // not a number.
  const std::vector<std::pair<std::string, std::string>> numbers = {
      {"null", "none"}, {"100.0", "100.0"}, {"\"0012\"", "0012"}, {"\"-1\"", kInvalid},
      {"\"1.2.3\"", kInvalid}, {"\"1.\"", "1."}, {"\".5\"", ".5"}, {"\".\"", kInvalid},
      {"-1", kInvalid}, {"true", kInvalid}, {"[]", kInvalid}, {"0.5", "0.5"},
  };
  for (const auto& [in, out] : numbers) {
    const Json v = j(in.c_str());
    EXPECT_EQ(shown(read_number_text_member(&v)), out) << in;
  }
  // An absent member and a JSON null both read as "none" here, whereas read_decimal_member treats
  // absence as an error.
  EXPECT_EQ(shown(read_number_text_member(nullptr)), "none");
  // These inputs give the same results as in the read_raw_u32 table above, so a change to the hour
  // rule has to be made in both readers.
  const std::vector<std::pair<std::string, std::string>> hours = {
      {"3", "3"}, {"\"003\"", "3"}, {"3.0", "3"}, {"3.5", kInvalid}, {"\"3.0\"", kInvalid},
      {"4294967296", kInvalid}, {"null", kInvalid},
  };
  for (const auto& [in, out] : hours) {
    const Json v = j(in.c_str());
    EXPECT_EQ(shown(read_u32_member(&v)), out) << in;
  }
  // Unlike the 32-bit reader, this one has no allowance for a zero fraction: 5.0 is refused where
  // 3.0 passed as hours.
  const std::vector<std::pair<std::string, std::string>> u64 = {
      {"5", "5"}, {"\"18446744073709551615\"", "18446744073709551615"},
      {"\"18446744073709551616\"", kInvalid}, {"5.0", kInvalid}, {"-5", kInvalid},
      {"\"+5\"", kInvalid}, {"null", kInvalid},
  };
  for (const auto& [in, out] : u64) {
    const Json v = j(in.c_str());
    EXPECT_EQ(shown(read_u64_member(&v)), out) << in;
  }
  const Json th = j("\"th\"");
  const Json upper = j("\"TH\"");
  const Json slash = j("\"TH/D\"");
  const Json h = j("\"H\"");
  // The first half of the pair is a normalized unit name, so "H" gives "hash" and not "h". The
  // second half stays in upper case for "TH". A unit with a per-day suffix is not accepted.
  EXPECT_EQ(read_rate_unit_member(&th)->first, "th");
  EXPECT_EQ(read_rate_unit_member(&upper)->second, "TH");
  EXPECT_EQ(read_rate_unit_member(&h)->first, "hash");
  EXPECT_FALSE(read_rate_unit_member(&slash).ok());
  // 0x7f is the DEL control character, and the bytes c2 85 are the UTF-8 form of the control
  // character U+0085. Being valid UTF-8 is thus not enough to be printable. The accented word is
  // four characters in five bytes and fits the limit of 5 counted either way.
  EXPECT_EQ(shown(check_printable_text("a\x7f", 1, 5)), kInvalid);
  EXPECT_EQ(shown(check_printable_text("a\xc2\x85", 1, 5)), kInvalid);
  EXPECT_EQ(shown(check_printable_text("caf\xc3\xa9", 1, 5)), "caf\xc3\xa9");
  // Zero is a valid 64-bit text here, although the id readers refuse it.
  EXPECT_TRUE(is_u64_decimal_text("0"));
  EXPECT_FALSE(is_u64_decimal_text("00"));
}

TEST(MrrRawJson, RecordsAreObjectsOrArraysOfTheirMembers) {
  // Values come back in the order of the names asked for, not in document order: "b" is written
  // first but lands in slot 1. Each slice keeps its own quotes, escapes and inner spaces, while
  // the space around it is dropped. The extra member "z" does no harm.
  const auto object = read_raw_record(R"({"b": [1, 2] ,"a":"x\"y","z":{}})", {"a", "b"});
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)[0], R"("x\"y")");
  EXPECT_EQ((*object)[1], "[1, 2]");
  // In the array form the position stands for the name, so the order of the name list is also the
  // layout of the array.
  const auto array = read_raw_record(R"(["x", [1,2]])", {"a", "b"});
  ASSERT_TRUE(array);
  EXPECT_EQ((*array)[1], "[1,2]");
  // An array that is too short, a repeated name and a missing name are refused. So are broken JSON
  // inside a member nobody asked for and text after the closing brace: the whole text has to be
  // valid, not just the requested parts.
  EXPECT_FALSE(read_raw_record(R"(["x"])", {"a", "b"}));
  EXPECT_FALSE(read_raw_record(R"({"a":1,"a":2,"b":3})", {"a", "b"}));
  EXPECT_FALSE(read_raw_record(R"({"a":1})", {"a", "b"}));
  EXPECT_FALSE(read_raw_record(R"({"a":1,"b":2,"c":[}})", {"a", "b"}));
  EXPECT_FALSE(read_raw_record(R"({"a":1,"b":2} x)", {"a", "b"}));
  // The inner "k" belongs to another object, so it neither clashes with the outer one nor appears
  // as a member of its own.
  const auto members = read_raw_object(R"({"k":1,"j":{"k":2}})");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->at("j"), R"({"k":2})");
  // The escape becomes the two UTF-8 bytes of the letter. A space after the closing quote is
  // allowed, but a second value is not, and neither is a value that is not a string.
  EXPECT_EQ(decode_json_text(R"("a\u00e9" )"), "a\xc3\xa9");
  EXPECT_FALSE(decode_json_text(R"("a" 1)"));
  EXPECT_FALSE(decode_json_text("5"));
  // Nesting is limited. The text has 128 opening and 128 closing brackets, 256 characters in all;
  // taking 254 from position 1 drops one at each end and leaves 127 levels, which still pass.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_FALSE(is_one_raw_value(deep));
  EXPECT_TRUE(is_one_raw_value(deep.substr(1, 254)));
}

// Every reader of MRR reply text, the tree reader and the raw readers alike,
// refuses a text that names a member twice in one object, at any depth, also
// with equal values or with the name once written with escapes.
TEST(MrrReplyText, ARepeatedMemberAnywhereIsRefused) {
  const std::vector<std::string> repeated = {
      R"({"success":false,"success":true,"data":[]})",
      R"({"success":true,"success":true,"data":[]})",
      R"({"success":true,"data":[{"id":"7","id":"42"}]})",
      R"({"success":true,"data":{"a":[{"b":{"c":1,"c":1}}]}})",
      R"({"success":true,"\u0073uccess":false,"data":[]})",
      R"({"success":true,"data":{"k\u00e9":1,"k\u00E9":2}})",
  };
  // Each text has both "success" and "data", so read_raw_record cannot be failing here over a
  // missing name; the repeat is the cause.
  for (const std::string& text : repeated) {
    EXPECT_FALSE(parse_mrr_reply_json(text)) << text;
    EXPECT_FALSE(is_one_raw_value(text)) << text;
    EXPECT_FALSE(read_raw_record(text, {"success", "data"})) << text;
    EXPECT_FALSE(read_raw_object(text)) << text;
  }
  // Equal names in different objects are different members.
  const std::vector<std::string> distinct = {
      R"({"success":true,"data":{"success":false,"data":{"success":1}}})",
      R"({"success":true,"data":[{"id":"7"},{"id":"42"}]})",
      R"({"success":true,"data":{"k\u00e9":1,"k\u00e8":2}})",
  };
  for (const std::string& text : distinct) {
    EXPECT_TRUE(parse_mrr_reply_json(text)) << text;
    EXPECT_TRUE(is_one_raw_value(text)) << text;
    EXPECT_TRUE(read_raw_record(text, {"success", "data"})) << text;
  }
}

// -0 is JSON as much as -0.0 is: both read (as zeros), and a reader that
// wants an id or a count refuses them.
TEST(MrrReplyText, MinusZeroReadsAsZero) {
  for (const char* text : {R"({"a":-0})", R"({"a":-0.0})", R"([-0,-0e0,0])"}) {
    EXPECT_TRUE(parse_mrr_reply_json(text)) << text;
    EXPECT_TRUE(is_one_raw_value(text)) << text;
  }
  // The document parses, so the refusal below comes from the id reader and not from the JSON
  // reader.
  const auto value = parse_mrr_reply_json(R"({"id":-0})");
  ASSERT_TRUE(value);
  EXPECT_FALSE(read_id_member(&value->at("id")).ok());
  // A minus sign needs a digit after it, and JSON allows no further digit after a leading zero.
  EXPECT_FALSE(parse_mrr_reply_json(R"({"a":-})"));
  EXPECT_FALSE(parse_mrr_reply_json(R"({"a":-00})"));
}

// ---- Owned rigs and currencies ----

CurrencyFlags btc_ltc() { return CurrencyFlags{{"BTC", true}, {"LTC", false}}; }

MrrResult<OwnedRig> one_rig(const Json& rig) {
  // The set is filled across the calls of one list. A new one for every call keeps a rig read in
  // one case from counting as a repeat in the next.
  std::set<std::string, std::less<>> seen;
  return parse_rig_json(rig, btc_ltc(), seen);
}

TEST(MrrOwnedRigs, ReadsTheSampleRig) {
  const auto rig = one_rig(FakeMrr::sample_rig("42", "alice"));
  ASSERT_TRUE(rig.ok()) << marketplace_error_text(rig.error());
  EXPECT_EQ(rig->id, "42");
  EXPECT_EQ(rig->owner, "alice");
  ASSERT_EQ(rig->prices.size(), 1U);  // LTC is disabled
  EXPECT_EQ(rig->prices[0], (OwnedRigPrice{"BTC", "0.0001", "th", true}));
  EXPECT_EQ(rig->measured_window, "5 minute");
  // The hours stay text in this record, while the readback records further down hold them as
  // numbers.
  EXPECT_EQ(rig->minhours, "3");
  EXPECT_TRUE(rig->online && rig->available && rig->enabled && rig->active);
}

TEST(MrrOwnedRigs, MemberRules) {
  // An empty expected kind means that the patched rig must still read.
  struct Case {
    std::string patch;
    std::optional<K> expected;
  };
  const std::vector<Case> cases = {
      // Ids by the one rule of every MRR reader: an unsigned decimal integer
      // or its string, without a leading zero, not 0.
      {R"({"id":42})", std::nullopt},
      {R"({"id":"007"})", K::InvalidResponse},
      {R"({"id":"0"})", K::InvalidResponse},
      {R"({"id":-42})", K::InvalidResponse},
      {R"({"id":42.0})", K::InvalidResponse},
      {R"({"id":"18446744073709551616"})", K::InvalidResponse},
      {R"({"status":{"online":true},"online":false})", K::Mismatch},
      {R"({"status":{"online":"yes"},"online":true})", std::nullopt},
      {R"({"status":{"online":null}})", K::InvalidResponse},
      {R"({"price":{"btc":{"enabled":false}}})", K::Mismatch},
      {R"({"price":{"ETH":{"enabled":false}}})", K::Mismatch},
      {R"({"price":{"BTC":{"currency":"LTC"}}})", K::Mismatch},
      {R"({"price":{"type":null}})", K::InvalidResponse},
      {R"({"price":{"period":"month"}})", K::InvalidResponse},
      {R"({"price":null})", std::nullopt},
      {R"({"hashrate":{"advertised":{"type":null,"unit":"th"}}})", std::nullopt},
      {R"({"hashrate":{"advertised":{"type":null}}})", K::InvalidResponse},
      {R"({"extensions":"true"})", K::InvalidResponse},
      {R"({"name":""})", K::InvalidResponse},
      {R"({"owner":")" + std::string(129, 'o') + R"("})", K::InvalidResponse},
  };
  for (const Case& c : cases) {
    // The sample is rebuilt for every case because the patch changes it in place.
    Json rig = FakeMrr::sample_rig("42", "alice");
    // In a JSON merge patch null deletes the member, so the null cases test absence, not a null
    // value. Objects merge member by member: a patch of price.BTC.currency leaves the other BTC
    // members as they were. With advertised.type deleted, "unit" is accepted in its place.
    rig.merge_patch(Json::parse(c.patch));
    const auto read = one_rig(rig);
    if (!c.expected) {
      EXPECT_TRUE(read.ok()) << c.patch;
      continue;
    }
    // The test has to stop here on success, because the next line reads the error.
    ASSERT_FALSE(read.ok()) << c.patch;
    EXPECT_EQ(read.error().kind, *c.expected) << c.patch;
  }
}

TEST(MrrOwnedRigs, AvailabilityFlags) {
  // In these rows enabled is false when the status is "disabled". Available follows
  // available_status, even for a disabled rig. Active is true if the rig is enabled, rented or
  // available, so it is false in the first row alone.
  struct Case {
    std::string status;
    bool rented;
    std::string available_status;
    bool enabled, active, available;
  };
  const std::vector<Case> cases = {
      {"disabled", false, "unavailable", false, false, false},
      {"disabled", true, "unavailable", false, true, false},
      {"disabled", false, "available", false, true, true},
      {"rented", true, "available", true, true, true},
  };
  for (const Case& c : cases) {
    Json rig = FakeMrr::sample_rig("42", "alice");
    rig["status"]["status"] = c.status;
    rig["status"]["rented"] = c.rented;
    rig["available_status"] = c.available_status;
    const auto read = one_rig(rig);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->enabled, c.enabled) << c.status;
    EXPECT_EQ(read->active, c.active) << c.status;
    EXPECT_EQ(read->available, c.available) << c.status;
  }
  Json rig = FakeMrr::sample_rig("42", "alice");
  // Replacing the whole hashrate object also removes the advertised rate and the 5 minute window.
  // The 15 minute window is then picked although it measured 0.00 and the 30 minute one did not:
  // the shorter window wins, and zero is a measurement, not a gap.
  rig["hashrate"] = {{"last_15min", {{"hash", "0.00"}, {"type", "th"}}},
                     {"last_30min", {{"hash", "1"}, {"type", "th"}}}};
  const auto read = one_rig(rig);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->measured_window, "15 minute");
  EXPECT_TRUE(read->measured->zero);
  EXPECT_FALSE(read->advertised.has_value());
}

TEST(MrrOwnedRigs, ListLimitsAndRepeats) {
  Json rigs = Json::array();
  for (int i = 1; i <= 1000; ++i) rigs.push_back(FakeMrr::sample_rig(std::to_string(i), "a"));
  EXPECT_EQ(parse_owned_rigs(rigs, btc_ltc())->size(), 1000U);
  // 1000 rigs are the most one list may hold. The 1001st turns the whole list into an error
  // instead of being cut off.
  rigs.push_back(FakeMrr::sample_rig("1001", "a"));
  EXPECT_EQ(parse_owned_rigs(rigs, btc_ltc()).error().kind, K::Refused);
  // A single rig object in place of an array reads as a list of one.
  EXPECT_EQ(parse_owned_rigs(FakeMrr::sample_rig("1", "a"), btc_ltc())->size(), 1U);
  const Json twice = {FakeMrr::sample_rig("1", "a"), FakeMrr::sample_rig("1", "a")};
  EXPECT_EQ(parse_owned_rigs(twice, btc_ltc()).error().kind, K::Mismatch);
  EXPECT_TRUE(parse_owned_rigs(Json::array(), btc_ltc())->empty());
}

TEST(MrrCurrencies, FlagsAndMerge) {
  auto list = [](std::vector<std::string> names) {
    Json out = Json::array();
    for (auto& n : names) out.push_back({{"name", n}, {"enabled", true}});
    return out;
  };
  // Both lists must name the same currencies; ETH is missing from the second.
  EXPECT_EQ(merge_currency_lists(list({"BTC", "ETH"}), list({"BTC"})).error().kind, K::Mismatch);
  // A list may also come wrapped in an object under "currencies".
  EXPECT_EQ(merge_currency_lists(list({"BTC"}), Json{{"currencies", list({"BTC"})}})->size(), 1U);
  // Currency codes must be upper case; one letter is too short and these seventeen are too long.
  for (const char* bad : {"btc", "B", "ABCDEFGHIJKLMNOPQ"}) {
    EXPECT_EQ(parse_currency_flags(list({bad})).error().kind, K::InvalidResponse) << bad;
  }
  std::vector<std::string> many;
  // Builds 65 different codes of valid form, from AAA through AAZ and ABA to ACM, so that the
  // count is the one thing wrong. Dropping the last leaves 64, which is accepted.
  for (int i = 0; i < 65; ++i) many.push_back(std::string("A") + char('A' + i / 26) + char('A' + i % 26));
  EXPECT_EQ(parse_currency_flags(list(many)).error().kind, K::InvalidResponse);
  many.pop_back();
  EXPECT_TRUE(parse_currency_flags(list(many)).ok());
  EXPECT_EQ(parse_currency_flags(list({"BTC", "BTC"})).error().kind, K::InvalidResponse);
}

// ---- Owner rentals ----

Json rental_list(Json rentals) {
  // The counts agree with the array, so a test that wants a contradictory list has to overwrite
  // them afterwards.
  return Json{{"total", rentals.size()}, {"returned", rentals.size()}, {"start", 0},
              {"rentals", rentals}};
}

TEST(MrrOwnerRentals, ListRules) {
  const Json rig = FakeMrr::sample_rig("42", "alice");
  const Json rental = FakeMrr::sample_rental("555", rig);
  // These are the rigs a rental may belong to; the sample rental is on rig 42.
  const std::vector<std::string> ids = {"7", "42"};
  const std::optional<std::string> owner = "alice";
  EXPECT_EQ(parse_owner_rentals(rental_list(Json::array({rental})), ids, owner)->at(0).id, "555");
  Json over = rental_list(Json::array({rental}));
  // The array still holds one rental, so Refused follows from the stated counts alone.
  over["total"] = 1001;
  over["returned"] = 1001;
  EXPECT_EQ(parse_owner_rentals(over, ids, owner).error().kind, K::Refused);
  Json start = rental_list(Json::array({rental}));
  // A list that does not start at 0 would be missing its first rentals.
  start["start"] = 1000;
  EXPECT_EQ(parse_owner_rentals(start, ids, owner).error().kind, K::InvalidResponse);
  Json returned = rental_list(Json::array({rental, rental, rental}));
  // Three rentals with two stated is InvalidResponse, although the same rental repeated would by
  // itself give Mismatch, as the next check shows.
  returned["returned"] = 2;
  EXPECT_EQ(parse_owner_rentals(returned, ids, owner).error().kind, K::InvalidResponse);
  EXPECT_EQ(parse_owner_rentals(rental_list(Json::array({rental, rental})), ids, owner).error().kind, K::Mismatch);
  // A rental on a rig outside the given ids is an error, not something to skip. With no rigs and
  // no owner, just an empty list is consistent.
  EXPECT_EQ(parse_owner_rentals(rental_list(Json::array({rental})), {"7"}, owner).error().kind, K::Mismatch);
  EXPECT_EQ(parse_owner_rentals(rental_list(Json::array({rental})), {}, std::nullopt).error().kind, K::Mismatch);
  EXPECT_TRUE(parse_owner_rentals(rental_list(Json::array()), {}, std::nullopt)->empty());
  Json ended_text = rental;
  // Here the text "true" does not mark a rental as ended, but the boolean does.
  // find_current_rental is stricter and refuses the text outright.
  ended_text["ended"] = "true";
  EXPECT_TRUE(parse_owner_rentals(rental_list(Json::array({ended_text})), ids, owner).ok());
  Json ended = rental;
  ended["ended"] = true;
  EXPECT_EQ(parse_owner_rentals(rental_list(Json::array({ended})), ids, owner).error().kind, K::Mismatch);
  EXPECT_EQ(parse_owner_rentals(rental_list(Json::array({rental})), ids, std::string("bob")).error().kind,
            K::Mismatch);
  // Length and extension hours follow the read-back's amount rule.
  for (const char* hours : {"-1", "1e2", "024"}) {
    Json odd = rental;
    odd["length"] = hours;
    EXPECT_EQ(parse_owner_rentals(rental_list(Json::array({odd})), ids, owner).error().kind,
              K::InvalidResponse) << hours;
  }
}

// ---- Readback records ----

PreparedListingAuthorityV2 price_authority() {
  return testing_listing::authority_for(testing_listing::price_operation(),
                                        testing_listing::sample_snapshot());
}

// The owner's rig list as MRR shows rig 42 after a price-only write.
Json written_rig() {
  Json rig = FakeMrr::sample_rig("42", "alice");
  // The write shows in two members: the price goes from 0.0001 to 0.00015, and autoprice from on
  // to off.
  rig["price"]["BTC"]["price"] = "0.00015";
  rig["price"]["BTC"]["autoprice"] = false;
  return rig;
}

std::string body_of(const Json& data, bool success = true) {
  // The readback readers take the reply as text. dump() writes it without spaces, which the text
  // replacements in OwnerRigsRules rely on to find their place.
  return Json{{"success", success}, {"data", data}}.dump();
}

TEST(MrrReadbackRecords, OwnerRigsPicksTheExpectedRig) {
  // Rig 7 comes first, so the right result shows that the rig is picked by id and not by position.
  const auto read = parse_owner_rigs(body_of(Json::array({FakeMrr::sample_rig("7", "alice"), written_rig()})),
                                     price_authority());
  ASSERT_TRUE(read.ok()) << marketplace_error_text(read.error());
  EXPECT_EQ(read->rig_id, 42U);
  EXPECT_EQ(read->price, "0.00015");
  EXPECT_EQ(read->advertised_capacity, "100.5");
  EXPECT_EQ(read->min_hours, 3U);
  EXPECT_FALSE(read->autoprice);
}

TEST(MrrReadbackRecords, AnArrayFormRigReadsLikeTheObject) {
  const Json rig = written_rig();
  // The positions are the record's layout. Moving an entry, or leaving one out, would put a value
  // under another member's name.
  const Json array_form = {rig["id"],    rig["owner"],    rig["type"],
                           rig["hashrate"], rig["price"],   rig["minhours"],
                           rig["maxhours"], rig["extensions"], rig["status"]};
  const auto object = parse_owner_rigs(body_of(Json::array({rig})), price_authority());
  const auto array = parse_owner_rigs(body_of(Json::array({array_form})), price_authority());
  ASSERT_TRUE(object.ok() && array.ok());
  EXPECT_EQ(object->price, array->price);
  EXPECT_EQ(object->owner, array->owner);
  EXPECT_EQ(object->max_hours, array->max_hours);
}

TEST(MrrReadbackRecords, OwnerRigsRules) {
  const PreparedListingAuthorityV2 authority = price_authority();
  auto read = [&](const Json& rigs) { return parse_owner_rigs(body_of(rigs), authority); };
  // The rig is taken by value, so patching it leaves the shared good rig unchanged.
  auto with = [](Json rig, const char* patch) {
    rig.merge_patch(Json::parse(patch));
    return rig;
  };
  const Json good = written_rig();
  struct Case {
    Json rigs;
    K expected;
    const char* what;
  };
  Json many = Json::array();
  // The ids run from 101 to 1100 and so cannot collide with 42. Together with the good rig that
  // makes 1001, which is InvalidResponse here but Refused in parse_owned_rigs.
  for (int i = 1; i <= 1000; ++i) many.push_back(FakeMrr::sample_rig(std::to_string(i + 100), "alice"));
  many.push_back(good);
  Json seven_number = FakeMrr::sample_rig("7", "alice");
  // A number 7 and a text "7" are the same id, so the list repeats a rig even though it is not the
  // one being looked for.
  seven_number["id"] = 7;
  // A fault in another rig can fail the readback too, as rig 7's period does. Owners are compared
  // exactly, case included. An enabled BTC entry that calls itself LTC is a Mismatch, but once it
  // is disabled there is no usable entry and the kind is InvalidResponse. The unknown price keys
  // "btc" and "foo" are also InvalidResponse, where parse_rig_json reports a lower-case "btc" as
  // Mismatch.
  const std::vector<Case> cases = {
      {many, K::InvalidResponse, "1,001 rigs"},
      {Json::array(), K::Mismatch, "empty"},
      {Json::array({FakeMrr::sample_rig("7", "alice")}), K::Mismatch, "without the rig"},
      {Json::array({seven_number, FakeMrr::sample_rig("7", "alice"), good}), K::Mismatch, "7 twice"},
      {Json::array({FakeMrr::sample_rig("7", "alice"), with(good, R"({"minhours":-1})")}), K::InvalidResponse,
       "the rig's minhours"},
      {Json::array({FakeMrr::sample_rig("7", "alice"), with(good, R"({"maxhours":1.5})")}), K::InvalidResponse,
       "the rig's fractional maxhours"},
      {Json::array({with(FakeMrr::sample_rig("7", "alice"), R"({"price":{"period":"month"}})"), good}),
       K::InvalidResponse, "another rig's period"},
      {Json::array({FakeMrr::sample_rig("7", "Alice"), good}), K::Mismatch, "owners differ in case"},
      {Json::array({with(good, R"({"price":{"btc":{"enabled":false,"currency":"x","price":"1","autoprice":false}}})")}),
       K::InvalidResponse, "btc"},
      {Json::array({with(good, R"({"price":{"foo":1}})")}), K::InvalidResponse, "foo"},
      {Json::array({with(good, R"({"price":{"BTC":{"currency":"LTC"}}})")}), K::Mismatch, "enabled BTC as LTC"},
      {Json::array({with(good, R"({"price":{"BTC":{"currency":"LTC","enabled":false}}})")}), K::InvalidResponse,
       "selected entry disabled"},
      {Json::array({with(good, R"({"price":{"BTC":null}})")}), K::InvalidResponse, "no BTC entry"},
      {Json::array({with(good, R"({"price":{"BTC":{"autoprice":true}}})")}), K::Mismatch, "autoprice after a price write"},
      {Json::array({with(good, R"({"price":{"type":"gh"}})")}), K::Mismatch, "price unit"},
      {Json::array({with(good, R"({"extensions":"true"})")}), K::InvalidResponse, "extensions as text"},
      {Json::array({with(good, R"({"maxhours":4294967296})")}), K::InvalidResponse, "maxhours"},
  };
  for (const Case& c : cases) {
    const auto result = read(c.rigs);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().kind, c.expected) << c.what;
  }
  // A repeated member, even one the reader never names, makes the readback
  // unreadable rather than picking one of its values.
  const std::string body = body_of(Json::array({good}));
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = body;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Replaces the first occurrence only. The guard is needed because replace() throws when given
    // npos as its position.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> repeats = {
      {R"("success":true)", R"("success":false,"success":true)"},
      {R"("owner":"alice")", R"("owner":"mallory","owner":"alice")"},
      {R"("owner":"alice")", R"("\u006fwner":"mallory","owner":"alice")"},
      {R"("BTC":{)", R"("BTC":{"price":"9",)"},
      {R"("hashrate":{)", R"("hashrate":{"x":1,"x":1,)"},
  };
  // The unedited body must read, or the failures below would prove nothing about the repeats.
  EXPECT_TRUE(parse_owner_rigs(body, authority).ok());
  for (const auto& [from, to] : repeats) {
    const std::string text = edited(from, to);
    EXPECT_EQ(parse_owner_rigs(text, authority).error().kind, K::InvalidResponse) << text;
    EXPECT_EQ(parse_listing_rig(text, 42, "BTC").error().kind, K::InvalidResponse) << text;
  }
  // When the reply reports failure and its data is a text, that text becomes the error's message.
  // A failed reply with an array as data gives InvalidResponse instead, as ListingRigByNumber
  // checks.
  EXPECT_EQ(parse_owner_rigs(body_of("Invalid nonce", false), authority).error(),
            (MarketplaceError{K::Refused, 0, "Invalid nonce"}));
  // A settings change of an autopriced listing expects autoprice to stay on.
  const PreparedListingAuthorityV2 settings = testing_listing::authority_for(
      testing_listing::settings_operation(), testing_listing::sample_snapshot());
  EXPECT_TRUE(parse_owner_rigs(body_of(Json::array({FakeMrr::sample_rig("42", "alice")})), settings).ok());
  EXPECT_EQ(parse_owner_rigs(body_of(Json::array({good})), settings).error().kind, K::Mismatch);
}

TEST(MrrReadbackRecords, ListingRigByNumber) {
  const Json rig = written_rig();
  // This reader takes the rig number and currency directly instead of an authority, and accepts
  // the rig alone or inside a list.
  const auto single = parse_listing_rig(body_of(rig), 42, "BTC");
  const auto listed = parse_listing_rig(body_of(Json::array({rig})), 42, "BTC");
  ASSERT_TRUE(single.ok() && listed.ok());
  EXPECT_EQ(single->price, "0.00015");
  EXPECT_EQ(single->advertised_capacity, listed->advertised_capacity);
  EXPECT_EQ(parse_listing_rig(body_of(Json::array({rig, rig})), 42, "BTC").error().kind, K::Mismatch);
  // A rig that is not there is a Mismatch; a rig without an entry for the wanted currency is
  // InvalidResponse.
  EXPECT_EQ(parse_listing_rig(body_of(Json::array({rig})), 43, "BTC").error().kind, K::Mismatch);
  EXPECT_EQ(parse_listing_rig(body_of(Json::array({rig})), 42, "ETH").error().kind, K::InvalidResponse);
  EXPECT_EQ(parse_listing_rig(body_of(Json::array({rig}), false), 42, "BTC").error().kind, K::InvalidResponse);
}

// The rig detail, its current rental and the rental by id.
struct RentalWorld {
  PreparedListingAuthorityV2 authority = price_authority();
  // Must be declared before the rental, which is built from it: members are initialized in order
  // of declaration.
  Json rig = written_rig();
  Json rental = FakeMrr::sample_rental("555", rig);

  MrrResult<MrrRigDetail> detail() { return parse_rig_detail(Json::array({rig}), authority); }
  // Runs the three reads in order and passes on the first error. The member rental supplies the
  // list side and the argument the detail side, so a test can make them disagree by changing one.
  // Finding no current rental is an error here, because the detail has nothing to be compared
  // with.
  MrrResult<PaidRentalFingerprint> fingerprint(const Json& rental_detail) {
    auto d = detail();
    if (!d.ok()) return Err{d.error()};
    auto current = find_current_rental(rental_list(Json::array({rental})), *d);
    if (!current.ok()) return Err{current.error()};
    if (!current->has_value()) return mrr_fail(K::Mismatch);
    return parse_rental_detail(rental_detail, **current, *d);
  }
};

TEST(MrrReadbackRecords, RigDetailAndCurrentRental) {
  RentalWorld w;
  const auto detail = w.detail();
  ASSERT_TRUE(detail.ok()) << marketplace_error_text(detail.error());
  EXPECT_EQ(detail->price, "0.00015");
  // The detail keeps the rate as written, 100.50, while parse_owner_rigs gives the trimmed 100.5.
  EXPECT_EQ(detail->advertised_hash, "100.50");
  // The detail reply must hold exactly one rig, either in an array or as a bare object.
  EXPECT_EQ(parse_rig_detail(Json::array({w.rig, w.rig}), w.authority).error().kind, K::Mismatch);
  EXPECT_TRUE(parse_rig_detail(w.rig, w.authority).ok());
  Json autopriced = w.rig;
  autopriced["price"]["BTC"]["autoprice"] = true;
  EXPECT_EQ(parse_rig_detail(autopriced, w.authority).error().kind, K::Mismatch);
  Json float_hours = w.rig;
  float_hours["minhours"] = 3.0;
  EXPECT_EQ(parse_rig_detail(float_hours, w.authority)->min_hours, 3U);

  const auto current = find_current_rental(rental_list(Json::array({w.rental})), *detail);
  ASSERT_TRUE(current.ok() && current->has_value());
  EXPECT_EQ((*current)->rental_id, 555U);
  // A rental on another rig is passed over and the result is empty, not an error.
  // parse_owner_rentals, by contrast, refuses a rental on a rig it was not given.
  Json other_rig = FakeMrr::sample_rental("556", FakeMrr::sample_rig("7", "alice"));
  EXPECT_FALSE(find_current_rental(rental_list(Json::array({other_rig})), *detail)->has_value());
  EXPECT_EQ(find_current_rental(rental_list(Json::array({w.rental, w.rental})), *detail).error().kind,
            K::Mismatch);
  Json ended_text = w.rental;
  ended_text["ended"] = "true";
  EXPECT_EQ(find_current_rental(rental_list(Json::array({ended_text})), *detail).error().kind, K::InvalidResponse);
  Json refunded = w.rental;
  // Removing "was_refunded" makes the reader depend on the other name, "refunded". A refunded
  // rental cannot be the current one.
  refunded.erase("was_refunded");
  refunded["refunded"] = true;
  EXPECT_EQ(find_current_rental(rental_list(Json::array({refunded})), *detail).error().kind, K::Mismatch);
  Json over = rental_list(Json::array({w.rental}));
  // The same stated total gives Refused in parse_owner_rentals but InvalidResponse here.
  over["total"] = 1001;
  over["returned"] = 1001;
  EXPECT_EQ(find_current_rental(over, *detail).error().kind, K::InvalidResponse);
}

TEST(MrrReadbackRecords, RentalDetailComparesTextsAndReadsTheLegacyPrice) {
  RentalWorld w;
  // The same document serves as list entry and as detail, so the texts agree.
  const auto fingerprint = w.fingerprint(w.rental);
  ASSERT_TRUE(fingerprint.ok()) << marketplace_error_text(fingerprint.error());
  EXPECT_EQ(fingerprint->rental_id, 555U);
  EXPECT_EQ(fingerprint->advertised_capacity, "100.5");
  // The listing unit is the normalized name, while the original unit is in upper case.
  EXPECT_EQ(fingerprint->listing_unit, "th");
  EXPECT_EQ(fingerprint->original_unit, "TH");

  // 0.5 against 0.50: the texts are compared, not the values.
  w.rental["price"]["paid"] = "0.5";
  Json detail = w.rental;
  detail["price"]["paid"] = "0.50";
  EXPECT_EQ(w.fingerprint(detail).error().kind, K::Mismatch);

  RentalWorld legacy;
  // With type "legacy" and an advertised price of "0", the price comes from price_converted
  // instead. Both price fields then hold 0.0012, and the unit is still TH.
  legacy.rental["price"]["advertised"] = "0";
  legacy.rental["price"]["type"] = "legacy";
  legacy.rental["price_converted"]["advertised"] = "0.0012";
  const auto read = legacy.fingerprint(legacy.rental);
  ASSERT_TRUE(read.ok()) << marketplace_error_text(read.error());
  EXPECT_EQ(read->original_price, "0.0012");
  EXPECT_EQ(read->listing_price, "0.0012");
  EXPECT_EQ(read->original_unit, "TH");

  // Each copy departs from the working legacy rental in one member. The zero must be the text "0",
  // not a number, and the type must be "legacy"; under a normal unit a zero price is not replaced
  // by the converted one.
  RentalWorld number_zero = legacy;
  number_zero.rental["price"]["advertised"] = 0;
  EXPECT_EQ(number_zero.fingerprint(number_zero.rental).error().kind, K::InvalidResponse);
  RentalWorld other_type = legacy;
  other_type.rental["price"]["type"] = "TH";
  EXPECT_EQ(other_type.fingerprint(other_type.rental).error().kind, K::InvalidResponse);

  RentalWorld no_ended;
  Json missing = no_ended.rental;
  // The list entry still has "ended", so the current rental is found and the refusal comes from
  // the detail.
  missing.erase("ended");
  EXPECT_EQ(no_ended.fingerprint(missing).error().kind, K::InvalidResponse);
}

}  // namespace
}  // namespace bw

/*
 * Tests the reading, checking, writing and digesting of owner and effective economics, two records
 * with the same eight text members but different revision tags. The helpers build one valid sample
 * of each as a JSON object or array, and the tests alter copies and look at the result. Refusals
 * fall into three groups, namely shape or member type, amount grammar, and the record check on
 * values and tag, and the grammar one is reported ahead of the record one. Effective economics may
 * also be null, which reads as no settings.
 */
#include "core/economics/owner_economics.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/json/strict_json.h"

namespace bw {
namespace {

// Member order shared by the object keys, the array positions and the labels of the digest test,
// so these names and the values in sample_members must stay in step. Index 7, for example, is
// provider_minimum_btc with the sample 0.0005.
const std::vector<std::string> kNames = {
    "revision",        "power_watts",  "electricity_usd_kwh", "fixed_usd_day",
    "min_net_usd_day", "fee_fraction", "minimum_rental_usd",  "provider_minimum_btc"};

// The eight members in member order.
std::vector<std::string> sample_members(std::string revision) {
  return {std::move(revision), "1200", "0.12", "1.5", "2", "0.03", "0", "0.0005"};
}

// Pairs names and values by index and needs at least eight members, since it reads one for each
// name.
Json as_object(const std::vector<std::string>& members) {
  Json value = Json::object();
  for (std::size_t i = 0; i < kNames.size(); ++i) value[kNames[i]] = members[i];
  return value;
}

// Takes a list of any length, which lets the shape test pass seven or nine members.
Json as_array(const std::vector<std::string>& members) {
  Json value = Json::array();
  for (const auto& m : members) value.push_back(m);
  return value;
}

Json owner_object() { return as_object(sample_members("owner-usd-economics-v1")); }
Json effective_object() { return as_object(sample_members("usd-economics-v1")); }

OwnerEconomicsWire sample_owner() { return decode_owner_economics(owner_object()).value(); }
// Unwraps twice: first the read result, then the optional that is empty for a null document.
EconomicSettingsWire sample_settings() {
  return decode_effective_economics(effective_object()).value().value();
}

// Looks for the part anywhere in the message, so a caller can pass just a member name or a count
// and not the full wording.
void expect_error(const EconomicsReadError& error, EconomicsReadFailure kind,
                  const std::string& message_part = "") {
  EXPECT_EQ(error.kind, kind) << error.message;
  EXPECT_NE(error.message.find(message_part), std::string::npos) << error.message;
}

TEST(OwnerEconomics, ReadsObjectAndArrayFormsAlike) {
  auto owner = decode_owner_economics(owner_object());
  ASSERT_TRUE(owner.ok()) << owner.error().message;
  EXPECT_EQ(owner->revision, "owner-usd-economics-v1");
  EXPECT_EQ(owner->power_watts, "1200");
  EXPECT_EQ(owner->electricity_usd_kwh, "0.12");
  EXPECT_EQ(owner->fixed_usd_day, "1.5");
  EXPECT_EQ(owner->min_net_usd_day, "2");
  EXPECT_EQ(owner->fee_fraction, "0.03");
  EXPECT_EQ(owner->minimum_rental_usd, "0");
  EXPECT_EQ(owner->provider_minimum_btc, "0.0005");

  auto from_array = decode_owner_economics(as_array(sample_members("owner-usd-economics-v1")));
  ASSERT_TRUE(from_array.ok()) << from_array.error().message;
  EXPECT_EQ(*from_array, *owner);

  auto settings = decode_effective_economics(as_array(sample_members("usd-economics-v1")));
  ASSERT_TRUE(settings.ok() && settings->has_value());
  EXPECT_EQ(**settings, sample_settings());
}

TEST(OwnerEconomics, MemberOrderOfTheTextDoesNotMatter) {
  std::string reversed = "{";
  // Walks from index 7 down to 0; the comparison comes before the decrement, so the body never
  // sees a wrapped unsigned counter. A comma follows each member but index 0, which is written
  // last.
  for (std::size_t i = kNames.size(); i-- > 0;) {
    reversed += "\"" + kNames[i] + "\":\"" + sample_members("owner-usd-economics-v1")[i] + "\"";
    if (i != 0) reversed += ",";
  }
  reversed += "}";
  auto tree = parse_strict_json(reversed);
  ASSERT_TRUE(tree.has_value());
  auto owner = decode_owner_economics(*tree);
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(*owner, sample_owner());
  // The digest depends on the member values and not on the order in which the text gave them.
  EXPECT_EQ(owner_economics_document_digest(*owner).value(),
            owner_economics_document_digest(sample_owner()).value());
}

TEST(OwnerEconomics, ShapeRefusals) {
  Json ninth = owner_object();
  ninth["note"] = "x";
  expect_error(decode_owner_economics(ninth).error(), EconomicsReadFailure::UnknownMember, "note");
  Json ninth_effective = effective_object();
  ninth_effective["revision2"] = "usd-economics-v1";
  expect_error(decode_effective_economics(ninth_effective).error(),
               EconomicsReadFailure::UnknownMember);

  Json no_fee = owner_object();
  no_fee.erase("fee_fraction");
  expect_error(decode_owner_economics(no_fee).error(), EconomicsReadFailure::MissingMember,
               "fee_fraction");
  // The first missing member in member order is the one named.
  Json two_missing = owner_object();
  two_missing.erase("provider_minimum_btc");
  // Erased in the opposite of member order, so naming power_watts shows that the order of the list
  // decides and not the order of removal.
  two_missing.erase("power_watts");
  expect_error(decode_owner_economics(two_missing).error(), EconomicsReadFailure::MissingMember,
               "power_watts");
  expect_error(decode_owner_economics(Json::object()).error(), EconomicsReadFailure::MissingMember,
               "revision");

  // For arrays the length is what fails, and the message carries the actual count, here 7.
  auto seven = sample_members("owner-usd-economics-v1");
  seven.pop_back();
  expect_error(decode_owner_economics(as_array(seven)).error(), EconomicsReadFailure::WrongLength,
               "7");
  auto nine = sample_members("owner-usd-economics-v1");
  nine.push_back("0");
  expect_error(decode_owner_economics(as_array(nine)).error(), EconomicsReadFailure::WrongLength);
  expect_error(decode_effective_economics(Json::array()).error(), EconomicsReadFailure::WrongLength,
               "0");

  // A scalar has neither members nor a length, so it is refused by type in both readers.
  for (const Json& other : {Json("x"), Json(1), Json(true)}) {
    expect_error(decode_owner_economics(other).error(), EconomicsReadFailure::WrongType);
    expect_error(decode_effective_economics(other).error(), EconomicsReadFailure::WrongType);
  }
}

TEST(OwnerEconomics, NullIsNoSettingsButNoOwnerDocument) {
  // Success and an empty optional are separate answers: the read went well, yet there are no
  // settings. An owner document has no such empty form.
  auto settings = decode_effective_economics(Json(nullptr));
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->has_value());
  expect_error(decode_owner_economics(Json(nullptr)).error(), EconomicsReadFailure::WrongType);
}

TEST(OwnerEconomics, MemberTypes) {
  Json number_amount = owner_object();
  number_amount["fixed_usd_day"] = 2;
  auto failed = decode_owner_economics(number_amount);
  expect_error(failed.error(), EconomicsReadFailure::WrongType);
  // A JSON number is refused for its type although the text 2 would be a good amount, so the
  // message must not be the one for a malformed amount.
  EXPECT_NE(failed.error().message, "canonical economic amount required");

  Json null_amount = effective_object();
  null_amount["min_net_usd_day"] = nullptr;
  expect_error(decode_effective_economics(null_amount).error(), EconomicsReadFailure::WrongType);

  Json number_revision = owner_object();
  number_revision["revision"] = 1;
  expect_error(decode_owner_economics(number_revision).error(), EconomicsReadFailure::WrongType);

  auto array_form = sample_members("owner-usd-economics-v1");
  Json with_number = as_array(array_form);
  with_number[3] = 1;
  expect_error(decode_owner_economics(with_number).error(), EconomicsReadFailure::WrongType);
}

TEST(OwnerEconomics, GrammarFailureComesBeforeTheRecordCheck) {
  // Power 0 would fail the record check, but the bad amount is reported.
  Json both = owner_object();
  both["power_watts"] = "0";
  // 1.50 is not canonical because of its trailing zero, whereas the 0 for power is a well-formed
  // amount that only the record check refuses.
  both["minimum_rental_usd"] = "1.50";
  expect_error(decode_owner_economics(both).error(), EconomicsReadFailure::Custom,
               "canonical economic amount required");
  Json bad_array = as_array(sample_members("usd-economics-v1"));
  bad_array[7] = "01";
  EXPECT_EQ(decode_effective_economics(bad_array).error().message,
            "canonical economic amount required");
}

TEST(OwnerEconomics, RecordCheck) {
  struct Case {
    std::string member;
    std::string text;
    bool valid;
  };
  // Power must be above 0, and 0.000000000001 is enough. The fee must be from 0 up to but not
  // including 1, so 0.999999999999 passes and 1 fails. The other five amounts may be 0.
  const Case cases[] = {
      {"power_watts", "0", false},
      {"power_watts", "0.000000000001", true},
      {"power_watts", "0.5", true},
      {"fee_fraction", "1", false},
      {"fee_fraction", "2.5", false},
      {"fee_fraction", "1.000000000001", false},
      {"fee_fraction", "0.999999999999", true},
      {"fee_fraction", "0", true},
      {"electricity_usd_kwh", "0", true},
      {"fixed_usd_day", "0", true},
      {"min_net_usd_day", "0", true},
      {"minimum_rental_usd", "0", true},
      {"provider_minimum_btc", "0", true},
      {"fixed_usd_day", "999999999999999999.999999999999", true},
  };
  for (const auto& c : cases) {
    Json owner = owner_object();
    owner[c.member] = c.text;
    auto read_owner = decode_owner_economics(owner);
    EXPECT_EQ(read_owner.ok(), c.valid) << c.member << "=" << c.text;
    if (!c.valid) {
      EXPECT_EQ(read_owner.error().message, "invalid owner economics");
    }

    Json effective = effective_object();
    effective[c.member] = c.text;
    auto read_effective = decode_effective_economics(effective);
    EXPECT_EQ(read_effective.ok(), c.valid) << c.member << "=" << c.text;
    if (!c.valid) {
      EXPECT_EQ(read_effective.error().message, "invalid effective economics");
    }
  }
}

TEST(OwnerEconomics, FormatTagsAreNotInterchangeable) {
  Json owner_with_effective_tag = owner_object();
  owner_with_effective_tag["revision"] = "usd-economics-v1";
  auto owner = decode_owner_economics(owner_with_effective_tag);
  // A wrong tag is still a string, so it passes the type check and is refused with the same
  // message as a bad value.
  expect_error(owner.error(), EconomicsReadFailure::Custom, "invalid owner economics");

  Json effective_with_owner_tag = effective_object();
  effective_with_owner_tag["revision"] = "owner-usd-economics-v1";
  expect_error(decode_effective_economics(effective_with_owner_tag).error(),
               EconomicsReadFailure::Custom, "invalid effective economics");

  // The tag is compared exactly: another case, a trailing space or another version number is
  // refused.
  for (const char* tag :
       {"", "Owner-usd-economics-v1", "owner-usd-economics-v1 ", "owner-usd-economics-v2"}) {
    Json value = owner_object();
    value["revision"] = tag;
    EXPECT_EQ(decode_owner_economics(value).error().message, "invalid owner economics") << tag;
  }
}

TEST(OwnerEconomics, WriterGivesTheEightTextsUnchanged) {
  const Json value = owner_economics_to_value(sample_owner());
  // The keys come out in alphabetical order and not in member order; the pinned digest texts use
  // the same order.
  EXPECT_EQ(value.dump(),
            R"({"electricity_usd_kwh":"0.12","fee_fraction":"0.03","fixed_usd_day":"1.5",)"
            R"("min_net_usd_day":"2","minimum_rental_usd":"0","power_watts":"1200",)"
            R"("provider_minimum_btc":"0.0005","revision":"owner-usd-economics-v1"})");
  EXPECT_EQ(decode_owner_economics(value).value(), sample_owner());
}

TEST(OwnerEconomics, MakeOwnerEconomics) {
  // Arguments follow member order without the revision, which the function supplies itself.
  auto made = make_owner_economics("1200", "0.12", "1.5", "2", "0.03", "0", "0.0005");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, sample_owner());

  auto halves = make_owner_economics("0.5", "0", "0", "0", "0.5", "0", "0");
  ASSERT_TRUE(halves.ok());
  EXPECT_EQ(halves->power_watts, "0.5");
  EXPECT_EQ(halves->fee_fraction, "0.5");
  EXPECT_EQ(halves->revision, "owner-usd-economics-v1");

  EXPECT_TRUE(make_owner_economics("1", "0", "0", "0", "0.999999999999", "0", "0").ok());

  const std::vector<std::vector<std::string>> refused = {
      {"0", "0.12", "1.5", "2", "0.03", "0", "0.0005"},      // power 0
      {"1200", "0.12", "1.5", "2", "1", "0", "0.0005"},      // fee 1
      {"1200", "0.12", "1.50", "2", "0.03", "0", "0.0005"},  // not shortened
      {"1200", "0.12", "1.5", "2", "0.03", "0", " 0"},       // not trimmed
      {"1200", "", "1.5", "2", "0.03", "0", "0.0005"},
      {"1200", "0.12", "1.5", "-2", "0.03", "0", "0.0005"},
      {"1200", "0.12", "1.5", "2", "0.03", "1e3", "0.0005"},
  };
  for (const auto& in : refused) {
    auto failed = make_owner_economics(in[0], in[1], in[2], in[3], in[4], in[5], in[6]);
    ASSERT_FALSE(failed.ok()) << in[0] << " " << in[2] << " " << in[4] << " " << in[6];
    // Unlike the readers, this function reports a plain core error code, and the same one for
    // malformed amounts and for values out of range.
    EXPECT_EQ(failed.error(), core_error::Invalid);
  }
}

TEST(OwnerEconomics, DigestsArePinned) {
  // sha256 of the hand-written canonical texts
  // {"domain":"velmorant.brackenway.owner-economics/v1/owner-document","value":{
  //   "electricity_usd_kwh":"0.12","fee_fraction":"0.03","fixed_usd_day":"1.5",
  //   "min_net_usd_day":"2","minimum_rental_usd":"0","power_watts":"1200",
  //   "provider_minimum_btc":"0.0005","revision":"owner-usd-economics-v1"}}
  // and the same with ".../effective-settings" and "usd-economics-v1".
  EXPECT_EQ(owner_economics_document_digest(sample_owner()).value(),
            "2b33756fbf034563ffc5bc295091f1ebba1781420ace567f388e605b77f5cfd7");
  // The two records hold the same amounts here; the domain and the revision tag are what set their
  // digests apart.
  EXPECT_EQ(economic_settings_digest(sample_settings()).value(),
            "f1455aa034a9ba898aa9e15d8db51cdb66683eaf726cfe860870fa7efce8c4f5");
}

TEST(OwnerEconomics, EveryMemberChangesTheDigest) {
  using OwnerField = std::string OwnerEconomicsWire::*;
  using SettingsField = std::string EconomicSettingsWire::*;
  // Pairs the same member of both records so that one loop covers them; the rows follow kNames,
  // which labels the failures.
  const std::pair<OwnerField, SettingsField> fields[] = {
      {&OwnerEconomicsWire::revision, &EconomicSettingsWire::revision},
      {&OwnerEconomicsWire::power_watts, &EconomicSettingsWire::power_watts},
      {&OwnerEconomicsWire::electricity_usd_kwh, &EconomicSettingsWire::electricity_usd_kwh},
      {&OwnerEconomicsWire::fixed_usd_day, &EconomicSettingsWire::fixed_usd_day},
      {&OwnerEconomicsWire::min_net_usd_day, &EconomicSettingsWire::min_net_usd_day},
      {&OwnerEconomicsWire::fee_fraction, &EconomicSettingsWire::fee_fraction},
      {&OwnerEconomicsWire::minimum_rental_usd, &EconomicSettingsWire::minimum_rental_usd},
      {&OwnerEconomicsWire::provider_minimum_btc, &EconomicSettingsWire::provider_minimum_btc},
  };
  const std::string base = owner_economics_document_digest(sample_owner()).value();
  const std::string base_settings = economic_settings_digest(sample_settings()).value();
  EXPECT_NE(base, base_settings);
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    OwnerEconomicsWire owner = sample_owner();
    EconomicSettingsWire settings = sample_settings();
    // Appending to the text always changes it, but may leave an invalid record, such as 0 becoming
    // 01 or the tag ending in v11. A digest is still expected, so digesting does not depend on the
    // record check.
    owner.*fields[i].first += "1";
    settings.*fields[i].second += "1";
    EXPECT_NE(owner_economics_document_digest(owner).value(), base) << kNames[i];
    EXPECT_NE(economic_settings_digest(settings).value(), base_settings) << kNames[i];
  }
}

}  // namespace
}  // namespace bw

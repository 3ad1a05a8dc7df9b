/*
 * Checks how economics events are stored and read back. Signed events from the fixture become
 * canonical JSON bytes, and the reader must return an equal event that stores to the same bytes.
 * Reading is looser than writing, as it takes extra whitespace, another layout and nullable
 * members left out. Beyond that it is strict about member names, value types, decimal text and the
 * limits on owner economics, which the refusal table tries one change at a time.
 */
#include "profile/economics/economics_event.h"

#include <gtest/gtest.h>

#include "core/json/canonical_json.h"
#include "profile/tests/economics/economics_fixture.h"

namespace bw::economics {
namespace {

using test::signed_event;

// Uses EXPECT because ASSERT returns without a value and so cannot be used in a function that
// returns one. On failure the test goes on with an empty text, which the later comparisons then
// report.
std::string stored(const Event& event) {
  auto bytes = economics_event_bytes(event);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

// The stored value of a first LocalSet, to be changed one member at a time.
Json local_set_value() { return economics_event_to_value(signed_event(test::local_set(1))); }

TEST(EconomicsEvent, EveryKindReadsBackFromItsCanonicalStoredForm) {
  const std::string second_digest(64, 'e');
  // One event for each of the four data variants. The first has no previous digest, which is why
  // null is looked for in it below.
  const Event events[] = {
      signed_event(test::local_set(1)),
      signed_event(test::prepared_put(1), 2, second_digest, 2),
      signed_event(test::completed_put(1), 3, second_digest, 3),
      signed_event(test::observed_get(), 4, second_digest, 4),
  };
  for (const Event& event : events) {
    const std::string bytes = stored(event);
    // The stored bytes must be the canonical encoding of the event's value, not merely JSON with
    // the same meaning.
    auto canonical = canonical_json_bytes(economics_event_to_value(event));
    ASSERT_TRUE(canonical.ok());
    EXPECT_EQ(bytes, *canonical);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // data is the first member.
    EXPECT_EQ(bytes.rfind(R"({"data":{)", 0), 0U) << bytes;
    auto read = read_economics_event(bytes);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, event);
    EXPECT_EQ(stored(*read), bytes);
  }
  EXPECT_NE(stored(events[0]).find(R"("previous_sha256":null)"), std::string::npos);
  // An empty server head is still written with all five members.
  ObservedGet empty_server = test::observed_get();
  empty_server.server = ServerHead{};
  EXPECT_NE(stored(signed_event(empty_server)).find(
                R"("server":{"commercial_policy_digest":null,"economics_reference":null,)"
                R"("effective_settings_digest":null,"owner_document_digest":null,"revision":null})"),
            std::string::npos);
}

TEST(EconomicsEvent, ReaderAcceptsAnyMemberOrderAndOmittedNulls) {
  Json value = local_set_value();
  // The writer puts null here for a first event, and the reader must take an absent member to mean
  // the same.
  value.erase("previous_sha256");
  auto without_previous = read_economics_event("  \n" + value.dump(2) + "\t");
  ASSERT_TRUE(without_previous.ok()) << without_previous.error();
  EXPECT_FALSE(without_previous->previous_sha256.has_value());

  Json get = economics_event_to_value(signed_event(test::observed_get()));
  // The writer would spell out five nulls, but an empty object must read as the same empty server
  // head.
  get["data"]["server"] = Json::object();
  auto without_server_members = read_economics_event(get.dump());
  ASSERT_TRUE(without_server_members.ok()) << without_server_members.error();
  // std::get throws if the event was read as another variant, so this also checks the kind.
  EXPECT_EQ(std::get<ObservedGet>(without_server_members->data).server, ServerHead{});
}

TEST(EconomicsEvent, UnreadableEventsAreRefused) {
  struct Case {
    const char* name;
    void (*change)(Json&);
  };
  // Kind and members must fit together: a LocalSet body labelled observed_get is refused. Amounts
  // are texts in a single spelling, so "1.50", "01" and "+1" fail although their values are plain.
  // A fee_fraction of 1 and a power_watts of 0 lie just outside their ranges.
  const Case cases[] = {
      {"extra member in data", [](Json& v) { v["data"]["note"] = "x"; }},
      {"extra member at the top", [](Json& v) { v["note"] = "x"; }},
      {"extra member in owner_economics", [](Json& v) { v["data"]["owner_economics"]["x"] = "1"; }},
      {"unknown kind", [](Json& v) { v["data"]["kind"] = "local_reset"; }},
      {"kind of another variant", [](Json& v) { v["data"]["kind"] = "observed_get"; }},
      {"kind missing", [](Json& v) { v["data"].erase("kind"); }},
      {"kind not a string", [](Json& v) { v["data"]["kind"] = 0; }},
      {"variant member missing", [](Json& v) { v["data"].erase("recorded_at"); }},
      {"signature missing", [](Json& v) { v.erase("signature"); }},
      {"sequence a string", [](Json& v) { v["sequence"] = "1"; }},
      {"sequence negative", [](Json& v) { v["sequence"] = -1; }},
      {"rig_id a number", [](Json& v) { v["data"]["rig_id"] = 123456; }},
      {"previous_sha256 a number", [](Json& v) { v["previous_sha256"] = 0; }},
      {"data an array", [](Json& v) { v["data"] = Json::array(); }},
      {"owner_economics as an array", [](Json& v) {
         // Keeps the values in order but drops their names. A reader that accepted arrays as
         // positional records would let this through.
         Json array = Json::array();
         for (const auto& [name, member] : v["data"]["owner_economics"].items()) array.push_back(member);
         v["data"]["owner_economics"] = array;
       }},
      {"revision usd-economics-v1", [](Json& v) { v["data"]["owner_economics"]["revision"] = "usd-economics-v1"; }},
      {"power_watts 0", [](Json& v) { v["data"]["owner_economics"]["power_watts"] = "0"; }},
      {"fee_fraction 1", [](Json& v) { v["data"]["owner_economics"]["fee_fraction"] = "1"; }},
      {"trailing zero 1.50", [](Json& v) { v["data"]["owner_economics"]["fixed_usd_day"] = "1.50"; }},
      {"leading zero 01", [](Json& v) { v["data"]["owner_economics"]["fixed_usd_day"] = "01"; }},
      {"sign +1", [](Json& v) { v["data"]["owner_economics"]["fixed_usd_day"] = "+1"; }},
      {"13 fraction digits", [](Json& v) { v["data"]["owner_economics"]["fixed_usd_day"] = "0.1234567890123"; }},
      {"19 integer digits", [](Json& v) { v["data"]["owner_economics"]["fixed_usd_day"] = "1234567890123456789"; }},
      {"amount a number", [](Json& v) { v["data"]["owner_economics"]["fixed_usd_day"] = 1; }},
  };
  for (const Case& c : cases) {
    // A new value for each case, so changes do not add up.
    Json value = local_set_value();
    c.change(value);
    auto read = read_economics_event(value.dump());
    EXPECT_FALSE(read.ok()) << c.name;
  }
  const std::string good = stored(signed_event(test::local_set(1)));
  // In order: text after the end, the event inside an array, a bare null, the last brace cut off,
  // a second sequence member put in front of the first, and empty text. The duplicate has to be
  // caught while parsing, as a parsed object would hold only one of the two.
  for (const std::string& text :
       {good + "x", std::string("[") + good + "]", std::string("null"), good.substr(0, good.size() - 1),
        "{\"sequence\":1," + good.substr(1), std::string()}) {
    EXPECT_FALSE(read_economics_event(text).ok()) << text;
  }
}

TEST(EconomicsEvent, OwnerEconomicsAtTheEdgesOfItsRulesAreRead) {
  // Values just inside the limits refused above: 0.999999999999 stays below 1 with 12 fraction
  // digits, and 0.5 shows that power need only exceed 0 and may be a fraction.
  for (auto [member, text] : {std::pair{"fee_fraction", "0.999999999999"},
                              std::pair{"power_watts", "0.5"}}) {
    Json value = local_set_value();
    value["data"]["owner_economics"][member] = text;
    auto read = read_economics_event(value.dump());
    ASSERT_TRUE(read.ok()) << member << ": " << read.error();
  }
}

}  // namespace
}  // namespace bw::economics

/*
 * Tests what decode_automation_policy accepts as the form of a stored policy, apart from whether
 * its values are allowed. Most cases take the document of a valid policy as a JSON tree, edit it
 * and decode the dumped text, while faults a tree cannot express are built as text. The digests
 * are not recomputed after an edit, which does no harm because decoding does not compare them;
 * verify_automation_policy does that afterwards. The last two tests mark this border with
 * documents that decode and then fail verification.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/canonical_json.h"
#include "profile/documents/automation_policy.h"
#include "profile/tests/documents/policy_fixture.h"

namespace bw::policy_test {
namespace {

// Returns a fresh tree on each call, so a case may edit it freely without affecting the next.
Json stored_tree() {
  return Json::parse(automation_policy_document(built_usd_day_policy()).value());
}

TEST(AutomationPolicyDecode, FormRefusals) {
  using J = Json&;
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // Each row makes one change to a valid tree. Unknown, missing, null or wrongly typed members are
  // refused, as are numbers that do not fit the field: 4294967296 is 2^32, one past 32 bits.
  const Case cases[] = {
      {"undeclared policy member", [](J d) { d["note"] = "x"; }},
      {"undeclared descriptor member", [](J d) { d["descriptor"]["note"] = "x"; }},
      {"undeclared controls member", [](J d) { d["controls"]["note"] = "x"; }},
      {"undeclared bound member", [](J d) { d["bounds"][0]["enabled"] = true; }},
      {"missing scope digest", [](J d) { d.erase("scope_digest"); }},
      {"missing strategy", [](J d) { d["controls"].erase("strategy"); }},
      {"missing bound currency", [](J d) { d["bounds"][0].erase("currency"); }},
      {"null policy digest", [](J d) { d["policy_digest"] = nullptr; }},
      {"null minimum rental hours", [](J d) { d["controls"]["minimum_rental_hours"] = nullptr; }},
      {"cadence 0", [](J d) { d["controls"]["cadence_seconds"] = 0; }},
      {"cadence above 32 bits", [](J d) { d["controls"]["cadence_seconds"] = 4294967296ULL; }},
      {"rental hours above 32 bits",
       [](J d) { d["controls"]["minimum_rental_hours"] = 4294967296ULL; }},
      {"negative cooldown", [](J d) { d["controls"]["cooldown_seconds"] = -1; }},
      {"strategy in lower case", [](J d) { d["controls"]["strategy"] = "fast"; }},
      {"step cap as number", [](J d) { d["controls"]["max_step_percent"] = 5; }},
      {"bound minimum as number", [](J d) { d["bounds"][0]["minimum"] = 4; }},
      {"created_at as text", [](J d) { d["created_at"] = "1766000000"; }},
      {"negative created_at", [](J d) { d["created_at"] = -5; }},
      {"scope kind capitalised", [](J d) { d["scope_kind"] = "Selected"; }},
      {"currency in lower case", [](J d) { d["bounds"][0]["currency"] = "btc"; }},
      {"other bounds unit", [](J d) { d["bounds"][0]["bounds_unit"] = "usd_per_day"; }},
      {"member as number", [](J d) { d["members"][0] = 7; }},
      {"members as object", [](J d) { d["members"] = Json::object(); }},
      {"bound as array",
       [](J d) {
         d["bounds"][0] = Json::array({"7", "BTC"});
       }},
      {"descriptor as array", [](J d) { d["descriptor"] = Json::array(); }},
      {"policy as array",
       [](J d) {
         // The array is built from copies of two members before it replaces the tree they came
         // from.
         d = Json::array({d["predecessor"], d["created_at"]});
       }},
  };
  for (const auto& c : cases) {
    Json tree = stored_tree();
    c.change(tree);
    EXPECT_FALSE(decode_automation_policy(tree.dump()).ok()) << c.name;
  }
}

TEST(AutomationPolicyDecode, TextRefusals) {
  const std::string document = automation_policy_document(built_usd_day_policy()).value();
  // Faults of the raw text: nothing at all, trailing data, a repeated member, a byte order mark in
  // front, or one byte more than the size limit. In the repeated case substr(1) drops the opening
  // brace so that the new member can be put before the rest.
  const std::string cases[] = {
      "",
      document + "x",
      document + document,
      "{\"created_at\":1," + document.substr(1) + "",  // created_at given twice
      R"({"bounds":[],"controls":{},"created_at":1.5})",
      "\xEF\xBB\xBF" + document,
      std::string(kMaxPolicyDocumentBytes + 1, ' '),
  };
  for (const auto& text : cases) {
    // Only the first 60 characters are printed, as one of the texts is longer than the size limit.
    EXPECT_FALSE(decode_automation_policy(text).ok()) << text.substr(0, 60);
  }
}

// A left-out member and an explicit null must read alike, but only for optional members;
// minimum_rental_hours and policy_digest are refused as null in the form cases.
TEST(AutomationPolicyDecode, OptionalMembersAbsentOrNullReadAsNone) {
  Json absent = stored_tree();
  absent.erase("predecessor");
  absent["controls"].erase("cooldown_seconds");
  absent["controls"].erase("cadence_seconds");
  absent["bounds"][0].erase("minimum");
  Json null = stored_tree();
  null["predecessor"] = nullptr;
  null["controls"]["cooldown_seconds"] = nullptr;
  null["controls"]["max_step_percent"] = nullptr;
  null["bounds"][0]["bounds_unit"] = nullptr;
  auto a = decode_automation_policy(absent.dump());
  auto n = decode_automation_policy(null.dump());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(a->predecessor.has_value());
  EXPECT_FALSE(a->controls.cooldown_seconds.has_value());
  EXPECT_FALSE(a->controls.cadence_seconds.has_value());
  EXPECT_FALSE(a->bounds[0].minimum.has_value());
  EXPECT_FALSE(n->predecessor.has_value());
  EXPECT_FALSE(n->controls.max_step_percent.has_value());
  EXPECT_FALSE(n->bounds[0].bounds_unit.has_value());
  // Read by form only: the values are judged by verification.
  EXPECT_FALSE(verify_automation_policy(*a).ok());
}

TEST(AutomationPolicyDecode, MembersInAnyOrderAndValuesJudgedLater) {
  // Layout must not matter: the indented text has to decode to a policy equal to the built one.
  const AutomationPolicy policy = built_usd_day_policy();
  // Pretty-printed, in nlohmann's own (sorted) member order with white space.
  const std::string spaced = stored_tree().dump(2);
  auto decoded = decode_automation_policy(spaced);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, policy);

  Json late = stored_tree();
  // 9223372036854775808 is 2^63, which fits an unsigned 64-bit field but is one past the signed
  // maximum. Decoding takes it and verification refuses it.
  late["created_at"] = 9'223'372'036'854'775'808ULL;
  auto read = decode_automation_policy(late.dump());
  ASSERT_TRUE(read.ok());
  ASSERT_FALSE(verify_automation_policy(*read).ok());
  // The edit also left the policy digest stale, yet the kind is Corrupt and not Binding, so the
  // range of created_at is judged before that digest.
  EXPECT_EQ(verify_automation_policy(*read).error().kind, ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw::policy_test

/*
 * Checks the path from an automation policy to a stored cycle marker and back.
 * build_automation_targets turns a policy into an ordered list; a marker builder writes one entry
 * of that list, together with the cycle's start, as a JSON document with its digest; the readers
 * take that document back. parse_automation_target judges the text alone, load_cycle_target also
 * compares it with the cycle row, and verify_cycle_target takes the policy as well. The helpers
 * keep these inputs consistent, so a test can change one of them and expect a refusal.
 */
#include "app/pricing/cycle_records/automation_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "profile/tests/documents/policy_fixture.h"

namespace bw {
namespace {

using policy_test::built_usd_day_policy;
using policy_test::usd_bound;

// Replaces members and bounds in the shared USD day parts and keeps the rest. The call to value()
// means the policy builder must accept the arguments, so a refusal expected by a test comes from
// the target code and not from here.
AutomationPolicy cohort_policy_with(std::vector<std::string> members, std::vector<RigBounds> bounds) {
  AutomationPolicy p = policy_test::usd_day_parts();
  return build_automation_policy(p.predecessor, p.created_at, p.descriptor, p.controls, p.scope_kind,
                                 std::move(members), std::move(bounds))
      .value();
}

// Both digests are copied from the policy, so a marker built from this start belongs to that
// policy. The 2 and the last number come back in the marker text as stop_generation and
// selection_at.
CycleStart cycle_of(const AutomationPolicy& policy) {
  return {"cycle-a", policy.policy_digest, policy.scope_digest, 3, 2, 1'766'000'100};
}

AutomationCycle stored_cycle(const CycleStart& start, const DigestedDocument& collection) {
  AutomationCycle cycle;
  cycle.start = start;
  cycle.collection = collection;
  return cycle;
}

std::string text_of(const DigestedDocument& document) {
  return {document.document.begin(), document.document.end()};
}

bool is_invalid_request(const StorageError& error) { return error.kind == StorageErrorKind::InvalidRequest; }

TEST(AutomationTargets, SortsRigTextsBytewiseAndSharesOneOrderDigest) {
  // The rigs go in as 9, 10 and must come out as 10, 9, because the byte '1' sorts before '9'. A
  // numeric sort would give other ordinals and another digest.
  const AutomationPolicy policy = cohort_policy_with(
      {"9", "10"}, {usd_bound("9", PricingCurrency::BTC, "1", "2"), usd_bound("10", PricingCurrency::LTC, "1", "2")});
  auto targets = build_automation_targets(policy);
  ASSERT_TRUE(targets.ok());
  // This exact text is what gets hashed: currency before rig_id, no spaces, entries in sorted
  // order. Bounds and controls are not part of it.
  const std::string order =
      R"({"schema":"brackenway_automation_target_v1","targets":[{"currency":"LTC","rig_id":"10"},)"
      R"({"currency":"BTC","rig_id":"9"}]})";
  const std::string digest = sha256_hex(order);
  EXPECT_EQ(*targets, (std::vector<AutomationTargetEntry>{{"10", "LTC", digest, 0}, {"9", "BTC", digest, 1}}));
}

TEST(AutomationTargets, RefusesNoTargetsAndMoreThanAThousand) {
  AutomationPolicy incomplete = policy_test::usd_day_parts();
  // A bound without its maximum makes the build fail; it does not return a list that lacks this
  // entry.
  incomplete.bounds[2].maximum.reset();
  EXPECT_TRUE(is_invalid_request(build_automation_targets(policy_test::seal(incomplete)).error()));

  std::vector<std::string> members;
  std::vector<RigBounds> bounds;
  // 500 rigs with two currencies each give exactly 1000 targets, the largest list allowed.
  // Ordinals start at 0, so the last is 999, which is also the highest ordinal the marker reader
  // accepts below.
  for (int rig = 1; rig <= 500; ++rig) {
    members.push_back(std::to_string(rig));
    bounds.push_back(usd_bound(std::to_string(rig), PricingCurrency::BTC, "1", "2"));
    bounds.push_back(usd_bound(std::to_string(rig), PricingCurrency::LTC, "1", "2"));
  }
  auto thousand = build_automation_targets(cohort_policy_with(members, bounds));
  ASSERT_TRUE(thousand.ok());
  EXPECT_EQ(thousand->size(), 1000U);
  EXPECT_EQ(thousand->back().ordinal, 999U);

  // One more bound makes 1001 targets. The policy itself still builds, so the limit belongs to the
  // target list.
  members.push_back("501");
  bounds.push_back(usd_bound("501", PricingCurrency::BTC, "1", "2"));
  EXPECT_TRUE(is_invalid_request(build_automation_targets(cohort_policy_with(members, bounds)).error()));
}

TEST(AutomationTargets, SingleMarkerIsExactAndRoundTripsAgainstItsCycle) {
  const AutomationPolicy policy = built_usd_day_policy();
  const auto targets = build_automation_targets(policy).value();
  const CycleStart start = cycle_of(policy);
  auto marker = build_single_target_marker(start, targets[1]);
  ASSERT_TRUE(marker.ok());
  // The stored text has nine members in alphabetical order and no spaces. It is compared as bytes
  // because the marker's sha256 is taken over them.
  const std::string expected = R"({"currency":")" + targets[1].currency + R"(","order_digest":")" +
                               targets[1].order_digest + R"(","ordinal":1,"policy_digest":")" +
                               policy.policy_digest + R"(","rig_id":")" + targets[1].rig_id +
                               R"(","schema":"brackenway_automation_target_v1","scope_digest":")" +
                               policy.scope_digest + R"(","selection_at":1766000100,"stop_generation":2})";
  EXPECT_EQ(text_of(*marker), expected);
  EXPECT_EQ(marker->sha256, sha256_hex(expected));

  auto bound = verify_cycle_target(stored_cycle(start, *marker), policy);
  ASSERT_TRUE(bound.ok());
  ASSERT_TRUE(bound->has_value());
  // The single marker has no member list in its text; the reader fills members with the marker's
  // own rig and currency.
  EXPECT_EQ((*bound)->members, (std::vector<TargetPair>{{targets[1].rig_id, targets[1].currency}}));
  EXPECT_FALSE((*bound)->cohort_digest);

  // A cycle without a collection document is no error: the result is ok and holds an empty
  // optional. Callers have to test both levels before they use the target.
  AutomationCycle without;
  without.start = start;
  EXPECT_FALSE(verify_cycle_target(without, policy).value().has_value());

  // The marker must agree with the row it is stored in.
  CycleStart later = start;
  // The row now says 1766000101 while the marker's selection_at is still 1766000100.
  later.started_at += 1;
  EXPECT_TRUE(is_invalid_request(load_cycle_target(stored_cycle(later, *marker)).error()));
  // Copied from the original start, so the time agrees again and only the stop generation differs,
  // 3 in the row against 2 in the marker.
  CycleStart restopped = start;
  restopped.stop_generation = 3;
  EXPECT_TRUE(is_invalid_request(load_cycle_target(stored_cycle(restopped, *marker)).error()));
}

TEST(AutomationTargets, MarkerUnbindsWhenTheTargetListChangesButNotForNewBoundValues) {
  const AutomationPolicy policy = built_usd_day_policy();
  const auto targets = build_automation_targets(policy).value();
  const CycleStart start = cycle_of(policy);
  const auto cycle = stored_cycle(start, build_single_target_marker(start, targets[0]).value());

  // A new maximum and a new cadence leave the rig and currency pairs alone. The order digest
  // covers just those pairs, so the marker still verifies.
  AutomationPolicy other_values = policy_test::usd_day_parts();
  other_values.bounds[0].maximum = "20";
  other_values.controls.cadence_seconds = 60;
  EXPECT_TRUE(verify_cycle_target(cycle, policy_test::seal(other_values)).ok());

  AutomationPolicy currency_removed = policy_test::usd_day_parts();
  currency_removed.bounds.erase(currency_removed.bounds.begin() + 1);
  EXPECT_TRUE(is_invalid_request(verify_cycle_target(cycle, policy_test::seal(currency_removed)).error()));

  // No target is taken away here, yet the marker is refused. Rig 43 sorts between 42 and 7, and an
  // added entry changes the text under the order digest.
  AutomationPolicy rig_added = policy_test::usd_day_parts();
  rig_added.members = {"7", "42", "43"};
  rig_added.bounds.push_back(usd_bound("43", PricingCurrency::BTC, "1", "2"));
  EXPECT_TRUE(is_invalid_request(verify_cycle_target(cycle, policy_test::seal(rig_added)).error()));
}

// Keeps the members in the caller's order, so a test can hand over a wrongly ordered cohort.
Json cohort_reply(std::vector<std::pair<std::string, std::string>> members) {
  Json list = Json::array();
  for (auto& [rig, currency] : members) list.push_back(Json{{"rig_id", rig}, {"currency", currency}});
  return Json{{"cohort_digest", std::string(64, 'e')}, {"cohort_members", list}};
}

TEST(AutomationTargets, CohortMarkerNamesEveryMemberInCohortOrder) {
  const AutomationPolicy policy = cohort_policy_with(
      {"7", "42"}, {usd_bound("7", PricingCurrency::BTC, "1", "2"), usd_bound("42", PricingCurrency::BTC, "1", "2")});
  const auto targets = build_automation_targets(policy).value();  // ("42", BTC), ("7", BTC)
  const CycleStart start = cycle_of(policy);
  // Two orders meet here: the target list is bytewise, 42 before 7, while a cohort runs by
  // increasing rig number, 7 before 42. Hence targets[1] is rig 7, the first cohort member.
  auto cohort = build_cohort_target_marker(start, targets[1], cohort_reply({{"7", "BTC"}, {"42", "BTC"}}));
  ASSERT_TRUE(cohort.ok());
  EXPECT_EQ(cohort->target.cohort_digest, std::string(64, 'e'));
  EXPECT_EQ(cohort->target.members, (std::vector<TargetPair>{{"7", "BTC"}, {"42", "BTC"}}));
  EXPECT_EQ(cohort->target.rig_id, "7");
  // The returned struct and the written bytes must describe the same target, as later readers have
  // only the bytes.
  EXPECT_EQ(parse_automation_target(text_of(cohort->marker)).value(), cohort->target);
  auto bound = verify_cycle_target(stored_cycle(start, cohort->marker), policy);
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(**bound, cohort->target);

  const std::vector<Json> refused{
      cohort_reply({{"42", "BTC"}, {"7", "BTC"}}),   // not in increasing rig order
      cohort_reply({{"7", "BTC"}, {"42", "LTC"}}),   // mixed currencies
      cohort_reply({{"7", "BTC"}}),                  // one member is no cohort
      cohort_reply({{"07", "BTC"}, {"42", "BTC"}}),  // not a canonical rig id
      cohort_reply({{"8", "BTC"}, {"42", "BTC"}}),   // the entry is not a member
      Json{{"cohort_digest", "E"}, {"cohort_members", cohort_reply({{"7", "BTC"}, {"42", "BTC"}})["cohort_members"]}},
  };
  for (const Json& reply : refused) {
    SCOPED_TRACE(reply.dump());
    EXPECT_TRUE(is_invalid_request(build_cohort_target_marker(start, targets[1], reply).error()));
  }
}

// A valid marker's text with one member replaced or added.
std::string edited_marker(std::string_view name, const Json& value) {
  const AutomationPolicy policy = built_usd_day_policy();
  const auto targets = build_automation_targets(policy).value();
  auto marker = build_single_target_marker(cycle_of(policy), targets[0]).value();
  Json parsed = Json::parse(text_of(marker));
  // Assigning by key replaces a member that exists and adds one that does not, so "ordinal" keeps
  // the count at nine and "extra" raises it to ten.
  parsed[std::string(name)] = value;
  return parsed.dump();
}

TEST(AutomationTargets, ReaderRefusesMalformedStoredMarkers) {
  const std::string digest(64, 'a');
  // 12 before 7 is right bytewise but wrong by rig number, and the reader wants the numeric order.
  const Json v2_members = Json::array({Json{{"currency", "BTC"}, {"rig_id", "12"}},
                                        Json{{"currency", "BTC"}, {"rig_id", "7"}}});
  // Adding cohort_digest and members to the nine v1 members makes eleven for v2; v2_ten drops one
  // again.
  Json v2 = Json::parse(edited_marker("cohort_digest", digest));
  v2["schema"] = kTargetSchemaV2;
  v2["members"] = v2_members;
  v2["currency"] = "BTC";
  v2["rig_id"] = "7";
  Json v2_ten = v2;
  v2_ten.erase("cohort_digest");
  // A member rig is read by the one rig-id rule: "+7" and "07" are no rig.
  Json v2_plus = v2;
  v2_plus["members"] = Json::array({Json{{"currency", "BTC"}, {"rig_id", "+7"}},
                                    Json{{"currency", "BTC"}, {"rig_id", "12"}}});
  Json v2_zero = v2;
  v2_zero["members"] = Json::array({Json{{"currency", "BTC"}, {"rig_id", "07"}},
                                    Json{{"currency", "BTC"}, {"rig_id", "12"}}});

  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  // The reader sees no policy here, so ordinal 999 passes on its range of 0 to 999 alone. Whether
  // an ordinal fits the actual list is left to verify_cycle_target.
  const std::vector<Case> cases{
      {"v1 as written", edited_marker("ordinal", 0), true},
      {"v1 with a tenth member", edited_marker("extra", 1), false},
      {"ordinal 999", edited_marker("ordinal", 999), true},
      {"ordinal 1000", edited_marker("ordinal", 1000), false},
      {"negative ordinal", edited_marker("ordinal", -1), false},
      {"selection_at 0", edited_marker("selection_at", 0), false},
      {"selection_at as text", edited_marker("selection_at", "5"), false},
      {"uppercase digest", edited_marker("order_digest", std::string(64, 'A')), false},
      {"lowercase currency", edited_marker("currency", "btc"), false},
      {"rig id with a leading zero", edited_marker("rig_id", "07"), false},
      {"unknown schema", edited_marker("schema", "brackenway_automation_target_v3"), false},
      {"v2 with members 12, 7", v2.dump(), false},
      {"v2 with ten members", v2_ten.dump(), false},
      {"v2 with a leading plus", v2_plus.dump(), false},
      {"v2 with a leading zero", v2_zero.dump(), false},
      {"not an object", "[1]", false},
      {"trailing bytes", edited_marker("ordinal", 0) + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only acceptance is compared; the kind of error is not checked in this table.
    EXPECT_EQ(parse_automation_target(c.bytes).ok(), c.accepted);
  }
}

}  // namespace
}  // namespace bw

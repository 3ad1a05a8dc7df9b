/*
 * Tests how an automation policy is hashed, stored and verified. A policy carries a scope digest
 * over its kind and members and a policy digest over the whole document without that digest, and
 * verification checks both along with the rules on members, bounds and controls. The table tests
 * start from valid parts, apply one change and usually seal the result again, so that a refusal
 * comes from the rule and not from a stale digest. Refusals are told apart by kind: Binding for a
 * digest that does not fit, Corrupt for a broken rule.
 */
#include "profile/documents/automation_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/canonical_json.h"
#include "core/util/sha.h"
#include "profile/tests/documents/policy_fixture.h"

namespace bw::policy_test {
namespace {

using Kind = ProfileErrorKind;

// Pins the exact bytes that are hashed. A change in member order, in a domain string or in how a
// bound is written would alter the digests, and policies already stored would no longer verify.
TEST(AutomationPolicy, DigestsHashTheDomainInsideTheRecord) {
  const auto scope = canonical_automation_scope_json(kAutomationScopeDomain,
                                                     AutomationScopeKind::Selected, {"7", "42"});
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(*scope, R"({"domain":"velmorant.brackenway.automation-scope/v1","kind":"selected",)"
                    R"("members":["7","42"]})");
  // The digest must equal the hash of the canonical text checked just above, which ties the two
  // functions together.
  EXPECT_EQ(automation_scope_digest(AutomationScopeKind::Selected, {"7", "42"}).value(),
            sha256_hex(*scope));

  const RigBounds bound = usd_bound("42", PricingCurrency::BTC, "4", "12.5");
  EXPECT_EQ(canonical_json_bytes(rig_bounds_to_value(bound)).value(),
            R"({"bounds_unit":"usd_per_listing_day","currency":"BTC","maximum":"12.5",)"
            R"("minimum":"4","rig_id":"42"})");

  // The policy digest is the stored document without policy_digest, with domain.
  const AutomationPolicy policy = built_usd_day_policy();
  // The domain takes part in the hash but is not stored, so it is added by hand here. Adding it
  // last is fine, since canonical bytes do not depend on the order of insertion.
  Json hashed = automation_policy_to_value(policy);
  hashed.erase("policy_digest");
  hashed["domain"] = std::string(kAutomationPolicyDomain);
  EXPECT_EQ(policy.policy_digest, sha256_hex(canonical_json_bytes(hashed).value()));
}

// Follows one policy from building through storing and decoding to verifying, and requires the
// second document to equal the first byte for byte.
TEST(AutomationPolicy, BuiltPolicyIsStoredCanonicallyAndReadsBackByteForByte) {
  const AutomationPolicy policy = built_usd_day_policy();
  ASSERT_TRUE(verify_automation_policy(policy).ok());
  EXPECT_TRUE(is_intact_usd_day_policy(policy));

  const std::string document = automation_policy_document(policy).value();
  EXPECT_EQ(
      document.rfind(R"({"bounds":[{"bounds_unit":"usd_per_listing_day","currency":"BTC",)", 0),
      0U);
  // maximum_rental_hours has no value in this policy and is written as null, not left out. Leaving
  // it out would give other bytes and so another digest.
  EXPECT_NE(document.find(R"("controls":{"cadence_seconds":900,"cooldown_seconds":3600,)"
                          R"("daily_movement_percent":"12.5","max_step_percent":"5",)"
                          R"("maximum_rental_hours":null,"minimum_rental_hours":3,)"
                          R"("strategy":"Balanced"})"),
            std::string::npos);
  auto decoded = decode_automation_policy(document);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, policy);
  EXPECT_EQ(automation_policy_document(*decoded).value(), document);
  EXPECT_TRUE(verify_automation_policy(*decoded).ok());
}

// Nothing is sealed again here, so values that are fine in themselves, such as a cadence of 901 in
// place of 900, must be caught through the digests.
TEST(AutomationPolicy, ChangingAnyMemberAfterBuildingBreaksVerification) {
  const std::vector<std::function<void(AutomationPolicy&)>> changes = {
      [](AutomationPolicy& p) { p.predecessor.reset(); },
      [](AutomationPolicy& p) { p.created_at += 1; },
      [](AutomationPolicy& p) { p.descriptor.evidence_revision = "other"; },
      [](AutomationPolicy& p) { p.controls.strategy = AutomationStrategy::Fast; },
      [](AutomationPolicy& p) { p.controls.cooldown_seconds.reset(); },
      [](AutomationPolicy& p) { p.controls.cadence_seconds = 901; },
      [](AutomationPolicy& p) { p.controls.maximum_rental_hours = 10; },
      [](AutomationPolicy& p) { p.controls.daily_movement_percent.reset(); },
      [](AutomationPolicy& p) { p.scope_kind = AutomationScopeKind::AllEligible; },
      [](AutomationPolicy& p) { p.scope_digest = std::string(64, '0'); },
      [](AutomationPolicy& p) { p.members.push_back("43"); },
      [](AutomationPolicy& p) { p.bounds.pop_back(); },
      [](AutomationPolicy& p) { p.bounds[0].maximum = "12.6"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Built anew for each change, so the changes do not add up.
    AutomationPolicy policy = built_usd_day_policy();
    changes[i](policy);
    EXPECT_FALSE(verify_automation_policy(policy).ok()) << "change " << i;
  }
}

// Each case changes the valid parts; sealed cases then recompute both
// digests, so only the rule under test can fail.
struct RuleCase {
  const char* name;
  std::function<void(AutomationPolicy&)> change;
  // True when the loop should seal after the change. False is for cases that damage a digest: they
  // seal within the change and then alter the result, which a later seal would repair.
  bool sealed;
  // The kind of refusal, or nullopt when the policy must verify.
  std::optional<Kind> expected;
};

// Consecutive ids as decimal text, in rising numeric order: rig_ids(1, 3) gives "1", "2", "3".
// Past 9 this is no longer text order, which is why the case of 1000 members also relies on
// numeric comparison.
std::vector<std::string> rig_ids(int first, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(std::to_string(first + i));
  return ids;
}

TEST(AutomationPolicy, VerificationRulesAndTheirKinds) {
  using P = AutomationPolicy&;
  // Limits are mostly tested in pairs, the last accepted value beside the first refused one: 1000
  // and 1001 members, 128 and 129 characters, 2^63 - 1 and 2^63.
  const RuleCase cases[] = {
      {"valid", [](P) {}, true, std::nullopt},
      {"1000 members",
       [](P p) {
         p.members = rig_ids(1, 1000);
         // A single bound is enough for 1000 members; a member need not have one.
         p.bounds = {usd_bound("1", PricingCurrency::BTC, "1", "2")};
       },
       true, std::nullopt},
      {"1001 members",
       [](P p) {
         p.members = rig_ids(1, 1001);
         p.bounds = {usd_bound("1", PricingCurrency::BTC, "1", "2")};
       },
       true, Kind::Corrupt},
      {"no members, other revision",
       [](P p) {
         // An empty scope without bounds is accepted only together with another financial
         // revision. The caps have to go too, since they are refused under that revision.
         p.descriptor.financial_revision = "other-v1";
         p.members.clear();
         p.bounds.clear();
         p.controls.max_step_percent.reset();
         p.controls.daily_movement_percent.reset();
       },
       true, std::nullopt},
      {"created_at 0", [](P p) { p.created_at = 0; }, true, Kind::Corrupt},
      {"created_at 2^63 - 1", [](P p) { p.created_at = 9'223'372'036'854'775'807ULL; }, true,
       std::nullopt},
      {"created_at 2^63", [](P p) { p.created_at = 9'223'372'036'854'775'808ULL; }, true,
       Kind::Corrupt},
      {"upper-case predecessor", [](P p) { p.predecessor = std::string(64, 'C'); }, true,
       Kind::Corrupt},
      {"no predecessor", [](P p) { p.predecessor.reset(); }, true, std::nullopt},
      {"upper-case scope digest",
       [](P p) {
         // Sealed first, so the digest is right apart from its letter case. The comparison is
         // exact and does not fold case.
         p = seal(p);
         for (char& c : p.scope_digest) c = static_cast<char>(std::toupper(c));
       },
       false, Kind::Binding},
      {"upper-case policy digest",
       [](P p) {
         p = seal(p);
         for (char& c : p.policy_digest) c = static_cast<char>(std::toupper(c));
       },
       false, Kind::Binding},
      {"short policy digest",
       [](P p) {
         p = seal(p);
         p.policy_digest.pop_back();
       },
       false, Kind::Binding},
      {"scope digest wins over bound order",
       [](P p) {
         // Two faults at once: the bounds are out of order, and flipping the lowest bit of the
         // first character makes the scope digest wrong. Binding is expected, so the scope digest
         // must be checked before the order of the bounds.
         std::swap(p.bounds[0], p.bounds[1]);
         p = seal(p);
         p.scope_digest[0] ^= 1;
       },
       false, Kind::Binding},
      {"descriptor revision 129",
       [](P p) { p.descriptor.formula_revision = std::string(129, 'a'); }, true, Kind::Corrupt},
      {"descriptor revision 128",
       [](P p) { p.descriptor.formula_revision = std::string(128, 'a'); }, true, std::nullopt},
      {"descriptor revision with '.'", [](P p) { p.descriptor.strategy_revision = "a.b"; }, true,
       Kind::Corrupt},
      {"upper-case descriptor digest",
       [](P p) { p.descriptor.descriptor_digest = std::string(64, 'A'); }, true, Kind::Corrupt},
      {"members out of order",
       [](P p) {
         // As text "42" sorts before "7", so only a numeric comparison refuses this order.
         p.members = {"42", "7"};
       },
       true, Kind::Corrupt},
      {"member twice",
       [](P p) {
         // The order must rise strictly, so equal neighbours are refused as well.
         p.members = {"7", "7", "42"};
       },
       true, Kind::Corrupt},
      {"member with leading zero",
       [](P p) {
         p.members = {"07", "42"};
       },
       true, Kind::Corrupt},
      {"member with sign",
       [](P p) {
         p.members = {"+7", "42"};
       },
       true, Kind::Corrupt},
      {"rig 9 before 10",
       [](P p) {
         // The counterpart of the case above: "9" before "10" is right by number although wrong as
         // text.
         p.members = {"9", "10"};
         p.bounds = {usd_bound("9", PricingCurrency::BTC, "1", "2"),
                     usd_bound("10", PricingCurrency::BTC, "1", "2")};
       },
       true, std::nullopt},
      {"bound pair twice", [](P p) { p.bounds[1] = p.bounds[0]; }, true, Kind::Corrupt},
      {"LTC before BTC",
       [](P p) {
         // Bounds are ordered by rig and then by currency, with BTC before LTC for the same rig.
         p.bounds = {usd_bound("7", PricingCurrency::LTC, "1", "2"),
                     usd_bound("7", PricingCurrency::BTC, "1", "2")};
       },
       true, Kind::Corrupt},
      {"rigs out of order", [](P p) { std::swap(p.bounds[0], p.bounds[2]); }, true, Kind::Corrupt},
      {"bound outside the scope", [](P p) { p.bounds[2].rig_id = "43"; }, true, Kind::Corrupt},
      {"cooldown 604800", [](P p) { p.controls.cooldown_seconds = 604'800; }, true, std::nullopt},
      {"cooldown 604801", [](P p) { p.controls.cooldown_seconds = 604'801; }, true, Kind::Corrupt},
      {"step cap 100", [](P p) { p.controls.max_step_percent = "100"; }, true, std::nullopt},
      {"step cap 100.5", [](P p) { p.controls.max_step_percent = "100.5"; }, true, Kind::Corrupt},
      {"step cap 12 fraction digits", [](P p) { p.controls.max_step_percent = "1.000000000001"; },
       true, std::nullopt},
      {"step cap 13 fraction digits", [](P p) { p.controls.max_step_percent = "1.0000000000001"; },
       true, Kind::Corrupt},
      {"daily cap 13 fraction digits",
       [](P p) { p.controls.daily_movement_percent = "1.0000000000001"; }, true, Kind::Corrupt},
      {"bound 13 fraction digits", [](P p) { p.bounds[0].minimum = "1.0000000000001"; }, true,
       Kind::Corrupt},
      {"bound without maximum", [](P p) { p.bounds[0].maximum.reset(); }, true, Kind::Corrupt},
      {"bound without unit", [](P p) { p.bounds[0].bounds_unit.reset(); }, true, Kind::Corrupt},
      {"no bounds", [](P p) { p.bounds.clear(); }, true, Kind::Corrupt},
      {"no step cap",
       [](P p) {
         // Both caps are cleared because a daily cap without a step cap is a fault of its own,
         // tested in the next row. What remains is the absence of the step cap, which this
         // revision requires.
         p.controls.max_step_percent.reset();
         p.controls.daily_movement_percent.reset();
       },
       true, Kind::Corrupt},
      {"daily cap without step cap", [](P p) { p.controls.max_step_percent.reset(); }, true,
       Kind::Corrupt},
      {"minimum rental 2", [](P p) { p.controls.minimum_rental_hours = 2; }, true, Kind::Corrupt},
      {"maximum rental equal", [](P p) { p.controls.maximum_rental_hours = 3; }, true,
       std::nullopt},
      {"maximum rental below",
       [](P p) {
         // The minimum is raised to 4 so that a maximum of 3, accepted in the row above when both
         // are 3, now lies below it.
         p.controls.minimum_rental_hours = 4;
         p.controls.maximum_rental_hours = 3;
       },
       true, Kind::Corrupt},
      {"cadence 0", [](P p) { p.controls.cadence_seconds = 0; }, true, Kind::Corrupt},
      {"other revision with unit",
       [](P p) {
         // Under another financial revision neither units nor caps may be present. The caps are
         // removed here so that the units are the remaining fault; the next case does the reverse.
         p.descriptor.financial_revision = "other-v1";
         p.controls.max_step_percent.reset();
         p.controls.daily_movement_percent.reset();
       },
       true, Kind::Corrupt},
      {"other revision with step cap",
       [](P p) {
         p.descriptor.financial_revision = "other-v1";
         for (auto& b : p.bounds) b.bounds_unit.reset();
       },
       true, Kind::Corrupt},
      {"other revision, half-open bounds",
       [](P p) {
         // With units and caps both gone, the other revision also accepts a bound that is open on
         // one side. Under the usual revision a missing maximum is refused.
         p.descriptor.financial_revision = "other-v1";
         p.controls.max_step_percent.reset();
         p.controls.daily_movement_percent.reset();
         for (auto& b : p.bounds) b.bounds_unit.reset();
         p.bounds[0].maximum.reset();
         p.bounds[1].minimum.reset();
       },
       true, std::nullopt},
      {"minimum 0", [](P p) { p.bounds[0].minimum = "0"; }, true, Kind::Corrupt},
      {"minimum equals maximum",
       [](P p) {
         // Equal ends are allowed, so a bound may fix a single price.
         p.bounds[0].minimum = "5";
         p.bounds[0].maximum = "5";
       },
       true, std::nullopt},
      {"maximum below minimum",
       [](P p) {
         // 4.99 is only just below 5, so the two must be compared with their fractions. The next
         // row refuses "5.0", which has the same value as "5" but is not its shortest form.
         p.bounds[0].minimum = "5";
         p.bounds[0].maximum = "4.99";
       },
       true, Kind::Corrupt},
      {"minimum 5.0", [](P p) { p.bounds[0].minimum = "5.0"; }, true, Kind::Corrupt},
      {"bound rig 0", [](P p) { p.bounds[0].rig_id = "0"; }, true, Kind::Corrupt},
  };
  for (const auto& c : cases) {
    AutomationPolicy policy = usd_day_parts();
    c.change(policy);
    // Sealing has to follow the change; done earlier, it would leave stale digests that could hide
    // the rule under test.
    if (c.sealed) policy = seal(policy);
    // The kind is compared as well as the refusal, so a case turned away for a digest does not
    // pass as a broken rule.
    EXPECT_EQ(kind_of(verify_automation_policy(policy)), c.expected) << c.name;
  }
}

// The builder must apply the same rules as verification and hand back the error, not return a
// policy that fails later. The members out of order give Corrupt here just as in the table above.
TEST(AutomationPolicy, BuilderRefusesWhatVerificationRefuses) {
  AutomationPolicy parts = usd_day_parts();
  parts.members = {"42", "7"};
  auto built =
      build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor, parts.controls,
                              parts.scope_kind, parts.members, parts.bounds);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind, Kind::Corrupt);
}

// is_intact_usd_day_policy is stricter than verification: the policy must verify and also be of
// the USD per day kind with its bounds present.
TEST(AutomationPolicy, IntactUsdDayPolicy) {
  using P = AutomationPolicy&;
  // Turns the parts into a valid policy of a different revision by dropping the caps and units,
  // which only the usual revision allows. Used by one row of the table and again after the loop.
  const auto other_revision = [](P p) {
    p.descriptor.financial_revision = "owner-usd-per-listing-day-v2";
    p.controls.max_step_percent.reset();
    p.controls.daily_movement_percent.reset();
    for (auto& b : p.bounds) b.bounds_unit.reset();
  };
  struct Case {
    const char* name;
    std::function<void(AutomationPolicy&)> change;
    bool sealed;
    // The answer expected from is_intact_usd_day_policy, which is a plain bool and gives no kind.
    bool intact;
  };
  const Case cases[] = {
      {"built", [](P) {}, true, true},
      // Scope members without a bound do not make the policy less intact.
      {"member without a bound", [](P p) { p.members.push_back("99"); }, true, true},
      {"no bounds", [](P p) { p.bounds.clear(); }, true, false},
      {"a bound without unit", [](P p) { p.bounds[1].bounds_unit.reset(); }, true, false},
      {"no step cap",
       [](P p) {
         p.controls.max_step_percent.reset();
         p.controls.daily_movement_percent.reset();
       },
       true, false},
      {"altered policy digest",
       [](P p) {
         p = seal(p);
         // Picks 'b' if the character is already 'a' and 'a' otherwise, so the digest does change
         // whatever it was.
         p.policy_digest[10] = p.policy_digest[10] == 'a' ? 'b' : 'a';
       },
       false, false},
      {"altered bound after sealing",
       [](P p) {
         // The maximum is changed after sealing, so the policy digest no longer covers the value
         // that is stored.
         p = seal(p);
         p.bounds[0].maximum = "13";
       },
       false, false},
      {"a bound breaking its own rule", [](P p) { p.bounds[0].minimum = "13"; }, true, false},
      {"valid policy of another financial revision", other_revision, true, false},
  };
  for (const auto& c : cases) {
    AutomationPolicy policy = usd_day_parts();
    c.change(policy);
    if (c.sealed) policy = seal(policy);
    EXPECT_EQ(is_intact_usd_day_policy(policy), c.intact) << c.name;
  }
  // The other revision's policy is valid, only not a USD/day one.
  AutomationPolicy other = usd_day_parts();
  // Proves that the last row fails for its revision alone: the same change, once sealed, passes
  // verification.
  other_revision(other);
  EXPECT_TRUE(verify_automation_policy(seal(other)).ok());
}

}  // namespace
}  // namespace bw::policy_test

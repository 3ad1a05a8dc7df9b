/*
 * Runs a table of rig ids and decimal text bounds through new_scope_member_bound and expects
 * either the exact RigBounds, which must also pass check_rig_bounds, or a Corrupt error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "profile/documents/automation_policy_checks.h"

namespace bw {
namespace {

TEST(ScopeMemberBound, BuiltOnlyWhenTheBoundsHold) {
  using Text = std::optional<std::string>;
  struct Case {
    std::string rig;
    Text minimum;
    Text maximum;
    bool accepted;
  };
  // One side may be absent but not both, and equal bounds pass. A minimum above its maximum ("2"
  // over "1.5"), a zero bound, a trailing zero as in "1.50" and a rig with a leading zero or sign
  // are refused.
  const Case cases[] = {
      {"7", "1.5", "1.5", true},
      {"7", std::nullopt, "20", true},
      {"7", "0.000000000000000001", std::nullopt, true},
      {"7", std::nullopt, "0", false},
      {"7", "0", "5", false},
      {"7", "2", "1.5", false},
      {"7", std::nullopt, std::nullopt, false},
      {"7", "1.50", std::nullopt, false},
      {"7", "-1", std::nullopt, false},
      {"07", "1", "2", false},
      {"+7", "1", "2", false},
      {"0", "1", "2", false},
  };
  for (const Case& c : cases) {
    auto bound = new_scope_member_bound(c.rig, PricingCurrency::DOGE, c.minimum, c.maximum);
    ASSERT_EQ(bound.ok(), c.accepted) << c.rig << " " << c.minimum.value_or("-") << " " << c.maximum.value_or("-");
    if (!bound) {
      EXPECT_EQ(bound.error().kind, ProfileErrorKind::Corrupt);
      continue;
    }
    EXPECT_EQ(*bound, (RigBounds{c.rig, PricingCurrency::DOGE, c.minimum, c.maximum, BoundsUnit::UsdPerListingDay}));
    EXPECT_TRUE(check_rig_bounds(*bound).ok());
  }
}

}  // namespace
}  // namespace bw

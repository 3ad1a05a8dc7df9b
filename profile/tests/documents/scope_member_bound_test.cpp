#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "profile/documents/automation_policy_checks.h"

namespace bw {
namespace {

// A scope member's bound is built in place, marked in USD per listing day,
// and checked by check_rig_bounds wherever it is built or read.
TEST(ScopeMemberBound, AcceptedOnlyWhenTheBoundsHold) {
  using Text = std::optional<std::string>;
  struct Case {
    std::string rig;
    Text minimum;
    Text maximum;
    bool accepted;
  };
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
    const RigBounds bound{c.rig, PricingCurrency::DOGE, c.minimum, c.maximum, BoundsUnit::UsdPerListingDay};
    auto checked = check_rig_bounds(bound);
    ASSERT_EQ(checked.ok(), c.accepted) << c.rig << " " << c.minimum.value_or("-") << " " << c.maximum.value_or("-");
    if (!checked) {
      EXPECT_EQ(checked.error().kind, ProfileErrorKind::Corrupt);
    }
  }
}

}  // namespace
}  // namespace bw

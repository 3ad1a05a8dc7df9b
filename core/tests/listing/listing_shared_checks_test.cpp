/*
 * Tests two shared helpers at the edges of what they accept: the split of extension minutes into
 * hours and minutes, and the maker of pricing references.
 */
#include "core/listing/listing_shared_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

TEST(ListingSharedChecks, SplitExtensionMinutes) {
  EXPECT_FALSE(split_extension_minutes(0).has_value());
  EXPECT_EQ(split_extension_minutes(1), (ExtensionLength{0, 1}));
  EXPECT_EQ(split_extension_minutes(60), (ExtensionLength{1, 0}));
  // 119 minutes is one hour and 59 minutes. The range runs from 1 to 10080, which is 168 hours,
  // and a value outside it gives no result.
  EXPECT_EQ(split_extension_minutes(119), (ExtensionLength{1, 59}));
  EXPECT_EQ(split_extension_minutes(10080), (ExtensionLength{168, 0}));
  EXPECT_FALSE(split_extension_minutes(10081).has_value());
}

TEST(ListingSharedChecks, SharedPricingReference) {
  const std::string digest(64, 'a');
  auto made = make_shared_pricing_reference("recommendation-01", digest, digest);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->recommendation_id, "recommendation-01");
  // An id of 16 characters passes and one of 15 fails. A hyphen is accepted but a dot is not, and
  // a digest in upper case or with 65 characters is refused.
  EXPECT_EQ(make_shared_pricing_reference(std::string(16, 'r'), digest, digest).ok(), true);
  EXPECT_EQ(make_shared_pricing_reference(std::string(15, 'r'), digest, digest).error(),
            PricingFailure::Mismatch);
  EXPECT_FALSE(make_shared_pricing_reference("recommendation.01", digest, digest).ok());
  EXPECT_FALSE(make_shared_pricing_reference("recommendation-01", std::string(64, 'A'), digest).ok());
  EXPECT_FALSE(make_shared_pricing_reference("recommendation-01", digest, digest + "a").ok());
}

}  // namespace
}  // namespace bw

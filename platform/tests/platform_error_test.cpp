#include "platform/tests/platform_error_support.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(PlatformError, EveryKindHasItsName) {
  EXPECT_EQ(platform_error_name(PlatformError::NotFound), "NotFound");
  EXPECT_EQ(platform_error_name(PlatformError::Mismatch), "Mismatch");
  EXPECT_EQ(platform_error_name(static_cast<PlatformError>(200)), "Unknown");
}

}  // namespace
}  // namespace bw

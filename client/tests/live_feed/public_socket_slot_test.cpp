#include "client/live_feed/public_socket_slot.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(PublicSocketSlot, OneHolderAtATimeAndFreeAgainAfterRelease) {
  ASSERT_TRUE(acquire_public_socket_slot());
  EXPECT_FALSE(acquire_public_socket_slot());  // a second connect opens nothing
  release_public_socket_slot();
  EXPECT_TRUE(acquire_public_socket_slot());
  release_public_socket_slot();
}

}  // namespace
}  // namespace bw

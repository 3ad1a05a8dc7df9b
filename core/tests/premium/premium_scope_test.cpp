#include "core/premium/premium_scope.h"
#include "testing/clock_allowance.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(PremiumScope, ReceiptHelpersReadTheReceivedMembers) {
  PremiumReceipt receipt{Json{{"premium_id", "premium-0123456789"}, {"issued_at", 100},
                              {"expires_at", 200}}};
  EXPECT_EQ(premium_receipt_id(receipt), "premium-0123456789");
  testing::expect_five_seconds_of_clock_allowance(
      [&](std::uint64_t ahead) { return is_premium_receipt_current(receipt, 100 - ahead); });
  EXPECT_TRUE(is_premium_receipt_current(receipt, 100));
  EXPECT_TRUE(is_premium_receipt_current(receipt, 199));
  EXPECT_FALSE(is_premium_receipt_current(receipt, 200));
  EXPECT_EQ(premium_receipt_id(PremiumReceipt{Json{{"premium_id", 5}}}), "");
  EXPECT_EQ(premium_receipt_id(PremiumReceipt{Json::object()}), "");
  EXPECT_FALSE(is_premium_receipt_current(
      PremiumReceipt{Json{{"issued_at", -1}, {"expires_at", 200}}}, 150));
  EXPECT_FALSE(is_premium_receipt_current(
      PremiumReceipt{Json{{"issued_at", 100}, {"expires_at", "200"}}}, 150));
  EXPECT_FALSE(is_premium_receipt_current(PremiumReceipt{Json{{"issued_at", 100}}}, 150));
}

TEST(PremiumScope, RequestBytesAreStrictBase64Url) {
  PendingOpenPremium pending;
  pending.request_bytes = "eyJhIjoxfQ";  // {"a":1}
  auto bytes = premium_request_bytes(pending);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"a":1})");
  for (const char* bad : {"eyJhIjoxfQ==", "eyJhIjoxfQ+", "eyJhIjoxfR"}) {
    pending.request_bytes = bad;
    EXPECT_FALSE(premium_request_bytes(pending).has_value()) << bad;
  }
}

TEST(PremiumScope, ScopeValueIsKeyedByRig) {
  std::map<std::string, PremiumScopeEntry> scope = {{"9", {"aa", 1}}, {"10", {"bb", 2}}};
  EXPECT_EQ(premium_scope_to_value(scope).dump(),
            R"({"10":{"generation":2,"proof_id":"bb"},"9":{"generation":1,"proof_id":"aa"}})");
}

}  // namespace
}  // namespace bw

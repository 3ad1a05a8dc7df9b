// Resuming an interrupted execution: the stored dispatch-claim reply is
// checked again without a time before its one write may go through.
#include "core/listing_update/dispatch_claim.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tests/listing_update/stage_fixture.h"

namespace bw::stage_test {
namespace {

class RestoreDispatchClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    road.run_to_claim();
    // Re-read from storage long after the claim expired: no time is applied.
    auto reread = road.verify(road.claim, road.claim_reply(road.claim), false, 0);
    ASSERT_TRUE(reread.ok()) << int(code_of(reread.error()));
    stored = *reread;
  }
  Road road;
  VerifiedPricingReply stored;
};

TEST_F(RestoreDispatchClaim, GivesTheClaimThatWasAccepted) {
  ASSERT_FALSE(stored.at_time);
  auto restored = restore_dispatch_claim(stored, road.claim, road.execution);
  ASSERT_TRUE(restored.ok()) << int(code_of(restored.error()));
  EXPECT_EQ(*restored, road.receipt);
  EXPECT_EQ(restored->expires_at, kAuthorityUntil);
}

TEST_F(RestoreDispatchClaim, RefusesALiveReplyAndMembersOfTheWrongType) {
  // A reply checked at a time belongs to accept_dispatch_claim.
  EXPECT_EQ(restore_dispatch_claim(road.claim_ok, road.claim, road.execution).error(),
            PricingFailure::Mismatch);

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  };
  const Case cases[] = {
      {"expires_at a text", [](Json& v) { v["expires_at"] = "soon"; }},
      {"expires_at negative", [](Json& v) { v["expires_at"] = -1; }},
      {"expires_at missing", [](Json& v) { v.erase("expires_at"); }},
      {"claim_id a number", [](Json& v) { v["claim_id"] = 7; }},
      {"request_digest missing", [](Json& v) { v.erase("request_digest"); }},
  };
  for (const Case& c : cases) {
    VerifiedPricingReply changed = stored;
    c.change(changed.value);
    EXPECT_EQ(restore_dispatch_claim(changed, road.claim, road.execution).error(),
              PricingFailure::Mismatch)
        << c.what;
  }
}

TEST_F(RestoreDispatchClaim, RefusesAReplyOfAnotherRecordOrExecution) {
  // The claim check runs first: the permit record is not the claim request.
  EXPECT_EQ(restore_dispatch_claim(stored, road.permit, road.execution).error(),
            PricingFailure::Mismatch);
  PreparedListingExecutionV2 other = road.execution;
  other.execution_id = "execution-9999999999";
  EXPECT_EQ(restore_dispatch_claim(stored, road.claim, other).error(), PricingFailure::Mismatch);
  PreparedListingExecutionV2 other_body = road.execution;
  other_body.listing_authority.body_digest = kHexC;
  EXPECT_EQ(restore_dispatch_claim(stored, road.claim, other_body).error(),
            PricingFailure::Mismatch);
}

}  // namespace
}  // namespace bw::stage_test

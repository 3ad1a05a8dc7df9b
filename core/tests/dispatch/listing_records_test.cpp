// Listing-update records through the entry points of both protocols: a stored stage
// record is decoded under the stage request checker, and a listing-update
// recover answer is checked by the listing recovery rules.

#include <gtest/gtest.h>

#include <string>

#include "core/dispatch/pending_decode.h"
#include "core/dispatch/recovery_dispatch.h"
#include "core/listing_update/recovery_requests.h"
#include "core/pricing/pending.h"
#include "core/pricing/pending_memo.h"
#include "core/tests/listing_update/stage_fixture.h"

namespace bw::stage_test {
namespace {

class ListingRecordDispatch : public ::testing::Test {
 protected:
  void SetUp() override { road.run_to_claim(); }
  Road road;
};

TEST_F(ListingRecordDispatch, StoredStageRecordsDecode) {
  const Ed25519PublicKey& key = testing::installation_signer().public_key();
  for (const Pending* record : {&road.challenge, &road.recommend, &road.permit, &road.claim}) {
    auto text = encode_pending_pricing_record(*record);
    ASSERT_TRUE(text.ok());
    PendingDecodeMemo memo(4);
    auto decoded = decode_pending_record(*text, key, memo);
    ASSERT_TRUE(decoded.ok()) << pending_operation(*record) << ' '
                              << int(code_of(decoded.error()));
    EXPECT_EQ(decoded->request, record->request);
    EXPECT_EQ(decoded->listing_protocol, record->listing_protocol);
  }
}

TEST_F(ListingRecordDispatch, StageRecordTheCheckerRefusesFailsDecoding) {
  // Both signatures good, but the claim no longer carries the permit it rests on.
  Json expected = road.claim.expected;
  expected.erase("permit");
  auto resigned = sign_pending_record(testing::installation_signer(), road.claim.binding,
                                      road.claim.request, expected, road.claim.listing_protocol);
  ASSERT_TRUE(resigned.ok());
  PendingDecodeMemo memo(4);
  auto decoded = decode_pending_record(encode_pending_pricing_record(*resigned).value(),
                                       testing::installation_signer().public_key(), memo);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), PricingFailure::Mismatch);
}

TEST_F(ListingRecordDispatch, ListingRecoveryAnswersAreChecked) {
  Pending recover = ok_pending(build_listing_claim_recover_request(road.at(T0 + 50), road.claim));
  auto recovered = verify_recovery_reply(recover, road.claim, road.claim_ok.text, road.keys);
  ASSERT_TRUE(recovered.ok()) << int(code_of(recovered.error()));
  EXPECT_FALSE(recovered->at_time);
  // A recovery of another claim does not name this one.
  Pending other = road.claim;
  other.request["payload"]["execution_id"] = "execution-9999999999";
  EXPECT_EQ(verify_recovery_reply(recover, other, road.claim_ok.text, road.keys).error(),
            PricingFailure::Mismatch);
}

}  // namespace
}  // namespace bw::stage_test

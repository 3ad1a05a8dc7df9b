// The pricing exchanges through the profile handle: the write rules of a
// recorded request and its completion, and the pages of open and finished
// exchanges.
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

using PricingOps = PricingRoad;

TEST_F(PricingOps, APermitOfAnotherProtocolIsRefusedBeforeAdmission) {
  Pending permit = world().road.permit;
  // The missing protocol is the only difference from the permit that the other tests record
  // without trouble.
  permit.listing_protocol.reset();
  // A revoked handle would answer Revoked: the refusal comes first.
  EXPECT_EQ(kind_of(record_pricing_request(handle(), 0, permit)), ProfileErrorKind::Binding);
  EXPECT_EQ(generation(), 0U);
  EXPECT_TRUE(handle().usable());
}

TEST_F(PricingOps, RecordingTwiceAdvancesTheGenerationAndAFinishedRowIsRefused) {
  const ListingWorld& w = world();
  ASSERT_TRUE(record_pricing_request(handle(), 0, w.road.permit).ok());
  auto twice = record_pricing_request(handle(), 1, w.road.permit);
  ASSERT_TRUE(twice.ok());
  // Recording the same open request again is a real write, from generation 1 to 2, but it does not
  // add a second row: the pending list below still holds one.
  EXPECT_EQ(twice->snapshot.generation, 2U);
  auto pending = list_pending_pricing_requests(handle());
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending->size(), 1U);

  // A reply to another request leaves the row open.
  EXPECT_EQ(kind_of(complete_pricing_request(handle(), 2, w.road.permit, w.road.claim_ok)),
            ProfileErrorKind::Binding);
  // The mismatched reply wrote nothing, so generation 2 is still current and the right reply can
  // finish the row.
  ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
  EXPECT_EQ(kind_of(record_pricing_request(handle(), 3, w.road.permit)), ProfileErrorKind::Binding);
  EXPECT_EQ(generation(), 3U);
  auto exchange = load_pricing_exchange(handle(), pending_request_id(w.road.permit));
  ASSERT_TRUE(exchange.ok());
  ASSERT_TRUE(exchange->has_value());
  ASSERT_TRUE((*exchange)->completed.has_value());
  // The stored receipt must equal the reply text exactly, not merely parse to the same JSON.
  EXPECT_EQ((*exchange)->completed->receipt, w.road.permit_ok.text);
  auto history = list_pricing_history(handle());
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->size(), 1U);
  EXPECT_TRUE(handle().usable());
}

TEST_F(PricingOps, PagesOfOpenAndFinishedExchanges) {
  const ListingWorld& w = world();
  ASSERT_TRUE(record_pricing_request(handle(), 0, w.road.permit).ok());
  ASSERT_TRUE(record_pricing_request(handle(), 1, w.road.claim).ok());
  // These are the values just outside the accepted range of 1 to 256; the upper bound itself is
  // used for the history page below.
  for (std::uint32_t limit : {0U, 257U}) {
    EXPECT_EQ(kind_of(fetch_pending_pricing_page(handle(), std::nullopt, limit)), ProfileErrorKind::Corrupt) << limit;
    EXPECT_EQ(kind_of(fetch_pricing_history_page(handle(), std::nullopt, limit)), ProfileErrorKind::Corrupt)
        << limit;
  }
  // The limit is a reader's refusal: the handle stays usable.
  EXPECT_TRUE(handle().usable());

  auto first = fetch_pending_pricing_page(handle(), std::nullopt, 1);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->entries.size(), 1U);
  ASSERT_TRUE(first->next.has_value());
  // The cursor is the id of the last entry returned, and the next page starts after it.
  EXPECT_EQ(*first->next, pending_request_id_owned(first->entries.front()));
  auto second = fetch_pending_pricing_page(handle(), first->next, 1);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->entries.size(), 1U);
  // This page is full at limit 1 and still has no cursor, so a cursor here means that another row
  // follows, not merely that the page is full.
  EXPECT_FALSE(second->next.has_value());
  EXPECT_NE(pending_request_id_owned(second->entries.front()), *first->next);

  ASSERT_TRUE(complete_pricing_request(handle(), 2, w.road.permit, w.road.permit_ok).ok());
  auto finished = fetch_pricing_history_page(handle(), std::nullopt, 256);
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(finished->entries.size(), 1U);
  // The two recorded requests took generations 1 and 2, so the completion is the write that made
  // 3, and the entry keeps that number.
  EXPECT_EQ(finished->entries.front().completed_generation, 3U);
  EXPECT_FALSE(finished->next.has_value());
  // An unknown id is a successful read with an empty value, not an error.
  auto none = read_pending_pricing_request(handle(), "no-such-request");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace bw::pricing_ops_test

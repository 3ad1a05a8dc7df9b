// The rig detail records of a checked provider observation: every listing
// becomes one record in document order with the observed price, status
// and rental, a rental counts as bound only when the observation binds it,
// and each adopted observation adds one sample to the rigs' series.

#include "app/account/rigs/observation_details.h"

#include <gtest/gtest.h>

#include "core/tests/context/observation_fixture.h"
#include "platform/time/local_time_texts.h"

namespace bw {
namespace {

using context_test::kChallengeIssuedAt;
using context_test::kReplyIssuedAt;
using context_test::pending_collect;
using context_test::valid_reply;

constexpr std::string_view kDot = " \u00B7 ";

TEST(ObservationDetails, EveryObservedListingBecomesOneDetail) {
  const ObservationReply reply = valid_reply(pending_collect().saved);
  const std::uint64_t now = kReplyIssuedAt;
  RigSeriesStore series;
  const std::vector<RigDetail> rows = observe_rig_details(series, reply, now);
  ASSERT_EQ(rows.size(), 2u);

  // Rig 9 is rented through contract 5001, which the observation binds.
  const RigDetail& rented = rows[0];
  EXPECT_EQ(rented.rig_id, "9");
  EXPECT_EQ(rented.name, "Rig in the shed");
  EXPECT_EQ(rented.summary, "Rented" + std::string(kDot) + "Online" + std::string(kDot) + "sha256" +
                                std::string(kDot) + "us-east");
  EXPECT_EQ(rented.price_lines, "0.0001 BTC/TH/day\nLTC disabled");
  EXPECT_EQ(rented.current_price, rented.price_lines);
  // The entries behind the lines, so a later read of a price can replace one.
  EXPECT_EQ(rented.prices, (std::vector<RigDetailPrice>{{"BTC", "0.0001", "TH", true, false},
                                                        {"LTC", rented.prices.at(1).price, "TH", false, false}}));
  EXPECT_EQ(rented.rental_terms, "3\u201324 hours \u00B7 extensions on");
  EXPECT_EQ(rented.last_5min, "10 TH /s");
  EXPECT_EQ(rented.last_15min, "Not reported");
  EXPECT_EQ(rented.rental_lines, "Rental 5001 \u00B7 its renter pays 0.0001 BTC/TH/day \u00B7 ends " +
                                     format_local_datetime(kChallengeIssuedAt + 20 * 3600));
  EXPECT_EQ(rented.current_rental,
            "Current rental 5001\nAlgorithm: sha256\nAdvertised: 10.5 TH /s\nRental price, what its renter pays: "
            "0.0001 BTC/TH/day\nOriginal "
            "price: 0.0001 per TH\nPaid: 0.0024 BTC\nStarted: " +
                format_local_datetime(kChallengeIssuedAt - 3600) +
                "\nEnds: " + format_local_datetime(kChallengeIssuedAt + 20 * 3600) +
                "\nLength: 24 hours\nPreviously extended: 1.5 hours");
  EXPECT_EQ(rented.observed, "Observed " + format_local_datetime(now) + " \u00B7 display expires " +
                                 format_local_datetime(reply.expires_at));
  EXPECT_TRUE(rented.exact_rental_bound);
  EXPECT_EQ(rented.delivery_points.size(), 1u);
  EXPECT_EQ(rented.rental_points.size(), 1u);

  const RigDetail& idle = rows[1];
  EXPECT_EQ(idle.rig_id, "10");
  EXPECT_EQ(idle.listing, "Listing: active \u00B7 Availability: available \u00B7 online \u00B7 not rented \u00B7 "
                          "Algorithm: sha256 \u00B7 Region: us-east");
  EXPECT_EQ(idle.rental_lines, "");
  EXPECT_EQ(idle.current_rental,
            "No active rental in the complete active-owner snapshot. Future bookings are unverified.");
  EXPECT_FALSE(idle.exact_rental_bound);
  EXPECT_TRUE(idle.rental_points.empty());
}

TEST(ObservationDetails, EachAdoptedObservationAddsOneSample) {
  const ObservationReply reply = valid_reply(pending_collect().saved);
  RigSeriesStore series;
  (void)observe_rig_details(series, reply, kReplyIssuedAt);
  const std::vector<RigDetail> rows = observe_rig_details(series, reply, kReplyIssuedAt + 60);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].delivery_points.size(), 2u);
  EXPECT_EQ(rows[0].rental_points.size(), 2u);
  ASSERT_EQ(series.rental.count("9"), 1u);
  EXPECT_EQ(series.rental.at("9").first, "5001");
  // Past the observation's validity the rental is no longer bound, though
  // the contract still runs.
  const std::vector<RigDetail> late = observe_rig_details(series, reply, reply.expires_at + 1);
  EXPECT_FALSE(late[0].exact_rental_bound);
  EXPECT_EQ(late[0].rental_points.size(), 3u);
}

}  // namespace
}  // namespace bw

/*
 * Drives a listing update through its signed exchanges, from challenge to claim, with the shared
 * Road fixture, then hands altered replies and inputs back to the checks. Altered replies are
 * signed again with sign_reply, so their refusal comes from comparing the contents and not from a
 * broken signature. Both tests call run_to_claim before they read the road's requests, replies or
 * receipt.
 */
#include <gtest/gtest.h>

#include "core/listing_update/stage_requests.h"
#include "core/tests/listing_update/stage_fixture.h"

namespace bw::stage_test {
namespace {

TEST(ListingStageRoad, ChallengeToClaimIsSignedAndAccepted) {
  Road road;
  road.run_to_claim();
  EXPECT_EQ(road.receipt.claim_id, kClaimId);
  EXPECT_EQ(road.receipt.expires_at, kAuthorityUntil);
  EXPECT_EQ(road.execution.permit_id, kPermitId);
}

}  // namespace
}  // namespace bw::stage_test

namespace bw::stage_test {
namespace {

TEST(ListingStageRoad, EarlyStageRepliesAreCheckedMemberByMember) {
  Road road;
  road.run_to_claim();
  const Json challenge = road.challenge_reply(road.challenge);
  Json extra = challenge;
  // The set of members is closed: a validly signed reply is still refused when it carries one
  // member more than expected.
  extra["shared_pricing"] = Json{{"recommendation_id", "recommendation-0123456789"},
                                 {"recommendation_digest", kHexA},
                                 {"cohort_digest", kHexB}};
  EXPECT_EQ(road.verify(road.challenge, sign_reply(extra), true, T0).error(),
            PricingFailure::Mismatch);
  for (const char* name : {"paid_rental_fingerprint_digest", "booking_reference", "challenge_id"}) {
    Json missing = challenge;
    missing.erase(name);
    EXPECT_EQ(road.verify(road.challenge, sign_reply(missing), true, T0).error(),
              PricingFailure::Mismatch)
        << name;
  }
  Json policy = challenge;
  policy["policy_digest"] = kHexC;  // also another binding: refused either way
  EXPECT_FALSE(road.verify(road.challenge, sign_reply(policy), true, T0).ok());

  // The permit may live at most 30 s and not beyond the recommendation.
  const Json permit = road.permit_reply(road.permit);
  Json body_ws = permit;
  // One trailing space is enough for a refusal, so the body is compared as exact text.
  body_ws["provider_body"] = permit["provider_body"].get<std::string>() + " ";
  EXPECT_EQ(road.verify(road.permit, sign_reply(body_ws), true, T0 + 2).error(),
            PricingFailure::Mismatch);
  Json uses = permit;
  uses["uses"] = 2;
  EXPECT_EQ(road.verify(road.permit, sign_reply(uses), true, T0 + 2).error(),
            PricingFailure::Mismatch);
  Json no_economics = permit;
  for (const char* name : {"economics_reference", "effective_settings_digest",
                           "commercial_policy_digest", "fx_reference"}) {
    // The four members go together, so even a permit that drops the whole group consistently is
    // refused.
    no_economics.erase(name);
  }
  EXPECT_EQ(road.verify(road.permit, sign_reply(no_economics), true, T0 + 2).error(),
            PricingFailure::Mismatch);
  // The recommendation check on a tombstone-typed reply refuses it.
  Json tomb = road.recommendation_reply(road.recommend);
  tomb["typ"] = std::string(kTypListingTombstone);
  EXPECT_EQ(road.verify(road.recommend, sign_reply(tomb), true, T0 + 1).error(),
            PricingFailure::Mismatch);
  // The permit builder wants "recommend" exactly, and an opaque execution id.
  VerifiedPricingReply hold = road.recommendation_ok;
  // This edits an already verified reply in memory, so the builder has to test the decision itself
  // and cannot lean on the earlier check.
  hold.value["decision"] = "recommend ";
  EXPECT_EQ(build_listing_permit_request(road.at(T0 + 2), road.binding, hold, kExecutionId).error(),
            PricingFailure::Mismatch);
  // At 20 characters this id is longer than the 15-character one below; the dot is what sets it
  // apart.
  EXPECT_EQ(build_listing_permit_request(road.at(T0 + 2), road.binding, road.recommendation_ok,
                                         "execution.0123456789")
                .error(),
            PricingFailure::Mismatch);
  // Fifteen plain letters: here the length is refused, not a character.
  EXPECT_EQ(build_listing_permit_request(road.at(T0 + 2), road.binding, road.recommendation_ok,
                                         std::string(15, 'e'))
                .error(),
            PricingFailure::Mismatch);
}

}  // namespace
}  // namespace bw::stage_test

/*
 * Covers the retirement of listing observations that have grown too old: a request and its
 * recovery are closed together by completions signed locally instead of by a service reply. The
 * fixture runs a listing up to its claim and builds two request and recovery pairs from it. The
 * tests check the age limit, the pairing, and how the resulting completions are stored and kept
 * out of the history. The last test covers ordinary completions made from a reply.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/listing/listing_authority.h"
#include "core/listing_update/recovery_requests.h"
#include "core/tests/listing_update/stage_fixture.h"
#include "profile/price_journal/exchanges/pricing_completions.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"

namespace bw {
namespace {

using pricing_test::error_of;
using pricing_test::query_int;
using pricing_test::snapshot_at;
using stage_test::kAuthorityUntil;
using stage_test::kObservationId;
using stage_test::kReadbackReference;
using stage_test::ok_pending;
using stage_test::Road;
using stage_test::T0;

// A listing road up to its claim, with a settle request observed at T0 + 4
// and an observed-after-unknown request, each with its recovery.
class PricingRetirement : public pricing_test::PricingDb {
 protected:
  // The order matters: run_to_claim must come first, because the permit and claim replies it
  // leaves in the road go into both requests, and each recovery is built from the request it
  // recovers.
  void SetUp() override {
    PricingDb::SetUp();
    road.run_to_claim();
    const ListingSnapshot after = expand_listing_authority(road.authority).value();
    settle = ok_pending(build_listing_settlement_request(road.at(T0 + 5), road.binding, road.permit_ok, road.claim_ok,
                                                         after, kSettleObservedAt, kObservationId,
                                                         kReadbackReference));
    settle_recover = ok_pending(build_listing_settlement_recover_request(road.at(T0 + 50), settle));
    const ReadbackObservation seen{road.before, kUnknownObservedAt, kObservationId, kReadbackReference,
                                   ReadbackAuthMode::Configured, "4242"};
    unknown = ok_pending(build_listing_observed_after_unknown_request(road.at(kUnknownObservedAt + 10), road.binding,
                                                                      road.permit_ok, road.claim_ok, seen));
    unknown_recover =
        ok_pending(build_listing_observed_after_unknown_recover_request(road.at(kUnknownObservedAt + 20), unknown));
  }

  // Nothing is written here. The caller gets both records with their completions and stores them
  // itself, and the time is a parameter so that the tests can set the age exactly.
  auto retire(const Pending& original, const Pending& recovery, std::uint64_t now) {
    return retire_expired_listing_observation(original, recovery, now, testing::installation_key(),
                                              testing::installation_verifier());
  }

  // Ages count from these observation times, not from when a request or its recovery was built:
  // the settle recovery is built at T0 + 50, but its observation dates from T0 + 4.
  static constexpr std::uint64_t kSettleObservedAt = T0 + 4;
  static constexpr std::uint64_t kUnknownObservedAt = kAuthorityUntil + 1;
  Road road;
  Pending settle, settle_recover, unknown, unknown_recover;
};

TEST_F(PricingRetirement, AnObservationMoreThan120SecondsOldRetiresBothRequests) {
  EXPECT_EQ(pending_observed_at(settle).value(), kSettleObservedAt);
  // The limit is exclusive: an age of exactly 120 seconds is refused, and 121 is the first that
  // retires.
  EXPECT_EQ(error_of(retire(settle, settle_recover, kSettleObservedAt + 120)), ProfileErrorKind::Binding);
  auto retired = retire(settle, settle_recover, kSettleObservedAt + 121);
  ASSERT_TRUE(retired.ok()) << profile_error_name(retired.error().kind);
  const auto& [original, recovery] = *retired;
  EXPECT_EQ(original.completed.domain, kExpiredListingObservationDomain);
  // Both completions carry one and the same receipt. It names the two requests and both times, so
  // either row alone tells what was retired with what.
  EXPECT_EQ(original.completed.receipt, recovery.completed.receipt);
  const RetiredObservation observation = read_retired_observation(original.completed.receipt).value();
  EXPECT_EQ(observation.original_request_id, pending_request_id(settle));
  EXPECT_EQ(observation.recovery_request_id, pending_request_id(settle_recover));
  EXPECT_EQ(observation.observed_at, kSettleObservedAt);
  EXPECT_EQ(observation.retired_at, kSettleObservedAt + 121);

  EXPECT_TRUE(retire(unknown, unknown_recover, kUnknownObservedAt + 121).ok());
}

TEST_F(PricingRetirement, OnlyMatchingListingPairsRetire) {
  // 1,000 seconds after this observation is well past the 120 allowed, so the refusals below come
  // from the pairing and not from the age.
  const std::uint64_t late = kUnknownObservedAt + 1'000;
  struct Case {
    const char* label;
    const Pending* original;
    const Pending* recovery;
  };
  // The roles count as well as the kinds: the third case is a matching pair handed over in the
  // wrong order.
  const Case cases[] = {
      {"settle with an observed-after-unknown recovery", &settle, &unknown_recover},
      {"observed-after-unknown with a settlement recovery", &unknown, &settle_recover},
      {"the pair reversed", &settle_recover, &settle},
      {"a claim as original", &road.claim, &settle_recover},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(retire(*c.original, *c.recovery, late)), ProfileErrorKind::Binding) << c.label;
  }
  // The pricing protocol's records are not listing records.
  EXPECT_EQ(error_of(retire(pricing_test::request("request-0000000001"), settle_recover, late)),
            ProfileErrorKind::Binding);
}

TEST_F(PricingRetirement, RetiredRowsAreStoredCountedAndLeftOutOfTheHistory) {
  for (const Pending* p : {&settle, &settle_recover, &road.claim}) ASSERT_TRUE(insert(*p, 1).ok());
  auto retired = retire(settle, settle_recover, kSettleObservedAt + 500);
  ASSERT_TRUE(retired.ok());
  // The two completions are stored in one transaction. If the second fails, in_write rolls the
  // first back too, so a request is never left retired while its recovery is still open.
  ASSERT_TRUE(in_write([&] {
                auto first = store_pricing_completion(db_, snapshot_at(2), retired->first.pending,
                                                      retired->first.completed);
                if (!first) return first;
                return store_pricing_completion(db_, snapshot_at(2), retired->second.pending,
                                                retired->second.completed);
              }).ok());
  // The claim is finished in the ordinary way, from its reply, to give the history one row that it
  // must show.
  const PricingCompleted claim_done =
      sign_pricing_completion(road.claim, road.claim_ok, testing::installation_key(), testing::installation_verifier())
          .value();
  ASSERT_TRUE(complete(road.claim, claim_done, 3).ok());

  auto history = page_pricing_history(db_, snapshot_at(3));
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().completed, claim_done);
  // Three rows have a response, yet the history above held one: the retired pair counts as
  // finished in the table but isn't listed.
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM bw_native_pricing WHERE response IS NOT NULL"), 3);

  // A retired completion of the settle cannot finish the claim.
  PricingCompleted moved = retired->first.completed;
  moved.request_id = std::string(pending_request_id(road.claim));
  moved.intent = pending_request_digest(road.claim).value();
  // The id, digest and signature now fit the claim, and signing again rules out a stale signature
  // as the cause. The receipt still speaks of the settle and its recovery, which the claim must
  // not accept.
  moved.signature = sign_pricing_completion(moved, testing::installation_key()).value();
  EXPECT_EQ(error_of(verify_pricing_completion(moved, road.claim, testing::installation_verifier())),
            ProfileErrorKind::Binding);
}

TEST_F(PricingRetirement, AReplyCompletionMustNameItsRequestAndBeText) {
  const Pending pending = pricing_test::request("request-0000000001");
  VerifiedPricingReply reply = pricing_test::reply_for(pending);
  auto sign = [&](const Pending& p, const VerifiedPricingReply& r) {
    return sign_pricing_completion(p, r, testing::installation_key(), testing::installation_verifier());
  };
  auto signed_completion = sign(pending, reply);
  ASSERT_TRUE(signed_completion.ok());
  // The receipt is the reply's text unchanged, byte for byte.
  EXPECT_EQ(signed_completion->receipt, reply.text);
  EXPECT_EQ(signed_completion->domain, kPricingJournalCompletionDomain);
  // The reply names the first request, so it can't complete a second one even though it is a good
  // reply.
  EXPECT_EQ(error_of(sign(pricing_test::request("request-0000000002"), reply)), ProfileErrorKind::Binding);
  VerifiedPricingReply not_text = reply;
  // The byte 0xff never occurs in UTF-8, so this text can't be stored as a receipt.
  not_text.text += "\xff";
  EXPECT_EQ(error_of(sign(pending, not_text)), ProfileErrorKind::Corrupt);
  VerifiedPricingReply too_long = reply;
  // One byte past the limit. The kind differs from the case above: an overlong receipt is Binding,
  // bad text is Corrupt.
  too_long.text = std::string(kMaxPricingReceiptBytes + 1, ' ');
  EXPECT_EQ(error_of(sign(pending, too_long)), ProfileErrorKind::Binding);
  // Signed with another key, refused by the profile's verifier.
  EXPECT_EQ(error_of(sign_pricing_completion(pending, reply, testing::service_key(), testing::installation_verifier())),
            ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw

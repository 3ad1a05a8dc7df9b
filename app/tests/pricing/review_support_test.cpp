// The shared pieces of a signed Review: refusal texts and outcome kinds, the
// outcome read from a recommendation, quote expiry, request identities and
// the policy's complete bounds.

#include "app/pricing/review_support.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

// Expected whenever the reply has no reason given as a string: the first case has none, and the
// last has the number 7.
constexpr std::string_view kSignedHoldText =
    "The pricing service did not approve a price. Refresh the rig and run Review again.";

TEST(ReviewSupport, TheOutcomeOfARecommendationFollowsItsCandidateAndReason) {
  struct Case {
    const char* name;
    Json reply;
    // The reason code picks the kind when there is no usable candidate. The two market codes give
    // MarketWait, because the wait ends by itself when the scan arrives; the cooldown, an unknown
    // code and an unusable reason all give Held.
    ReviewOutcomeKind kind;
    std::string reason_text;
    // Only a non-negative integer survives as an expiry. The number 90 stays 90, while the string
    // "90", the negative -5, the fraction 1.5 and a missing member all become 0.
    std::uint64_t expires_at;
  };
  const Case cases[] = {
      {"candidate without reason", Json{{"candidate_price", "0.00015"}, {"expires_at", 90}},
       ReviewOutcomeKind::Candidate, std::string(kSignedHoldText), 90},
      {"market still arriving", Json{{"reason", "market_incomplete"}, {"expires_at", "90"}},
       ReviewOutcomeKind::MarketWait,
       "The public market scan is incomplete. Wait for all listing pages to arrive, then run "
       "Review again (market_incomplete).",
       0},
      {"cooldown", Json{{"reason", "local_cooldown"}, {"expires_at", -5}}, ReviewOutcomeKind::Held,
       "The saved price-change cooldown is still active. Wait for it to end or change the "
       "cooldown in pricing settings (local_cooldown).",
       0},
      {"an alias shares its text", Json{{"reason", "pricing_market_unavailable"}, {"expires_at", 1.5}},
       ReviewOutcomeKind::MarketWait,
       "Current public prices are still being collected. Wait for the market scan to finish, then "
       "run Review again (market_unavailable).",
       0},
      {"unknown code is its own text", Json{{"reason", "brand_new_code"}}, ReviewOutcomeKind::Held,
       "brand_new_code", 0},
      {"a numeric candidate is none", Json{{"candidate_price", 1}, {"reason", 7}},
       ReviewOutcomeKind::Held, std::string(kSignedHoldText), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReviewOutcome outcome = review_outcome_from_reply(c.reply, "request-1", "7", "BTC");
    EXPECT_EQ(outcome.kind, c.kind);
    // Known codes expect a sentence that ends with the code in parentheses. For the alias that is
    // the shared code: pricing_market_unavailable in the reply reads (market_unavailable) in the
    // text.
    EXPECT_EQ(outcome.reason_text, c.reason_text);
    EXPECT_EQ(outcome.expires_at, c.expires_at);
    // No reply in the table carries a retry hint, so 30 seconds is expected for each outcome,
    // whatever its kind.
    EXPECT_EQ(outcome.retry_after_seconds, 30u);
    EXPECT_EQ(outcome.request_id, "request-1");
  }
}

TEST(ReviewSupport, OnlyTheExactWordPriceIsAPriceDecision) {
  EXPECT_EQ(review_decision_kind(Json{{"decision", "price"}}), 0);
  // A different case, another word, a missing member and a number must all give 2, so a malformed
  // decision can never be taken for a price.
  for (const Json& reply : {Json{{"decision", "Price"}}, Json{{"decision", "hold"}}, Json::object(),
                            Json{{"decision", 0}}}) {
    EXPECT_EQ(review_decision_kind(reply), 2) << reply.dump();
  }
}

TEST(ReviewSupport, AQuoteIsCurrentOnlyBeforeItsExpiry) {
  constexpr std::uint64_t kSupportNow = 1'000;
  // The expiry second itself is already too late: 1000 against a clock of 1000 is Expired.
  EXPECT_EQ(check_quote_expiry(Json{{"expires_at", kSupportNow}}, kSupportNow), QuoteExpiry::Expired);
  EXPECT_EQ(check_quote_expiry(Json{{"expires_at", kSupportNow + 30}}, kSupportNow), QuoteExpiry::Current);
  // The margin needs more than 30 seconds left. At 1030 exactly 30 remain and the quote is plain
  // Current; at 1031 it is CurrentWithMargin.
  EXPECT_EQ(check_quote_expiry(Json{{"expires_at", kSupportNow + 31}}, kSupportNow), QuoteExpiry::CurrentWithMargin);
  // 2000 lies well after the clock's 1000, but as a string it is no valid expiry, so the quote
  // counts as expired instead of being converted.
  EXPECT_EQ(check_quote_expiry(Json{{"expires_at", "2000"}}, kSupportNow), QuoteExpiry::Expired);
}

TEST(ReviewSupport, ARequestIdentityIsThePrefixAndThirtyTwoCharacters) {
  testing::ScriptedRandom random;
  auto identity = new_secure_request_identity(random, "readback");
  ASSERT_TRUE(identity.ok());
  // The function adds the dash itself: "readback" goes in, and the result is 9 characters of
  // "readback-" plus 32, 41 in all.
  EXPECT_EQ(identity->size(), std::string("readback-").size() + 32);
  EXPECT_TRUE(identity->starts_with("readback-"));
  // A second call with the same prefix must draw new random data, otherwise two requests would
  // share one identity.
  EXPECT_NE(*identity, new_secure_request_identity(random, "readback").value());

  // From here the random source fails, and the function must return an error instead of an
  // identity built from weak or partial data.
  random.fail_from_now();
  auto failed = new_secure_request_identity(random, "pricing");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Secure request identity is unavailable.");
}

TEST(ReviewSupport, ScopeBoundsNeedACompleteBoundForEveryScopeRig) {
  const AutomationPolicy policy = policy_test::built_usd_day_policy();
  const auto bounds = list_complete_scope_bounds(policy);
  ASSERT_EQ(bounds, policy.bounds);  // all complete, in policy order

  EXPECT_EQ(select_policy_bound_for_rig(policy, "7", "DOGE"), policy.bounds[1]);
  EXPECT_EQ(select_policy_bound_for_rig(policy, "42", "LTC"), policy.bounds[2]);
  // The currency is matched exactly, so "doge" does not find the DOGE bound.
  EXPECT_EQ(select_policy_bound_for_rig(policy, "7", "doge"), std::nullopt);
  // Rig 7 and LTC both occur in the policy, but not together: LTC belongs to rig 42. Both parts
  // must match the same bound.
  EXPECT_EQ(select_policy_bound_for_rig(policy, "7", "LTC"), std::nullopt);

  // Rig 42 without a maximum: no Review of this policy may start.
  AutomationPolicy partial = policy_test::usd_day_parts();
  // The maximum is removed before the policy is sealed, so the gap is part of the sealed policy
  // and not a later change to it.
  partial.bounds[2].maximum.reset();
  partial = policy_test::seal(partial);
  EXPECT_TRUE(list_complete_scope_bounds(partial).empty());
  // Only bounds[2] lost its maximum, yet the lookup for rig 7 finds nothing either: one incomplete
  // bound withdraws the bounds of the whole policy.
  EXPECT_EQ(select_policy_bound_for_rig(partial, "7", "BTC"), std::nullopt);
}

}  // namespace
}  // namespace bw

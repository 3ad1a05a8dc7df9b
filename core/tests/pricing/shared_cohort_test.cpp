/*
 * Checks how several rigs are priced together: which cohort entries, challenge requests,
 * recommendations and later references to a recommendation are accepted. Small builders feed one
 * another: member() fills cohort(), whose result goes into shared_payload() for requests and
 * shared_fixture() for replies. They compute the cohort digest from the members they store, and
 * the tests then alter that valid document and expect a refusal, or a pass at the edge of a rule.
 * Order matters throughout: cohorts ascend by rig number, and the pricing context is rebuilt after
 * the fields it copies have changed.
 */
#include "core/pricing/shared_cohort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dispatch/reply_dispatch.h"
#include "core/json/json_values.h"
#include "core/pricing/pending.h"
#include "core/pricing/reply_verification.h"
#include "core/tests/pricing/pricing_fixture.h"

namespace bw::pricing_test {
namespace {

// Rig 123 is the binding's own rig, so its entry takes the proof ID from test_binding(); other
// rigs get a fixed one. The default generation 7 has to equal the binding's for the same reason.
Json member(const std::string& rig, std::uint64_t generation = 7,
            const std::string& currency = "BTC") {
  return Json{{"rig_id", rig},
              {"generation", generation},
              {"proof_id", rig == "123" ? test_binding().proof_id : std::string("proof-other-0123456789")},
              {"currency", currency},
              {"policy", test_policy()}};
}

Json cohort(const std::vector<std::string>& rigs) {
  Json members = Json::array();
  for (const auto& rig : rigs) members.push_back(member(rig));
  return members;
}

// The digest is taken from whatever members come in, so a bad cohort still has a matching digest
// and is refused for its own fault. It has to be computed before the members are moved.
Json shared_payload(Json members) {
  Json payload = challenge_payload(test_binding());
  payload["cohort_digest"] = digest_of("shared-cohort-scope", members);
  payload["cohort_members"] = std::move(members);
  return payload;
}

TEST(CohortMember, RigIdGenerationCurrencyAndPolicyRules) {
  EXPECT_TRUE(is_valid_cohort_member(member("123")));
  // This is 2^64 - 1, the largest rig ID. Its acceptance also shows that the proof ID given to
  // other rigs is fine, so the refusals in the loop come from the rig text.
  EXPECT_TRUE(is_valid_cohort_member(member("18446744073709551615")));
  // A rig ID is plain decimal above 0, without sign or leading zero; 18446744073709551616 is 2^64,
  // one past the limit.
  for (const char* rig : {"+123", "0", "012", "-5", "", "+", "-", "18446744073709551616", "12a"}) {
    EXPECT_FALSE(is_valid_cohort_member(member(rig))) << rig;
  }
  EXPECT_FALSE(is_valid_cohort_member(member("123", 0)));
  EXPECT_FALSE(is_valid_cohort_member(member("123", 7, "btc")));
  EXPECT_FALSE(is_valid_cohort_member(member("123", 7, "USD")));
  EXPECT_TRUE(is_valid_cohort_member(member("123", 7, "DOGE")));
  Json extra = member("123");
  extra["note"] = 1;
  EXPECT_FALSE(is_valid_cohort_member(extra));
  Json bad_policy = member("123");
  bad_policy["policy"] = test_policy("0");
  EXPECT_FALSE(is_valid_cohort_member(bad_policy));
  Json short_proof = member("123");
  short_proof["proof_id"] = "proof";
  EXPECT_FALSE(is_valid_cohort_member(short_proof));
}

TEST(SharedChallengeRequest, SizeOrderOwnEntryAndDigest) {
  EXPECT_TRUE(is_valid_shared_challenge_request(shared_payload(cohort({"9", "123"}))));
  // Rig IDs are ordered as numbers. As text, 10 and 123 would both come before 9, and this cohort
  // would be out of order.
  EXPECT_TRUE(is_valid_shared_challenge_request(shared_payload(cohort({"9", "10", "123"}))));
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(cohort({"123"}))));
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(cohort({"123", "9"}))));
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(cohort({"10", "9", "123"}))));
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(cohort({"123", "123"}))));
  // Two valid, ascending entries, but neither is rig 123, which the payload's binding names.
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(cohort({"9", "17"}))));

  std::vector<std::string> thousand;
  // Rigs 1 to 1000 ascend and include 123. Adding 1001 keeps both properties, which leaves the
  // count as the reason for the refusal.
  for (int i = 1; i <= 1000; ++i) thousand.push_back(std::to_string(i == 123 ? 123 : i));
  EXPECT_TRUE(is_valid_shared_challenge_request(shared_payload(cohort(thousand))));
  thousand.push_back("1001");
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(cohort(thousand))));

  Json other_generation = cohort({"9", "123"});
  // Index 1 is rig 123. Generation 8 is no fault in an entry by itself, but this entry has to
  // agree with the binding.
  other_generation[1]["generation"] = 8;
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(other_generation)));
  Json other_policy = cohort({"9", "123"});
  other_policy[1]["policy"] = test_policy("11");
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(other_policy)));
  Json other_currency = cohort({"9", "123"});
  // Index 0 is rig 9, so the rule reaches past the binding's own entry: one rig in another
  // currency spoils the whole request.
  other_currency[0]["currency"] = "LTC";
  EXPECT_FALSE(is_valid_shared_challenge_request(shared_payload(other_currency)));

  Json reordered_digest = shared_payload(cohort({"9", "123"}));
  // The digest covers the order of the entries as well as their content, so the same two entries,
  // swapped, give a digest that does not fit.
  reordered_digest["cohort_digest"] = digest_of("shared-cohort-scope", cohort({"123", "9"}));
  EXPECT_FALSE(is_valid_shared_challenge_request(reordered_digest));
  Json upper_digest = shared_payload(cohort({"9", "123"}));
  upper_digest["cohort_digest"] = std::string(64, 'A');
  EXPECT_FALSE(is_valid_shared_challenge_request(upper_digest));
}

// The signed recommendation that prices a two-rig cohort for rig 123.
struct SharedFixture {
  Pending pending;
  Json reply;
};

// Identity fields come from the member, with the policy reduced to its digest, so a quote fits the
// entry it was made from. The figures leave room for the cases to move them: candidate 2 lies
// between 1 and 3, and 0.0001 is below the common price.
Json quote(const Json& m) {
  return Json{{"rig_id", m.at("rig_id")},
              {"generation", m.at("generation")},
              {"proof_id", m.at("proof_id")},
              {"currency", m.at("currency")},
              {"policy_digest", digest_of("policy", m.at("policy"))},
              {"strategy_revision", "shared-usd-day-balanced-v1"},
              {"strategy_digest", kDigestA},
              {"qualification_id", kDigestB},
              {"pricing_context_digest", kDigestC},
              {"market_snapshot_id", kDigestD},
              {"recommended_native_price", "0.0001"},
              {"common_native_price", kPrice},
              {"normalized_lower", "1"},
              {"normalized_upper", "3"},
              {"normalized_candidate", "2"},
              {"evidence_until", 2000},
              {"economics_reference", kDigestB},
              {"effective_settings_digest", kDigestC},
              {"commercial_policy_digest", kDigestD},
              {"fx_reference", kDigestE}};
}

// Rebuilds the context from the reply's current digest, candidate and quotes, then the digest over
// it. Call it after the last change to those three fields. They must be present, as at() throws on
// a missing key, but null or an empty array will do, which the held cases use.
void refresh_context(Json& reply) {
  Json context = {{"scope", kSharedNativeRateScope},
                  {"cohort_digest", reply.at("cohort_digest")},
                  {"common_candidate", reply.at("common_candidate")},
                  {"member_quotes", reply.at("member_quotes")}};
  reply["pricing_context"] = context;
  reply["pricing_context_digest"] = digest_of("context", context);
}

SharedFixture shared_fixture() {
  const Json members = cohort({"9", "123"});
  // The expected part ties the record to this cohort; without it the same signed reply is refused,
  // as the first test below shows.
  Pending pending = signed_request("pricing_recommend", test_binding(),
                                   Json{{"challenge_id", kChallengeId}},
                                   Json{{"cohort_digest", digest_of("shared-cohort-scope", members)}});
  Json reply = economics_members(reply_frame(pending, "brackenway_pricing_recommendation"));
  reply["challenge_id"] = kChallengeId;
  reply["decision"] = "price";
  reply["candidate_price"] = kPrice;
  reply["common_candidate"] = kPrice;
  reply["market_snapshot_id"] = kDigestB;
  reply["cohort_members"] = members;
  reply["cohort_digest"] = digest_of("shared-cohort-scope", members);
  reply["member_quotes"] = Json::array({quote(members[0]), quote(members[1])});
  // Comes last, because it copies the cohort digest, common candidate and quotes set above.
  refresh_context(reply);
  return {std::move(pending), std::move(reply)};
}

TEST(SharedNativeRate, SignedSharedRecommendationPassesReplyVerification) {
  const SharedFixture f = shared_fixture();
  EXPECT_TRUE(is_valid_shared_native_rate(f.reply, f.pending));
  auto verified = verify_pricing_reply_for_recovery(f.pending, sign_reply(f.reply), test_keys(),
                                                    kIssuedAt + 1);
  ASSERT_TRUE(verified.ok()) << int(code_of(verified.error()));

  // A shared reply to a record that expects no cohort is refused.
  Pending single = f.pending;
  // Drops the cohort digest from what the record expects. Request and reply stay as they were, so
  // the record alone causes the Mismatch.
  single.expected = Json::object();
  EXPECT_EQ(verify_pricing_reply(single, sign_reply(f.reply), test_keys()).error(),
            PricingFailure::Mismatch);
}

struct QuoteCase {
  // More than a label: the loop below compares it with two names to decide whether the context is
  // rebuilt, so renaming those cases changes what they test.
  const char* name;
  void (*change)(Json& reply);
  bool accepted;
};

TEST(SharedNativeRate, QuoteAndCohortRules) {
  // Both price rules include their limits. With bounds 1 and 3, candidates 1 and 3 pass while 0.5
  // and 3.1 fail; a recommended price equal to the common one passes, while 0.00013 is above it.
  // Quotes are also tied to their surroundings: generation and policy digest to the member, and
  // the common price to the reply's common candidate.
  const std::vector<QuoteCase> cases = {
      {"a quote fewer", [](Json& r) { r["member_quotes"].erase(1); }, false},
      {"a 21st quote member", [](Json& r) { r["member_quotes"][0]["note"] = 1; }, false},
      {"upper-case quote digest",
       [](Json& r) { r["member_quotes"][1]["fx_reference"] = std::string(64, 'E'); }, false},
      {"evidence_until 0", [](Json& r) { r["member_quotes"][0]["evidence_until"] = 0; }, false},
      {"recommended above common",
       [](Json& r) { r["member_quotes"][0]["recommended_native_price"] = "0.00013"; }, false},
      {"recommended equal to common",
       [](Json& r) { r["member_quotes"][0]["recommended_native_price"] = kPrice; }, true},
      {"candidate at the lower bound",
       [](Json& r) { r["member_quotes"][0]["normalized_candidate"] = "1"; }, true},
      {"candidate at the upper bound",
       [](Json& r) { r["member_quotes"][0]["normalized_candidate"] = "3"; }, true},
      {"candidate below the lower bound",
       [](Json& r) { r["member_quotes"][0]["normalized_candidate"] = "0.5"; }, false},
      {"candidate above the upper bound",
       [](Json& r) { r["member_quotes"][1]["normalized_candidate"] = "3.1"; }, false},
      {"quote of another generation", [](Json& r) { r["member_quotes"][1]["generation"] = 8; },
       false},
      {"quote of another policy",
       [](Json& r) { r["member_quotes"][1]["policy_digest"] = kDigestA; }, false},
      {"empty strategy revision", [](Json& r) { r["member_quotes"][0]["strategy_revision"] = ""; },
       false},
      {"strategy revision of 81 characters",
       [](Json& r) { r["member_quotes"][0]["strategy_revision"] = std::string(81, 'r'); }, false},
      {"common price of a quote differs",
       [](Json& r) { r["member_quotes"][0]["common_native_price"] = "0.0001"; }, false},
      {"common candidate differs from candidate price",
       [](Json& r) { r["common_candidate"] = "0.0001"; }, false},
      {"scope v1", [](Json& r) { r["pricing_context"]["scope"] = "ordered_shared_native_rate_v1"; },
       false},
      {"no scope", [](Json& r) { r["pricing_context"].erase("scope"); }, false},
      {"no pricing context", [](Json& r) { r.erase("pricing_context"); }, false},
      {"cohort digest of another order", [](Json& r) {
         Json reversed = Json::array({r["cohort_members"][1], r["cohort_members"][0]});
         r["cohort_digest"] = digest_of("shared-cohort-scope", reversed);
       }, false},
      {"members out of order", [](Json& r) {
         // Members, quotes and digest are swapped together and agree with one another. What
         // differs is the order, which no longer ascends and no longer gives the digest the record
         // expects.
         Json reversed = Json::array({r["cohort_members"][1], r["cohort_members"][0]});
         Json quotes = Json::array({r["member_quotes"][1], r["member_quotes"][0]});
         r["cohort_members"] = reversed;
         r["member_quotes"] = quotes;
         r["cohort_digest"] = digest_of("shared-cohort-scope", reversed);
       }, false},
      {"binding's rig not in the cohort", [](Json& r) {
         Json members = Json::array({r["cohort_members"][0], member("200")});
         r["cohort_members"] = members;
         r["cohort_digest"] = digest_of("shared-cohort-scope", members);
         r["member_quotes"] = Json::array({quote(members[0]), quote(members[1])});
       }, false},
      {"held with empty quotes and null candidates", [](Json& r) {
         // A hold sets no price, so the quotes have to be empty and both candidates null. The
         // cohort members and their digest still stay in the reply.
         r["decision"] = "hold";
         r["member_quotes"] = Json::array();
         r["common_candidate"] = nullptr;
         r["candidate_price"] = nullptr;
       }, true},
      {"held with quotes", [](Json& r) {
         r["decision"] = "hold";
         r["common_candidate"] = nullptr;
         r["candidate_price"] = nullptr;
       }, false},
      {"held with a candidate", [](Json& r) {
         r["decision"] = "hold";
         r["member_quotes"] = Json::array();
       }, false},
      {"held for a cohort without the binding's rig", [](Json& r) {
         // Well formed as a hold, but the cohort rules still apply to it, and rig 123 is not among
         // 9 and 200.
         Json members = Json::array({r["cohort_members"][0], member("200")});
         r["cohort_members"] = members;
         r["cohort_digest"] = digest_of("shared-cohort-scope", members);
         r["decision"] = "hold";
         r["member_quotes"] = Json::array();
         r["common_candidate"] = nullptr;
         r["candidate_price"] = nullptr;
       }, false},
  };
  const SharedFixture f = shared_fixture();
  for (const auto& c : cases) {
    Json reply = f.reply;
    c.change(reply);
    // The context repeats the digest, candidate and quotes. Without a rebuild, a changed quote
    // would differ from its copy there, and the case could be refused for that instead of its own
    // rule. The rebuild is skipped where it would undo the change: it would put back a removed
    // context or restore the scope.
    if (find_member(reply, "pricing_context") != nullptr && c.name != std::string("no scope") &&
        c.name != std::string("scope v1")) {
      refresh_context(reply);
    }
    EXPECT_EQ(is_valid_shared_native_rate(reply, f.pending), c.accepted) << c.name;
  }
}

Pending listing_record(const std::string& operation, Json payload, Json expected) {
  Pending record;
  record.binding = test_binding();
  record.request = Json{{"operation", operation}, {"payload", std::move(payload)}};
  record.expected = std::move(expected);
  record.listing_protocol = std::string(kListingUpdateProtocol);
  return record;
}

TEST(SharedPricingReference, ReadFromEachStageAndValidated) {
  const Json reference = {{"recommendation_id", kRecommendationId},
                          {"recommendation_digest", kDigestA},
                          {"cohort_digest", kDigestB}};
  const SharedPricingReference expected{kRecommendationId, kDigestA, kDigestB};
  // The place depends on the stage. A challenge has the reference in its own request payload,
  // while recommend and permit find it in the expected part, under challenge for the one and under
  // recommendation for the other.
  EXPECT_EQ(read_shared_pricing_reference(
                listing_record("pricing_challenge", {{"shared_pricing", reference}}, {})),
            expected);
  EXPECT_EQ(read_shared_pricing_reference(listing_record(
                "pricing_recommend", {}, {{"challenge", {{"shared_pricing", reference}}}})),
            expected);
  EXPECT_EQ(read_shared_pricing_reference(listing_record(
                "pricing_permit", {}, {{"recommendation", {{"shared_pricing", reference}}}})),
            expected);
  // The payload holds the same reference as the first case, but the reader returns nothing for the
  // claim operation.
  EXPECT_FALSE(read_shared_pricing_reference(
      listing_record("pricing_claim", {{"shared_pricing", reference}}, {})));
  Pending pricing = listing_record("pricing_challenge", {{"shared_pricing", reference}}, {});
  pricing.listing_protocol.reset();
  EXPECT_FALSE(read_shared_pricing_reference(pricing));
  EXPECT_FALSE(read_shared_pricing_reference(
      listing_record("pricing_challenge", {{"shared_pricing", nullptr}}, {})));
  Json number = reference;
  // One member of the wrong type drops the whole reference, not just that member.
  number["cohort_digest"] = 5;
  EXPECT_FALSE(read_shared_pricing_reference(
      listing_record("pricing_challenge", {{"shared_pricing", number}}, {})));
  // The reader does not judge formats.
  Json short_id = reference;
  short_id["recommendation_id"] = "short";
  EXPECT_TRUE(read_shared_pricing_reference(
      listing_record("pricing_challenge", {{"shared_pricing", short_id}}, {})));

  EXPECT_TRUE(is_valid_shared_pricing_reference(reference));
  EXPECT_FALSE(is_valid_shared_pricing_reference(short_id));
  Json fifteen = reference;
  // One below the least length of 16, which the next test shows as accepted.
  fifteen["recommendation_id"] = std::string(15, 'r');
  EXPECT_FALSE(is_valid_shared_pricing_reference(fifteen));
  Json dotted = reference;
  dotted["recommendation_id"] = "recommendation.012345";
  EXPECT_FALSE(is_valid_shared_pricing_reference(dotted));
  Json fourth = reference;
  fourth["note"] = "x";
  EXPECT_FALSE(is_valid_shared_pricing_reference(fourth));
  Json no_cohort = reference;
  no_cohort.erase("cohort_digest");
  EXPECT_FALSE(is_valid_shared_pricing_reference(no_cohort));
  Json upper = reference;
  upper["recommendation_digest"] = "A" + std::string(63, 'a');
  EXPECT_FALSE(is_valid_shared_pricing_reference(upper));
}

TEST(SharedPricingReference, MakeChecksEachPart) {
  const std::string digest(64, 'a');
  // Failure comes back as a value in the result, not as an exception, so test ok() before using
  // the reference.
  auto made = make_shared_pricing_reference("recommendation-01", digest, digest);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->recommendation_id, "recommendation-01");
  EXPECT_EQ(make_shared_pricing_reference(std::string(16, 'r'), digest, digest).ok(), true);
  EXPECT_EQ(make_shared_pricing_reference(std::string(15, 'r'), digest, digest).error(),
            PricingFailure::Mismatch);
  EXPECT_FALSE(make_shared_pricing_reference("recommendation.01", digest, digest).ok());
  // The faults are spread over both digests: upper case in the first here, 65 characters in the
  // second below.
  EXPECT_FALSE(make_shared_pricing_reference("recommendation-01", std::string(64, 'A'), digest).ok());
  EXPECT_FALSE(make_shared_pricing_reference("recommendation-01", digest, digest + "a").ok());
}

}  // namespace
}  // namespace bw::pricing_test

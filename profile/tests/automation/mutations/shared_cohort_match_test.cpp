/*
 * Checks whether a pricing reply is recognised as the one a permit record refers to. The helpers
 * build a pair that agrees: one makes the binding, one copies it into a reply, and one records
 * that reply's digest in the permit. The tests then change one side. A reply that can be read but
 * doesn't agree is answered with false, while text that can't be read is an error.
 */
#include "profile/automation/mutations/shared_cohort_match.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/canonical_json.h"
#include "core/protocol/service_identity.h"
#include "core/util/sha.h"

namespace bw {
namespace {

using K = ProfileErrorKind;

// Rig 42, generation 3, proof-42 and the policy digest are written out again in the reply helpers.
// Change them together, or the intact case no longer matches.
Binding request_binding() {
  Binding b;
  b.account_id = "acct-1";
  b.client_id = "client-1";
  b.session_id = "session-1";
  b.activation_epoch = 7;
  b.startup_nonce = "nonce-1";
  b.grant_id = "grant-1";
  b.provider = "mrr";
  b.provider_userid = "owner-1";
  b.rig_id = "42";
  b.generation = 3;
  b.proof_id = "proof-42";
  b.premium_id = "premium-1";
  b.context_id = "context-1";
  b.observation_digest = std::string(64, 'o');
  b.policy_digest = std::string(64, 'p');
  b.currency = "BTC";
  return b;
}

Json entry(const std::string& rig, std::uint64_t generation, const std::string& proof) {
  return {{"rig_id", rig}, {"generation", generation}, {"proof_id", proof}, {"currency", "BTC"}};
}

Json quote(const std::string& rig, std::uint64_t generation, const std::string& proof) {
  // A quote repeats the cohort entry of its rig and adds to it, so the own rig's generation, proof
  // and currency appear in both lists.
  Json q = entry(rig, generation, proof);
  q["policy_digest"] = std::string(64, 'p');
  // The rate is text on purpose: the last test shows a reply with the number 0.5 being refused as
  // Binding.
  q["rate"] = "0.0001";  // members beyond the compared ones are ignored
  return q;
}

// The own rig is at index 1 of both lists, behind rig 7, so a comparison that took the first entry
// would fail the intact case.
Json reply_for(const Binding& b) {
  return {{"purpose", "shared_cohort_pricing_recommendation_v2"},
          {"decision", "price"},
          {"recommendation_id", "rec-1"},
          {"cohort_digest", std::string(64, 'c')},
          {"account_id", b.account_id},
          {"client_id", b.client_id},
          {"session_id", b.session_id},
          {"activation_epoch", b.activation_epoch},
          {"startup_nonce", b.startup_nonce},
          {"grant_id", b.grant_id},
          {"provider", b.provider},
          {"provider_userid", b.provider_userid},
          {"premium_id", b.premium_id},
          {"context_id", b.context_id},
          {"observation_digest", b.observation_digest},
          {"currency", b.currency},
          {"cohort_members", Json::array({entry("7", 1, "proof-7"), entry("42", 3, "proof-42")})},
          {"member_quotes", Json::array({quote("7", 1, "proof-7"), quote("42", 3, "proof-42")})}};
}

// A permit record whose expected recommendation refers to `reply`.
Pending permit_for(const Json& reply) {
  Pending record;
  record.binding = request_binding();
  record.request = Json{{"operation", "pricing_permit"}, {"payload", Json::object()}};
  // The digest follows the reply passed in, but the recommendation id and cohort digest are fixed.
  // A reply changed to rec-2 therefore has a fitting digest and still must not match.
  record.expected = {{"recommendation",
                      {{"shared_pricing",
                        {{"recommendation_id", "rec-1"},
                         {"recommendation_digest", json_value_digest(reply).value()},
                         {"cohort_digest", std::string(64, 'c')}}}}}};
  record.listing_protocol = std::string(kListingUpdateProtocol);
  return record;
}

ProfileResult<bool> match(const std::string& reply_text, const Pending& request) {
  return matches_shared_cohort_recommendation(bytes_of(reply_text), request);
}

TEST(SharedCohortMatch, EveryComparedMemberMustAgree) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool matches;
  };
  // In the list cases, the member and the quote of the own rig must be found at the same index.
  // Erasing quote 1 leaves member 42, at index 1, without a partner, so the answer is false and
  // not an error.
  const Case cases[] = {
      {"intact", [](Json&) {}, true},
      {"purpose", [](Json& r) { r["purpose"] = "shared_cohort_pricing_recommendation_v1"; }, false},
      {"decision", [](Json& r) { r["decision"] = "hold"; }, false},
      {"recommendation id", [](Json& r) { r["recommendation_id"] = "rec-2"; }, false},
      {"cohort digest", [](Json& r) { r["cohort_digest"] = std::string(64, 'd'); }, false},
      {"session", [](Json& r) { r["session_id"] = "session-2"; }, false},
      {"epoch as text", [](Json& r) { r["activation_epoch"] = "7"; }, false},
      {"epoch negative", [](Json& r) { r["activation_epoch"] = -7; }, false},
      {"currency", [](Json& r) { r["currency"] = "LTC"; }, false},
      {"observation missing", [](Json& r) { r.erase("observation_digest"); }, false},
      {"quotes not an array", [](Json& r) { r["member_quotes"] = Json::object(); }, false},
      {"own rig only among the quotes",
       [](Json& r) { r["cohort_members"] = Json::array({entry("7", 1, "proof-7"), entry("8", 1, "proof-8")}); },
       false},
      {"own rig beyond the shorter list", [](Json& r) { r["member_quotes"].erase(1); }, false},
      {"other generation", [](Json& r) { r["member_quotes"][1]["generation"] = 4; }, false},
      {"other quote policy", [](Json& r) { r["member_quotes"][1]["policy_digest"] = std::string(64, 'q'); }, false},
      {"own rig first", [](Json& r) {
         // The lists differ in length, one member against two quotes, but rig 42 is at index 0 in
         // both, and that is enough.
         r["cohort_members"] = Json::array({entry("42", 3, "proof-42")});
         r["member_quotes"] = Json::array({quote("42", 3, "proof-42"), quote("7", 1, "proof-7")});
       },
       true},
  };
  for (const Case& c : cases) {
    // A permit made for the unchanged reply would reject each changed case by its digest alone,
    // and the member comparisons would go untested.
    Json reply = reply_for(request_binding());
    c.change(reply);
    auto matched = match(reply.dump(), permit_for(reply));  // the reference is made for the changed reply
    ASSERT_TRUE(matched.ok()) << c.name;
    EXPECT_EQ(*matched, c.matches) << c.name;
  }
}

TEST(SharedCohortMatch, TheDigestIsOverTheCanonicalForm) {
  const Json reply = reply_for(request_binding());
  const Pending request = permit_for(reply);
  // Other member order and white space: the same canonical bytes.
  std::string spaced = "{ ";
  for (auto it = reply.items().begin(); it != reply.items().end(); ++it) {
    // Inserting at position 2, just behind the opening brace, puts each member before the earlier
    // ones and so reverses their order. The member inserted first ends up last, and its comma is
    // the one removed after the loop.
    spaced.insert(2, "\n  \"" + it.key() + "\" : " + it.value().dump(1) + ",");
  }
  spaced.pop_back();
  spaced += "\n}";
  // Makes sure that the order really was reversed; otherwise the test would cover white space
  // alone.
  ASSERT_LT(spaced.find("\"purpose\""), spaced.find("\"account_id\""));
  auto matched = match(spaced, request);
  ASSERT_TRUE(matched.ok());
  EXPECT_TRUE(*matched);
  Json other = reply;
  // The member extra isn't among the compared ones, so the digest is the one thing that can reject
  // this reply.
  other["extra"] = true;
  matched = match(other.dump(), request);  // a member more changes the digest
  ASSERT_TRUE(matched.ok());
  EXPECT_FALSE(*matched);
}

TEST(SharedCohortMatch, ReadFailuresAndRequestsWithoutAReference) {
  const Json reply = reply_for(request_binding());
  const Pending request = permit_for(reply);
  // The same permit without its listing protocol, which is enough to make the answer false for
  // texts that fail with the full permit.
  Pending plain = request;
  plain.listing_protocol.reset();
  // The last text is well-formed JSON, so it gets past parsing and fails with a different kind,
  // because of its fractional number.
  const std::pair<std::string, K> failures[] = {
      {"{\"purpose\":", K::Corrupt},
      {"", K::Corrupt},
      {"{\"purpose\":\"shared_cohort_pricing_recommendation_v2\",\"rate\":0.5}", K::Binding},
  };
  for (const auto& [text, kind] : failures) {
    auto matched = match(text, request);
    ASSERT_FALSE(matched.ok()) << text;
    EXPECT_EQ(matched.error().kind, kind) << text;
    auto unreferenced = match(text, plain);  // never parsed
    ASSERT_TRUE(unreferenced.ok()) << text;
    EXPECT_FALSE(*unreferenced);
  }
}

}  // namespace
}  // namespace bw

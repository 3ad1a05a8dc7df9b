// The rig-ownership challenge and observation replies: what each check
// refuses, and the expired challenge told apart from the other refusals.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json/canonical_json.h"
#include "core/ownership/ownership_observation.h"
#include "core/protocol/service_identity.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

// Replies and checks share this fixed time, so each window case is an exact offset from it.
constexpr std::uint64_t kNow = 1'800'000'000;

const TrustedKeySet& keys() {
  // Built on first use and then shared, so the returned reference stays valid for the whole run.
  static const TrustedKeySet k = service_trusted_key_set(testing::service_key().public_key());
  return k;
}

// Takes the tree by value, so the caller's copy keeps its empty signature and can be changed and
// signed again.
std::string signed_text(Json t) {
  t["signature"] = testing::service_signature_text(canonical_signing_bytes(t).value());
  return t.dump();
}

// Holds the members that both reply types share; the callers add their own. The reply is valid for
// 60 seconds from kNow.
Json envelope(const char* typ, const std::string& request_id) {
  return {{"typ", typ},
          {"schema_version", 2},
          {"issuer", std::string(kServiceIssuer)},
          {"audience", std::string(kServiceAudience)},
          {"product_id", std::string(kServiceProductId)},
          {"account_id", "acct-1"},
          {"session_id", testing::kTestSessionId},
          {"activation_epoch", testing::kTestActivationEpoch},
          {"request_id", request_id},
          {"issued_at", kNow},
          {"expires_at", kNow + 60},
          {"signing_key_id", testing::kServiceKeyId},
          {"signature", ""}};
}

class OwnershipRepliesTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The rigs go in as 102, 11 on purpose, so that the stored order shows the sorting.
    pending_ = build_provider_challenge_request(testing::installation_signer(), kNow, false, {"102", "11"}, random_)
                   .value();
  }
  Json challenge_reply() const {
    // The request id was drawn at random while building pending_, so the reply has to copy it from
    // there to match.
    Json t = envelope(kProviderChallengeTyp, pending_.request_id);
    t["request_intent"] = "provider_challenge";
    t["challenge_id"] = std::string(64, 'c');
    t["binding_purpose"] = "bind";
    t["rig_ids"] = {"11", "102"};
    return t;
  }
  Json observation() const {
    Json t = envelope(kProviderObservationTyp, "prove-request-id-0001");
    t["challenge_id"] = std::string(64, 'c');
    t["receipt_id"] = "receipt-0000000001";
    t["provider"] = "miningrigrentals";
    t["provider_userid"] = "42";
    t["grant_id"] = std::string(32, 'd');
    t["observed_at"] = kNow;
    // The proof lasts six hours (21,600 s), far longer than the 60 seconds of the reply that
    // carries it. The two ends are separate and have to be tested apart.
    t["proof_expires_at"] = kNow + 21'600;
    t["proof_method"] = "delegated_mrr_reads";
    t["binding_purpose"] = "bind";
    t["listings"] = Json::array();
    t["rigs"] = Json::array();
    // Both lists follow the order of the challenge, since a different order is refused.
    for (const char* id : {"11", "102"}) {
      t["listings"].push_back({{"rig_id", id}, {"name", std::string("Rig ") + id}, {"algorithm", "sha256"}});
      t["rigs"].push_back({{"rig_id", id}, {"proof_id", std::string(32, 'a')}, {"generation", 3},
                           {"not_before", 0}, {"controller_state", 0}});
    }
    return t;
  }
  // Written by hand to agree with challenge_reply, so the observation test does not depend on the
  // challenge check.
  VerifiedProviderChallenge challenge() const {
    return {std::string(64, 'c'), {"11", "102"}, "bind", "acct-1", kNow, kNow + 60};
  }

  testing::ScriptedRandom random_;
  PendingProviderChallenge pending_;
};

TEST_F(OwnershipRepliesTest, TheChallengeRequestIsSortedAndRefusesRepeats) {
  // Sorting is by number: as text, "102" would come before "11".
  EXPECT_EQ(pending_.rig_ids, (std::vector<std::string>{"11", "102"}));
  EXPECT_EQ(pending_.purpose, "bind");
  // Refused are an empty list, a repeat, a leading zero, zero itself, a non-number and a list
  // above 1,000 entries.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"11", "11"}, {"011"}, {"0"}, {"x"}, std::vector<std::string>(1'001, "1")}) {
    EXPECT_FALSE(build_provider_challenge_request(testing::installation_signer(), kNow, true, bad, random_));
  }
}

TEST_F(OwnershipRepliesTest, ChallengeReplyRefusals) {
  using F = OwnershipFailure;
  struct Case {
    const char* name;
    std::function<void(Json&)> bend;
    std::optional<F> failure;
    // True applies the change before signing, so the content checks are reached. False applies it
    // afterwards, so the signature no longer fits.
    bool resign = true;
  };
  // Malformed is for a reply whose own form is wrong, such as a short challenge id or an
  // unexpected member. Mismatch is for well-formed values that do not answer the pending request.
  const std::vector<Case> cases = {
      {"valid", [](Json&) {}, std::nullopt},
      {"issued 5 s ahead", [](Json& t) { t["issued_at"] = kNow + 5; }, std::nullopt},
      {"issued 6 s ahead", [](Json& t) { t["issued_at"] = kNow + 6; }, F::TimeWindow},
      {"expired on arrival",
       [](Json& t) {
         // The 60-second window is moved back so that it ends at exactly kNow. The end is
         // exclusive, and this gets Expired rather than the TimeWindow given to a reply from the
         // future.
         t["issued_at"] = kNow - 60;
         t["expires_at"] = kNow;
       },
       F::Expired},
      {"rigs reordered", [](Json& t) { t["rig_ids"] = {"102", "11"}; }, F::Mismatch},
      {"other purpose", [](Json& t) { t["binding_purpose"] = "renew"; }, F::Mismatch},
      {"other request", [](Json& t) { t["request_id"] = std::string(32, 'Z'); }, F::Mismatch},
      {"short challenge id", [](Json& t) { t["challenge_id"] = "abc"; }, F::Malformed},
      {"unknown key", [](Json& t) { t["signing_key_id"] = "another-key"; }, F::Signature},
      {"changed after signing", [](Json& t) { t["account_id"] = "acct-2"; }, F::Signature, false},
      {"extra member", [](Json& t) { t["extra"] = 1; }, F::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json t = challenge_reply();
    std::string text;
    if (c.resign) {
      c.bend(t);
      text = signed_text(t);
    } else {
      // The signed text is parsed back before it is changed, so the old signature stays in the
      // tree beside the new value.
      Json signed_tree = Json::parse(signed_text(t));
      c.bend(signed_tree);
      text = signed_tree.dump();
    }
    const auto got = verify_provider_challenge_reply(text, pending_, keys(), kServiceIssuer, kNow);
    if (!c.failure) {
      EXPECT_TRUE(got);
      continue;
    }
    // Must stop the test here, because reading error() makes sense only on a failed result.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *c.failure);
  }
}

TEST_F(OwnershipRepliesTest, ObservationRefusals) {
  using F = OwnershipFailure;
  struct Case {
    const char* name;
    std::function<void(Json&)> bend;
    std::optional<F> failure;
  };
  const std::vector<Case> cases = {
      {"valid", [](Json&) {}, std::nullopt},
      {"a rig id wider than 64 bits is only matched",
       [](Json& t) {
         // This is 2^64, one above the largest unsigned 64-bit number. It is set in both lists so
         // that they still agree with each other, and the result is Mismatch rather than
         // Malformed: the id is handled as text and simply is not in the challenge.
         t["listings"][1]["rig_id"] = "18446744073709551616";
         t["rigs"][1]["rig_id"] = "18446744073709551616";
       },
       F::Mismatch},
      {"listings reordered", [](Json& t) { std::swap(t["listings"][0], t["listings"][1]); }, F::Mismatch},
      {"a proof missing", [](Json& t) { t["rigs"].erase(1); }, F::Mismatch},
      {"name with a trailing space", [](Json& t) { t["listings"][0]["name"] = "Rig 11 "; }, F::Malformed},
      {"zero generation", [](Json& t) { t["rigs"][0]["generation"] = 0; }, F::Malformed},
      {"other challenge", [](Json& t) { t["challenge_id"] = std::string(64, 'e'); }, F::Mismatch},
      {"other prove request", [](Json& t) { t["request_id"] = "prove-request-id-0002"; }, F::Mismatch},
      {"observed 6 s ahead", [](Json& t) { t["observed_at"] = kNow + 6; }, F::TimeWindow},
      {"proof already expired", [](Json& t) { t["proof_expires_at"] = kNow; }, F::TimeWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json t = observation();
    c.bend(t);
    // Each case is signed after its change, so no refusal here comes from the signature. The
    // request id passed in is the one observation() writes.
    const auto got = verify_provider_observation_reply(signed_text(t), challenge(), testing::kTestSessionId,
                                                       testing::kTestActivationEpoch, "prove-request-id-0001",
                                                       keys(), kServiceIssuer, kNow);
    if (!c.failure) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->rigs.size(), 2u);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *c.failure);
  }
  // The same wide id is valid in a listing by itself; in the table it failed only against the
  // challenge.
  std::vector<ObservedListing> wide = {{"18446744073709551616", "Rig", "sha256"}};
  EXPECT_TRUE(are_valid_observed_listings(wide));
}

}  // namespace
}  // namespace bw

/*
 * Tests the checks made on a stored pending record before it is used: whether it is fresh enough,
 * and whether a recover record belongs to a given original. Records are built through the fixture,
 * which signs the request first and then the record around it, so a test can break one layer and
 * leave the other valid. Pairing (matches_recovery_of) compares contents, while
 * check_pending_recovery also verifies signatures and the issue time.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/pricing/pending.h"
#include "core/tests/pricing/pending_fixture.h"

namespace bw::pending_test {
namespace {

const InstallationSigner& signer() { return testing::installation_signer(); }

// Both signatures are valid for whatever time and operation are given, so a refusal comes from the
// rule under test and not from signing.
Pending record_issued(std::uint64_t issued_at, std::string_view operation = "pricing_recommend") {
  return wrap(sign_json(envelope(operation, recommend_payload(), valid_binding(), issued_at)));
}

TEST(PendingFreshness, AllowsSixtySecondsBackAndFiveAhead) {
  const std::uint64_t now = kIssuedAt;
  struct Case {
    std::uint64_t issued_at;
    std::uint64_t now;
    bool fresh;
  };
  // The window runs from 60 seconds back to 5 ahead, both ends included. The remaining rows guard
  // unsigned arithmetic: at now = 30 a plain now - 60 would wrap to a huge number and refuse time
  // 0, and near the maximum now + 5 would wrap to 2 and refuse a record that is just 2 seconds
  // ahead.
  const Case cases[] = {
      {now - 60, now, true}, {now + 5, now, true}, {now - 61, now, false},
      {now + 6, now, false}, {0, 30, true},         {35, 30, true},
      {36, 30, false},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max() - 2,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_pending_freshness(record_issued(c.issued_at), signer(), c.now), c.fresh)
        << c.issued_at << " at " << c.now;
  }
}

TEST(PendingFreshness, RequiresTheProtocolMemberAndTheRecordSignature) {
  Pending record = record_issued(kIssuedAt);
  ASSERT_TRUE(check_pending_freshness(record, signer(), kIssuedAt));
  Json request = record.request;
  request.erase("protocol");
  // The request is signed again after the edit, so the missing protocol is its only fault.
  EXPECT_FALSE(check_pending_freshness(wrap(sign_json(request)), signer(), kIssuedAt));
  // The request names the listing-update protocol but the record around it has no
  // listing_protocol, so the two disagree.
  request["protocol"] = kListingUpdateProtocol;
  EXPECT_FALSE(check_pending_freshness(wrap(sign_json(request)), signer(), kIssuedAt));
  Pending forged = record;
  // Changed without signing again: the record signature covers expected as well as the request.
  forged.expected = Json{{"x", 1}};
  EXPECT_FALSE(check_pending_freshness(forged, signer(), kIssuedAt));
  request = record.request;
  // The right time as a string is refused; it is not converted to a number.
  request["issued_at"] = "1000000";
  EXPECT_FALSE(check_pending_freshness(wrap(sign_json(request)), signer(), kIssuedAt));
}

TEST(PendingFreshness, SkipsTheSessionForRecoverRecordsOnly) {
  // Same key but another session and epoch, as after a new activation. Signatures still verify, so
  // only the session rule can separate the cases below.
  auto other = bind_installation_signer(testing::installation_key(),
                                        "ffffffffffffffffffffffffffffffff", 9);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(check_pending_freshness(record_issued(kIssuedAt, "pricing_permit"), *other,
                                       kIssuedAt));
  EXPECT_TRUE(check_pending_freshness(record_issued(kIssuedAt, "pricing_recover"), *other,
                                      kIssuedAt));
  EXPECT_TRUE(check_pending_freshness(record_issued(kIssuedAt, "pricing_claim_recover"), *other,
                                      kIssuedAt));
}

// A pricing recover record for `original`.
Pending recover_of(const Pending& original, std::uint64_t issued_at, bool with_original,
                   const std::string& intent_override = {}) {
  Json payload = Json::object();
  payload["original_request_id"] = std::string(pending_request_id(original));
  auto intent = pending_request_digest(original);
  EXPECT_TRUE(intent.ok());
  // The intent is the digest of the original request without its signature. An override lets a
  // test break this link while the rest stays valid.
  payload["original_intent"] = intent_override.empty() ? *intent : intent_override;
  if (with_original) payload["original_pending"] = pending_to_value(original).value();
  return wrap(sign_json(envelope("pricing_recover", payload, original.binding, issued_at,
                                 "recover-0123456789abcdef")));
}

TEST(PendingRecovery, PairsARecoverRecordWithItsOriginal) {
  const Pending original = record_issued(kIssuedAt, "pricing_recommend");
  EXPECT_TRUE(matches_recovery_of(recover_of(original, kIssuedAt, false), original));
  EXPECT_TRUE(matches_recovery_of(recover_of(original, kIssuedAt, true), original));
  EXPECT_FALSE(matches_recovery_of(original, original));

  // original_pending differing in any member, the signature included.
  Pending resigned = original;
  // The digest covers only the request, so it still matches. The refusal comes from comparing the
  // embedded record with the original.
  resigned.signature = std::string(86, 'A');
  EXPECT_FALSE(matches_recovery_of(recover_of(resigned, kIssuedAt, true), original));
  EXPECT_FALSE(
      matches_recovery_of(recover_of(original, kIssuedAt, false, std::string(64, 'f')), original));
  // Has the same request id as the original but was issued one second later, so the digest tells
  // them apart.
  const Pending other_request = record_issued(kIssuedAt + 1);
  EXPECT_FALSE(matches_recovery_of(recover_of(original, kIssuedAt, false), other_request));

  Binding changed = original.binding;
  changed.premium_id = "premium-2";
  Pending other_binding = original;
  // Request id and digest still match here, since the binding is not part of the request. The
  // binding therefore has to be compared on its own.
  other_binding.binding = changed;
  EXPECT_FALSE(matches_recovery_of(recover_of(original, kIssuedAt, false), other_binding));

  Pending listing = original;
  listing.listing_protocol = std::string(kListingUpdateProtocol);
  EXPECT_FALSE(matches_recovery_of(recover_of(original, kIssuedAt, false), listing));
}

TEST(PendingRecovery, PairsListingUpdateRecoverForms) {
  const std::optional<std::string> lu = std::string(kListingUpdateProtocol);
  const Binding binding = valid_binding();
  auto listing_record = [&](std::string_view operation, Json payload) {
    Json request = envelope(operation, std::move(payload), binding);
    // A listing-update record names its protocol twice, in the request and in the record, and the
    // two must agree. The change is made before signing so that the signature covers it.
    request["protocol"] = kListingUpdateProtocol;
    return wrap(sign_json(request), Json::object(), binding, lu);
  };
  const Pending claim = listing_record("pricing_claim", Json{{"execution_id", "execution-1"}});
  const std::string digest = pending_request_digest(claim).value();
  // A claim is recovered by execution id and request digest together; a correct digest does not
  // make up for another execution id.
  EXPECT_TRUE(matches_recovery_of(
      listing_record("pricing_claim_recover",
                     Json{{"execution_id", "execution-1"}, {"request_digest", digest}}),
      claim));
  EXPECT_FALSE(matches_recovery_of(
      listing_record("pricing_claim_recover",
                     Json{{"execution_id", "execution-2"}, {"request_digest", digest}}),
      claim));

  const Json ids = Json{{"execution_id", "execution-1"}, {"claim_id", "claim-1"}};
  const Pending settle = listing_record("pricing_settle", ids);
  // A settlement is recovered by execution id and claim id. The same ids under another recover
  // operation do not pair, so the operation is part of the match.
  EXPECT_TRUE(matches_recovery_of(listing_record("pricing_settlement_recover", ids), settle));
  EXPECT_FALSE(matches_recovery_of(listing_record("pricing_attempt_not_applied_recover", ids),
                                   settle));
  EXPECT_FALSE(matches_recovery_of(
      listing_record("pricing_settlement_recover",
                     Json{{"execution_id", "execution-1"}, {"claim_id", "claim-2"}}),
      settle));

  // The listing-update pricing_recover pairs with permit, challenge or recommend only.
  auto recover_payload = [](const Pending& original) {
    return Json{{"original_request_id", std::string(pending_request_id(original))},
                {"original_intent", pending_request_digest(original).value()}};
  };
  const Pending permit = listing_record("pricing_permit", Json::object());
  EXPECT_TRUE(
      matches_recovery_of(listing_record("pricing_recover", recover_payload(permit)), permit));
  // Id and digest are right, so the refusal rests on the original's operation alone.
  EXPECT_FALSE(
      matches_recovery_of(listing_record("pricing_recover", recover_payload(settle)), settle));
}

TEST(PendingRecovery, AcceptsAnyPastIssueButNotTheFarFuture) {
  const Pending original = record_issued(kIssuedAt);
  const std::uint64_t now = kIssuedAt;
  // Issued 999,999 seconds before now and still accepted: the 60-second limit does not apply to
  // recovery, but the 5-second allowance ahead does.
  EXPECT_TRUE(check_pending_recovery(recover_of(original, 1, false), signer(), now, original));
  EXPECT_TRUE(
      check_pending_recovery(recover_of(original, now + 5, false), signer(), now, original));
  EXPECT_FALSE(
      check_pending_recovery(recover_of(original, now + 6, false), signer(), now, original));
  // Not a recover operation.
  EXPECT_FALSE(check_pending_recovery(original, signer(), now, original));
  // The held request's own signature is checked here.
  Pending recovery = recover_of(original, now, false);
  recovery.request["signature"] = std::string(86, 'A');
  // wrap signs the record anew around the spoiled request, so the outer signature is valid and
  // only the inner one is wrong. Pairing accepts this, which is why it cannot stand in for the
  // full check.
  recovery = wrap(recovery.request);
  EXPECT_TRUE(matches_recovery_of(recovery, original));
  EXPECT_FALSE(check_pending_recovery(recovery, signer(), now, original));
}

}  // namespace
}  // namespace bw::pending_test

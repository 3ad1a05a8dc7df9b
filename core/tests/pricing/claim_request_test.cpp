/*
 * Tests how pricing claim and not-sent requests are written, signed, read back and judged against
 * a prepared authority. Many cases start from a correctly signed request, change one thing in its
 * JSON tree or text and compare the resulting code: 0 for a text out of form, 1 for a member that
 * breaks a rule or disagrees with the authority, 2 for the signature, 4 for the authority's price
 * and 5 for an oversized text. The order of checks is tested too, because a request with two
 * faults reports the earlier one: size comes before form, and authority and members come before
 * the signature.
 */
#include "core/pricing/claim_request.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"
#include "core/tests/pricing/claim_fixture.h"
#include "core/util/base64.h"
#include "testing/provider_price_texts.h"

namespace bw::claim_test {
namespace {

std::uint8_t claim_code(const std::string& text,
                        const PreparedAuthority& authority = valid_authority()) {
  // Folds success and failure into one number, so that a test can compare a single value whether
  // the text was accepted or refused.
  auto decoded = decode_claim_request(text, authority, installation_public_key());
  return decoded.ok() ? kCheckPassed : code_of(decoded.error());
}

std::uint8_t not_sent_code(const std::string& text,
                           const PreparedAuthority& authority = valid_authority()) {
  auto decoded = decode_not_sent_request(text, authority, installation_public_key());
  return decoded.ok() ? kCheckPassed : code_of(decoded.error());
}

std::string claim_text(const ClaimRequest& request = signed_claim()) {
  return write_claim_request_text(request).value();
}

// The signed claim's text with one member of its tree replaced.
std::string claim_with(const std::string& name, const Json& value) {
  // The signature stays that of the unchanged claim, so replacing any other member also leaves a
  // signature that no longer matches. Tests that expect code 1 from such a text rely on members
  // being checked before the signature.
  Json tree = claim_request_to_value(signed_claim());
  tree[name] = value;
  return compact_json(tree).value();
}

TEST(ClaimRequest, WritesAndReadsBackMemberForMember) {
  const ClaimRequest claim = signed_claim();
  const std::string text = claim_text(claim);
  // rfind with position 0 matches only at the start, so this is a prefix test. It pins the written
  // member order, which differs from the sorted order of the signing bytes.
  EXPECT_EQ(text.rfind("{\"schema_version\":2,\"session_id\":\"0123456789abcdef0123456789abcdef\","
                       "\"activation_epoch\":7,\"operation\":\"pricing_claim\","
                       "\"request_id\":\"request-0123456789abcdef\",\"issued_at\":1999900,"
                       "\"payload\":{\"execution_id\":\"execution-1\",\"item_digest\":\"",
                       0),
            0u);
  auto decoded = decode_claim_request(text, valid_authority(), installation_public_key());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, claim);
  // Writing the decoded claim again must give the same bytes, not just an equal struct.
  EXPECT_EQ(claim_text(*decoded), text);

  const NotSentRequest not_sent = signed_not_sent(PreClaimNotSentReason::DisabledBeforeClaim);
  const std::string not_sent_text = write_not_sent_request_text(not_sent).value();
  auto read = decode_not_sent_request(not_sent_text, valid_authority(), installation_public_key());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, not_sent);
  EXPECT_EQ(write_not_sent_request_text(*read).value(), not_sent_text);
}

TEST(ClaimRequest, SignsTheCanonicalFormWithoutSignature) {
  ClaimRequest claim = signed_claim();
  // Names are in sorted order at both levels and the signature is left out, so the same bytes can
  // be computed before signing and again when verifying.
  const std::string expected =
      "{\"activation_epoch\":7,\"issued_at\":1999900,\"operation\":\"pricing_claim\","
      "\"payload\":{\"execution_id\":\"execution-1\",\"item_digest\":\"" +
      std::string(64, 'b') +
      "\",\"permit_id\":\"permit-0123456789ab\"},\"request_id\":\"request-0123456789abcdef\","
      "\"schema_version\":2,\"session_id\":\"0123456789abcdef0123456789abcdef\"}";
  EXPECT_EQ(claim_request_signing_bytes(claim).value(), expected);
  // An empty signature must not appear as an empty member, or the signer and the verifier would
  // cover different bytes.
  claim.signature.clear();
  EXPECT_EQ(claim_request_signing_bytes(claim).value(), expected);
  // Member order, white space and escaping of the stored text do not matter.
  Json tree = claim_request_to_value(signed_claim());
  std::string reordered = tree.dump(2);
  // The blank after the colon comes from the indented dump. Without it the search would find
  // nothing and replace would throw.
  const std::string from = "\"request_id\": \"request-0123456789abcdef\"";
  reordered.replace(reordered.find(from), from.size(),
                    "\"request_id\": \"request-0123456789abcde\\u0066\"");
  auto decoded = decode_claim_request(reordered, valid_authority(), installation_public_key());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, signed_claim());
}

TEST(ClaimRequest, BoundsTheTextBeforeParsing) {
  std::string text = claim_text();
  // Pads with trailing white space, which JSON allows, to exactly the limit. The bound is
  // inclusive: this length passes and one byte more gives 5.
  text += std::string(kMaxClaimRequestBytes - text.size(), ' ');
  EXPECT_EQ(claim_code(text), kCheckPassed);
  EXPECT_EQ(claim_code(text + " "), 5);
  // A trailing x on a short text gives 0 for bad form. Here it gives 5, which shows that the
  // length is tested before the parser runs.
  EXPECT_EQ(claim_code(text + "x"), 5);
}

TEST(ClaimRequest, RefusesTextsOutOfForm) {
  Json tree = claim_request_to_value(signed_claim());
  Json extra = tree;
  extra["note"] = "";
  Json extra_payload = tree;
  extra_payload["payload"]["claim_id"] = "c";
  Json no_signature = tree;
  no_signature.erase("signature");
  Json array_payload = tree;
  // Holds the right three values by position, but the payload must be an object with named
  // members.
  array_payload["payload"] = Json::array({"execution-1", std::string(64, 'b'), "permit-0123456789ab"});
  std::string twice = compact_json(tree).value();
  // A JSON tree cannot hold the same name twice, so the duplicate is spliced into the text just
  // before the closing brace. It is refused even though both values agree.
  twice.insert(twice.size() - 1, ",\"operation\":\"pricing_claim\"");
  // Numbers must have the right type as well as the right value: 2.0 is refused although it equals
  // 2, and 4294967296 is 2^32, one past the 32-bit range. The last entry is a well-formed request
  // of the other kind, whose payload has different members.
  const std::string cases[] = {
      "",
      " \t\r\n",
      "\"text\"",
      "[]",
      compact_json(extra).value(),
      compact_json(extra_payload).value(),
      compact_json(no_signature).value(),
      compact_json(array_payload).value(),
      twice,
      claim_text() + "x",
      claim_with("schema_version", 2.0),
      claim_with("schema_version", 4294967296u),
      claim_with("activation_epoch", -7),
      claim_with("issued_at", "1999900"),
      claim_with("session_id", nullptr),
      write_not_sent_request_text(signed_not_sent()).value(),
  };
  for (const std::string& text : cases) EXPECT_EQ(claim_code(text), 0) << text;
  EXPECT_EQ(not_sent_code(claim_text()), 0);
}

TEST(ClaimRequest, ChecksEveryMemberAgainstTheAuthority) {
  struct Case {
    const char* label;
    std::string name;
    Json value;
    std::uint8_t code;
  };
  // The payload is replaced as a whole, so each variant starts from the valid one and differs in a
  // single member.
  Json payload = claim_request_to_value(signed_claim())["payload"];
  Json upper = payload;
  upper["item_digest"] = std::string(64, 'B');
  Json other_permit = payload;
  other_permit["permit_id"] = "permit-0123456789ac";
  Json empty_execution = payload;
  empty_execution["execution_id"] = "";
  // The entries with code 1 also carry a stale signature, yet they do not give 2, so the member
  // checks run first. The first request id has 15 characters; the second is long enough but
  // contains a dot. An Ed25519 signature has 64 bytes, so 63 and 65 fail on length, and a padded
  // text fails although its data is unchanged.
  const Case cases[] = {
      {"schema 3", "schema_version", 3, 1},
      {"operation", "operation", "pricing_not_sent", 1},
      {"session", "session_id", "0123456789abcdef0123456789abcdee", 1},
      {"epoch", "activation_epoch", 8, 1},
      {"request id 15", "request_id", "request-0123456", 1},
      {"request id dot", "request_id", "request.0123456789", 1},
      {"issued at 0", "issued_at", 0, 1},
      {"item digest case", "payload", upper, 1},
      {"permit", "payload", other_permit, 1},
      {"empty execution", "payload", empty_execution, 1},
      {"trailing =", "signature", signed_claim().signature + "=", 2},
      {"63 bytes", "signature", base64url_encode(std::vector<std::uint8_t>(63, 1)), 2},
      {"65 bytes", "signature", base64url_encode(std::vector<std::uint8_t>(65, 1)), 2},
      {"other request's signature", "signature", signed_claim(5).signature, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(claim_code(claim_with(c.name, c.value)), c.code) << c.label;

  // Signed with another key.
  ClaimRequest foreign = unsigned_request<ClaimRequest>(kClaimOperation, 1'000);
  // Session and epoch are the expected ones and only the key differs, so the members pass and the
  // refusal comes from verifying the signature.
  auto service_signer = bind_installation_signer(testing::service_key(), testing::kTestSessionId, 7);
  ASSERT_TRUE(service_signer.ok());
  ASSERT_TRUE(sign_claim_request(foreign, *service_signer).ok());
  EXPECT_EQ(claim_code(claim_text(foreign)), 2);
}

TEST(ClaimRequest, PutsTheAuthoritysVerdictFirst) {
  PreparedAuthority bad_price = valid_authority();
  bad_price.candidate_price = "1.50";
  EXPECT_EQ(claim_code(claim_text(), bad_price), 4);
  PreparedAuthority bad_provider = valid_authority();
  bad_provider.provider = "other";
  EXPECT_EQ(claim_code(claim_text(), bad_provider), 1);
  // Before a fault of the request.
  EXPECT_EQ(claim_code(claim_with("signature", "="), bad_price), 4);
  // The check also works on a request struct directly, without going through text.
  EXPECT_EQ(check_claim_request(signed_claim(), valid_authority(), installation_public_key()),
            kCheckPassed);
}

TEST(NotSentRequest, AppliesTheExpiryRuleToExpiredAuthorityOnly) {
  auto code = [](PreClaimNotSentReason reason, std::uint64_t issued_at) {
    return not_sent_code(write_not_sent_request_text(signed_not_sent(reason, issued_at)).value());
  };
  // An expired_authority report must be issued at or after the end of the authority. The boundary
  // second itself passes and one second earlier gives 1. The two other reasons are accepted at
  // that earlier second.
  EXPECT_EQ(code(PreClaimNotSentReason::ExpiredAuthority, kAuthorityUntil), kCheckPassed);
  EXPECT_EQ(code(PreClaimNotSentReason::ExpiredAuthority, kAuthorityUntil - 1), 1);
  EXPECT_EQ(code(PreClaimNotSentReason::DisabledBeforeClaim, kAuthorityUntil - 1), kCheckPassed);
  EXPECT_EQ(code(PreClaimNotSentReason::CancelledBeforeClaim, kAuthorityUntil - 1), kCheckPassed);

  Json tree = not_sent_request_to_value(signed_not_sent());
  // Reason names are matched exactly, including case. An unknown name gives 0, a fault of form,
  // and not the 2 of the signature that the edit has broken.
  for (const char* reason :
       {"interrupted_after_dispatch_claim_before_provider_post", "Expired_authority"}) {
    tree["payload"]["reason"] = reason;
    EXPECT_EQ(not_sent_code(compact_json(tree).value()), 0) << reason;
  }
  // With a readable reason the text has the right form again, so the wrong operation is reported
  // as a member fault, 1.
  tree["operation"] = "pricing_claim";
  tree["payload"]["reason"] = "expired_authority";
  EXPECT_EQ(not_sent_code(compact_json(tree).value()), 1);
}

}  // namespace
}  // namespace bw::claim_test

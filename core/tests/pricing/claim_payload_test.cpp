#include "core/pricing/claim_payload.h"

#include <gtest/gtest.h>

#include "core/json/strict_json.h"
#include "core/pricing/not_sent_reason.h"

namespace bw {
namespace {

Json parse(const char* text) {
  auto tree = parse_strict_json(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree.value_or(Json());
}

TEST(ClaimPayload, ReadsExactlyItsThreeTexts) {
  auto read = read_claim_payload(
      parse(R"({"permit_id":"p","execution_id":"","item_digest":"d"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (ClaimPayload{"", "d", "p"}));
  EXPECT_EQ(read_claim_payload(parse(R"(["e","d","p"])")), (ClaimPayload{"e", "d", "p"}));
  for (const char* text : {R"({"execution_id":"e","item_digest":"d","permit_id":"p","claim_id":"c"})",
                           R"({"execution_id":"e","item_digest":"d","permit_id":"p","reason":"expired_authority"})",
                           R"({"execution_id":"e","item_digest":"d"})",
                           R"({"execution_id":"e","item_digest":"d","permit_id":5})",
                           R"({"execution_id":"e","item_digest":null,"permit_id":"p"})",
                           R"(["e","d"])", R"("e")"}) {
    EXPECT_FALSE(read_claim_payload(parse(text)).has_value()) << text;
  }
  // A repeated member never reaches the reader: the strict tree refuses it.
  EXPECT_FALSE(
      parse_strict_json(R"({"execution_id":"e","item_digest":"d","permit_id":"p","permit_id":"p"})")
          .has_value());
}

TEST(NotSentPayload, ReadsOnlyThePreClaimReasons) {
  auto with_reason = [&](const char* reason) {
    const std::string text =
        std::string(R"({"execution_id":"e","item_digest":"d","permit_id":"p","reason":)") +
        reason + "}";
    return read_not_sent_payload(parse(text.c_str()));
  };
  EXPECT_EQ(with_reason("\"expired_authority\"")->reason, PreClaimNotSentReason::ExpiredAuthority);
  EXPECT_EQ(with_reason("\"disabled_before_claim\"")->reason,
            PreClaimNotSentReason::DisabledBeforeClaim);
  EXPECT_EQ(with_reason("\"cancelled_before_claim\"")->reason,
            PreClaimNotSentReason::CancelledBeforeClaim);
  for (const char* reason :
       {"\"interrupted_after_dispatch_claim_before_provider_post\"", "\"Expired_authority\"",
        "\"EXPIRED_AUTHORITY\"", "\"\"", "0", "null", "{\"expired_authority\":null}"}) {
    EXPECT_FALSE(with_reason(reason).has_value()) << reason;
  }
  EXPECT_FALSE(read_not_sent_payload(parse(R"({"execution_id":"e","item_digest":"d","permit_id":"p"})"))
                   .has_value());
  EXPECT_EQ(read_not_sent_payload(parse(R"(["e","d","p","cancelled_before_claim"])"))->reason,
            PreClaimNotSentReason::CancelledBeforeClaim);
}

TEST(NotSentPayload, WritesAndReadsBack) {
  const NotSentPayload payload{"e", "d", "p", PreClaimNotSentReason::CancelledBeforeClaim};
  Json request = Json::object();
  ASSERT_TRUE(not_sent_payload_to_value(request, payload));
  EXPECT_EQ(request["payload"]["reason"], "cancelled_before_claim");
  EXPECT_EQ(read_not_sent_payload(request["payload"]), payload);
  Json not_object = Json::array();
  EXPECT_FALSE(claim_payload_to_value(not_object, ClaimPayload{}));
}

TEST(NotSentReason, TextsOfAllFour) {
  EXPECT_EQ(not_sent_reason_text(NotSentReason::ExpiredAuthority), "expired_authority");
  EXPECT_EQ(not_sent_reason_text(NotSentReason::CancelledBeforeClaim), "cancelled_before_claim");
  const std::string_view last =
      not_sent_reason_text(NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost);
  EXPECT_EQ(last, "interrupted_after_dispatch_claim_before_provider_post");
  EXPECT_EQ(last.size(), 53u);
  EXPECT_EQ(parse_not_sent_reason(last),
            NotSentReason::InterruptedAfterDispatchClaimBeforeProviderPost);
  EXPECT_FALSE(parse_not_sent_reason("Expired_authority").has_value());
}

}  // namespace
}  // namespace bw

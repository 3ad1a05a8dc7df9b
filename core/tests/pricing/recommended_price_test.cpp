/*
 * Checks that a verified reply yields two separate readings: an exact candidate price, and whether
 * the decision was price. Table rows pass reply texts through read_recommended_price and compare
 * both readings.
 */
#include "core/pricing/recommended_price.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bw {
namespace {

struct PriceCase {
  const char* reply;
  std::optional<std::string> candidate;
  bool decided_price;
};

TEST(RecommendedPrice, ReadsOnlyAnExactCandidateAndThePriceDecision) {
  // Neither reading depends on the other: hold with null gives nothing, while price with a bad
  // candidate still counts as a price decision. Twelve fraction digits are accepted and thirteen
  // refused, 0.00010 fails for its trailing zero, and Price fails because case matters.
  const PriceCase cases[] = {
      {R"({"decision":"price","candidate_price":"0.000102"})", "0.000102", true},
      {R"({"decision":"price","candidate_price":"0.000000000001"})", "0.000000000001", true},
      {R"({"decision":"permit","candidate_price":"0.0001"})", "0.0001", false},
      {R"({"decision":"hold","candidate_price":null})", std::nullopt, false},
      {R"({"decision":"price"})", std::nullopt, true},
      {R"({"decision":"price","candidate_price":0.0001})", std::nullopt, true},         // a number
      {R"({"decision":"price","candidate_price":"0.0000000000001"})", std::nullopt, true},  // 13 digits
      {R"({"decision":"price","candidate_price":"0.00010"})", std::nullopt, true},       // not canonical
      {R"({"decision":"price","candidate_price":"-0.0001"})", std::nullopt, true},
      {R"({"decision":"Price","candidate_price":"0.0001"})", "0.0001", false},
      {R"({"candidate_price":"0.0001"})", "0.0001", false},
      {R"(["price"])", std::nullopt, false},
  };
  for (const PriceCase& c : cases) {
    VerifiedPricingReply reply{c.reply, Json::parse(c.reply), true};
    const RecommendedPrice read = read_recommended_price(reply);
    // Stops the test on a difference, because read.candidate is dereferenced next.
    ASSERT_EQ(read.candidate.has_value(), c.candidate.has_value()) << c.reply;
    if (c.candidate) {
      EXPECT_EQ(read.candidate->text, *c.candidate) << c.reply;
    }
    EXPECT_EQ(read.decided_price, c.decided_price) << c.reply;
  }
}

}  // namespace
}  // namespace bw

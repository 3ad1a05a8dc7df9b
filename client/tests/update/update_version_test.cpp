/*
 * Checks how version texts are parsed and ordered, and how the update enumerations map to and from
 * their texts. Parsing keeps number components as digit strings, and the comparison works on those
 * strings, so components beyond 64 bits still order correctly. The ordering tests go through the
 * parser, which means a grammar failure can also show up as an ordering failure.
 */
#include "client/update/update_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

TEST(UpdateVersionGrammar, AcceptsAndRefusesByTheRules) {
  // The prefix "1.2.3-" is 6 bytes, and 6 + 58 = 64 is the longest text accepted.
  const std::string at_limit = "1.2.3-" + std::string(58, 'a');  // 64 bytes
  ASSERT_EQ(at_limit.size(), 64u);
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"0.0.0", true},
      {"1.2.3", true},
      {"1.0.0-0a", true},           // letters make it no number: a leading 0 is fine
      {"1.0.0-0", true},
      {"1.0.0-x-y--z.-", true},     // '-' inside the pre-release part
      {"1.0.0-rc.1", true},
      {at_limit, true},
      {at_limit + "a", false},      // 65 bytes
      {"", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.00", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1.2.3+build", false},
      {"1.2.3-rc+1", false},
      {"1.2.3-rc..1", false},
      {"1.2.3-", false},
      {"1.2.3-rc.", false},
      {"1.0.0-01", false},
      {"1..3", false},
      {"-1.2.3", false},
      {"1.2.3-r\xc3\xa9", false},   // not ASCII
      {"1.2.3-r_c", false},
      {" 1.2.3", false},
      {"v1.2.3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_update_version(c.text).has_value(), c.accepted) << c.text;
  }
}

TEST(UpdateVersionGrammar, KeepsComponentsAsDigitTexts) {
  // The 30-digit major would overflow a 64-bit integer, so it must come back digit for digit.
  auto v = parse_update_version("123456789012345678901234567890.0.7-alpha.12");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, "123456789012345678901234567890");
  EXPECT_EQ(v->minor, "0");
  EXPECT_EQ(v->patch, "7");
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"alpha", "12"}));
}

// A gtest ASSERT needs a void function, so a parse failure is recorded with EXPECT and a default
// version is returned to let the test go on.
UpdateVersion v(const std::string& text) {
  auto parsed = parse_update_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(UpdateVersion{});
}

TEST(UpdateVersionOrder, FollowsTheChainStrictlyAndTransitively) {
  const std::vector<std::string> chain = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0", "10.0.0"};
  // The chain ascends strictly, so the order of the indexes is the expected result. Running
  // through both orders of each pair also shows that swapping the arguments reverses the answer.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      auto expected = i <=> j;
      EXPECT_EQ(compare_update_versions(v(chain[i]), v(chain[j])), expected)
          << chain[i] << " vs " << chain[j];
      EXPECT_EQ(update_versions_equal(v(chain[i]), v(chain[j])), i == j);
    }
  }
}

TEST(UpdateVersionOrder, ComparesLongComponentsAsDigitTexts) {
  // Without leading zeros, the longer number is the larger: 25 digits beat 24, although a plain
  // text comparison would put "1" before "9".
  const std::string d25 = "1" + std::string(24, '0');  // 10^24, beyond 64 bits
  const std::string d24 = std::string(24, '9');
  EXPECT_EQ(compare_update_versions(v(d25 + ".0.0"), v(d24 + ".0.0")), std::strong_ordering::greater);
  EXPECT_EQ(compare_update_versions(v("1." + d24 + ".0"), v("1." + d25 + ".0")), std::strong_ordering::less);
  EXPECT_EQ(compare_update_versions(v("1.0.0-" + d25), v("1.0.0-" + d24)), std::strong_ordering::greater);
  // Same length: byte order; a numeric identifier is below any other.
  EXPECT_EQ(compare_update_versions(v("1.0.0-19"), v("1.0.0-20")), std::strong_ordering::less);
  EXPECT_EQ(compare_update_versions(v("1.0.0-999"), v("1.0.0-a")), std::strong_ordering::less);
  // The letter makes 0a non-numeric, so it ranks above the number 1.
  EXPECT_EQ(compare_update_versions(v("1.0.0-0a"), v("1.0.0-1")), std::strong_ordering::greater);
  EXPECT_EQ(compare_update_versions(v("1.0.0-ab"), v("1.0.0-abc")), std::strong_ordering::less);
  // Comparison is by byte: B is 0x42 and a is 0x61.
  EXPECT_EQ(compare_update_versions(v("1.0.0-B"), v("1.0.0-a")), std::strong_ordering::less);
  EXPECT_EQ(compare_update_versions(v("2.0.0-rc.1"), v("2.0.0-rc.1")), std::strong_ordering::equal);
}

TEST(UpdateEnumerations, RoundTripTheirTextsOnly) {
  for (auto t : {UpdateTarget::WindowsX86, UpdateTarget::WindowsX86_64, UpdateTarget::LinuxX86_64}) {
    EXPECT_EQ(parse_update_target(update_target_text(t)), t);
  }
  EXPECT_EQ(update_target_text(UpdateTarget::WindowsX86_64), "windows-x86_64");
  EXPECT_EQ(update_channel_text(UpdateChannel::Preview), "preview");
  EXPECT_EQ(update_audience_text(UpdateAudience::Owner), "owner");
  // Parsing does not fold case or trim, so a changed capital or a trailing space is refused.
  EXPECT_FALSE(parse_update_target("Windows-x86"));
  EXPECT_FALSE(parse_update_channel("Stable"));
  EXPECT_FALSE(parse_update_audience("public "));
  EXPECT_FALSE(is_known(static_cast<UpdateChannel>(7)));
}

}  // namespace
}  // namespace bw

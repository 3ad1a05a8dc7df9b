/*
 * Checks how provider text is made fit to show: one sensitive marker or token replaces the whole
 * text, otherwise white space and control characters are cleaned and long text is cut. The table
 * covers whole inputs, and later tests cover a word redacted alone, the length limit and the token
 * check by itself.
 */
#include "app/redaction/provider_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(ProviderTextRedaction, WholeTextReplacedOrCleaned) {
  const std::string whole(kRedactedProviderContent);
  // Near misses stand beside the hits to fix each rule's edge: "bearer" needs something after it,
  // and 256 is too large for an address part. Splitting comes before control characters are
  // dropped, so "a \x02 b" keeps both spaces. Some literals are written in two pieces because a
  // hex escape would otherwise take the following b as another digit.
  const Case cases[] = {
      {"marker at start, any case", "Authorization: abc", whole},
      {"bearer with space", "use BEARER xyz", whole},
      {"bearer at the very end", "ends with bearer", "ends with bearer"},
      {"renter_name with colon", "renter_name: Alice", whole},
      {"renter followed by a name", "renter Alice", "renter Alice"},
      {"secret= marker", "x secret=1", whole},
      {"IPv4 among words", "host 10.0.0.1 down", whole},
      {"IPv4 after a colon separator", "peer:192.168.1.20", whole},
      {"e-mail-like word", "mail bob@example.com now", whole},
      {"three-part version", "version 1.2.3", "version 1.2.3"},
      {"dotted number above 255", "at 1.2.3.256", "at 1.2.3.256"},
      {"UUID in braces", "id {123e4567-e89b-12d3-a456-426614174000}", whole},
      {"at sign first is not e-mail", "@handle.x", "@handle.x"},
      {"white space runs become one space", "  a\t\tb\n c  ", "a b c"},
      {"empty", "", "Unavailable"},
      {"white space only", " \t\n", "Unavailable"},
      {"control characters dropped",
       "a\x01"
       "b c\x7f",
       "ab c"},
      {"control-only word keeps its space", "a \x02 b", "a  b"},
      {"non-breaking space separates",
       "a\xC2\xA0"
       "b",
       "a b"},
      {"invalid UTF-8 read as U+FFFD", "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_provider_text(c.input), c.expected) << c.name;
}

TEST(ProviderTextRedaction, WordWithColonBetweenAtAndDotIsRedactedAlone) {
  // Neither piece of name@host:a.b is sensitive at the separator scan, but
  // the whole word is e-mail-like.
  EXPECT_EQ(redact_provider_text("see name@host:a.b here"), "see [redacted] here");
}

TEST(ProviderTextRedaction, LongTextCutTo157CharactersAndMark) {
  std::string input;
  // Gives 400 characters, far over the limit.
  for (int i = 0; i < 200; ++i) input += "x ";
  const std::string out = redact_provider_text(input);
  // 157 characters and three dots make 160.
  ASSERT_EQ(out.size(), 160u);
  EXPECT_EQ(out.substr(157), "...");
  EXPECT_EQ(out.substr(0, 6), "x x x ");

  // Multibyte characters are counted as characters, not bytes.
  std::string wide;
  // 170 characters take 340 bytes. The cut keeps 157 characters, or 314 bytes; a cut by bytes
  // would split a character in half.
  for (int i = 0; i < 170; ++i) wide += "\xC3\xA9";  // é
  std::string expected;
  for (int i = 0; i < 157; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(redact_provider_text(wide), expected + "...");
  // Exactly 159 characters stay whole.
  EXPECT_EQ(redact_provider_text(std::string(159, 'y')), std::string(159, 'y'));
}

TEST(ProviderTextRedaction, SensitiveTokens) {
  // Surrounding punctuation is ignored when a token is judged.
  EXPECT_TRUE(is_sensitive_token("(8.8.8.8)"));
  EXPECT_TRUE(is_sensitive_token("123E4567-E89B-12D3-A456-426614174000"));
  // The last group has 11 digits where a UUID needs 12.
  EXPECT_FALSE(is_sensitive_token("123e4567-e89b-12d3-a456-42661417400"));
  // Five number parts are no IPv4 address, even though the first four would be one.
  EXPECT_FALSE(is_sensitive_token("1.2.3.4.5"));
  // An e-mail-like token needs a dot after the at sign, as the next line has.
  EXPECT_FALSE(is_sensitive_token("a@b"));
  EXPECT_TRUE(is_sensitive_token("a@b.c"));
}

}  // namespace
}  // namespace bw

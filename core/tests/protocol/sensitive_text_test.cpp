/*
 * Runs two tables of texts through the free-text screen and the positive 64-bit number check. Each
 * row of the first table goes to both is_free_of_sensitive_text and is_safe_free_text with the
 * same limit, so the two must give one verdict, and a rule changed in just one of them fails on
 * the rows that cover it. The second table holds is_positive_u64_text to the edges of the unsigned
 * 64-bit range. A failing row does not stop the rows after it.
 */
#include "core/protocol/sensitive_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

TEST(SensitiveText, ScreensByTable) {
  struct Case {
    // A std::string rather than a C string because one row has a NUL in its middle, which would
    // end a C string after the "a".
    std::string text;
    std::size_t limit;
    bool passes;
  };
  // Two bytes for one scalar value. Eighty copies are 160 bytes and must still pass a limit of 80,
  // so a byte count would fail that row; the 81st copy must be refused.
  const std::string e_acute = "\xC3\xA9";
  std::string eighty_accents;
  for (int i = 0; i < 80; ++i) eighty_accents += e_acute;

  const Case cases[] = {
      // Empty, blank, length in scalar values.
      {"", 80, false},
      {" ", 80, true},
      {"Rig One", 80, true},
      {std::string(80, 'a'), 80, true},
      {std::string(81, 'a'), 80, false},
      {eighty_accents, 80, true},
      {eighty_accents + e_acute, 80, false},
      {std::string(128, 'x'), 128, true},
      {std::string(129, 'x'), 128, false},
      // Control characters; U+00A0 is white space, not a control.
      {"a\nb", 80, false},
      {"a\tb", 80, false},
      {"a\rb", 80, false},
      {std::string("a\0b", 3), 80, false},
      {"a\x7f" "b", 80, false},
      {"a\xC2\x85" "b", 80, false},
      {"a\xC2\x9F" "b", 80, false},
      {"a\xC2\xA0" "b", 80, true},
      // Invalid UTF-8 cannot be counted, so it is refused.
      {"a\xC3", 80, false},
      {"\xC0\xAF", 80, false},
      {"\xED\xA0\x80", 80, false},
      // Screening words, found inside words and across blanks.
      {"MyPassword1", 80, false},
      {"passwd", 80, false},
      {"my_api_secret", 80, false},
      {"API_KEY", 80, false},
      {"x-api-key", 80, false},
      {"two api keys", 80, false},
      {"Authorization", 80, false},
      {"Bearer", 80, true},
      {"Bearer abc", 80, false},
      {"BEARER abc", 80, false},
      {"secret", 80, true},
      {"token", 80, true},
      {"secret=1", 80, false},
      {"TOKEN=x", 80, false},
      {"renter_id", 80, false},
      {"Renter Name", 80, false},
      {"renter_name", 80, false},
      {"renter-name", 80, true},
      {"renters", 80, true},
      {"api", 80, true},
      // Non-ASCII capitals are not folded: this word is not matched.
      {"P\xC3\x80SSWORD", 80, true},
      // Host and port, dotted quads.
      {"host 192.168.0.1:8080", 80, false},
      {"(10.0.0.1)", 80, false},
      {"\"10.0.0.1\"", 80, false},
      {"010.1.1.1", 80, false},
      {"255.255.255.255", 80, false},
      {"at[1.2.3.4]", 80, false},
      {"a\xC2\xA0" "1.2.3.4", 80, false},
      {"256.1.1.1", 80, true},
      {"1.2.3", 80, true},
      {"1.2.3.4.5", 80, true},
      {"1.2.3.4.", 80, true},
      {"x1.2.3.4", 80, true},
      {"1.2.3.0004", 80, true},
      {"v1.2.3.4_", 80, true},
      // UUIDs.
      {"{123E4567-E89B-12D3-A456-426614174000}", 80, false},
      {"id 123e4567-e89b-12d3-a456-426614174000", 80, false},
      {"{123E4567-E89B-12D3-A456-42661417400}", 80, true},
      {"123e4567-e89b-12d3-a456-42661417400g", 80, true},
      // Mail addresses.
      {"a@b.c", 80, false},
      {"mail: owner@example.org.", 80, false},
      {"@b.c", 80, true},
      {"a@bc", 80, true},
      {"a.b@c", 80, true},
      {"a@b@c.d", 80, false},
      // Ordinary names pass.
      {"Antminer S19 (north rack)", 128, true},
      {"rig-07 / sha256 / 110 TH", 128, true},
      {"GPU rig v2.1", 128, true},
      {"Caf\xC3\xA9 rig", 128, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_free_of_sensitive_text(c.text, c.limit), c.passes) << '"' << c.text << '"';
    EXPECT_EQ(is_safe_free_text(c.text, c.limit), c.passes) << '"' << c.text << '"';
  }
}

TEST(SensitiveText, PositiveU64Text) {
  struct Case {
    const char* text;
    bool passes;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value. One more would wrap to 0 in
  // unchecked arithmetic, 99999999999999999999 has the same 20 digits but is too large, and the
  // row after it has 21 digits. The other refused rows are zero, a leading zero, signs, blanks,
  // letters and the empty text.
  const Case cases[] = {
      {"1", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"99999999999999999999", false},
      {"184467440737095516150", false},
      {"0", false},
      {"01", false},
      {"", false},
      {"+1", false},
      {"-1", false},
      {"12a", false},
      {" 1", false},
      {"1234567", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_positive_u64_text(c.text), c.passes) << c.text;
  }
}

}  // namespace
}  // namespace bw

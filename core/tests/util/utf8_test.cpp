/*
 * Checks UTF-8 decoding from three sides: the accepted bounds of each sequence length, the
 * malformed forms that must be refused, and the byte range reported with each scalar. The
 * single-scalar reader is then tried at chosen offsets, and the validity check is held against the
 * full decoder so that the two cannot drift apart.
 */
#include "core/util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

// The rows sit on the edges where the length changes: 0x7F is the last one-byte value and 0x80 the
// first that takes two, and likewise 0x7FF to 0x800 and 0xFFFF to 0x10000.
TEST(Utf8, DecodesEachLengthAtItsBounds) {
  const struct {
    std::string text;
    char32_t value;
  } cases[] = {
      {std::string(1, '\0'), 0x0},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xED\x9F\xBF", 0xD7FF},  // just below the surrogates
      {"\xEE\x80\x80", 0xE000},  // just above them
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& c : cases) {
    auto scalars = decode_utf8(c.text);
    ASSERT_TRUE(scalars.has_value()) << c.text;
    ASSERT_EQ(scalars->size(), 1u) << c.text;
    EXPECT_EQ((*scalars)[0].value, c.value) << c.text;
    EXPECT_EQ((*scalars)[0].begin, 0u);
    EXPECT_EQ((*scalars)[0].end, c.text.size());
  }
}

TEST(Utf8, RefusesEveryMalformedForm) {
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"overlong 2", "\xC0\x80"},
      {"overlong 2", "\xC1\xBF"},
      {"overlong 3", "\xE0\x80\x80"},
      {"overlong 3", "\xE0\x9F\xBF"},
      {"overlong 4", "\xF0\x80\x80\x80"},
      {"overlong 4", "\xF0\x8F\xBF\xBF"},
      {"surrogate", "\xED\xA0\x80"},
      {"surrogate", "\xED\xBF\xBF"},
      {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"above U+10FFFF", "\xF7\xBF\xBF\xBF"},
      {"five bytes", "\xF8\x88\x80\x80\x80"},
      {"six bytes", "\xFC\x84\x80\x80\x80\x80"},
      {"FE", "\xFE"},
      {"FF", "\xFF"},
      {"lone continuation", "\x80"},
      {"lone continuation", "a\xBF"},
      {"truncated 2", "\xC2"},
      {"truncated 3", "\xE0\xA0"},
      {"truncated 4", "\xF0\x90\x80"},
      {"truncated at the end", "ab\xF0\x90"},
      {"bad continuation", "\xC2\x41"},
      {"bad continuation", "\xE0\xA0\xC0"},
      {"bad continuation", "\xF0\x90\x80\x7F"},
      {"lead byte in place of continuation", "\xE2\xC2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_utf8(c.text).has_value()) << c.why;
    // Valid text around the bad bytes must not rescue them. It also changes the truncated rows:
    // the sequence now runs into a space, which is no continuation byte, instead of the end of the
    // text.
    EXPECT_FALSE(decode_utf8("ok " + c.text + " ok").has_value()) << c.why << " inside";
  }
}

TEST(Utf8, ScalarsKeepTheirByteRanges) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  auto scalars = decode_utf8(text);
  ASSERT_TRUE(scalars.has_value());
  ASSERT_EQ(scalars->size(), 4u);
  const char32_t values[] = {U'a', 0xE9, 0x20AC, 0x1F600};
  // Each end is the next scalar's begin, so the ranges cover the text without gaps: lengths 1, 2,
  // 3 and 4 add up to 1, 3, 6 and 10.
  const std::size_t ends[] = {1, 3, 6, 10};
  std::size_t begin = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*scalars)[i].value, values[i]);
    EXPECT_EQ((*scalars)[i].begin, begin);
    EXPECT_EQ((*scalars)[i].end, ends[i]);
    begin = ends[i];
  }
  EXPECT_TRUE(decode_utf8("").has_value());

  // Offset 3 is where E2 82 AC starts; its payload bits 0x2, 0x02 and 0x2C join to 0x20AC.
  auto euro = decode_utf8_scalar(text, 3);
  ASSERT_TRUE(euro.has_value());
  EXPECT_EQ(euro->value, 0x20ACu);
  EXPECT_FALSE(decode_utf8_scalar(text, 2).has_value());  // inside é
  // An offset at the end or beyond it is an ordinary input that yields nothing.
  EXPECT_FALSE(decode_utf8_scalar(text, text.size()).has_value());
  EXPECT_FALSE(decode_utf8_scalar(text, text.size() + 5).has_value());
}

TEST(Utf8, ValidityAgreesWithDecoding) {
  // 37 is four eights and five over, so what follows the run does not start on a multiple of
  // eight.
  const std::string long_ascii(37, 'a');
  const std::string cases[] = {
      "",
      "plain ascii text",
      long_ascii + "\xC3\xA9" + long_ascii,  // a scalar after an eight-byte run
      "\xF0\x9F\x98\x80",
      long_ascii + "\xC3",                   // cut at the end
      "\xC0\xAF",                            // overlong
      "\xED\xA0\x80",                        // surrogate
      "\xF4\x90\x80\x80",                    // above U+10FFFF
      "abcdefg\x80",                         // a lone continuation byte after seven
      "abcdefgh\xFF",
  };
  for (const auto& c : cases) {
    // Prints the size rather than the text, which may be malformed.
    EXPECT_EQ(is_valid_utf8(c), decode_utf8(c).has_value()) << c.size();
  }
  // Agreement alone would also hold if both functions were wrong in the same way, so one valid and
  // one cut text are pinned to fixed answers.
  EXPECT_TRUE(is_valid_utf8(long_ascii + "\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8(long_ascii + "\xC3"));
}

}  // namespace
}  // namespace bw

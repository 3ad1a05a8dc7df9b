#include "core/util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

TEST(Utf8, ValidityAgreesWithDecoding) {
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
    EXPECT_EQ(is_valid_utf8(c), decode_utf8(c).has_value()) << c.size();
  }
  EXPECT_TRUE(is_valid_utf8(long_ascii + "\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8(long_ascii + "\xC3"));
}

}  // namespace
}  // namespace bw

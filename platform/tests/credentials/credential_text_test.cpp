#include "platform/credentials/credential_text.h"
#include "testing/wipe_counter.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

const std::string k16 = "ABCDEFGHabcdefgh";

struct TextCase {
  std::string input;
  bool accepted;
  std::string expected;
};

TEST(CredentialText, TrimsWhiteSpaceAndChecksTheRest) {
  const std::string k256(256, 'k');
  const TextCase cases[] = {
      {k16, true, k16},
      {"\x1F" + k16 + "\xE3\x80\x80", true, k16},  // U+001F before, U+3000 after
      {"  \r\n\t" + k16 + " \n\v\f", true, k16},
      {"\xC2\xA0\xC2\x85\xE1\x9A\x80" + k16 + "\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", true, k16},
      {"\x1C\x1D\x1E" + k16 + "\xE2\x80\xAF\xE2\x81\x9F\xE2\x80\x80", true, k16},
      {"!~" + k16, true, "!~" + k16},  // the ends of the printable range
      {k256, true, k256},
      {" " + k256 + " ", true, k256},
      {k16.substr(0, 15), false, ""},
      {"   " + k16.substr(0, 15) + "  ", false, ""},
      {k256 + "k", false, ""},
      {"ABCDEFGH abcdefgh", false, ""},
      {"ABCDEFGH\tabcdefgh", false, ""},
      {"ABCDEFGH\xC3\xA9"
       "abcdefgh",
       false, ""},
      {std::string("\x01") + k16, false, ""},  // U+0001 is not white space
      {k16 + std::string(1, '\0'), false, ""},
      {"\x7F" + k16, false, ""},
      {"\xE2\x80\x8B" + k16, false, ""},  // U+200B is not White_Space
      {"\xE2\x80" + k16, false, ""},      // a broken sequence is not trimmed
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto result = normalize_credential_text(c.input);
    ASSERT_EQ(result.ok(), c.accepted) << c.input;
    if (c.accepted) {
      EXPECT_EQ(result->view(), c.expected);
    } else {
      EXPECT_EQ(result.error(), PlatformError::InvalidCredential);
    }
  }
}

TEST(CredentialText, OwnedTextIsWipedOnEveryOutcome) {
  for (const std::string& input : {"  " + k16 + "  ", std::string("too short")}) {
    std::string given = input + std::string(40, ' ');  // heap storage, not the inline buffer
    const std::size_t before = wiped_bytes_for_testing();
    auto result = normalize_owned_credential_text(std::move(given));
    EXPECT_EQ(result.ok(), input.size() > 16);
    EXPECT_GE(wiped_bytes_for_testing() - before, input.size() + 40);
    EXPECT_TRUE(given.empty());  // NOLINT(bugprone-use-after-move): the text was taken over
  }
  SecretText secret("\t" + k16 + "\n");
  auto result = normalize_owned_credential_text(std::move(secret));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->view(), k16);
}

}  // namespace
}  // namespace bw

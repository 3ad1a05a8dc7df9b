#include "core/util/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct DecodeCase {
  std::string text;
  std::optional<Bytes> expected;  // nothing: refused
};

TEST(Base64Url, DecodesOnlyStrictUnpaddedUrlSafeTexts) {
  const DecodeCase cases[] = {
      {"", Bytes{}},
      {"AA", Bytes{0x00}},
      {"AAA", Bytes{0x00, 0x00}},
      {"AAAA", Bytes{0x00, 0x00, 0x00}},
      {"-_8", Bytes{0xFB, 0xFF}},
      {"__w", Bytes{0xFF, 0xFC}},
      {"Zm9vYmFy", Bytes{'f', 'o', 'o', 'b', 'a', 'r'}},
      // Length: 4n+1 characters stand for no byte string.
      {"A", std::nullopt},
      {"AAAAA", std::nullopt},
      // Leftover bits that are not zero.
      {"AB", std::nullopt},
      {"AAB", std::nullopt},
      // Padding has no place in this form.
      {"AA==", std::nullopt},
      {"AAA=", std::nullopt},
      {"=", std::nullopt},
      // The standard alphabet's two characters.
      {"+/8", std::nullopt},
      {"-/8", std::nullopt},
      // Bytes outside the alphabet: white space, NUL, and every byte from
      // 0x80 up (libsodium alone reads those as the last character).
      {"AA A", std::nullopt},
      {"AAA\n", std::nullopt},
      {std::string("AA\0A", 4), std::nullopt},
      {"\x99\xef\x77", std::nullopt},
      {"_\xbf" "w", std::nullopt},
      {"\xc2\xbfw", std::nullopt},
      {"AA\x80", std::nullopt},
      {"AA\xff", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(base64url_decode(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Base64Url, EveryByteOutsideTheAlphabetIsRefusedInEachPosition) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (alphabet.find(c) != std::string::npos) continue;
    for (std::size_t at = 0; at < 4; ++at) {
      std::string text = "AAAA";
      text[at] = c;
      EXPECT_FALSE(base64url_decode(text).has_value()) << "byte " << b << " at " << at;
    }
  }
}

TEST(Base64, DecodesOnlyStrictPaddedStandardTexts) {
  const DecodeCase cases[] = {
      {"", Bytes{}},
      {"AA==", Bytes{0x00}},
      {"AAA=", Bytes{0x00, 0x00}},
      {"AAAA", Bytes{0x00, 0x00, 0x00}},
      {"+/8=", Bytes{0xFB, 0xFF}},
      {"Zm9vYmE=", Bytes{'f', 'o', 'o', 'b', 'a'}},
      // Padding missing, short, long or misplaced.
      {"AA", std::nullopt},
      {"AA=", std::nullopt},
      {"AAA", std::nullopt},
      {"AA===", std::nullopt},
      {"A===", std::nullopt},
      {"====", std::nullopt},
      {"=AAA", std::nullopt},
      {"AA==AA==", std::nullopt},
      // Length and leftover bits.
      {"A", std::nullopt},
      {"AAAAA", std::nullopt},
      {"AB==", std::nullopt},
      {"AAB=", std::nullopt},
      // The URL-safe alphabet's two characters, white space, high bytes.
      {"-_8=", std::nullopt},
      {"AA==\n", std::nullopt},
      {"AA A", std::nullopt},
      {"\xbf\xbf" "8=", std::nullopt},
      {"+\xff" "8=", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(base64_decode(c.text), c.expected) << '"' << c.text << '"';
    auto secret = base64_decode_secret(c.text);
    ASSERT_EQ(secret.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (secret) {
      EXPECT_EQ(Bytes(secret->begin(), secret->end()), *c.expected) << c.text;
    }
  }
}

TEST(Base64, EncodingRoundTripsEveryLength) {
  Bytes bytes;
  for (int n = 0; n < 70; ++n) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes) << n;
    bytes.push_back(static_cast<std::uint8_t>(0xFF - n * 7));
  }
}

}  // namespace
}  // namespace bw

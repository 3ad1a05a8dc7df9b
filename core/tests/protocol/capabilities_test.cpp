/*
 * Checks the rules for a set of signed request headers and the API key that goes with them. The
 * nonces have to grow strictly from whoami through rig_mine to each rental page, and every header
 * is also judged on its own. valid_capabilities() gives a passing record that the cases alter. The
 * last test follows the previous nonce, which successive header checks share and update even on
 * some refusals.
 */
#include "core/protocol/capabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace bw {
namespace {

const std::string kSignature = "0123456789abcdef0123456789abcdef01234567";

Header header(std::string nonce, std::string signature = kSignature) {
  return Header{std::move(nonce), SecretText(signature)};
}

// whoami 5, rig_mine 6, pages 7 and 9: a valid record that each case alters.
Capabilities valid_capabilities() {
  Capabilities c;
  c.api_key = SecretText("Key-0123_abc");
  c.whoami = header("5");
  c.rig_mine = header("6");
  // Gaps between nonces are allowed, as from 7 to 9; they only have to grow.
  c.rental_pages = {header("7"), header("9")};
  return c;
}

TEST(Capabilities, AcceptsStrictlyGrowingNonces) {
  EXPECT_TRUE(is_valid_capabilities(valid_capabilities()));

  auto ten_pages = valid_capabilities();
  ten_pages.rental_pages.clear();
  // Ten pages are the most allowed. Their nonces 100 to 109 grow and stay above rig_mine's 6.
  for (int i = 0; i < 10; ++i) ten_pages.rental_pages.push_back(header(std::to_string(100 + i)));
  EXPECT_TRUE(is_valid_capabilities(ten_pages));

  auto largest = valid_capabilities();
  // This is 2^63 - 1, the largest nonce, although the value is held in an unsigned 64-bit integer.
  largest.rental_pages.back() = header("9223372036854775807");
  EXPECT_TRUE(is_valid_capabilities(largest));

  auto key_bounds = valid_capabilities();
  key_bounds.api_key = SecretText(std::string(8, 'k'));
  EXPECT_TRUE(is_valid_capabilities(key_bounds));
  key_bounds.api_key = SecretText(std::string(128, 'k'));
  EXPECT_TRUE(is_valid_capabilities(key_bounds));
}

TEST(Capabilities, RefusesEachBrokenRule) {
  struct Case {
    const char* name;
    void (*alter)(Capabilities&);
  };
  // Equal nonces are refused like falling ones: 5 after 5, and page 6 after rig_mine 6. The three
  // large nonces fail at different sizes: 2^63 is one past the limit, the 20-digit one still fits
  // 64 unsigned bits, and the 21-digit one does not.
  const Case cases[] = {
      {"rig_mine equals whoami", [](Capabilities& c) { c.rig_mine = header("5"); }},
      {"page below rig_mine", [](Capabilities& c) { c.rental_pages[0] = header("6"); }},
      {"pages out of order",
       [](Capabilities& c) {
         // Both are above rig_mine's 6, so the fault lies between the pages.
         c.rental_pages = {header("9"), header("8")};
       }},
      {"plus sign", [](Capabilities& c) { c.rig_mine = header("+6"); }},
      {"leading zero", [](Capabilities& c) { c.rig_mine = header("06"); }},
      {"zero nonce", [](Capabilities& c) { c.whoami = header("0"); }},
      {"empty nonce", [](Capabilities& c) { c.whoami = header(""); }},
      {"non-digit nonce", [](Capabilities& c) { c.whoami = header("5a"); }},
      {"nonce 2^63", [](Capabilities& c) { c.rental_pages[1] = header("9223372036854775808"); }},
      {"20-digit nonce",
       [](Capabilities& c) { c.rental_pages[1] = header("18446744073709551615"); }},
      {"21-digit nonce",
       [](Capabilities& c) { c.rental_pages[1] = header("100000000000000000000"); }},
      {"uppercase signature",
       [](Capabilities& c) {
         c.whoami.signature = SecretText("0123456789ABCDEF0123456789abcdef01234567");
       }},
      {"39-character signature",
       [](Capabilities& c) { c.rig_mine.signature = SecretText(kSignature.substr(0, 39)); }},
      {"41-character signature", [](Capabilities& c) { c.rental_pages[1].signature.append("0"); }},
      {"no rental pages", [](Capabilities& c) { c.rental_pages.clear(); }},
      {"eleven rental pages",
       [](Capabilities& c) {
         c.rental_pages.clear();
         // Nonces 10 to 20 grow correctly, which leaves the count as the reason for the refusal.
         for (int i = 0; i < 11; ++i) c.rental_pages.push_back(header(std::to_string(10 + i)));
       }},
      {"7-character key", [](Capabilities& c) { c.api_key = SecretText("abcdefg"); }},
      {"129-character key", [](Capabilities& c) { c.api_key = SecretText(std::string(129, 'k')); }},
      {"key with a dot", [](Capabilities& c) { c.api_key = SecretText("abcd.efgh"); }},
      {"key with a space", [](Capabilities& c) { c.api_key = SecretText("abcd efgh"); }},
  };
  for (const auto& test : cases) {
    auto c = valid_capabilities();
    test.alter(c);
    EXPECT_FALSE(is_valid_capabilities(c)) << test.name;
  }
}

TEST(Capabilities, HeaderUpdatesPreviousNonceWheneverItReads) {
  // Starting from 0 lets any nonce from 1 upward pass as the first.
  std::uint64_t previous = 0;
  EXPECT_TRUE(check_capability_header(header("10"), previous));
  EXPECT_EQ(previous, 10u);

  // Not greater: refused, yet the value read is carried on.
  EXPECT_FALSE(check_capability_header(header("3"), previous));
  // The next header is now measured against 3, not 10, so a caller has to stop at the first
  // refusal to keep the order strict.
  EXPECT_EQ(previous, 3u);

  // A bad signature still moves the previous nonce.
  EXPECT_FALSE(check_capability_header(header("20", "xyz"), previous));
  EXPECT_EQ(previous, 20u);

  // A nonce that does not read as a number leaves it alone.
  for (const char* nonce : {"", "+21", "021", "2x", "9223372036854775808"}) {
    // Read as a number, "+21" or "021" would exceed 20 and move the value; that it stays shows the
    // text is refused before any update.
    EXPECT_FALSE(check_capability_header(header(nonce), previous)) << nonce;
    EXPECT_EQ(previous, 20u) << nonce;
  }

  EXPECT_TRUE(check_capability_header(header("9223372036854775807"), previous));
  EXPECT_EQ(previous, 9223372036854775807u);
}

}  // namespace
}  // namespace bw

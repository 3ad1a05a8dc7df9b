/*
 * Checks the variable-length numbers of the sealed form at their size limits, and that numbers
 * written one after another read back in order. The reader takes a position that it moves past
 * each number, which is how successive reads walk one buffer.
 */
#include "profile/price_journal/archive/sealed_form_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace bw {
namespace {

TEST(SealedFormBytes, ANumberReadsWithinItsBoundOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    unsigned max_bits;
    std::optional<std::uint64_t> value;
  };
  // The bound limits the bytes spent, seven bits each, and not just the value: 35 bits allow five
  // bytes and 63 allow nine. Six bytes that spell 1 are therefore refused at 35 and read at 63.
  const Case cases[] = {
      {"one byte", "\x7f", 35, 127},
      {"five bytes at the 35-bit bound", "\xff\xff\xff\xff\x7f", 35, (std::uint64_t{1} << 35) - 1},
      {"six bytes past the 35-bit bound", std::string("\x81\x80\x80\x80\x80\x00", 6), 35, std::nullopt},
      {"the same six bytes within 63 bits", std::string("\x81\x80\x80\x80\x80\x00", 6), 63, 1},
      {"nine bytes at the 63-bit bound", std::string(8, '\xff') + "\x7f", 63, (std::uint64_t{1} << 63) - 1},
      {"ten bytes past the 63-bit bound", "\x81" + std::string(8, '\x80') + std::string(1, '\0'), 63,
       std::nullopt},
      {"input ending inside the number", "\x80\x80", 63, std::nullopt},
      {"no input", "", 63, std::nullopt},
  };
  for (const Case& c : cases) {
    std::size_t at = 0;
    EXPECT_EQ(read_sealed_varint(c.bytes, at, c.max_bits), c.value) << c.what;
    // The position is checked only after a successful read; nothing here relies on where a refusal
    // leaves it.
    if (c.value) {
      EXPECT_EQ(at, c.bytes.size()) << c.what;
    }
  }
}

TEST(SealedFormBytes, WrittenNumbersReadBackInTurn) {
  const std::uint64_t values[] = {0, 1, 127, 128, 300, (std::uint64_t{1} << 35) - 1, std::uint64_t{1} << 35,
                                  (std::uint64_t{1} << 63) - 1};
  // The leading byte makes the reads start at 1, so a reader that ignored the position would fail.
  std::string bytes = "x";
  for (const std::uint64_t value : values) put_sealed_varint(bytes, value);
  std::size_t at = 1;
  for (const std::uint64_t value : values) EXPECT_EQ(read_sealed_varint(bytes, at, 63), value);
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(sealed_digest("abc").size(), 32u);
}

}  // namespace
}  // namespace bw

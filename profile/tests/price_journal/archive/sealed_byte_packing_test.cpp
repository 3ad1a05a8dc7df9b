/*
 * Packs journal cells and unpacks them again, checking that the text returns byte for byte and
 * that damaged packed forms are refused. A JSON array of byte values packs either inline, as
 * marker 2, a length and the raw bytes, or as marker 3 and a 32-byte digest naming a string in a
 * SharedByteStrings table. Packing fills that table, and a SealedCellReader needs the same
 * contents to resolve the references.
 */
#include "profile/price_journal/archive/sealed_byte_packing.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/sha.h"

namespace bw {
namespace {

std::string as_array(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    if (n != 0) out += ',';
    // Without the cast a signed char would render \xff as -1 instead of 255, and the result would
    // not be an array of bytes.
    out += std::to_string(static_cast<unsigned char>(bytes[n]));
  }
  return out + "]";
}

std::string round_trip(std::string_view cell, SharedByteStrings& shared) {
  const std::string packed = pack_sealed_cell(cell, shared);
  SealedCellReader reader(shared, 1 << 24);
  auto back = reader.unpack(packed);
  EXPECT_TRUE(back.has_value()) << cell;
  // A refusal becomes text that no cell here equals, so the caller's comparison fails too and an
  // empty optional is never read.
  return back.value_or("<refused>");
}

TEST(SealedBytePacking, EveryCellComesBackByteForByte) {
  const std::string reply = R"({"kind":"settle","ids":[1,2,3],"signature":"abc"})";
  const std::string record = R"({"receipt":)" + as_array(reply) + R"(,"n":[0,0,0,0,0,0,0,0,0]})";
  const std::string row = R"({"response":)" + as_array(record) + "}";
  // The literal with an embedded zero passes its length, since a plain conversion would stop at
  // \x00 after three bytes.
  const std::string cases[] = {
      "",
      "plain text with no arrays",
      "[]",
      "[1,2,3]",                                   // too short to pack
      as_array("12345678"),                        // short: inline
      as_array(std::string(200, 'x')),             // long: stored once
      row,                                         // nested twice
      "[01,2,3,4,5,6,7,8,9]",                      // a leading zero is another spelling
      "[1,2,3,4,5,6,7,8,256]",                     // not bytes
      "[1, 2,3,4,5,6,7,8,9]",                      // a space
      "[1,2,3,4,5,6,7,8,9",                        // unterminated
      std::string("\x01\x02\x03 raw markers \x03", 18),
      as_array(std::string("\x01\x02\x03\x00\xff\x7f\x80 bytes", 13)),
      "[[1,2,3,4,5,6,7,8],[9,10,11,12,13,14,15,16]]",
  };
  for (const std::string& cell : cases) {
    // A new table for each cell, so none can lean on a string that an earlier one stored.
    SharedByteStrings shared;
    EXPECT_EQ(round_trip(cell, shared), cell) << cell;
  }
}

TEST(SealedBytePacking, ARepeatedByteStringIsStoredOnce) {
  const std::string reply(600, 'r');
  const std::string settlement = R"({"reply":)" + as_array(reply) + "}";
  const std::string terminal = R"({"receipt":)" + as_array(reply) + R"(,"state":"settled"})";
  SharedByteStrings shared;
  const std::string a = pack_sealed_cell(settlement, shared);
  const std::string b = pack_sealed_cell(terminal, shared);
  EXPECT_EQ(shared.size(), 1u);
  // The array alone is 2401 characters in each cell (600 times "114", 599 commas, two brackets). A
  // reference takes 33 bytes, so the packed cells come to 43 and 63, 106 together.
  EXPECT_LT(a.size() + b.size(), 120u);
  SealedCellReader reader(shared, 1 << 20);
  EXPECT_EQ(reader.unpack(a), settlement);
  EXPECT_EQ(reader.unpack(b), terminal);
}

TEST(SealedBytePacking, OnlyTheCanonicalSpellingOfAnArrayIsShared) {
  // Long enough to be shared; each spelling but the first differs from the
  // canonical one in its first element only.
  const std::string rest = as_array(std::string(100, 'b')).substr(1);
  const struct {
    std::string first;
    bool shared;
  } cases[] = {
      {"97", true}, {"+97", false}, {"-97", false}, {" 97", false}, {"097", false},
      {"1000", false}, {"256", false}, {"9a", false}, {"", false},
  };
  for (const auto& c : cases) {
    // Were "[097,98,..." packed as bytes, it would unpack as "[97,98,..." and lose a character, so
    // such a cell must stay as text and leave the table empty.
    const std::string cell = "[" + c.first + "," + rest;
    SharedByteStrings shared;
    EXPECT_EQ(round_trip(cell, shared), cell);
    EXPECT_EQ(shared.size(), c.shared ? 1u : 0u) << cell;
  }
}

TEST(SealedBytePacking, MalformedInputIsRefused) {
  SharedByteStrings shared;
  const std::string good = pack_sealed_cell(as_array(std::string(100, 'q')), shared);
  ASSERT_EQ(shared.size(), 1u);
  const std::string digest = shared.begin()->first;
  SharedByteStrings self;  // a string that names itself
  self.emplace(digest, "\x03" + digest);
  const SharedByteStrings empty;
  SharedByteStrings wrong;  // its bytes do not match the digest
  // The same length as the true string, so only comparing the digest can tell them apart.
  wrong.emplace(digest, std::string(100, 'z'));
  struct Case {
    const char* what;
    std::string packed;
    const SharedByteStrings* table;
    std::size_t budget;
  };
  // Literals are split after a marker because a hex escape takes every hex digit that follows:
  // "\x01a" would be one byte. In the budget case the stored string is just 100 bytes, but its
  // text is 401 characters, so the limit has to count what is rendered.
  const Case cases[] = {
      {"an escape of a plain byte", "\x01" "a", &shared, 1 << 20},
      {"an escape at the end", "\x01", &shared, 1 << 20},
      {"an inline string cut short", "\x02\x05" "ab", &shared, 1 << 20},
      {"an inline length without end", "\x02\xff\xff", &shared, 1 << 20},
      {"an inline string too short to be packed", "\x02\x01" "a", &shared, 1 << 20},
      {"a reference cut short", good.substr(0, 10), &shared, 1 << 20},
      {"a reference to nothing", good, &empty, 1 << 20},
      {"a string whose bytes differ from its digest", good, &wrong, 1 << 20},
      {"a string that names itself", good, &self, 1 << 20},
      {"output past the budget", good, &shared, 100},
  };
  for (const Case& c : cases) {
    SealedCellReader reader(*c.table, c.budget);
    EXPECT_FALSE(reader.unpack(c.packed).has_value()) << c.what;
  }
  // The unaltered cell with its own table and an ample budget still reads, so the refusals above
  // come from what each case changed.
  SealedCellReader reader(shared, 1 << 20);
  EXPECT_TRUE(reader.unpack(good).has_value());
}

TEST(SealedBytePacking, AnInlineLengthPastFiveBytesIsRefused) {
  SharedByteStrings shared;
  const std::string packed = pack_sealed_cell(as_array("ten bytes!"), shared);
  ASSERT_EQ(packed, std::string("\x02\x0a") + "ten bytes!");
  // The same length spelt in five bytes still reads; in six it is refused.
  const std::string five = std::string("\x02\x8a\x80\x80\x80\x00", 6) + "ten bytes!";
  // Each length byte carries seven bits, lowest first, and its high bit says another follows. 0x8a
  // gives 10 and the padding adds nothing, so both spellings mean 10 and differ only in how many
  // bytes they use.
  const std::string six = std::string("\x02\x8a\x80\x80\x80\x80\x00", 7) + "ten bytes!";
  SealedCellReader reader(shared, 1 << 20);
  EXPECT_EQ(reader.unpack(five), as_array("ten bytes!"));
  EXPECT_FALSE(reader.unpack(six).has_value());
}

}  // namespace
}  // namespace bw

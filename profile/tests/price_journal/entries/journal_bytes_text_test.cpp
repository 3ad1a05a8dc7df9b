// The byte-string text written in one piece must be byte for byte the
// writer's own element-by-element form: it is part of signed and digested
// envelopes.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/json/compact_writer.h"
#include "profile/price_journal/entries/journal_json.h"
#include "profile/tests/price_journal/entries/payload_fixture.h"

namespace bw {
namespace {

std::string element_by_element(const JournalBytes& bytes) {
  CompactWriter w;
  w.begin_array();
  for (std::uint8_t b : bytes) w.u64(b);
  w.end_array();
  return *w.take_plain();
}

TEST(JournalBytesText, MatchesTheWritersOwnArrayForm) {
  JournalBytes every;
  for (unsigned b = 0; b < 256; ++b) every.push_back(static_cast<std::uint8_t>(b));
  const std::vector<JournalBytes> cases = {
      {}, {0}, {9}, {10}, {99}, {100}, {255}, {0, 0}, {255, 10, 1, 100}, every};
  for (const JournalBytes& bytes : cases) {
    CompactWriter w;
    w.begin_object().key("a").u64(1).key("b");
    write_journal_bytes(w, bytes);
    w.key("c").text("x").end_object();
    const std::string expected = "{\"a\":1,\"b\":" + element_by_element(bytes) + ",\"c\":\"x\"}";
    EXPECT_EQ(w.take_plain(), expected) << bytes.size();
    EXPECT_EQ(journal_bytes_length(bytes), element_by_element(bytes).size());
  }
}

TEST(JournalBytesText, ElementsOfAnArrayAreSeparated) {
  CompactWriter w;
  w.begin_array();
  write_journal_bytes(w, JournalBytes{1});
  write_journal_bytes(w, JournalBytes{});
  w.end_array();
  EXPECT_EQ(w.take_plain(), "[[1],[]]");
}

}  // namespace
}  // namespace bw

/*
 * Checks that JSON sizes can be known before writing, and that writing stops at a byte limit.
 * InventoryByteCounter adds up lengths call by call and is compared with what CompactWriter really
 * produces, so the two must agree on escaping, digits and commas. A JsonContainerState for each
 * open container tells the counter whether a comma is due. BoundedManifestWriter holds real text
 * and refuses a write that would pass its limit, keeping what it already has. Both remember that a
 * limit was hit, which is kept apart from a refusal for invalid UTF-8.
 */
#include "profile/side_records/bounded_json_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/compact_writer.h"
#include "profile/tests/side_records/bounded_json_failure_text_support.h"
#include "profile/tests/side_records/inventory_byte_counter_support.h"

namespace bw {
namespace {

using std::filesystem::path;

TEST(InventoryByteCounter, CountsStringsAsTheCompactWriterEscapesThem) {
  struct Case {
    std::string text;
    std::uint64_t bytes;
  };
  // The sizes include the two quotes. A line feed becomes a two-byte escape, giving 4; the byte
  // 0x01 has no short escape and takes six bytes, giving 8; 0x7f is written as it is, giving 3.
  // The five characters with short escapes take 10, plus quotes 12. The zero byte is built by
  // length because a literal would end at it.
  const std::vector<Case> cases = {
      {"", 2},
      {"\n", 4},
      {std::string(1, '\x01'), 8},
      {"\xc3\xa9", 4},  // one two-byte character, not escaped
      {"\x7f", 3},
      {"a\"b", 6},
      {"\\\b\f\r\t", 12},
      {std::string(1, '\0'), 8},
      {"plain text", 12},
  };
  for (const auto& c : cases) {
    // The largest limit keeps refusals out of the way, so only the counting is tested.
    InventoryByteCounter counter(UINT64_MAX);
    ASSERT_TRUE(counter.count_json_str(c.text).ok()) << c.text;
    EXPECT_EQ(counter.count(), c.bytes) << c.text;
    // The writer's own output has the counted length.
    CompactWriter w;
    // The text sits in an array here, so the writer's output is longer by the two brackets.
    w.begin_array().text(c.text).end_array();
    EXPECT_EQ(w.take_plain()->size(), c.bytes + 2) << c.text;
  }
}

TEST(InventoryByteCounter, CountsTheDigitsOfNumbersAndDurations) {
  struct Case {
    std::uint64_t value;
    std::uint64_t digits;
  };
  for (const Case c : {Case{0, 1}, Case{9, 1}, Case{10, 2}, Case{UINT64_MAX, 20}}) {
    InventoryByteCounter counter(UINT64_MAX);
    ASSERT_TRUE(counter.count_json_u64(c.value).ok());
    EXPECT_EQ(counter.count(), c.digits) << c.value;
  }
  // The 32-bit maximum is 4294967295, which has 10 digits.
  for (const Case c : {Case{0, 1}, Case{UINT32_MAX, 10}}) {
    InventoryByteCounter counter(UINT64_MAX);
    ASSERT_TRUE(counter.count_json_u32(static_cast<std::uint32_t>(c.value)).ok());
    EXPECT_EQ(counter.count(), c.digits) << c.value;
  }
  // One counter serves both durations, so the second expectation is a running total: 23 digits and
  // then 4 for 1000 make 27.
  InventoryByteCounter counter(UINT64_MAX);
  // 18446744073709551615999 milliseconds do not fit 64 bits: 23 digits.
  ASSERT_TRUE(counter.count_json_duration_ms(UINT64_MAX, 999'999'999).ok());
  EXPECT_EQ(counter.count(), 23U);
  // One second and 999,999 nanoseconds is just short of 1001 ms; the part below a millisecond is
  // dropped, not rounded.
  ASSERT_TRUE(counter.count_json_duration_ms(1, 999'999).ok());  // 1000 ms
  EXPECT_EQ(counter.count(), 27U);
}

TEST(InventoryByteCounter, RefusesTheAdditionThatWouldPassTheLimitAndKeepsTheFlag) {
  {
    // An empty array is exactly two bytes, so reaching the limit is allowed and does not set the
    // flag.
    InventoryByteCounter counter(2);
    JsonContainerState state{};
    ASSERT_TRUE(counter.count_json_seq_start(0, state).ok());
    ASSERT_TRUE(counter.count_json_seq_end(state).ok());
    EXPECT_EQ(counter.count(), 2U);
    EXPECT_FALSE(counter.exceeded());
  }
  {
    // The opening bracket alone would fit in one byte, yet the start of an empty sequence is
    // refused. The failed call adds nothing, so the count stays at 0.
    InventoryByteCounter counter(1);
    JsonContainerState state{};
    auto s = counter.count_json_seq_start(0, state);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(bounded_json_failure_text(s.error()), "inventory_limit");
    EXPECT_TRUE(counter.exceeded());
    EXPECT_EQ(counter.count(), 0U);
  }
  {
    // Limit 10 at count 9: a comma fits exactly, a further colon does not.
    InventoryByteCounter counter(10);
    // Seven letters and two quotes make 9. The Rest state says an element came before, so the next
    // one costs a comma.
    ASSERT_TRUE(counter.count_json_str("abcdefg").ok());
    JsonContainerState state = JsonContainerState::Rest;
    ASSERT_TRUE(counter.count_json_element(state).ok());
    EXPECT_EQ(counter.count(), 10U);
    EXPECT_FALSE(counter.count_json_colon().ok());
    EXPECT_TRUE(counter.exceeded());
    EXPECT_EQ(counter.count(), 10U);
    // Going on does not clear the flag.
    InventoryByteCounter more(10);
    // The text needs 22 bytes with its quotes. The four bytes of null still fit afterwards and are
    // accepted, so callers must look at exceeded() and not just at the last result.
    ASSERT_FALSE(more.count_json_str("much too long a text").ok());
    EXPECT_TRUE(more.count_json_null().ok());
    EXPECT_TRUE(more.exceeded());
  }
  {
    // No wrap-around near the top of the 64-bit range.
    InventoryByteCounter counter(UINT64_MAX);
    // Each call adds 20 digits; the value passed is large but the count is not.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(counter.count_json_u64(UINT64_MAX).ok());
    EXPECT_EQ(counter.count(), 60U);
  }
}

TEST(InventoryByteCounter, CountsKeysAndRefusesTextsTheWriterRefuses) {
  InventoryByteCounter counter(UINT64_MAX);
  JsonContainerState state = JsonContainerState::First;
  // A key counts its escapes and quotes but not the colon: a, the escaped quote and b take 4, plus
  // 2 quotes.
  ASSERT_TRUE(counter.count_json_key("a\"b", state).ok());
  EXPECT_EQ(counter.count(), 6U);
  InventoryByteCounter control(UINT64_MAX);
  state = JsonContainerState::First;
  ASSERT_TRUE(control.count_json_key(std::string(1, '\x01'), state).ok());
  EXPECT_EQ(control.count(), 8U);
  // The first key moved the state on from First, so this one costs a comma and three bytes for the
  // quoted letter: 8 + 4 = 12.
  ASSERT_TRUE(control.count_json_key("k", state).ok());  // a comma before the second
  EXPECT_EQ(control.count(), 12U);

  // The same kind of bad byte is reported as text or as path depending on the call. Neither
  // failure is about size, so the flag stays clear.
  InventoryByteCounter invalid(UINT64_MAX);
  EXPECT_EQ(invalid.count_json_str("\xff").error(), BoundedJsonFailure::InvalidText);
  EXPECT_EQ(invalid.count_json_path(path("\xc3")).error(), BoundedJsonFailure::InvalidPath);
  EXPECT_FALSE(invalid.exceeded());
}

// A record counted through every operation is exactly as long as the
// compact writer's text of it.
TEST(InventoryByteCounter, CountsARecordAsLongAsItsCompactText) {
  const std::vector<std::string> names = {"a/b.sqlite3", "caf\xc3\xa9\n", "q\"\x1f"};
  CompactWriter w;
  w.begin_object().key("files").begin_array();
  for (const auto& n : names) w.text(n);
  w.end_array().key("empty").begin_array().end_array();
  w.key("bytes").u64(4096).key("schema").u64(7).key("duration_ms").u64(1500);
  w.key("note").null().end_object();
  const auto text = w.take_plain();
  ASSERT_TRUE(text);

  // The limit is the exact length of the text. Counting one byte too many is refused at once, and
  // counting too few is caught by the final comparison.
  InventoryByteCounter counter(text->size());
  // The outer object needs a state of its own, because its comma position must survive the two
  // arrays counted inside it.
  JsonContainerState object{};
  JsonContainerState files{};
  JsonContainerState empty{};
  ASSERT_TRUE(counter.count_json_struct_start(std::nullopt, object).ok());
  // The member call covers the comma, the key and the colon together; no separate colon call is
  // made and the total still matches.
  ASSERT_TRUE(counter.count_json_member("files", object).ok());
  ASSERT_TRUE(counter.count_json_seq_start(names.size(), files).ok());
  for (const auto& n : names) {
    ASSERT_TRUE(counter.count_json_element(files).ok());
    ASSERT_TRUE(counter.count_json_path(path(n)).ok());
  }
  ASSERT_TRUE(counter.count_json_seq_end(files).ok());
  ASSERT_TRUE(counter.count_json_member("empty", object).ok());
  ASSERT_TRUE(counter.count_json_seq_start(0, empty).ok());
  ASSERT_TRUE(counter.count_json_seq_end(empty).ok());
  ASSERT_TRUE(counter.count_json_member("bytes", object).ok());
  ASSERT_TRUE(counter.count_json_u64(4096).ok());
  ASSERT_TRUE(counter.count_json_member("schema", object).ok());
  ASSERT_TRUE(counter.count_json_u32(7).ok());
  ASSERT_TRUE(counter.count_json_member("duration_ms", object).ok());
  // One second and 500,000,000 nanoseconds give 1500, the number handed to the writer above.
  ASSERT_TRUE(counter.count_json_duration_ms(1, 500'000'000).ok());
  ASSERT_TRUE(counter.count_json_member("note", object).ok());
  ASSERT_TRUE(counter.count_json_null().ok());
  ASSERT_TRUE(counter.count_json_struct_end(object).ok());
  EXPECT_EQ(counter.count(), text->size());
  EXPECT_FALSE(counter.exceeded());
}

TEST(BoundedManifestWriter, RefusesTheWritePastItsLimitAndKeepsWhatFits) {
  BoundedManifestWriter writer(5);
  ASSERT_TRUE(writer.write_manifest_bytes_bounded("abc").ok());
  ASSERT_TRUE(writer.write_manifest_bytes_bounded("de").ok());
  // The buffer is exactly full at five bytes. The refused byte leaves it unchanged, and an empty
  // write still succeeds afterwards because it needs no room.
  auto refused = writer.write_manifest_bytes_bounded("f");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(bounded_json_failure_text(refused.error()), "manifest_limit");
  EXPECT_TRUE(BoundedManifestWriterTestPeer::exceeded(writer));
  EXPECT_EQ(writer.buffer(), "abcde");
  EXPECT_TRUE(writer.write_manifest_bytes_bounded("").ok());
  // Closing the object needs one byte for the brace, so it falls under the same limit as any other
  // write.
  EXPECT_FALSE(writer.close_manifest_json_object().ok());
  EXPECT_EQ(writer.buffer(), "abcde");
}

TEST(BoundedManifestWriter, WritesInventoryChanges) {
  {
    BoundedManifestWriter writer(1024);
    // With true the member starts without a comma, as the first in its object. Empty lists are
    // still written out.
    ASSERT_TRUE(write_inventory_changes(writer, true, {}).ok());
    EXPECT_EQ(writer.buffer(),
              R"("inventory_changes":{"added":[],"removed":[],"changed":[]})");
  }
  {
    const std::vector<path> added = {path("profile/customer.sqlite3"), path("a\"b\\c")};
    const std::vector<path> changed = {path("caf\xc3\xa9")};
    BoundedManifestWriter writer(1024);
    // The object already holds a member, so false is passed below and the comma comes from
    // write_inventory_changes. The braces are the caller's task.
    ASSERT_TRUE(writer.write_manifest_bytes_bounded("{\"version\":1").ok());
    ASSERT_TRUE(write_inventory_changes(writer, false, {added, {}, changed}).ok());
    ASSERT_TRUE(writer.close_manifest_json_object().ok());
    EXPECT_EQ(writer.buffer(),
              "{\"version\":1,\"inventory_changes\":{\"added\":[\"profile/customer.sqlite3\","
              "\"a\\\"b\\\\c\"],\"removed\":[],\"changed\":[\"caf\xc3\xa9\"]}}");
  }
  {
    // A valid path comes first, so the failure happens in the middle of a list. It is reported as
    // a bad path, not as a limit.
    const std::vector<path> bad = {path("ok"), path("\xff\xfe")};
    BoundedManifestWriter writer(1024);
    auto s = write_inventory_changes(writer, true, {{}, bad, {}});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(bounded_json_failure_text(s.error()), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(BoundedManifestWriterTestPeer::exceeded(writer));
  }
  {
    // Every limit short of the whole text stops at the limit, never past it.
    const std::vector<path> added = {path("x"), path("yy")};
    // The unrestricted text is the reference. Each shorter limit must leave a prefix of it, which
    // shows that nothing is reordered, skipped or written after the refusal.
    BoundedManifestWriter whole(1024);
    ASSERT_TRUE(write_inventory_changes(whole, true, {added, added, added}).ok());
    for (std::uint64_t limit = 0; limit < whole.buffer().size(); ++limit) {
      BoundedManifestWriter writer(limit);
      auto s = write_inventory_changes(writer, true, {added, added, added});
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), BoundedJsonFailure::ManifestLimit);
      EXPECT_TRUE(BoundedManifestWriterTestPeer::exceeded(writer));
      EXPECT_LE(writer.buffer().size(), limit);
      EXPECT_EQ(writer.buffer(), whole.buffer().substr(0, writer.buffer().size()));
    }
  }
}

}  // namespace
}  // namespace bw

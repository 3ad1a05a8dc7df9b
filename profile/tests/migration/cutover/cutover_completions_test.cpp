/*
 * Writes and reads back the two completion records of a cutover, the selector's and the
 * database's. The first test pins the written text, the digest and the refusal to replace a file,
 * and reads the records back in object and array form. The second feeds the readers altered JSON
 * and expects a mismatch error for it.
 */
#include "profile/migration/cutover/cutover_completions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "profile/tests/migration/cutover/cutover_completions_support.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// The two digests use different letters, so members written or read in each other's place would
// show.
SelectorCompletion sample_selector_completion() {
  return {1, std::string(32, 'a'), std::string(64, 'b'), {3, 9, "/p/profile/credential-location.json"},
          std::string(64, 'c')};
}

SqlCompletion sample_sql_completion() {
  return {1, std::string(32, 'a'), std::string(64, 'b'), std::string(64, 'd'), {3, 10, "/p/profile/customer.sqlite3"},
          8, 1700000000};
}

// Both parts are compared, so a refusal of another kind does not count.
bool error_is_mismatch(const StorageError& e) {
  return e.kind == StorageErrorKind::Platform && e.platform == PlatformError::Mismatch;
}

TEST(CutoverCompletions, WriteInMemberOrderAndReadBothForms) {
  testing::TempDir dir;
  const SelectorCompletion selector = sample_selector_completion();
  auto written = write_selector_completion(dir / "selector-complete.json", selector);
  ASSERT_TRUE(written.ok());
  const std::string selector_text = testing::read_text_file(dir / "selector-complete.json");
  // rfind with position 0 looks at the start only, so this is a prefix test.
  EXPECT_EQ(selector_text.rfind("{\"schema\":1,\"attempt\":\"", 0), 0u);
  // The searched text spans two members, which pins that they are neighbours.
  EXPECT_NE(selector_text.find("\"intent_sha256\":\"" + std::string(64, 'b') + "\",\"selector\":{\"volume_serial\":3,"),
            std::string::npos);
  // The digest returned is that of the exact bytes on disk.
  EXPECT_EQ(written->sha256, sha256_hex(selector_text));

  const SqlCompletion sql = sample_sql_completion();
  auto sql_written = write_sql_completion(dir / "cutover-complete.json", sql);
  ASSERT_TRUE(sql_written.ok());
  const std::string sql_text = testing::read_text_file(dir / "cutover-complete.json");
  EXPECT_TRUE(sql_text.ends_with(",\"generation\":8,\"committed_at\":1700000000}")) << sql_text;
  // The intent digest comes before the selector completion's, then the database.
  EXPECT_LT(sql_text.find("intent_sha256"), sql_text.find("selector_completion_sha256"));
  EXPECT_LT(sql_text.find("selector_completion_sha256"), sql_text.find("database"));

  auto selector_back = read_selector_completion(selector_text);
  ASSERT_TRUE(selector_back.ok());
  EXPECT_TRUE(cutover_test::same_selector_completion(*selector_back, selector));
  // Whitespace around the record is accepted, unlike the trailing letter in the next test.
  auto sql_back = read_sql_completion(" " + sql_text + "\n");
  ASSERT_TRUE(sql_back.ok());
  EXPECT_TRUE(same_sql_completion(*sql_back, sql));

  const Json value = Json::parse(selector_text);
  // The array form carries no names, so the values must stand in the order in which the members
  // are written.
  const Json array = Json::array({value["schema"], value["attempt"], value["intent_sha256"], value["selector"],
                                  value["metadata_sha256"]});
  auto positional = read_selector_completion(array.dump());
  ASSERT_TRUE(positional.ok());
  EXPECT_TRUE(cutover_test::same_selector_completion(*positional, selector));

  // A second write of either file never replaces the first.
  auto again = write_sql_completion(dir / "cutover-complete.json", sample_sql_completion());
  // Refused even though the record is the same as the one already there.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().profile.kind, ProfileErrorKind::Io);
  EXPECT_EQ(testing::read_text_file(dir / "cutover-complete.json"), sql_text);
}

TEST(CutoverCompletions, ReadersRefuseWithTheMismatchError) {
  const Json selector = Json::parse(*serialize_selector_completion(sample_selector_completion()));
  const Json sql = Json::parse(*serialize_sql_completion(sample_sql_completion()));
  Json sixth = selector;
  sixth["extra"] = 1;
  Json big_schema = selector;
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
  big_schema["schema"] = 4294967296ull;
  Json negative = sql;
  negative["generation"] = -1;
  Json fraction = sql;
  fraction["committed_at"] = 1.5;
  Json missing = sql;
  missing.erase("database");
  const std::string selector_text = selector.dump();
  std::string repeated = selector_text;
  // Inserted as text just after the opening brace, because a parsed JSON object cannot hold the
  // same key twice.
  repeated.insert(1, "\"schema\":1,");
  // The array among these has four values where the record has five.
  const std::string selector_refused[] = {sixth.dump(), big_schema.dump(), repeated, selector_text + "x",
                                          "[1,\"a\",\"b\",{}]", "\"x\""};
  for (const std::string& text : selector_refused) {
    auto read = read_selector_completion(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_TRUE(error_is_mismatch(read.error()));
  }
  for (const Json& value : {negative, fraction, missing}) {
    auto read = read_sql_completion(value.dump());
    ASSERT_FALSE(read.ok()) << value.dump();
    EXPECT_TRUE(error_is_mismatch(read.error()));
  }
  SqlCompletion other = sample_sql_completion();
  // The file system would take the doubled slash for the same path, but the comparison does not
  // normalise paths.
  other.database.resolved_path = "/p/profile//customer.sqlite3";
  EXPECT_FALSE(same_sql_completion(other, sample_sql_completion())) << "compared as JSON values, byte for byte";
}

}  // namespace
}  // namespace bw

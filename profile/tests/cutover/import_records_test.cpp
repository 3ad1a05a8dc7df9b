/*
 * Checks the JSON records that describe publishing an imported file: the publish intent, the role
 * names and the array of target bindings. Intents and bindings are written in one compact object
 * form but read back from either that form or a positional array, so the tests write, read and
 * write again to compare text. Refusals come at two stages: the reader turns away malformed text,
 * and import_intent_matches turns away a well-formed intent that does not fit the role,
 * destination, size or digest at hand.
 */
#include "profile/cutover/import_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/util/sha.h"

namespace bw {
namespace {

// A valid intent for an empty file: 0 bytes with the digest of the empty string. The other tests
// change one thing at a time from it.
ImportPublishIntent sample_intent() {
  return ImportPublishIntent{1,       std::string(kImportPublishKind), "alerts", {5, 77, "/d/data/.bw-import-1.tmp"},
                             "/d/data/alerts.sqlite3", 0,              sha256_hex("")};
}

// The exact text is compared because member order is part of the written form. The match further
// down passes a destination with a doubled slash, so paths are not compared as raw text.
TEST(ImportPublishIntentRecord, WritesRecordOrderAndReadsBothForms) {
  const ImportPublishIntent intent = sample_intent();
  auto text = write_import_publish_intent(intent);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"schema\":1,\"kind\":\"legacy_copy_import_publish\",\"role\":\"alerts\",\"temporary\":{\"volume_serial\":5,"
            "\"file_index\":77,\"resolved_path\":\"/d/data/.bw-import-1.tmp\"},\"destination\":\"/d/data/"
            "alerts.sqlite3\",\"bytes\":0,\"sha256\":\"" +
                sha256_hex("") + "\"}");
  auto read = read_import_publish_intent(*text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(write_import_publish_intent(*read), text);
  // An empty published file is a valid target: bytes 0 with the digest of nothing.
  EXPECT_TRUE(import_intent_matches(*read, "alerts", "/d/data//alerts.sqlite3", 0, sha256_hex("")));

  // The same values without member names, in record order, with the temporary file as a nested
  // array. Writing it again must give the object form.
  const std::string array = "[1,\"legacy_copy_import_publish\",\"alerts\",[5,77,\"/d/data/.bw-import-1.tmp\"],"
                            "\"/d/data/alerts.sqlite3\",0,\"" + sha256_hex("") + "\"]";
  auto positional = read_import_publish_intent(array);
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(write_import_publish_intent(*positional), text);

  // The byte 0xFE never occurs in UTF-8, so the path cannot be put into JSON text and the writer
  // returns nothing.
  ImportPublishIntent bad_path = intent;
  bad_path.destination = "/d/\xfe";
  EXPECT_FALSE(write_import_publish_intent(bad_path).has_value());
}

TEST(ImportPublishIntentRecord, ReaderAndResumeConditionsRefuse) {
  const Json good = Json::parse(*write_import_publish_intent(sample_intent()));
  struct Case {
    const char* name;
    Json value;
  };
  Json extra = good;
  extra["comment"] = "x";
  Json missing = good;
  missing.erase("bytes");
  Json negative = good;
  negative["bytes"] = -1;
  Json serial = good;
  // 4294967296 is 2^32, one more than an unsigned 32-bit serial can hold.
  serial["temporary"]["volume_serial"] = 4294967296ull;
  // The short array has six elements where the record has seven; the digest at the end is absent.
  const Case refused[] = {{"extra member", extra},
                          {"missing member", missing},
                          {"negative bytes", negative},
                          {"serial past 32 bits", serial},
                          {"array one short", Json::array({1, "k", "r", good["temporary"], "/d", 0})},
                          {"number", Json(1)}};
  for (const Case& c : refused) EXPECT_FALSE(read_import_publish_intent(c.value.dump()).has_value()) << c.name;
  // The duplicate is spliced into the text because a Json object cannot hold one name twice. Both
  // values are 0, so the repeat itself is what gets refused.
  std::string twice = good.dump();
  twice.insert(1, "\"bytes\":0,");
  EXPECT_FALSE(read_import_publish_intent(twice).has_value());
  EXPECT_FALSE(read_import_publish_intent(good.dump() + "}").has_value());

  // Each call below departs from a matching one in a single respect: role, destination, size,
  // digest or, last, the intent's own kind.
  const ImportPublishIntent intent = sample_intent();
  const std::string digest = sha256_hex("");
  EXPECT_FALSE(import_intent_matches(intent, "shared_nonce", intent.destination, 0, digest));
  EXPECT_FALSE(import_intent_matches(intent, "alerts", "/d/data/alerts2.sqlite3", 0, digest));
  EXPECT_FALSE(import_intent_matches(intent, "alerts", intent.destination, 1, digest));
  EXPECT_FALSE(import_intent_matches(intent, "alerts", intent.destination, 0, sha256_hex("x")));
  ImportPublishIntent other_kind = intent;
  other_kind.kind = "legacy_copy_import";
  EXPECT_FALSE(import_intent_matches(other_kind, "alerts", intent.destination, 0, digest));
}

TEST(ImportRoles, NamesAndCharacters) {
  EXPECT_TRUE(is_import_role("completed_shutdown_12"));
  // The length limit is inclusive: 128 characters pass and 129 do not.
  EXPECT_TRUE(is_import_role(std::string(128, 'a')));
  EXPECT_FALSE(is_import_role(std::string(129, 'a')));
  EXPECT_FALSE(is_import_role(""));
  EXPECT_FALSE(is_import_role("../x"));
  EXPECT_EQ(import_publish_intent_name("alerts"), "profile-import-publish-alerts.json");
  // A role becomes part of a file name, so one with a path separator yields no name at all.
  EXPECT_FALSE(import_publish_intent_name("a/b").has_value());
}

TEST(ImportTargetBindings, WriteAndReadTheTargetsArray) {
  const std::vector<ImportTargetBinding> targets = {{"alerts", {1, 2, "/d/alerts.sqlite3"}},
                                                    {"customer_database", {1, 3, "/d/p/customer.sqlite3"}}};
  CompactWriter w;
  write_import_target_bindings(w, targets);
  auto text = w.take_plain();
  ASSERT_TRUE(text.has_value());
  // rfind with position 0 tests for a prefix only, without searching the rest of the text.
  EXPECT_EQ(text->rfind("[{\"role\":\"alerts\",\"binding\":{\"volume_serial\":1,", 0), 0u) << *text;
  auto read = read_import_target_bindings(Json::parse(*text));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].role, "customer_database");
  EXPECT_EQ((*read)[1].binding.file_index, 3u);

  EXPECT_TRUE(read_import_target_bindings(Json::parse("[[\"alerts\",[1,2,\"/d/a\"]]]")).has_value());
  // An empty array is a valid list of no targets, unlike the refused inputs below, which give no
  // value.
  EXPECT_TRUE(read_import_target_bindings(Json::array())->empty());
  EXPECT_FALSE(read_import_target_bindings(Json::parse("{\"role\":\"alerts\"}")).has_value());
  EXPECT_FALSE(read_import_target_bindings(Json::parse("[{\"role\":\"alerts\",\"binding\":{},\"x\":1}]")).has_value());

  // The write call itself reports nothing; the bad role, here one with a space, shows only when
  // the text is taken from the writer.
  CompactWriter bad;
  write_import_target_bindings(bad, {{"bad role", {1, 2, "/d/a"}}});
  EXPECT_FALSE(bad.take_plain().has_value());
}

}  // namespace
}  // namespace bw

/*
 * Checks the rules for role names and the targets array that import records share. The array is
 * written by the support writer and read back through the JSON parser, so the two sides are tested
 * against each other, and handwritten arrays then cover the shapes the writer does not produce.
 */
#include "profile/migration/import/import_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "profile/tests/migration/import/import_records_support.h"

namespace bw {
namespace {

TEST(ImportRoles, NamesAndCharacters) {
  EXPECT_TRUE(is_import_role("completed_shutdown_12"));
  EXPECT_TRUE(is_import_role(std::string(128, 'a')));
  EXPECT_FALSE(is_import_role(std::string(129, 'a')));
  EXPECT_FALSE(is_import_role(""));
  EXPECT_FALSE(is_import_role("../x"));
  EXPECT_EQ(import_publish_intent_name("alerts"), "profile-import-publish-alerts.json");
  // A role that fails the check gives no file name, so a slash cannot lead the journal to another
  // directory.
  EXPECT_FALSE(import_publish_intent_name("a/b").has_value());
}

TEST(ImportTargetBindings, WriteAndReadTheTargetsArray) {
  const std::vector<ImportTargetBinding> targets = {{"alerts", {1, 2, "/d/alerts.sqlite3"}},
                                                    {"customer_database", {1, 3, "/d/p/customer.sqlite3"}}};
  CompactWriter w;
  import_test::write_import_target_bindings(w, targets);
  auto text = w.take_plain();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("[{\"role\":\"alerts\",\"binding\":{\"volume_serial\":1,", 0), 0u) << *text;
  auto read = read_import_target_bindings(Json::parse(*text));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].role, "customer_database");
  EXPECT_EQ((*read)[1].binding.file_index, 3u);

  EXPECT_TRUE(read_import_target_bindings(Json::parse("[[\"alerts\",[1,2,\"/d/a\"]]]")).has_value());
  // An empty array is valid at this level; it is the receipt reader that insists on at least one
  // target.
  EXPECT_TRUE(read_import_target_bindings(Json::array())->empty());
  EXPECT_FALSE(read_import_target_bindings(Json::parse("{\"role\":\"alerts\"}")).has_value());
  EXPECT_FALSE(read_import_target_bindings(Json::parse("[{\"role\":\"alerts\",\"binding\":{},\"x\":1}]")).has_value());

  // The space makes the role invalid. The writer remembers the failure and reports it when the
  // text is taken.
  CompactWriter bad;
  import_test::write_import_target_bindings(bad, {{"bad role", {1, 2, "/d/a"}}});
  EXPECT_FALSE(bad.take_plain().has_value());
}

}  // namespace
}  // namespace bw

/*
 * Stores profile rows in a fresh in-memory SQLite database and checks what the two row loaders
 * make of them. The fixture prepares one profile as a version 2 text and as a version 1 text, and
 * `store` puts either one, or a damaged form, into the table. `load_profile_row` is tried on
 * version 2 rows and `load_profile_row_v1` on version 1 rows. The error kind matters as much as
 * the refusal, because it tells a wrong column type, bad content, an old version and another
 * identity apart.
 */
#include "profile/documents/profile_document_load.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/tests/documents/update_history_fixture.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "profile/tests/store/schema/store_test_db.h"

namespace bw {
namespace {

using K = ProfileErrorKind;
using store_test::exec_sql;

IdentityBinding load_identity() { return derive_identity_binding(testing::installation_key().public_key()); }

// Makes an SQL string literal by doubling single quotes, so `it's` becomes `'it''s'`. The double
// quotes of JSON need no change.
std::string sql_text(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

class ProfileRowLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.ok());
    db_ = std::move(*opened);
    store_test::create_objects(db_, {"bw_native_profile"});
    Document document = new_profile_document(load_identity());
    document.automatic_updates = true;
    document.provider_price_journal_head = journal_test::genesis();
    text_ = serialize_profile_document(document).value();
    const std::string presentation = R"(,"presentation":{"locale":"en","display_currency":"USD","strategy":"Premium"})";
    // Swaps the version by length, which relies on the serializer writing `schema_version` first
    // and without spaces.
    v1_text_ = "{\"schema_version\":1" + text_.substr(std::string("{\"schema_version\":2").size());
    // Everything from the presentation member to the end is dropped, the outer brace included, so
    // one brace is added back. If the member were not found, the whole text would stay and gain a
    // brace too many, which the parse check below would catch.
    v1_text_ = v1_text_.substr(0, v1_text_.find(presentation)) + "}";
    ASSERT_TRUE(parse_profile_document_v1(v1_text_).ok()) << v1_text_;
  }

  // The arguments are pasted into the statement as SQL expressions, not bound as values. A case
  // can thus pick the storage class as well as the value, such as `7.5` or a blob. Text must go
  // through `sql_text` first.
  void store(const std::string& version, const std::string& generation, const std::string& document,
             const std::string& custody = "x'c0ffee'") {
    exec_sql(db_, "DELETE FROM bw_native_profile");
    // The table's CHECK constraints would otherwise be able to refuse the bad rows before the
    // loader sees them.
    exec_sql(db_, "PRAGMA ignore_check_constraints=1");
    exec_sql(db_, "INSERT INTO bw_native_profile VALUES(1," + version + "," + generation + "," + document + "," +
                      custody + ")");
    exec_sql(db_, "PRAGMA ignore_check_constraints=0");
  }

  // Success becomes nullopt, so one comparison covers both the accepted and the refused cases.
  template <class Result>
  static std::optional<K> kind(const Result& result) {
    return result.ok() ? std::nullopt : std::optional<K>(result.error().kind);
  }

  SqliteConnection db_;
  std::string text_;
  std::string v1_text_;
};

TEST_F(ProfileRowLoad, VersionTwoRow) {
  store("2", "7", sql_text(text_));
  auto loaded = load_profile_row(db_, load_identity());
  ASSERT_TRUE(loaded.ok()) << profile_error_name(loaded.error().kind);
  EXPECT_EQ(loaded->generation, 7u);
  EXPECT_EQ(loaded->custody_blob, (std::vector<std::uint8_t>{0xc0, 0xff, 0xee}));
  EXPECT_EQ(serialize_profile_document(loaded->document).value(), text_);
  // The row is unchanged and only the expected identity differs, so the refusal is about whose
  // profile it is.
  EXPECT_EQ(kind(load_profile_row(db_, derive_identity_binding(testing::service_key().public_key()))), K::Binding);

  const std::string doc = sql_text(text_);
  struct Case {
    std::string version, generation, document, custody;
    std::optional<K> expected;
  };
  // A column of the wrong storage class gives Database, and a right type with a bad value gives
  // Corrupt. The limits are tested on both sides: generation 0 to 2^53 - 1, custody 1 to 16384
  // bytes, document 49152 bytes. Trailing spaces pad the text to the exact size and are legal
  // JSON. A version column of 3 is Corrupt, while a text that says 3 under a column of 2 is
  // Unsupported.
  const Case cases[] = {
      {"2", "0", doc, "x'c0ffee'", std::nullopt},
      {"2", "9007199254740991", doc, "zeroblob(16384)", std::nullopt},
      {"2", "9007199254740992", doc, "x'c0ffee'", K::Corrupt},
      {"2", "-1", doc, "x'c0ffee'", K::Corrupt},
      {"2", "7", doc, "zeroblob(16385)", K::Corrupt},
      {"2", "7", doc, "x''", K::Corrupt},
      {"1", "7", doc, "x'c0ffee'", K::CutoverRequired},
      {"3", "7", doc, "x'c0ffee'", K::Corrupt},
      {"0", "7", doc, "x'c0ffee'", K::Corrupt},
      {"x'32'", "7", doc, "x'c0ffee'", K::Database},
      {"2", "7.5", doc, "x'c0ffee'", K::Database},
      {"2", "7", "CAST(" + doc + " AS BLOB)", "x'c0ffee'", K::Database},
      {"2", "7", doc, "'custody'", K::Database},
      {"2", "7", "''", "x'c0ffee'", K::Corrupt},
      {"2", "7", "CAST(x'7bff7d' AS TEXT)", "x'c0ffee'", K::Corrupt},
      {"2", "7", sql_text(v1_text_), "x'c0ffee'", K::Corrupt},
      {"2", "7", sql_text(text_ + std::string(49152 - text_.size(), ' ')), "x'c0ffee'", std::nullopt},
      {"2", "7", sql_text(text_ + std::string(49153 - text_.size(), ' ')), "x'c0ffee'", K::Corrupt},
      {"2", "7",
       sql_text("{\"schema_version\":3" + text_.substr(std::string("{\"schema_version\":2").size())), "x'c0ffee'",
       K::Unsupported},
  };
  for (const Case& c : cases) {
    store(c.version, c.generation, c.document, c.custody);
    EXPECT_EQ(kind(load_profile_row(db_, load_identity())), c.expected)
        << c.version << " " << c.generation << " " << c.document.substr(0, 40) << " " << c.custody;
  }
}

TEST_F(ProfileRowLoad, RowCount) {
  // `SetUp` creates the table but stores nothing, so this is the empty case.
  EXPECT_EQ(kind(load_profile_row(db_, load_identity())), K::Corrupt);
  exec_sql(db_, "PRAGMA ignore_check_constraints=1");
  exec_sql(db_, "INSERT INTO bw_native_profile VALUES(2,2,7," + sql_text(text_) + ",x'00')");
  // The only row has 2 in its first column, where `store` writes 1. The loader answers Database
  // here, not Corrupt as for an empty table.
  EXPECT_EQ(kind(load_profile_row(db_, load_identity())), K::Database);
  exec_sql(db_, "INSERT INTO bw_native_profile VALUES(1,2,7," + sql_text(text_) + ",x'00')");
  // Now the expected row exists, but a second one beside it still makes the profile Corrupt.
  EXPECT_EQ(kind(load_profile_row(db_, load_identity())), K::Corrupt);
}

TEST_F(ProfileRowLoad, VersionOneRow) {
  store("1", "3", sql_text(v1_text_));
  auto loaded = load_profile_row_v1(db_, load_identity());
  ASSERT_TRUE(loaded.ok()) << profile_error_name(loaded.error().kind);
  EXPECT_EQ(loaded->generation, 3u);
  EXPECT_TRUE(loaded->document.provider_price_journal_head);
  // Upgraded, it is the version 2 document the same profile would hold.
  EXPECT_EQ(serialize_profile_document(upgrade_profile_document(loaded->document)).value(), text_);
  EXPECT_EQ(kind(load_profile_row_v1(db_, derive_identity_binding(testing::service_key().public_key()))),
            K::Binding);

  // The version column and the text must both say 1. A full version 2 text under column 1 is
  // Corrupt because of its members, while version 1 members with the number 2 get as far as the
  // version and give Unsupported.
  const std::pair<std::pair<std::string, std::string>, std::optional<K>> cases[] = {
      {{"1", sql_text(text_)}, K::Corrupt},
      {{"2", sql_text(v1_text_)}, K::Corrupt},
      {{"2", sql_text(text_)}, K::Corrupt},
      {{"1", sql_text("{\"schema_version\":2" + v1_text_.substr(std::string("{\"schema_version\":1").size()))},
       K::Unsupported},
  };
  for (const auto& [row, expected] : cases) {
    store(row.first, "3", row.second);
    EXPECT_EQ(kind(load_profile_row_v1(db_, load_identity())), expected) << row.first << " " << row.second;
  }
}

}  // namespace
}  // namespace bw

/*
 * Builds scratch databases from lists of SQL statements and checks which sets of objects
 * verify_customer_schema accepts. Its answer has three forms: an error, false for the earlier
 * schema alone, and true once the profile table is there too. The cases grow from shared lists,
 * the earlier statements first, then the profile table and its row, then optional groups that are
 * valid only beside the tables they depend on. Separate tests cover the version check on the
 * profile row and the text normalisation that lets differently spaced or cased SQL match.
 */
#include "profile/store/schema/customer_schema.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "profile/tests/store/schema/store_test_db.h"

namespace bw {
namespace {

using store_test::exec_sql;
using store_test::expected_sql;

// In column order: id 1, schema version 1, generation 0, an empty JSON document and a one-byte
// blob.
constexpr const char* kProfileRowV1 = "INSERT INTO bw_native_profile VALUES(1,1,0,'{}',x'01')";

// Copies the views into strings that a case can own and extend. The order matters to the callers:
// one drops the last statement, and another replaces the first, which creates meta, and keeps the
// statements at indexes 1 to 4.
std::vector<std::string> earlier() {
  std::vector<std::string> statements;
  for (std::string_view statement : earlier_schema_statements()) statements.emplace_back(statement);
  return statements;
}

// Takes the base by value, so a shared list such as v1 stays unchanged however many cases extend
// it.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string> more) {
  base.insert(base.end(), more);
  return base;
}

// Tables come first and their triggers after them. SQLite needs that order to create them, and the
// case without triggers relies on it by taking just the first three entries.
std::vector<std::string> controller_group() {
  std::vector<std::string> statements;
  for (const char* name : {"bw_native_controller_intents", "bw_native_controller_results",
                           "bw_native_controller_pending", "bw_native_controller_intents_no_update",
                           "bw_native_controller_intents_no_delete", "bw_native_controller_results_no_update",
                           "bw_native_controller_results_no_delete"}) {
    statements.push_back(expected_sql(name));
  }
  return statements;
}

using Expected = std::variant<bool, ProfileErrorKind>;

struct SchemaCase {
  const char* what;
  std::vector<std::string> setup;
  // Turns the earlier schema alone from an accepted false into Unsupported.
  bool require_profile;
  Expected expected;
};

class CustomerSchema : public store_test::ScratchDb, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(CustomerSchema, Verifies) {
  // Statements run in list order, so a table must stand before the rows, indexes and triggers that
  // use it.
  for (const auto& statement : GetParam().setup) exec_sql(db_, statement);
  auto result = verify_customer_schema(db_, GetParam().require_profile);
  if (std::holds_alternative<bool>(GetParam().expected)) {
    ASSERT_TRUE(result.ok()) << GetParam().what << ": " << profile_error_name(result.error().kind);
    EXPECT_EQ(*result, std::get<bool>(GetParam().expected)) << GetParam().what;
  } else {
    ASSERT_FALSE(result.ok()) << GetParam().what;
    EXPECT_EQ(result.error().kind, std::get<ProfileErrorKind>(GetParam().expected)) << GetParam().what;
  }
}

std::vector<SchemaCase> schema_cases() {
  const std::string profile = expected_sql("bw_native_profile");
  const auto v1 = with(earlier(), {profile, kProfileRowV1});
  std::vector<std::string> controller_tables_only = v1;
  const auto controller = controller_group();
  // The first three entries are the tables; the four triggers are left out, and a group that is
  // only partly there must be refused.
  controller_tables_only.insert(controller_tables_only.end(), controller.begin(), controller.begin() + 3);
  std::vector<std::string> v1_controller = v1;
  v1_controller.insert(v1_controller.end(), controller.begin(), controller.end());
  auto missing_events = earlier();
  // Drops the last earlier statement, leaving a database with one required object too few.
  missing_events.pop_back();

  // The name itself must match byte for byte; everything else may change case.
  std::string shouted = profile;
  // Raises only a to z and leaves every other byte alone, to match the ASCII-only folding under
  // test.
  for (char& c : shouted) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // Puts the table name back in lower case, at its first occurrence only. The name has 17
  // characters, so exactly the raised copy is replaced.
  shouted.replace(shouted.find("BW_NATIVE_PROFILE"), 17, "bw_native_profile");
  std::string respaced = profile;
  for (char& c : respaced) c = c == '\n' ? '\t' : c;

  // The checker looks at the objects and at the version, but true does not promise a usable row: a
  // profile table with no row passes even when the profile is required, and so does a version
  // stored as the text 'two'. Version 2 without its automation tables and version 3 are
  // Unsupported, while -1 gives a Database error. Each optional group has a case with the tables
  // it depends on and one without them, so a new dependency needs both.
  return {
      {"empty database", {}, false, ProfileErrorKind::Unsupported},
      {"an earlier object missing", missing_events, false, ProfileErrorKind::Unsupported},
      {"earlier schema alone", earlier(), false, false},
      {"earlier schema alone, profile required", earlier(), true, ProfileErrorKind::Unsupported},
      {"schema version 1", v1, true, true},
      {"profile table without its row", with(earlier(), {profile}), true, true},
      {"letter case and white space differ", with(earlier(), {shouted + "\r\n", kProfileRowV1}), true, true},
      {"tabs for line breaks", with(earlier(), {respaced, kProfileRowV1}), true, true},
      {"one other character",
       with(earlier(),
            {"CREATE TABLE bw_native_profile(id INTEGER PRIMARY KEY CHECK(id=1),schema_version INTEGER NOT NULL,"
             "generation INTEGER NOT NULL CHECK(generation>0),document TEXT NOT NULL,custody_blob BLOB NOT NULL)"}),
       false, ProfileErrorKind::Unsupported},
      // U+212A KELVIN SIGN folds to 'k' in Unicode; only ASCII is folded here.
      {"non-ASCII that Unicode folding would accept",
       {"CREATE TABLE meta(\xE2\x84\xAA" "ey TEXT PRIMARY KEY,value TEXT NOT NULL)", earlier()[1], earlier()[2],
        earlier()[3], earlier()[4]},
       false, ProfileErrorKind::Unsupported},
      {"an unknown table", with(earlier(), {"CREATE TABLE extra(a)"}), false, ProfileErrorKind::Unsupported},
      {"the pricing table's name on an index",
       with(v1, {"CREATE INDEX bw_native_pricing ON meta(value)"}), false, ProfileErrorKind::Unsupported},
      {"controller tables without their triggers", controller_tables_only, false, ProfileErrorKind::Unsupported},
      {"whole controller group", v1_controller, false, true},
      {"controller group without the profile table",
       [&] {
         // Starts from the earlier list and not from v1, because here the whole controller group
         // is present and only the profile table is absent.
         auto statements = earlier();
         statements.insert(statements.end(), controller.begin(), controller.end());
         return statements;
       }(),
       false, ProfileErrorKind::Unsupported},
      {"cutover table without the profile table", with(earlier(), {expected_sql("bw_native_cutovers")}), false,
       ProfileErrorKind::Unsupported},
      {"credential selection without initialization",
       with(v1, {expected_sql("bw_native_credential_selection")}), false, ProfileErrorKind::Unsupported},
      {"credential selection with initialization",
       with(v1, {expected_sql("bw_native_initialization"), expected_sql("bw_native_credential_selection")}), false,
       true},
      {"schema version 2 without the automation tables",
       with(earlier(), {profile, "INSERT INTO bw_native_profile VALUES(1,2,0,'{}',x'01')"}), false,
       ProfileErrorKind::Unsupported},
      {"schema version 3", with(earlier(), {profile, "INSERT INTO bw_native_profile VALUES(1,3,0,'{}',x'01')"}),
       false, ProfileErrorKind::Unsupported},
      {"schema version that is not an integer",
       with(earlier(), {profile, "INSERT INTO bw_native_profile VALUES(1,'two',0,'{}',x'01')"}), false, true},
      {"negative schema version",
       with(earlier(), {profile, "INSERT INTO bw_native_profile VALUES(1,-1,0,'{}',x'01')"}), false,
       ProfileErrorKind::Database},
      {"a view",
       with(earlier(), {"CREATE VIEW v AS SELECT 1"}), false, ProfileErrorKind::Unsupported},
      // Removal records only beside the segment records, which need the journal.
      {"segment records with their removals",
       with(v1, {expected_sql("bw_provider_price_executions"), expected_sql("bw_provider_price_journal"),
                 expected_sql("bw_journal_archive_segments"), expected_sql("bw_journal_archive_removals")}),
       false, true},
      {"removals without segment records",
       with(v1, {expected_sql("bw_provider_price_executions"), expected_sql("bw_provider_price_journal"),
                 expected_sql("bw_journal_archive_removals")}),
       false, ProfileErrorKind::Unsupported},
      // Spans only beside the records of the segments they cover.
      {"segment records with their spans",
       with(v1, {expected_sql("bw_provider_price_executions"), expected_sql("bw_provider_price_journal"),
                 expected_sql("bw_journal_archive_segments"), expected_sql("bw_journal_archive_spans")}),
       false, true},
      {"spans without segment records",
       with(v1, {expected_sql("bw_provider_price_executions"), expected_sql("bw_provider_price_journal"),
                 expected_sql("bw_journal_archive_spans")}),
       false, ProfileErrorKind::Unsupported},
      // An older database is accepted against the sends of its price journal.
      {"an accepted older database beside its journal",
       with(v1, {expected_sql("bw_provider_price_executions"), expected_sql("bw_provider_price_journal"),
                 expected_sql("bw_journal_older_database_acceptances")}),
       false, true},
      {"an accepted older database without a journal",
       with(v1, {expected_sql("bw_journal_older_database_acceptances")}), false, ProfileErrorKind::Unsupported},
  };
}

// Tests are named by position because the descriptions contain spaces, which test names may not.
// Inserting a case renumbers those after it; the failure messages carry the description.
INSTANTIATE_TEST_SUITE_P(Cases, CustomerSchema, ::testing::ValuesIn(schema_cases()),
                         [](const ::testing::TestParamInfo<SchemaCase>& param) { return "case" + std::to_string(param.index); });

using NativeProfileVersion = store_test::ScratchDb;

TEST_F(NativeProfileVersion, NamesWhatTheProfileNeeds) {
  store_test::create_earlier_schema(db_);
  exec_sql(db_, expected_sql("bw_native_profile"));
  // The schema check accepts a profile table without its row, so this is where the missing row is
  // caught, as Corrupt.
  auto no_row = check_native_profile_version(db_);
  ASSERT_FALSE(no_row.ok());
  EXPECT_EQ(no_row.error().kind, ProfileErrorKind::Corrupt);
  exec_sql(db_, kProfileRowV1);
  // A version 1 row is readable but too old: the caller is told to cut over, not that the data is
  // damaged.
  auto v1 = check_native_profile_version(db_);
  ASSERT_FALSE(v1.ok());
  EXPECT_EQ(v1.error().kind, ProfileErrorKind::CutoverRequired);
}

TEST(SchemaNormalisation, FoldsAsciiOnly) {
  // Tab, space, carriage return, line feed and form feed all vanish, even between words, and
  // capitals become small letters.
  EXPECT_EQ(normalize_schema_sql("CREATE\tTABLE  A(\r\n\fb)"), std::optional<std::string>("createtablea(b)"));
  // Quoted text gets the same treatment: the space inside the literal goes and its letters are
  // folded.
  EXPECT_EQ(normalize_schema_sql("'X Y'"), std::optional<std::string>("'xy'"));
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  EXPECT_EQ(normalize_schema_sql("a\xC2\xA0" "b"), std::nullopt);  // a no-break space is not ASCII
  // Text with a byte outside ASCII has no normal form at all; it is refused, not passed through
  // unchanged.
  EXPECT_EQ(normalize_schema_sql("\xC3\x89"), std::nullopt);
  EXPECT_EQ(normalize_schema_sql("\v"), std::optional<std::string>("\v"));  // only the five are dropped
}

TEST(SchemaNormalisation, EveryExpectedObjectIsUnique) {
  const auto objects = expected_customer_schema();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Starting at i + 1 compares each pair once and keeps an entry from being compared with
    // itself.
    for (std::size_t j = i + 1; j < objects.size(); ++j) EXPECT_NE(objects[i].name, objects[j].name);
    // Some entries may carry no SQL. Those that do must normalise, or there would be no normal
    // form to compare a database's text with.
    if (objects[i].sql) {
      EXPECT_TRUE(normalize_schema_sql(*objects[i].sql).has_value()) << objects[i].name;
    }
  }
}

}  // namespace
}  // namespace bw

/*
 * Exercises the single-statement helpers of the profile store, the error texts and two checks on
 * identifiers. Many readers return a result that holds an optional: a failed result is a database
 * error, while an empty optional means that there was no usable row or value. The tests build just
 * the tables they need in a scratch file and then read them through the helpers. The last one
 * damages a database file on purpose to see what the quick check reports.
 */
#include "profile/store/schema/profile_statements.h"

#include <gtest/gtest.h>

#include <limits>

#include "profile/tests/store/schema/store_test_db.h"

namespace bw {
namespace {

using store_test::exec_sql;
using store_test::ScratchDb;

// The number is printed only for the kinds that carry one, and a zero is printed too:
// ProviderWait(0). The largest 64-bit value must come out whole, and the display form is the debug
// form with profile_ in front.
TEST(ProfileErrorText, DebugAndDisplayForms) {
  struct Case {
    ProfileError error;
    const char* debug;
  };
  const Case cases[] = {
      {{ProfileErrorKind::Missing, 0}, "Missing"},
      {{ProfileErrorKind::Corrupt, 9}, "Corrupt"},  // a stray payload is never shown
      {{ProfileErrorKind::CredentialsNotConfigured, 0}, "CredentialsNotConfigured"},
      {{ProfileErrorKind::ProviderWait, 0}, "ProviderWait(0)"},
      {{ProfileErrorKind::ProviderWait, 12}, "ProviderWait(12)"},
      {{ProfileErrorKind::ProviderReservationExpired, std::numeric_limits<std::uint64_t>::max()},
       "ProviderReservationExpired(18446744073709551615)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_error_debug_text(c.error), c.debug);
    EXPECT_EQ(profile_error_display_text(c.error), std::string("profile_") + c.debug);
  }
  // The kinds keep their numbers: callers test them by position.
  EXPECT_EQ(static_cast<int>(ProfileErrorKind::Missing), 0);
  // Inserting a new kind between existing ones shifts the later values and fails here.
  EXPECT_EQ(static_cast<int>(ProfileErrorKind::Backup), 10);
  EXPECT_EQ(static_cast<int>(ProfileErrorKind::Revoked), 13);
  EXPECT_EQ(static_cast<int>(ProfileErrorKind::ProviderReservationExpired), 20);
}

using ProfileStatements = ScratchDb;

// The next id is one above the highest stored. A single row with id 41 gives 42, where a count of
// rows would give 2.
TEST_F(ProfileStatements, EmptyTablesGiveTheirFirstValues) {
  // One column is enough, because next_history_id needs no other.
  exec_sql(db_, "CREATE TABLE bw_native_automation_history(history_id INTEGER PRIMARY KEY)");
  auto next = next_history_id(db_);
  ASSERT_TRUE(next.ok() && next->has_value());
  EXPECT_EQ(**next, 1U);
  exec_sql(db_, "INSERT INTO bw_native_automation_history VALUES(41)");
  next = next_history_id(db_);
  ASSERT_TRUE(next.ok() && next->has_value());
  EXPECT_EQ(**next, 42U);
}

// A missing row, a text and a fraction all read as no version without an error. The integer -1 is
// different: it does not fit the unsigned result and is a Database error.
TEST_F(ProfileStatements, SchemaVersionReadsOnlyAnInteger) {
  exec_sql(db_, store_test::expected_sql("bw_native_profile"));
  auto none = read_profile_schema_version(db_);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  struct Case {
    const char* value;
    bool ok;
    std::optional<std::uint32_t> version;
  };
  const Case cases[] = {
      {"2", true, 2U}, {"'two'", true, std::nullopt}, {"2.5", true, std::nullopt}, {"-1", false, std::nullopt}};
  for (const auto& c : cases) {
    // Clears the previous case's row, so the reader sees only the value under test.
    exec_sql(db_, "DELETE FROM bw_native_profile");
    exec_sql(db_, std::string("INSERT INTO bw_native_profile VALUES(1,") + c.value + ",0,'{}',x'01')");
    auto version = read_profile_schema_version(db_);
    ASSERT_EQ(version.ok(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(version.error().kind, ProfileErrorKind::Database);
      // There is no version to compare after an error.
      continue;
    }
    EXPECT_EQ(*version, c.version) << c.value;
  }
}

TEST_F(ProfileStatements, RowsAreReadWithTheirExactTypes) {
  exec_sql(db_, store_test::expected_sql("bw_native_profile"));
  exec_sql(db_, "INSERT INTO bw_native_profile VALUES(1,2,0,'{\"a\":1}',x'0102')");
  auto row = read_profile_document_row(db_);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->document, "{\"a\":1}");
  EXPECT_EQ((*row)->custody_blob, (std::vector<std::uint8_t>{1, 2}));

  // A custody blob stored as text, or a document that is not UTF-8: Database.
  for (const char* update : {"UPDATE bw_native_profile SET custody_blob='x'",
                             "UPDATE bw_native_profile SET custody_blob=x'01',document=CAST(x'ff' AS TEXT)"}) {
    // The second update also puts a real blob back into custody_blob, so the document is then the
    // only bad column.
    exec_sql(db_, update);
    auto bad = read_profile_document_row(db_);
    ASSERT_FALSE(bad.ok()) << update;
    EXPECT_EQ(bad.error().kind, ProfileErrorKind::Database);
  }

  // Reading from a missing table is an error, not an empty answer. cutover_table_exists is the
  // call that tells the two apart.
  auto absent = read_cutover_row(db_, "a");
  ASSERT_FALSE(absent.ok());  // no such table
  EXPECT_EQ(absent.error().kind, ProfileErrorKind::Database);
  auto exists = cutover_table_exists(db_);
  ASSERT_TRUE(exists.ok() && exists->has_value());
  EXPECT_FALSE(**exists);
  exec_sql(db_, store_test::expected_sql("bw_native_cutovers"));
  exists = cutover_table_exists(db_);
  EXPECT_TRUE(exists.ok() && **exists);
  exec_sql(db_, "INSERT INTO bw_native_cutovers VALUES('a','i','b','c','schema_v2',7,1700000000)");
  auto cutover = read_cutover_row(db_, "a");
  ASSERT_TRUE(cutover.ok() && cutover->has_value());
  EXPECT_EQ((*cutover)->mode, "schema_v2");
  EXPECT_EQ((*cutover)->generation, 7U);
  EXPECT_EQ((*cutover)->committed_at, 1700000000U);
  // With the table in place, an unknown id gives a good result with no row.
  auto other = read_cutover_row(db_, "b");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());
}

TEST_F(ProfileStatements, DeletesCountChangedRows) {
  exec_sql(db_, "CREATE TABLE bw_native_controller_pending(rig_id TEXT PRIMARY KEY,request_id TEXT)");
  exec_sql(db_, "INSERT INTO bw_native_controller_pending VALUES('7','a')");
  // Rows are matched by request id a, not by rig id 7. Repeating the delete is no error and
  // returns 0, so the count tells whether this call removed something.
  auto first = delete_controller_pending(db_, "a");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 1U);
  auto again = delete_controller_pending(db_, "a");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0U);
}

TEST_F(ProfileStatements, PragmasReadTheirFirstRow) {
  // Delete is SQLite's default journal mode for a database file. An in-memory database would
  // answer memory, so this relies on ScratchDb using a real file.
  auto mode = read_journal_mode(db_);
  ASSERT_TRUE(mode.ok() && mode->has_value());
  EXPECT_EQ(**mode, "delete");
  auto check = read_quick_check(db_);
  ASSERT_TRUE(check.ok() && check->has_value());
  EXPECT_EQ(**check, "ok");
  auto size = read_page_size(db_);
  ASSERT_TRUE(size.ok() && size->has_value());
  EXPECT_GT(**size, 0U);
  auto locking = set_locking_mode_exclusive(db_);
  ASSERT_TRUE(locking.ok() && locking->has_value());
  EXPECT_EQ(**locking, "exclusive");
}

TEST(ProfileChecks, IdentifierTokens) {
  // 128 characters is the longest token accepted; one more is refused.
  const std::string longest(128, 'a');
  EXPECT_TRUE(is_identifier_token("a-Z_9"));
  EXPECT_TRUE(is_identifier_token(longest));
  EXPECT_FALSE(is_identifier_token(longest + "a"));
  EXPECT_FALSE(is_identifier_token(""));
  EXPECT_FALSE(is_identifier_token("a.b"));
  EXPECT_FALSE(is_identifier_token("a b"));
}

// Stored ids are texts and are compared by their number. The longer lists are in numeric order,
// which differs from text order, where 10 comes before 2. The number is looked for at the start,
// the middle and the end, and at the top of the 64-bit range.
TEST(ProfileChecks, RigNumberAbsent) {
  struct Case {
    std::vector<std::string> ids;
    std::uint64_t number;
    bool absent;
  };
  const Case cases[] = {
      {{}, 1, true},
      {{"7"}, 7, false},
      {{"7"}, 8, true},
      {{"2", "10", "300"}, 10, false},
      {{"2", "10", "300"}, 2, false},
      {{"2", "10", "300"}, 300, false},
      {{"2", "10", "300"}, 11, true},
      {{"2", "10", "18446744073709551615"}, 18446744073709551615ULL, false},
      {{"x"}, 0, false},   // a text that is no rig id counts as 0
      {{"+5"}, 5, true},   // a sign is never part of a rig id
      {{"05"}, 5, true},   // nor a leading zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig_number_absent(c.ids, c.number), c.absent) << c.number;
  }
}

// Builds a sound database, overwrites parts of it on disk, then compares read_quick_check with the
// full report collected by hand.
TEST(ProfileStatementsDamaged, QuickCheckGivesTheReportsFirstLine) {
  bw::testing::TempDir dir("bw-damaged");
  const std::string path = dir / "damaged.sqlite3";
  {
    // The block closes this connection before the file is rewritten, so the later open reads the
    // damaged bytes and not cached pages.
    auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.ok());
    // The page size has to be set before the first table is created. The damage below is placed by
    // multiples of 4096.
    exec_sql(*db, "PRAGMA page_size=4096");
    exec_sql(*db, "CREATE TABLE t(a TEXT)");
    // 2000 rows of 100 characters take about 200,000 bytes, far more than the 8 pages the size
    // check below asks for.
    exec_sql(*db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                  "INSERT INTO t SELECT printf('%0100d',i) FROM n");
  }
  // Garbage over the interior of a few of the table's pages.
  {
    std::string bytes = bw::testing::read_text_file(path);
    ASSERT_GT(bytes.size(), 8U * 4096U);
    // Counting from zero, these are pages 3 to 6, which leaves the file header and the schema on
    // the first page intact, so the file still opens. The offset of 8 skips the header of a table
    // leaf page and hits the cell pointers behind it.
    for (std::size_t page = 3; page < 7; ++page) {
      for (std::size_t i = 0; i < 64; ++i) bytes[page * 4096 + 8 + i] = '\x7f';
    }
    bw::testing::write_text_file(path, bytes);
  }
  auto db = SqliteConnection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db.ok());
  std::string report;
  {
    auto all = db->statement("PRAGMA quick_check");
    ASSERT_TRUE(all.ok());
    // Collects every row of the report, one per line, as the reference for the single line that
    // the helper returns.
    for (;;) {
      auto row = all->step();
      ASSERT_TRUE(row.ok());
      if (!*row) break;
      report += *all->text_column(0) + "\n";
    }
  }
  const std::string first_line = report.substr(0, report.find('\n'));
  ASSERT_LT(first_line.size() + 1, report.size());  // the report has further lines
  auto first = read_quick_check(*db);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ(**first, first_line);
  // A sound file answers ok, so this confirms that the damage was noticed at all.
  EXPECT_NE(**first, "ok");
}

}  // namespace
}  // namespace bw

// Whole-row reads: each column read by its one-column reader's rule, NULL
// only into an optional, and a row never longer than the statement's.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/sqlite/sqlite_connection.h"

namespace bw {
namespace {

SqliteConnection row_test_connection() {
  auto opened = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  EXPECT_TRUE(opened.ok());
  return std::move(*opened);
}

const ProfileError kStatementFailure{ProfileErrorKind::Database};

TEST(StatementColumns, ReadsEveryKindInOrder) {
  SqliteConnection db = row_test_connection();
  auto use = db.statement("SELECT 7,'caf\xc3\xa9',x'0102',2.5,4294967295,3,2,NULL,NULL,'kept',x''");
  ASSERT_TRUE(use.ok());
  ASSERT_TRUE(use->step_row().ok());
  auto row = use->columns<std::int64_t, std::string, std::vector<std::uint8_t>, double, std::uint32_t,
                          std::uint64_t, bool, std::optional<std::int64_t>, std::optional<std::string>,
                          std::optional<std::string>, std::optional<std::vector<std::uint8_t>>>();
  ASSERT_TRUE(row.ok());
  auto& [i, text, blob, real, u32, count, flag, no_int, no_text, some_text, empty_blob] = *row;
  EXPECT_EQ(i, 7);
  EXPECT_EQ(text, "caf\xc3\xa9");
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(flag);
  EXPECT_FALSE(no_int.has_value());
  EXPECT_FALSE(no_text.has_value());
  EXPECT_EQ(some_text, std::optional<std::string>("kept"));
  EXPECT_EQ(empty_blob, std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{}));

  // A later part of the row, from its own first column.
  auto tail = use->columns<std::optional<std::string>, std::optional<std::vector<std::uint8_t>>>(9);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(std::get<0>(*tail), std::optional<std::string>("kept"));
}

// Each refused value fails the row with the very error the one-column
// reader gives, whether the column stands alone or after good ones.
TEST(StatementColumns, RefusesWhatTheOneColumnReadersRefuse) {
  SqliteConnection db = row_test_connection();
  struct Case {
    const char* value;  // SQL expression of the refused column
    char reader;        // i int64, u u32, c count, f flag, d double, t text, b blob
  };
  const Case cases[] = {
      {"'7'", 'i'},   {"7.0", 'i'},        {"NULL", 'i'},         {"x'07'", 'i'},
      {"-1", 'u'},    {"4294967296", 'u'}, {"-1", 'c'},           {"NULL", 'c'},
      {"'1'", 'f'},   {"'2.5'", 'd'},      {"NULL", 'd'},         {"1", 't'},
      {"x'41'", 't'}, {"NULL", 't'},       {"CAST(x'ff' AS TEXT)", 't'},
      {"'A'", 'b'},   {"NULL", 'b'},       {"1", 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " as " + c.reader);
    const std::string sql = std::string("SELECT 1,") + c.value;
    auto use = db.statement(sql);
    ASSERT_TRUE(use.ok());
    ASSERT_TRUE(use->step_row().ok());
    std::optional<ProfileError> alone;
    std::optional<ProfileError> in_row;
    std::optional<ProfileError> in_optional;
    auto keep = [](auto read, std::optional<ProfileError>& to) {
      if (!read.ok()) to = read.error();
    };
    switch (c.reader) {
      case 'i':
        keep(use->int64_column(1), alone);
        keep(use->columns<std::int64_t, std::int64_t>(), in_row);
        keep(use->columns<std::optional<std::int64_t>>(1), in_optional);
        break;
      case 'u':
        keep(use->u32_column(1), alone);
        keep(use->columns<std::int64_t, std::uint32_t>(), in_row);
        keep(use->columns<std::optional<std::uint32_t>>(1), in_optional);
        break;
      case 'c':
        keep(use->count_column(1), alone);
        keep(use->columns<std::int64_t, std::uint64_t>(), in_row);
        keep(use->columns<std::optional<std::uint64_t>>(1), in_optional);
        break;
      case 'f':
        keep(use->flag_column(1), alone);
        keep(use->columns<std::int64_t, bool>(), in_row);
        keep(use->columns<std::optional<bool>>(1), in_optional);
        break;
      case 'd':
        keep(use->double_column(1), alone);
        keep(use->columns<std::int64_t, double>(), in_row);
        keep(use->columns<std::optional<double>>(1), in_optional);
        break;
      case 't':
        keep(use->text_column(1), alone);
        keep(use->columns<std::int64_t, std::string>(), in_row);
        keep(use->columns<std::optional<std::string>>(1), in_optional);
        break;
      case 'b':
        keep(use->blob_column(1), alone);
        keep(use->columns<std::int64_t, std::vector<std::uint8_t>>(), in_row);
        keep(use->columns<std::optional<std::vector<std::uint8_t>>>(1), in_optional);
        break;
    }
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone, kStatementFailure);
    EXPECT_EQ(in_row, alone);
    // NULL is the one value an optional takes that the plain reader refuses.
    if (std::string(c.value) == "NULL") {
      EXPECT_FALSE(in_optional.has_value());
    } else {
      EXPECT_EQ(in_optional, alone);
    }
  }
}

// A row longer than the statement's, or starting outside it, is a
// statement failure: never NULL read as absent past the last column.
TEST(StatementColumns, RowLongerThanTheStatementFails) {
  SqliteConnection db = row_test_connection();
  auto use = db.statement("SELECT 1,2");
  ASSERT_TRUE(use.ok());
  ASSERT_TRUE(use->step_row().ok());
  EXPECT_TRUE((use->columns<std::int64_t, std::int64_t>().ok()));
  EXPECT_TRUE((use->columns<std::int64_t>(1).ok()));
  EXPECT_TRUE((use->columns<std::int64_t>().ok()));  // a leading part of the row
  auto longer = use->columns<std::int64_t, std::int64_t, std::optional<std::int64_t>>();
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error(), kStatementFailure);
  auto past = use->columns<std::optional<std::int64_t>>(2);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), kStatementFailure);
  auto before = use->columns<std::optional<std::int64_t>>(-1);
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error(), kStatementFailure);
}

}  // namespace
}  // namespace bw

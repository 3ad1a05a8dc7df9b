// Binding by type: each value stored in its own storage class and read back
// unchanged, an absent optional stored as NULL, and every bind's failure
// reported.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "profile/sqlite/sqlite_connection.h"

namespace bw::sqlite_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Values go in through bind and bind_all and come back through typeof, length and typed column
// reads, so a wrong storage class is caught even where the value alone would look right. Each test
// has its own in-memory table, in which n is the key of a row and a to g take the values under
// test. Failed binds are told apart by error kind: Database for a parameter the statement does not
// have, Overflow for an unsigned value that no signed INTEGER can hold.
SqliteConnection table_connection() {
  auto opened = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  EXPECT_TRUE(opened.ok());
  // Columns without a declared type keep each value's storage class.
  EXPECT_TRUE(opened->execute("CREATE TABLE t(n INTEGER PRIMARY KEY, a, b, c, d, e, f, g)").ok());
  return std::move(*opened);
}

// The storage class and length SQLite holds for column `column` of row `n`.
std::pair<std::string, std::int64_t> stored_kind(SqliteConnection& db, std::int64_t n, const char* column) {
  // The column name is spliced into the text because a parameter can stand only for a value; the
  // row key is bound.
  const std::string sql = std::string("SELECT typeof(") + column + "),length(" + column + ") FROM t WHERE n=?1";
  auto use = db.statement(sql);
  EXPECT_TRUE(use.ok());
  EXPECT_TRUE(use->bind(1, n).ok());
  EXPECT_TRUE(use->step_row().ok());
  // length() of NULL is NULL, so the second column has to be read as an optional.
  auto row = use->columns<std::string, std::optional<std::int64_t>>();
  EXPECT_TRUE(row.ok());
  // A stored NULL is reported with length -1, which keeps it apart from an empty BLOB or text with
  // length 0.
  return {std::get<0>(*row), std::get<1>(*row).value_or(-1)};
}

// Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256, and i / 256 shifts
// each block by one: byte 0 is 0, byte 1 is 7, byte 256 is 1. Neighbouring blocks differ, so a
// piece that is shifted or repeated by one block shows.
Bytes every_byte(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(StatementBinds, BytesGoBackAsTheSameBlob) {
  SqliteConnection db = table_connection();
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"NULs within and at the ends", {0, 0, 'a', 0, 0xff, 0}},
      {"not UTF-8", {0xc3, 0x28, 0xff, 0xfe}},
      {"large", every_byte(3 * 1024 * 1024 + 17)},
  };
  std::int64_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    {
      auto insert = db.statement("INSERT INTO t(n,a,b) VALUES(?1,?2,?3)");
      ASSERT_TRUE(insert.ok());
      // Bound from copies that are gone before the step: the statement
      // keeps its own bytes.
      Bytes first = c.bytes;
      Bytes second = c.bytes;
      // The same bytes are bound once as a vector and once as a span, so both forms go through the
      // checks below.
      ASSERT_TRUE(insert->bind_all(n, first, std::span<const std::uint8_t>(second)).ok());
      // Overwriting before freeing makes a mistake visible: a statement still pointing at this
      // storage could not find the right bytes there by luck.
      std::fill(first.begin(), first.end(), std::uint8_t{0x5a});
      first.clear();
      // clear() keeps the capacity, so the storage is asked back separately.
      first.shrink_to_fit();
      // This storage stays allocated with new contents, so a pointer kept to it would read 0xa5
      // bytes and fail the comparison.
      second.assign(second.size(), std::uint8_t{0xa5});
      ASSERT_TRUE(insert->run().ok());
    }
    for (const char* column : {"a", "b"}) {
      // For the empty case this demands a BLOB of length 0; a bind that turned empty bytes into
      // NULL would give "null" and -1.
      EXPECT_EQ(stored_kind(db, n, column), std::make_pair(std::string("blob"), std::int64_t(c.bytes.size())))
          << column;
    }
    auto read = db.statement("SELECT a,b FROM t WHERE n=?1");
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read->bind(1, n).ok());
    ASSERT_TRUE(read->step_row().ok());
    auto row = read->columns<Bytes, Bytes>();
    ASSERT_TRUE(row.ok());
    EXPECT_TRUE(std::get<0>(*row) == c.bytes);
    EXPECT_TRUE(std::get<1>(*row) == c.bytes);
  }
}

// One bind_all across every kind the store writes, each in its own class;
// an absent optional of each kind is NULL, a present one its value's class.
TEST(StatementBinds, OneBindAllCoversEveryKind) {
  SqliteConnection db = table_connection();
  const Bytes blob{0, 1, 0};
  const std::string text("caf\xc3\xa9");
  {
    auto insert = db.statement("INSERT INTO t VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    ASSERT_TRUE(insert.ok());
    // Arguments fill the parameters in order, so the first is n and the last four land in d to g.
    // Three of those are absent and the fourth is present but empty, which must be stored as a
    // BLOB and not as NULL.
    ASSERT_TRUE(insert
                    ->bind_all(std::int64_t{1}, 2.5, text, blob, std::optional<std::int64_t>(),
                               std::optional<std::string>(), std::optional<Bytes>(), std::optional<Bytes>(Bytes{}))
                    .ok());
    ASSERT_TRUE(insert->run().ok());
  }
  {
    auto insert = db.statement("INSERT INTO t VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    ASSERT_TRUE(insert.ok());
    // The second row turns this round: optionals hold values from a to f, with an empty text that
    // must stay TEXT, and only g is absent.
    ASSERT_TRUE(insert
                    ->bind_all(std::int64_t{2}, std::optional<double>(-0.5), std::optional<std::string_view>(""),
                               std::optional<std::span<const std::uint8_t>>(blob), std::optional<std::int64_t>(-7),
                               std::optional<std::string>(text), std::optional<Bytes>(blob),
                               std::optional<std::int64_t>())
                    .ok());
    ASSERT_TRUE(insert->run().ok());
  }
  const std::pair<const char*, const char*> kinds[] = {
      {"a", "real"}, {"b", "text"}, {"c", "blob"}, {"d", "null"}, {"e", "null"}, {"f", "null"}, {"g", "blob"},
  };
  for (const auto& [column, kind] : kinds) EXPECT_EQ(stored_kind(db, 1, column).first, kind) << column;
  const std::pair<const char*, const char*> present[] = {
      {"a", "real"}, {"b", "text"}, {"c", "blob"}, {"d", "integer"}, {"e", "text"}, {"f", "blob"}, {"g", "null"},
  };
  for (const auto& [column, kind] : present) EXPECT_EQ(stored_kind(db, 2, column).first, kind) << column;

  // The order fixes which row comes first, as the two are compared with different expectations.
  auto read = db.statement("SELECT a,b,c,d,e,f,g FROM t ORDER BY n");
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->step_row().ok());
  // Columns d to g are read as optionals because a plain type refuses NULL; g must come back
  // present and empty, unlike the absent f.
  auto first = read->columns<double, std::string, Bytes, std::optional<std::int64_t>, std::optional<std::string>,
                             std::optional<Bytes>, std::optional<Bytes>>();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, std::make_tuple(2.5, text, blob, std::optional<std::int64_t>(), std::optional<std::string>(),
                                    std::optional<Bytes>(), std::optional<Bytes>(Bytes{})));
  ASSERT_TRUE(read->step_row().ok());
  // In this row d, e and f hold values and can be read as plain types; only g still needs an
  // optional.
  auto second = read->columns<double, std::string, Bytes, std::int64_t, std::string, Bytes, std::optional<Bytes>>();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, std::make_tuple(-0.5, std::string(), blob, std::int64_t{-7}, text, blob, std::optional<Bytes>()));
}

// An unsigned value is the INTEGER of the same value up to INT64_MAX; past
// it there is none, and the bind is refused as an overflow rather than
// stored negative. bind_all and an optional pass the refusal on.
TEST(StatementBinds, UnsignedValuesAreStoredExactlyOrRefusedAsOverflow) {
  SqliteConnection db = table_connection();
  // 9223372036854775807, the largest INTEGER SQLite holds. One more is 2^63, which would turn into
  // the most negative INTEGER if its bits were simply reinterpreted.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::uint64_t value;
    bool stored;
  } cases[] = {
      {0, true}, {1, true}, {kLargest, true}, {kLargest + 1, false}, {std::numeric_limits<std::uint64_t>::max(), false},
  };
  std::int64_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ++n;
    auto insert = db.statement("INSERT INTO t(n,a,b) VALUES(?1,?2,?3)");
    ASSERT_TRUE(insert.ok());
    const ProfileStatus single = insert->bind(2, c.value);
    // Binds parameter 2 a second time, along with 1 and 3, before the statement is run, so the
    // stored row comes from this call.
    const ProfileStatus all = insert->bind_all(n, c.value, std::optional<std::uint64_t>(c.value));
    if (!c.stored) {
      for (const ProfileStatus* status : {&single, &all}) {
        ASSERT_FALSE(status->ok());
        EXPECT_EQ(status->error(), ProfileError{ProfileErrorKind::Overflow});
      }
      // A refused value leaves nothing to run or read back. The key was already raised, so later
      // rows still get their own.
      continue;
    }
    ASSERT_TRUE(single.ok());
    ASSERT_TRUE(all.ok());
    ASSERT_TRUE(insert->run().ok());
    auto read = db.statement("SELECT typeof(a),a,b FROM t WHERE n=?1");
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(read->bind(1, n).ok());
    ASSERT_TRUE(read->step_row().ok());
    auto row = read->columns<std::string, std::uint64_t, std::uint64_t>();
    ASSERT_TRUE(row.ok());
    // typeof shows that a was stored as an INTEGER, not as a REAL or text of the same value; b
    // shows that the optional arrived with the same number.
    EXPECT_EQ(*row, std::make_tuple(std::string("integer"), c.value, c.value));
  }
}

// A value past the statement's parameters is refused whatever its kind, and
// bind_all passes the first refusal on.
TEST(StatementBinds, EveryKindReportsItsFailure) {
  SqliteConnection db = table_connection();
  // There is one parameter and SQLite numbers them from 1, so both 2 and 0 lie outside.
  auto use = db.statement("SELECT ?1");
  ASSERT_TRUE(use.ok());
  const Bytes blob{1};
  const ProfileError refused{ProfileErrorKind::Database};
  // The calls run in order on the same statement and their results are kept, so each bind follows
  // earlier failures. In the two bind_all calls the first value fits parameter 1 and the second
  // has no place; an absent optional is refused there just like a value.
  const ProfileStatus outside[] = {
      use->bind(2, std::int64_t{1}),
      use->bind(2, std::uint64_t{1}),
      use->bind(2, 1.5),
      use->bind(2, std::string_view("x")),
      use->bind(2, blob),
      use->bind(2, Bytes{}),
      use->bind(2, std::optional<Bytes>()),
      use->bind(2, std::optional<Bytes>(blob)),
      use->bind(0, std::optional<std::string>()),
      use->bind_all(blob, std::optional<Bytes>()),
      use->bind_all(std::int64_t{1}, blob),
  };
  for (std::size_t i = 0; i < std::size(outside); ++i) {
    ASSERT_FALSE(outside[i].ok()) << i;
    EXPECT_EQ(outside[i].error(), refused) << i;
  }
  // The refusals leave the statement usable: one value for its one parameter is accepted.
  EXPECT_TRUE(use->bind_all(blob).ok());
}

}  // namespace
}  // namespace bw::sqlite_test

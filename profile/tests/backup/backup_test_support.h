#pragma once
// Shared fixtures of the backup tests: a clock that raises a cancel flag
// after a number of monotonic readings, customer databases of a chosen
// size, and the auxiliary failure a storage error carries.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/util/clock.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/copy_control.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "testing/fake_clock.h"

namespace bw::backup_test {

// The auxiliary failure a StorageError carries, read back for an assertion.
inline AuxiliaryFailure auxiliary_failure_in(const StorageError& error) {
  return AuxiliaryFailure{static_cast<AuxiliaryFailureKind>(error.detail),
                          static_cast<AuxiliaryStoreRole>(error.subject), error.needed, error.allowed};
}

// Makes `clock` stand still at 0, except that its monotonic reading number
// `cancel_at` raises the returned flag.
inline std::shared_ptr<std::atomic<bool>> cancel_at_reading(testing::FakeClock& clock, long cancel_at) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  clock.set_monotonic(MonoInstant(0));
  clock.on_monotonic_read = [flag, left = std::make_shared<long>(cancel_at)] {
    if (--*left == 0) flag->store(true);
  };
  return flag;
}

inline CopyControl cancelling_control(const testing::FakeClock& clock, std::shared_ptr<std::atomic<bool>> flag) {
  return CopyControl{std::move(flag), MonoInstant(1'000'000'000'000), &clock};
}

inline void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
  }
  sqlite3_free(message);
}

inline long long page_count(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &statement, nullptr);
  sqlite3_step(statement);
  const long long pages = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return pages;
}

// A customer database (the earlier schema and a version-1 native profile
// row, which passes the basic schema check) of
// 4096-byte pages, filled with blobs in the meta table up to exactly
// `pages` pages: bulk rows in one transaction first, then single rows of
// shrinking size, each in its own, until the page cap refuses more (a full
// database rolls back the whole transaction it happens in).
inline void make_sized_customer_database(const std::string& path, long long pages) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  exec(db, "PRAGMA page_size=4096");
  exec(db, "PRAGMA journal_mode=MEMORY");
  exec(db, "PRAGMA synchronous=OFF");
  exec(db, "PRAGMA max_page_count=" + std::to_string(pages));
  exec(db, "BEGIN");
  for (std::string_view statement : earlier_schema_statements()) exec(db, std::string(statement));
  exec(db, store_test::expected_sql("bw_native_profile"));
  exec(db, "INSERT INTO bw_native_profile VALUES(1,1,0,'{}',x'01')");
  const long long bulk = pages - pages / 20 - 64;  // a 3900-byte row takes about one page
  exec(db, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c LIMIT " + std::to_string(bulk) +
               ") INSERT INTO meta SELECT 'b'||i, zeroblob(3900) FROM c");
  exec(db, "COMMIT");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO meta VALUES(?1, zeroblob(?2))", -1, &insert, nullptr), SQLITE_OK);
  long long key = 0;
  for (int size : {3900, 1000, 100, 1}) {
    for (;;) {
      const std::string name = "s" + std::to_string(++key);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, size);
      const int rc = sqlite3_step(insert);
      sqlite3_reset(insert);
      if (rc == SQLITE_FULL) break;
      ASSERT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
    }
  }
  sqlite3_finalize(insert);
  exec(db, "PRAGMA journal_mode=DELETE");
  EXPECT_EQ(page_count(db), pages);
  sqlite3_close(db);
}

}  // namespace bw::backup_test

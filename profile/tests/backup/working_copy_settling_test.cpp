#include <gtest/gtest.h>
#include <sys/stat.h>

#include "profile/backup/working_copy_settling.h"
#include "profile/tests/backup/backup_test_support.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

std::string journal_mode(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
  sqlite3_step(statement);
  std::string mode(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return mode;
}

class WorkingCopySettling : public ::testing::Test {
 protected:
  CopyControl control() const { return CopyControl{nullptr, clock.monotonic() + std::chrono::seconds(30), &clock}; }
  testing::TempDir dir{"bw-settle"};
  std::string path = dir.sub("customer.sqlite3");
  testing::FakeClock clock;
};

TEST_F(WorkingCopySettling, ReportsTheEarlierModeAndLeavesDeleteMode) {
  backup_test::make_sized_customer_database(path, 100);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    backup_test::exec(db, "PRAGMA journal_mode=WAL");
    backup_test::exec(db, "INSERT INTO meta VALUES('late','x')");
    sqlite3_close(db);  // WAL mode is kept in the file
  }
  auto settled = settle_working_copy(path, control());
  ASSERT_TRUE(settled) << int(settled.error().kind) << " " << int(settled.error().profile.kind);
  EXPECT_EQ(*settled, "wal");
  EXPECT_EQ(journal_mode(path), "delete");
  struct stat st {};
  EXPECT_NE(::stat((path + "-wal").c_str(), &st), 0);

  auto again = settle_working_copy(path, control());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "delete");
}

TEST_F(WorkingCopySettling, AStopDuringTheChecksIsCancelled) {
  backup_test::make_sized_customer_database(path, 2000);
  testing::FakeClock cancelling;
  auto flag = backup_test::cancel_at_reading(cancelling, 2);  // raised by the progress handler's first reading
  auto stopped = settle_working_copy(path, backup_test::cancelling_control(cancelling, flag));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StorageErrorKind::Cancelled);
}

}  // namespace
}  // namespace bw

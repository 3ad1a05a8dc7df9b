#pragma once
// A profile folder holding customer.sqlite3 with the earlier schema, a
// schema-version-2 profile row and the native automation tables, opened the
// way the profile opens it (exclusive lock held); a test can leave out the
// history order index to stand for a store created before it existed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile/store/schema/native_schema.h"
#include "profile/automation/safety_copy/profile_image.h"
#include "profile/store/database/customer_database.h"
#include "profile/tests/automation/result_kind_support.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "testing/temp_dir.h"

namespace bw::profile_store_test {

using automation_test::error_of;
using store_test::exec_sql;

inline constexpr std::uint64_t kStoreGeneration = 7;

inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ProfileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    make_store(db_path(), store_generation(), with_history_index());
    auto opened = open_customer_database(dir_.path());
    ASSERT_TRUE(opened.ok());
    database_.emplace(std::move(*opened));
  }

  virtual std::uint64_t store_generation() const { return kStoreGeneration; }
  virtual bool with_history_index() const { return true; }

  static void make_store(const std::string& path, std::uint64_t generation, bool with_index) {
    auto opened = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.ok());
    store_test::create_earlier_schema(*opened);
    exec_sql(*opened, store_test::expected_sql("bw_native_profile"));
    exec_sql(*opened, "INSERT INTO bw_native_profile VALUES(1,2," + std::to_string(generation) +
                          ",'{\"profile\":1}',x'0102')");
    ASSERT_TRUE(opened->execute("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(create_native_tables(*opened, generation).ok());
    ASSERT_TRUE(opened->execute("COMMIT").ok());
    if (!with_index) exec_sql(*opened, "DROP INDEX bw_native_automation_history_terminal_order");
  }

  std::string db_path() const { return dir_ / "customer.sqlite3"; }
  CustomerDatabase& database() { return *database_; }
  SqliteConnection& connection() { return database_->connection(); }

  // The stored profile row, as the stand-in load reads it.
  VerifiedProfileLoad row_load() const { return read_profile_image; }

  bw::testing::TempDir dir_{"bw-profile-store"};
  std::optional<CustomerDatabase> database_;
};

}  // namespace bw::profile_store_test

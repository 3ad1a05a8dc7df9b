/*
 * Tests the installation of the index that the history window reads through, on a store created
 * without it. A successful run writes a safety copy into a folder named after the stamp, creates
 * the index in a transaction and leaves the profile image as it was. The profile is loaded again
 * at several points on the way, and the tests pass in their own loader to make one of those loads
 * differ or fail.
 */
#include "profile/automation/history/history_index_install.h"

#include <gtest/gtest.h>

#include "profile/automation/history/history_reads.h"
#include "profile/tests/automation/history/history_fixture.h"
#include "profile/tests/store/database/customer_store_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using history_test::error_of;
using history_test::exec_sql;
using profile_store_test::folder_names;
namespace fs = std::filesystem;

constexpr std::uint64_t kStamp = 1'800'000'000;

class HistoryIndexInstall : public history_test::HistoryStore {
 protected:
  bool with_history_index() const override { return false; }

  ProfileResult<std::optional<std::string>> install(const VerifiedProfileLoad& load, std::uint64_t stamp = kStamp) {
    return install_history_terminal_order_index(database(), load, stamp, clock_);
  }
  // Serves as a probe for the index: the window answers AutomationIndexRequired until the index is
  // there.
  ProfileResult<std::vector<HistoryWindowEntry>> window() {
    return window_automation_history(database(), history_test::kStoreGeneration, std::nullopt, 0, 10);
  }
  // Whether the index is in the schema, read apart from the code under test.
  bool index_stored() {
    return store_test_count("SELECT count(*) FROM sqlite_master WHERE name='"
                            "bw_native_automation_history_terminal_order'") == 1;
  }
  // Answers -1 when the statement cannot be prepared or gives no row, so a failed query never
  // passes for a count. Finalizing a null statement does nothing, so both outcomes can share that
  // call.
  std::int64_t store_test_count(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(connection().handle(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
  }

  testing::FakeClock clock_;
};

TEST_F(HistoryIndexInstall, InstallsOnceAfterASafetyCopyAndLeavesTheProfileAlone) {
  add(1, 100);
  EXPECT_EQ(error_of(window()), ProfileErrorKind::AutomationIndexRequired);
  const ProfileImage before = *read_profile_image(connection());

  auto installed = install(row_load());
  ASSERT_TRUE(installed.ok()) << profile_error_name(installed.error().kind);
  const std::string folder = dir_ / "automation-terminal-index-install-v1-1800000000";
  EXPECT_EQ(*installed, std::optional<std::string>(folder));
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"customer.sqlite3", "manifest.json"}));
  const std::string manifest = bw::testing::read_text_file(fs::path(folder) / "manifest.json");
  // The manifest describes the store as copied, before the index was created, hence index_present
  // is false.
  EXPECT_NE(manifest.find("\"index_present\":false,\"profile_generation\":7,"), std::string::npos) << manifest;

  EXPECT_EQ(profile_store_test::error_of(read_profile_image(connection())), std::nullopt);
  EXPECT_EQ(*read_profile_image(connection()), before);
  auto stored = ensure_history_terminal_order_index(connection());
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(*stored);
  // SQLite keeps the definition as it was written, so this comparison also fixes the line break
  // and the spaces.
  EXPECT_EQ(store_test_count("SELECT count(*) FROM sqlite_master WHERE type='index' AND sql="
                             "'CREATE INDEX bw_native_automation_history_terminal_order\n     ON "
                             "bw_native_automation_history(terminal_at DESC,history_id DESC)'"),
            1);
  auto read = window();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->size(), 1U);

  // A second call finds the index and writes no further copy.
  const auto names = folder_names(dir_.path());
  // The stamp differs from the first one, so a further copy would have had a free folder name. An
  // unchanged folder list therefore shows that none was attempted.
  auto again = install(row_load(), kStamp + 1);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(folder_names(dir_.path()), names);

  EXPECT_TRUE(database().trusted());
  EXPECT_FALSE(connection().in_transaction());
  // Another writer still finds the store busy, so the installation has not given up the lock.
  store_test::CustomerProbe writer("write", db_path());
  EXPECT_EQ(writer.answer(), "busy");
}

// The load runs on the reference (1), the copy's source (2) and the copy
// (3), then inside the transaction before (4) and after (5) the index is
// created.
TEST_F(HistoryIndexInstall, ProfileThatMovesDuringTheInstallationRollsBack) {
  struct Case {
    int differing_call;
    std::optional<ProfileErrorKind> load_error;
    ProfileErrorKind expected;
    bool still_trusted;
  };
  std::uint64_t stamp = kStamp;
  // A changed generation is a Conflict before the index is created (call 4) and a Binding error
  // after it (call 5). The Database case has to come last: it withdraws the store's trust, and a
  // later installation answers Revoked.
  for (const Case& c : {Case{4, std::nullopt, ProfileErrorKind::Conflict, true},
                        Case{5, std::nullopt, ProfileErrorKind::Binding, true},
                        Case{4, ProfileErrorKind::Corrupt, ProfileErrorKind::Corrupt, true},
                        Case{5, ProfileErrorKind::Database, ProfileErrorKind::Database, false}}) {
    int calls = 0;
    // Passes the real image through until the chosen call, then returns the given error or an
    // image one generation higher. The count checked afterwards shows that the installation stops
    // at that load.
    auto load = [&](SqliteConnection& db) -> ProfileResult<ProfileImage> {
      auto image = read_profile_image(db);
      if (++calls != c.differing_call) return image;
      if (c.load_error) return profile_error(*c.load_error);
      image->generation += 1;
      return image;
    };
    // The copy of the previous round stays on disk after the rollback, so each round needs a stamp
    // of its own.
    ++stamp;
    EXPECT_EQ(error_of(install(load, stamp)), c.expected) << c.differing_call;
    EXPECT_EQ(calls, c.differing_call);
    EXPECT_FALSE(index_stored());
    EXPECT_FALSE(connection().in_transaction());
    EXPECT_TRUE(fs::exists(fs::path(dir_ / ("automation-terminal-index-install-v1-" + std::to_string(stamp))) /
                           "manifest.json"));
    EXPECT_EQ(database().trusted(), c.still_trusted);
  }
  EXPECT_EQ(error_of(install(row_load(), stamp + 1)), ProfileErrorKind::Revoked);
}

TEST_F(HistoryIndexInstall, NothingIsInstalledWithoutItsSafetyCopy) {
  struct Case {
    std::uint64_t stamp;
    ProfileErrorKind expected;
  };
  ASSERT_TRUE(fs::create_directory(dir_ / "automation-terminal-index-install-v1-5"));
  // Stamp 0 is refused as a value. Stamp 5 fails because its folder already exists, and that
  // folder is left empty.
  for (const Case& c : {Case{0, ProfileErrorKind::Corrupt}, Case{5, ProfileErrorKind::Backup}}) {
    EXPECT_EQ(error_of(install(row_load(), c.stamp)), c.expected) << c.stamp;
    EXPECT_FALSE(index_stored());
  }
  EXPECT_TRUE(folder_names(dir_ / "automation-terminal-index-install-v1-5").empty());
}

TEST_F(HistoryIndexInstall, ForeignIndexOfThatNameIsRefusedAndKept) {
  exec_sql(connection(),
           "CREATE INDEX bw_native_automation_history_terminal_order ON bw_native_automation_history(terminal_at)");
  // The folder list is compared to show that the foreign index is noticed before a safety copy is
  // written.
  const auto names = folder_names(dir_.path());
  EXPECT_EQ(error_of(install(row_load())), ProfileErrorKind::Unsupported);
  EXPECT_EQ(folder_names(dir_.path()), names);
  EXPECT_TRUE(index_stored());
}

}  // namespace
}  // namespace bw

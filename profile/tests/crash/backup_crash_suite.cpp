// A child killed at each step of a permitted backup before its manifest is
// complete leaves a folder that no reader accepts, the profile unchanged and
// openable, and a new backup into a new folder succeeds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/util/sha.h"
#include "profile/backup/permitted_backup.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/backup/backup_profile_fixture.h"
#include "testing/fault_point_child.h"

namespace bw {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A manifest that is missing or not one whole JSON object is no backup.
bool accepted_manifest(const std::string& root) {
  if (!exists(root + "/manifest.json")) return false;
  const auto parsed = nlohmann::json::parse(testing::read_text_file(root + "/manifest.json"), nullptr, false);
  return !parsed.is_discarded() && parsed.is_object() && parsed.size() == 23;
}

// A child writes a backup of the fixture into `root` and is killed at
// `point`.
void backup_killed_at(backup_test::BackupProfile& fixture, const std::string& root, const char* point,
                      bool store = false) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    arm_fault_point(point);
    auto request = fixture.request(root);
    request.sealed_history_store = store;
    auto backup = write_plain_permitted_backup(request, fixture.protection, {});
    ::_exit(backup ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << point << " status " << status;
}

class BackupCrash : public ::testing::TestWithParam<const char*> {};
// The same with sealed segments beside the store, killed inside their copy.
class BackupSegmentCrash : public ::testing::TestWithParam<const char*> {};
// And killed while the segments go into the sealed-history store.
class BackupStoreCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(BackupCrash, NothingAcceptsTheFolderAndTheSourceIsUnchanged) {
  backup_test::BackupProfile fixture(false);
  // A budget store, so that the databases step has a copy to make.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((fixture.profile + "/provider-budget.sqlite3").c_str(), &db), SQLITE_OK);
    backup_test::exec(db, "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)");
    backup_test::exec(db, "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)");
    backup_test::exec(db, "CREATE INDEX attempts_key_time ON attempts(k,at)");
    sqlite3_close(db);
  }
  const std::string database = fixture.profile + "/customer.sqlite3";
  const std::string before = sha256_hex(testing::read_text_file(database));
  const std::string root = fixture.dir.sub("backup");

  ASSERT_NO_FATAL_FAILURE(backup_killed_at(fixture, root, GetParam()));

  EXPECT_TRUE(exists(root));
  EXPECT_FALSE(accepted_manifest(root)) << GetParam();
  EXPECT_EQ(sha256_hex(testing::read_text_file(database)), before);
  {
    auto reopened = open_customer_database(fixture.profile);
    ASSERT_TRUE(reopened) << int(reopened.error().kind);
    EXPECT_TRUE(verify_customer_schema(reopened->connection(), false));
  }
  const std::string again = fixture.dir.sub("backup-2");
  auto backup = write_plain_permitted_backup(fixture.request(again), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  EXPECT_TRUE(accepted_manifest(again));
}

TEST_P(BackupSegmentCrash, NothingAcceptsTheFolderAndTheSegmentsAreUnchanged) {
  backup_test::BackupProfile fixture(false);
  // Two segments, one of two pieces, so that a kill falls between pieces.
  const std::string first = fixture.profile + "/journal-archive-000001.sqlite3";
  const std::string second = fixture.profile + "/journal-archive-000002.sqlite3";
  testing::write_text_file(first, std::string(70000, 'a'));
  testing::write_text_file(second, "second sealed segment");
  const std::string before = sha256_hex(testing::read_text_file(fixture.profile + "/customer.sqlite3"));
  const std::string root = fixture.dir.sub("backup");
  ASSERT_NO_FATAL_FAILURE(backup_killed_at(fixture, root, GetParam()));
  EXPECT_FALSE(accepted_manifest(root)) << GetParam();
  EXPECT_EQ(sha256_hex(testing::read_text_file(fixture.profile + "/customer.sqlite3")), before);
  EXPECT_EQ(testing::read_text_file(first), std::string(70000, 'a'));
  EXPECT_EQ(testing::read_text_file(second), "second sealed segment");
  const std::string again = fixture.dir.sub("backup-2");
  auto backup = write_plain_permitted_backup(fixture.request(again), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  const auto manifest = nlohmann::json::parse(testing::read_text_file(again + "/manifest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  EXPECT_EQ(manifest["archive_segments"].size(), 2U);
  EXPECT_EQ(testing::read_text_file(again + "/archives/journal-archive-000001.sqlite3"), std::string(70000, 'a'));
}

// A kill inside writing a store file leaves the segment's name either
// absent or naming the whole segment, and the next backup completes the
// store from where it was.
TEST_P(BackupStoreCrash, NoHalfFileCarriesASegmentsName) {
  backup_test::BackupProfile fixture(false);
  const std::string big(70000, 'a');
  testing::write_text_file(fixture.profile + "/journal-archive-000001.sqlite3", big);
  testing::write_text_file(fixture.profile + "/journal-archive-000002.sqlite3", "second sealed segment");
  ASSERT_NO_FATAL_FAILURE(backup_killed_at(fixture, fixture.dir.sub("backup"), GetParam(), true));
  std::string store;
  for (const auto& entry : std::filesystem::directory_iterator(fixture.dir.path())) {
    if (entry.path().filename().string().starts_with("sealed-history-")) store = entry.path().string();
  }
  ASSERT_FALSE(store.empty());
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"journal-archive-000001.sqlite3", big},
                                    {"journal-archive-000002.sqlite3", "second sealed segment"}}) {
    if (exists(store + "/" + name)) {
      EXPECT_EQ(testing::read_text_file(store + "/" + name), bytes) << GetParam();
    }
  }
  const std::string again = fixture.dir.sub("backup-2");
  auto request = fixture.request(again);
  request.sealed_history_store = true;
  auto backup = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  const auto manifest = nlohmann::json::parse(testing::read_text_file(again + "/manifest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  EXPECT_EQ(manifest["sealed_history_segments"].size(), 2U);
  EXPECT_EQ(testing::read_text_file(store + "/journal-archive-000001.sqlite3"), big);
  EXPECT_FALSE(exists(store + "/journal-archive-000001.sqlite3.partial"));
}

// A fault point's name as a test name.
std::string point_test_name(const ::testing::TestParamInfo<const char*>& param_info) {
  std::string name = param_info.param;
  for (auto& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(InsideTheStoreWrite, BackupStoreCrash,
                         ::testing::Values("backup.segment_piece_copied", "backup.segment_flushed",
                                           "backup.segment_stored"),
                         point_test_name);

INSTANTIATE_TEST_SUITE_P(InsideTheSegmentCopy, BackupSegmentCrash,
                         ::testing::Values("backup.segment_piece_copied", "backup.segment_flushed",
                                           "backup.archives_made"),
                         point_test_name);

INSTANTIATE_TEST_SUITE_P(EachStepBeforeTheManifest, BackupCrash,
                         ::testing::Values("backup.root_made", "backup.snapshot_step", "backup.snapshot_made",
                                           "backup.payloads_made", "backup.databases_made",
                                           "backup.manifest_partial"),
                         point_test_name);

}  // namespace
}  // namespace bw

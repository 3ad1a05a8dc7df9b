#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files/bound_directory.h"
#include "profile/backup/permitted_backup.h"
#include "profile/migration/import/copy_import_snapshot.h"
#include "profile/tests/backup/backup_profile_fixture.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// The permitted backup of a snapshot holds the earlier profile's folder
// itself: the snapshot's user binds it no second time, so the backup's
// binding must be the folder the copy came from, and its recheck must
// notice the folder replaced by another of the same name and content.
TEST(BackupOfSnapshot, HoldsTheEarlierFolderAndItsRecheckNoticesAReplacement) {
  backup_test::BackupProfile fixture(false);
  const std::string root = fixture.dir.sub("import-root");
  CopyImportRequest request;
  request.request_id = "0123456789abcdef0123456789abcdef";
  request.byte_budget = kMaxCopyBudgetBytes;
  request.time_budget_ms = kMaxCopyTimeBudgetMs;
  request.source_folder = fixture.profile;
  request.destination_folder = root;
  auto copied = snapshot_copy_import_source(request, nullptr);
  ASSERT_TRUE(copied) << static_cast<int>(copied.error().kind);
  const FileBinding earlier = copied->database().directory().binding();
  CopyWorkingSet set = std::move(copied->working_set());
  WorkingCopySource source{std::move(copied->database()), "delete", set.bytes_copied, earlier};
  auto backup = write_permitted_backup_of_copy(fixture.request(root), std::move(source), fixture.protection, {});
  ASSERT_TRUE(backup) << static_cast<int>(backup.error().kind);
  ASSERT_TRUE(backup->earlier_profile.has_value());
  EXPECT_TRUE(same_file_binding(backup->earlier_profile->binding(), earlier));
  EXPECT_TRUE(recheck_bound_directory(*backup->earlier_profile));
  EXPECT_TRUE(recheck_profile_layout(*backup));

  const std::string moved = fixture.profile + "-moved";
  fs::rename(fixture.profile, moved);
  fs::copy(moved, fixture.profile, fs::copy_options::recursive);
  EXPECT_FALSE(recheck_bound_directory(*backup->earlier_profile));
  EXPECT_FALSE(recheck_profile_layout(*backup));
  EXPECT_FALSE(backup->usable);
}

}  // namespace
}  // namespace bw

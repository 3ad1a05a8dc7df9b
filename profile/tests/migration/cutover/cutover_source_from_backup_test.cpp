/*
 * Takes one profile through a migration in order: a permitted backup is written, turned into a
 * CutoverSource, prepared and committed, and its folder is then handed to recovery. The manifest
 * and copies come from the backup code itself and not from a hand-made fixture, so the test shows
 * that preparation and recovery accept what the backup writes.
 */
#include "profile/migration/cutover/cutover_source_from_backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_recovery.h"
#include "profile/store/database/customer_database.h"
#include "profile/tests/backup/backup_profile_fixture.h"

namespace bw {
namespace {

// The road of a migration: the permitted backup, the cutover from it, and
// the recovery's verification of the same folder, copies included.
TEST(CutoverFromPermittedBackup, AdoptsTheEarlierProfileAndTheRecoveryAcceptsTheFolder) {
  backup_test::BackupProfile fixture(false);
  {
    // An earlier profile without native objects, so the cutover adopts it.
    auto db = SqliteConnection::open(fixture.profile + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    // With this table gone, begin_profile_cutover chooses AdoptLegacy. The enclosing block ends
    // the connection before the backup reads the file.
    ASSERT_TRUE(db->execute("DROP TABLE bw_native_profile").ok());
  }
  const std::string root = fixture.dir.sub(*cutover_backup_folder_name(std::string(32, 'c')));
  auto request = fixture.request(root);
  // The folder name is derived from the attempt id, so the request has to carry the same id.
  request.attempt_id = std::string(32, 'c');
  auto backup = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_TRUE(backup.ok()) << static_cast<int>(backup.error().kind);
  // Copied now because the next statement moves the backup away, and recovery needs the binding
  // below.
  const IdentityBinding installation = backup->payloads.sources.installation;
  auto source = cutover_source_from_backup(std::move(*backup), fixture.protection);
  ASSERT_TRUE(source.ok()) << static_cast<int>(source.error().kind);
  auto prepared = begin_profile_cutover(std::move(*source), 1700000000);
  ASSERT_TRUE(prepared.ok()) << static_cast<int>(prepared.error().kind) << " "
                             << static_cast<int>(prepared.error().profile.kind);
  EXPECT_EQ(prepared->intent.mode.kind, CutoverModeKind::AdoptLegacy);
  auto committed = create_native_profile(std::move(*prepared));
  ASSERT_TRUE(committed.ok()) << static_cast<int>(committed.error().kind) << " "
                              << static_cast<int>(committed.error().profile.kind);
  EXPECT_EQ(committed->cutover->record.generation, 0u);
  CustomerDatabase store = std::move(committed->store);
  // Lets go of what the finished cutover still holds before recovery works on the same folder.
  committed.value().cutover.reset();

  CutoverRecoveryRequest recovery;
  recovery.backup_folder = root;
  recovery.protection = &fixture.protection;
  recovery.installation = installation;
  recovery.requested_at = 1700000100;
  // Recovery would call this to re-run an attempt. Returning an error makes a wrong choice of path
  // fail the test.
  recovery.make_backup = [](CustomerDatabase, const RecoveryBackupTerms&) -> StorageResult<CutoverSource> {
    return storage_error(StorageErrorKind::InvalidRequest);  // a finished attempt needs none
  };
  auto recovered = recover_interrupted_cutover(std::move(store), recovery);
  ASSERT_TRUE(recovered.ok()) << static_cast<int>(recovered.error().kind) << " "
                              << static_cast<int>(recovered.error().platform);
  EXPECT_EQ(recovered->path, CutoverRecoveryPath::Finished);
}

}  // namespace
}  // namespace bw

/*
 * Runs snapshot_copy_import_source against a small SQLite store and checks the copy it returns,
 * the error kind it refuses with and what remains on disk. The usual path is to put the source
 * into some state, digest its files, take the snapshot, read the generation through the copy's own
 * connection and digest the source again. The source states are a plain rollback store, a live or
 * closed write-ahead log, a hot journal and a held lock. The refusals come from request bounds,
 * byte budget, cancellation, deadline, an existing destination and a full disk.
 */
#include "profile/migration/import/copy_import_snapshot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "profile/tests/migration/import/copy_import_fixture.h"
#include "testing/full_disk/small_volume.h"

namespace bw::copy_import_test {
namespace {

// Reads through the copy's connection, so the value shows what the copy holds once any log or
// journal has been applied. A failed read gives -1, which no test expects, so the caller's
// comparison fails too.
std::int64_t stored_generation(CustomerDatabase& database) {
  auto use = database.connection().statement("SELECT generation FROM bw_native_profile WHERE id=1");
  EXPECT_TRUE(use.ok() && use->step_row().ok());
  if (!use.ok()) return -1;
  auto generation = use->int64_column(0);
  return generation.ok() ? *generation : -1;
}

TEST_F(CopyImportTest, ARollbackSourceIsCopiedWithoutItsAbsentSideFilesAndLeftAsItWas) {
  const std::string before = file_digest(db_path());
  auto copied = snapshot_copy_import_source(request(), nullptr);
  ASSERT_TRUE(copied.ok()) << static_cast<int>(kind_of(copied)) << " "
                           << (copied.ok() ? "" : profile_error_name(copied.error().profile.kind));
  CopyWorkingSet& set = copied->working_set();
  // No transaction is open on this source, so nothing lies beside it. An entry whose file is empty
  // stands for a side path that was looked at and not found.
  for (const SideFileEntry& side : set.side_files) EXPECT_FALSE(side.file.has_value()) << side.path;
  EXPECT_EQ(set.bytes_copied, file_size(db_path()));
  EXPECT_TRUE(exists(destination() + "/source-sqlite-working-set/customer.sqlite3"));
  EXPECT_EQ(stored_generation(copied->database()), 0);
  // The recheck has to pass here first, so that the Changed result below can only come from the
  // journal file.
  EXPECT_TRUE(recheck_copied_store(*copied).ok());
  EXPECT_EQ(file_digest(db_path()), before);

  // A side file that appears beside the source afterwards is found.
  std::FILE* journal = std::fopen((db_path() + "-journal").c_str(), "wb");
  ASSERT_NE(journal, nullptr);
  // Nothing is written to the journal, so the presence of an empty file is enough to turn the
  // recheck into Changed.
  std::fclose(journal);
  EXPECT_EQ(kind_of(recheck_copied_store(*copied)), StorageErrorKind::Changed);
}

TEST_F(CopyImportTest, TheByteBudgetBoundsTheCopy) {
  const std::uint64_t size = file_size(db_path());
  auto short_by_one = snapshot_copy_import_source(request(size - 1), nullptr);
  ASSERT_EQ(kind_of(short_by_one), StorageErrorKind::Limit);
  EXPECT_EQ(short_by_one.error().allowed, size - 1);
  // With size - 1 allowed, needed has to be at least size. The write-ahead-log test below pins the
  // exact figure.
  EXPECT_GT(short_by_one.error().needed, size - 1);
  // The budget is inclusive: a store of exactly size bytes fits a budget of size. A destination of
  // its own keeps this request apart from the refused one.
  auto exact = snapshot_copy_import_source(
      CopyImportRequest{"import-2", size, 60'000, source(), out_ / "exact"}, nullptr);
  EXPECT_TRUE(exact.ok());
}

// Refused requests create nothing.
TEST_F(CopyImportTest, RequestsOutsideTheirBoundsAndDestinationsInsideTheSourceAreInvalid) {
  struct Case {
    const char* what;
    CopyImportRequest request;
    // The path that must not exist after the refusal. It is usually the requested destination, but
    // where that is the source folder, which does exist, the row names the working set that would
    // have been made inside it.
    std::string destination;
  };
  const std::string inside = source() + "/nested/import";
  const std::string self = source();
  const Case cases[] = {
      {"id of 129 characters", {std::string(129, 'a'), 1000, 1000, source(), destination()}, destination()},
      {"id with a full stop", {"import.1", 1000, 1000, source(), destination()}, destination()},
      {"no bytes", {"import-1", 0, 1000, source(), destination()}, destination()},
      {"bytes above the bound", {"import-1", kMaxCopyBudgetBytes + 1, 1000, source(), destination()},
       destination()},
      {"no time", {"import-1", 1000, 0, source(), destination()}, destination()},
      {"time a millisecond above the bound", {"import-1", 1000, kMaxCopyTimeBudgetMs + 1, source(), destination()},
       destination()},
      {"destination directly inside the source", {"import-1", 1000, 1000, source(), source() + "/import"},
       source() + "/import"},
      {"the source itself", {"import-1", 1000, 1000, source(), self}, self + "/source-sqlite-working-set"},
  };
  // The parent of the nested destination is made first, so the refusal further down is owed to
  // lying inside the source and not to a missing parent folder.
  ASSERT_EQ(::mkdir((source() + "/nested").c_str(), 0700), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of(snapshot_copy_import_source(c.request, nullptr)), StorageErrorKind::InvalidRequest) << c.what;
    EXPECT_FALSE(exists(c.destination)) << c.what;
  }
  // Two levels below the source, which shows that containment is checked deeper than the immediate
  // parent.
  EXPECT_EQ(kind_of(snapshot_copy_import_source(
                CopyImportRequest{"import-1", 1000, 1000, source(), inside}, nullptr)),
            StorageErrorKind::InvalidRequest);
  EXPECT_FALSE(exists(inside));
}

TEST_F(CopyImportTest, AnExistingDestinationIsRefusedBeforeAnythingIsCopied) {
  ASSERT_EQ(::mkdir(destination().c_str(), 0700), 0);
  EXPECT_EQ(kind_of(snapshot_copy_import_source(request(), nullptr)), StorageErrorKind::Io);
  // The test made the destination itself, so the folder is still there; the sign that nothing was
  // copied is the missing working set within it.
  EXPECT_FALSE(exists(destination() + "/source-sqlite-working-set"));
}

TEST_F(CopyImportTest, CancelAndDeadlineStopTheCopy) {
  grow_source();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(kind_of(snapshot_copy_import_source(request(), flag)), StorageErrorKind::Cancelled);
  EXPECT_FALSE(exists(destination()));  // seen before the destination is made

  // Cancelled and expired inside the copy, several steps in.
  testing::FakeClock cancelling;
  auto later = std::make_shared<std::atomic<bool>>(false);
  // The flag starts false and the test body never sets it, so a Cancelled result means the clock
  // helper raised it while the snapshot was running.
  copy_import_test::step_each_reading(cancelling, later, 8);
  CopyImportRequest cancelled = request();
  cancelled.destination_folder = out_ / "cancelled";
  EXPECT_EQ(kind_of(snapshot_copy_import_source(cancelled, later, &cancelling)), StorageErrorKind::Cancelled);
  EXPECT_FALSE(exists(cancelled.destination_folder)) << "a stopped snapshot serves no later one";

  testing::FakeClock expiring;
  copy_import_test::step_each_reading(expiring);
  CopyImportRequest expired = request();
  expired.destination_folder = out_ / "expired";
  // The budget is measured on the fake clock, so expiry does not depend on how fast the machine
  // is. No cancel flag is passed, which leaves time as the one thing that can stop this copy.
  expired.time_budget_ms = 8;
  EXPECT_EQ(kind_of(snapshot_copy_import_source(expired, nullptr, &expiring)), StorageErrorKind::DeadlineExpired);
  EXPECT_FALSE(exists(expired.destination_folder));
  // What the snapshot made is all it removes.
  EXPECT_TRUE(exists(out_.path()));
}

// A destination on a disk without room: the full disk, whether the folder
// or the copy found none, and nothing of the snapshot is left; with room
// freed the same request is taken.
TEST_F(CopyImportTest, AFullDiskIsTheDiskAndLeavesNothing) {
  testing::SmallVolume volume(4U << 20, 64);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  CopyImportRequest onto = request();
  onto.destination_folder = volume.path() + "/import";
  // Both passes and the final success use the same destination. A folder left behind by one
  // refusal would make the next request fail as an existing destination, so the cleanup is tested
  // twice over. The second pass leaves 16U << 10, that is 16384 bytes: enough to make the folder,
  // too little for the copy.
  for (const bool no_file_left : {true, false}) {
    SCOPED_TRACE(no_file_left ? "no room for the folder" : "no room for the copy");
    ASSERT_TRUE(no_file_left ? volume.fill() : volume.fill_leaving(16U << 10));
    auto refused = snapshot_copy_import_source(onto, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(is_disk_full(refused.error())) << static_cast<int>(refused.error().kind);
    EXPECT_FALSE(exists(onto.destination_folder));
    // Freed at the end of each pass, so the second filling starts from an emptied volume and the
    // last request finds room.
    volume.free_space();
  }
  auto copied = snapshot_copy_import_source(onto, nullptr);
  ASSERT_TRUE(copied.ok()) << static_cast<int>(kind_of(copied));
  ASSERT_TRUE(copied->made_destination().has_value());
  EXPECT_EQ(copied->made_destination()->path, onto.destination_folder);
}

// A source in write-ahead-log mode with a live log: the copy holds what the
// log holds, in single-file form, and neither source file is touched.
TEST_F(CopyImportTest, AWriteAheadLogSourceIsCopiedConsistentlyAndLeftUntouched) {
  // This connection stays open to the end of the test. Closing the last connection to a
  // write-ahead-log database checkpoints the log and deletes it, and there would be no live log to
  // copy.
  auto writer = raw();
  store_test::exec_sql(writer, "PRAGMA journal_mode=WAL");
  // Without automatic checkpoints the update stays in the log and the database file keeps the old
  // generation. A copy that ignored the log would read 0 instead of 5.
  store_test::exec_sql(writer, "PRAGMA wal_autocheckpoint=0");
  store_test::exec_sql(writer, "UPDATE bw_native_profile SET generation=5 WHERE id=1");
  const std::string wal = db_path() + "-wal";
  ASSERT_GT(file_size(wal), 0U);
  const std::string wal_before = file_digest(wal);
  const std::string db_before = file_digest(db_path());

  // The budget bounds the database as the log makes it.
  const std::uint64_t size = [&writer] {
    // Asked through the writer, page_count includes pages that so far exist only in the log. For
    // example, 30 pages of 4096 bytes give 122880, even if the database file is still shorter.
    auto pages = writer.statement("SELECT page_count*page_size FROM pragma_page_count, pragma_page_size");
    EXPECT_TRUE(pages.ok() && pages->step_row().ok());
    return pages.ok() ? pages->count_column(0).value() : 0;
  }();
  auto short_by_one = snapshot_copy_import_source(
      CopyImportRequest{"import-wal", size - 1, 60'000, source(), out_ / "short"}, nullptr);
  ASSERT_EQ(kind_of(short_by_one), StorageErrorKind::Limit);
  EXPECT_EQ(short_by_one.error().needed, size);

  auto copied = snapshot_copy_import_source(request(size), nullptr);
  ASSERT_TRUE(copied.ok()) << static_cast<int>(kind_of(copied)) << " "
                           << (copied.ok() ? "" : profile_error_name(copied.error().profile.kind));
  EXPECT_TRUE(copied->working_set().side_files[0].file.has_value());  // the log is held
  EXPECT_EQ(stored_generation(copied->database()), 5);
  // A copy still in write-ahead-log mode would need side files of its own when opened. Mode delete
  // is what makes it a single file.
  auto mode = copied->database().connection().statement("PRAGMA main.journal_mode");
  ASSERT_TRUE(mode.ok() && mode->step_row().ok());
  auto mode_text = mode->text_column(0);
  ASSERT_TRUE(mode_text.ok());
  EXPECT_EQ(*mode_text, "delete");
  EXPECT_FALSE(exists(destination() + "/source-sqlite-working-set/customer.sqlite3-wal"));
  // The digests cover the log and the database but not the shared-memory file, which SQLite
  // readers may alter when they take their locks.
  EXPECT_EQ(file_digest(wal), wal_before);
  EXPECT_EQ(file_digest(db_path()), db_before);
}

// A source whose writer holds its lock cannot be copied.
TEST_F(CopyImportTest, ASourceUnderAWriteIsInUse) {
  auto writer = raw();
  // In rollback mode an exclusive transaction shuts out readers as well, so the snapshot cannot
  // even begin to read. The refusal is a Profile error that carries InUse inside it.
  store_test::exec_sql(writer, "BEGIN EXCLUSIVE");
  auto copied = snapshot_copy_import_source(request(), nullptr);
  ASSERT_EQ(kind_of(copied), StorageErrorKind::Profile);
  EXPECT_EQ(copied.error().profile.kind, ProfileErrorKind::InUse);
  store_test::exec_sql(writer, "ROLLBACK");
}

}  // namespace
}  // namespace bw::copy_import_test

namespace bw::copy_import_test {
namespace {

// An earlier profile whose writer died inside a transaction: the hot journal
// is copied with it and rolled back in the copy, never in the source.
TEST_F(CopyImportTest, AHotJournalIsRolledBackInTheCopyOnly) {
  // The writer has to die in a process of its own, because closing the connection normally would
  // roll the transaction back and remove the journal.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors or exit handlers, so the journal
  // stays on disk. It reports through its exit code, not through test assertions: 2 for a failed
  // open, 3 for a failed script.
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(2);
    // A tiny cache makes the transaction spill, which writes and syncs the
    // journal before any page of the database is overwritten.
    const char* script =
        "PRAGMA cache_size=2; BEGIN; UPDATE bw_native_profile SET generation=9 WHERE id=1;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
        "INSERT INTO rig_policies SELECT i,'BTC',1,'{\"auto_enabled\":false,\"pad\":\"'||hex(zeroblob(500))||'\"}',1 "
        "FROM n;";
    ::_exit(sqlite3_exec(db, script, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string journal = db_path() + "-journal";
  // Each row carries hex(zeroblob(500)), which is 1000 characters, so 400 rows exceed 400,000
  // bytes and cannot stay in a cache of two pages. The script has no COMMIT, so the journal is
  // left hot.
  ASSERT_GT(file_size(journal), 0U);
  const std::string journal_before = file_digest(journal);
  // The database file may already hold uncommitted pages by now. This digest records that
  // half-written state, which the snapshot must leave alone.
  const std::string db_before = file_digest(db_path());

  auto copied = snapshot_copy_import_source(request(), nullptr);
  ASSERT_TRUE(copied.ok()) << static_cast<int>(kind_of(copied));
  // Index 2 is the rollback journal's entry and index 0 the log's, so these tests depend on the
  // order of side_files.
  EXPECT_TRUE(copied->working_set().side_files[2].file.has_value());
  // The uncommitted update wrote 9; reading 0 shows that the journal was applied to the copy.
  EXPECT_EQ(stored_generation(copied->database()), 0);
  // An ordinary open of the source would roll the journal back and delete it, so an unchanged
  // digest shows that recovery did not happen there.
  EXPECT_EQ(file_digest(journal), journal_before);
  EXPECT_EQ(file_digest(db_path()), db_before);
}

}  // namespace
}  // namespace bw::copy_import_test

namespace bw::copy_import_test {
namespace {

// A write-ahead-log source left closed: no log, no shared-memory file.
TEST_F(CopyImportTest, AClosedWriteAheadLogSourceIsCopied) {
  {
    // The inner block closes the connection before the snapshot. That last close moves the log
    // into the database and removes both side files, while the database header still says
    // write-ahead log.
    auto writer = raw();
    store_test::exec_sql(writer, "PRAGMA journal_mode=WAL");
    store_test::exec_sql(writer, "UPDATE bw_native_profile SET generation=3 WHERE id=1");
  }
  ASSERT_FALSE(exists(db_path() + "-wal"));
  ASSERT_FALSE(exists(db_path() + "-shm"));
  const std::string before = file_digest(db_path());
  auto copied = snapshot_copy_import_source(request(), nullptr);
  ASSERT_TRUE(copied.ok()) << static_cast<int>(kind_of(copied)) << " "
                           << (copied.ok() ? "" : profile_error_name(copied.error().profile.kind));
  EXPECT_EQ(stored_generation(copied->database()), 3);
  EXPECT_TRUE(recheck_copied_store(*copied).ok());
  EXPECT_EQ(file_digest(db_path()), before);
  // Opening such a database in the ordinary way creates a shared-memory file beside it, so its
  // absence shows the source folder was left as it was.
  EXPECT_FALSE(exists(db_path() + "-shm"));
}

}  // namespace
}  // namespace bw::copy_import_test

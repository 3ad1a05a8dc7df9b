/*
 * Verifies a committed cutover against a real SQLite store that holds its row, three files on disk
 * and an optional layout callback. A fixture builds a state that passes, and the tests then change
 * one thing in the row, a file, the record or the layout. They expect a particular error kind and
 * a cutover that stays revoked, which is why the table of deviations builds a new fixture for each
 * case.
 */
#include "profile/migration/cutover/committed_cutover.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "profile/migration/cutover/cutover_files.h"
#include "profile/store/schema/customer_schema.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// Takes the table from the expected customer schema, so the fixture follows any change to it. If
// the name is not listed the text is empty and no table is created.
std::string cutover_table_sql() {
  for (const ExpectedSchemaObject& object : expected_customer_schema()) {
    if (object.name == "bw_native_cutovers") return std::string(*object.sql);
  }
  return {};
}

// A store with the attempt's row and the three files of a committed attempt.
struct CommittedFixture {
  CommittedFixture() {
    auto db = SqliteConnection::open(dir_ / "customer.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failure is recorded and
    // the constructor returns by hand.
    EXPECT_TRUE(db.ok());
    if (!db) return;
    db_ = std::move(*db);
    EXPECT_TRUE(db_.execute(cutover_table_sql()).ok());
    insert_row(cutover_.record.generation);
  }

  static CommittedCutover make_cutover(const testing::TempDir& dir) {
    // The record starts empty because it needs the digests of the files written in the same
    // initialiser. It is filled in just below.
    CommittedCutover cutover{{},
                             write(dir / "cutover-intent.json", "{\"intent\":1}"),
                             write(dir / "selector-complete.json", "{\"selector\":1}"),
                             write(dir / "cutover-complete.json", "{\"sql\":1}"),
                             {},
                             true,
                             std::nullopt,
                             std::nullopt};
    cutover.record = {std::string(32, 'a'), CutoverModeKind::SchemaV2, cutover.intent_file.sha256,
                      std::string(64, 'b'), cutover.selector_completion_file.sha256, 8, 1700000000};
    return cutover;
  }

  static DigestedFile write(const std::string& path, const std::string& text) {
    auto file = write_cutover_file(path, text);
    if (!file) {
      ADD_FAILURE() << path;
      // There is no file to return after a failed write, so the run ends here, once the path has
      // been reported.
      std::abort();
    }
    return std::move(*file);
  }

  // Everything but the generation comes from the fixture's record, so the row agrees with it as
  // long as the caller passes the record's own generation, 8.
  void insert_row(std::uint64_t generation) {
    auto use = db_.statement("INSERT INTO bw_native_cutovers VALUES(?1,?2,?3,?4,?5,?6,?7)");
    if (!use) {
      ADD_FAILURE() << "insert statement";
      return;
    }
    const CommittedCutoverRecord& r = cutover_.record;
    EXPECT_TRUE(use->bind_all(std::string_view(r.attempt), std::string_view(r.intent_sha256),
                              std::string_view(r.backup_sha256), std::string_view(r.completion_sha256),
                              cutover_mode_text(r.mode), static_cast<std::int64_t>(generation),
                              static_cast<std::int64_t>(r.committed_at))
                    .ok());
    EXPECT_TRUE(use->run().ok());
  }

  // Members are initialised in the order declared, and cutover_ writes its files into dir_, so
  // dir_ must stay first. Destruction runs the other way, so the connection and the files close
  // before the folder goes.
  testing::TempDir dir_;
  CommittedCutover cutover_ = make_cutover(dir_);
  SqliteConnection db_;
};

void run_sql(SqliteConnection& db, const char* sql) { ASSERT_TRUE(db.execute(sql).ok()) << sql; }

TEST(CommittedCutover, PassesWhileFilesAndRowHoldAndStaysRevokedAfterAFailure) {
  CommittedFixture f;
  auto& cutover_ = f.cutover_;
  auto& db_ = f.db_;
  int layout_checks = 0;
  // Counts its calls to show that one verification asks about the layout exactly once.
  cutover_.layout_recheck = [&] {
    ++layout_checks;
    return Ok<StorageError>();
  };
  ASSERT_TRUE(verify_committed_cutover(db_, cutover_).ok());
  EXPECT_EQ(layout_checks, 1);

  ASSERT_TRUE(db_.execute("UPDATE bw_native_cutovers SET generation=9").ok());
  auto changed = verify_committed_cutover(db_, cutover_);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().kind, StorageErrorKind::Changed);
  // Row, record and files agree again at generation 8, so the next refusal can come only from the
  // earlier failure.
  ASSERT_TRUE(db_.execute("UPDATE bw_native_cutovers SET generation=8").ok());
  auto revoked = verify_committed_cutover(db_, cutover_);
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().profile.kind, ProfileErrorKind::Revoked) << "a failed cutover is never trusted again";
}

TEST(CommittedCutover, EachDeviationFails) {
  struct Case {
    const char* name;
    std::function<void(CommittedFixture&)> edit;
    StorageErrorKind kind;
  };
  // The expected kinds differ: a row or file that disagrees is Changed, while a row that is not
  // there at all is a Profile error.
  const Case cases[] = {
      {"row of another mode", [](CommittedFixture& t) { run_sql(t.db_, "UPDATE bw_native_cutovers SET mode='recutover'"); },
       StorageErrorKind::Changed},
      {"row of another commit time",
       [](CommittedFixture& t) { run_sql(t.db_, "UPDATE bw_native_cutovers SET committed_at=1"); },
       StorageErrorKind::Changed},
      {"no row", [](CommittedFixture& t) { run_sql(t.db_, "DELETE FROM bw_native_cutovers"); },
       StorageErrorKind::Profile},
      {"completion file rewritten in place",
       [](CommittedFixture& t) { testing::write_text_file(t.dir_ / "cutover-complete.json", "{\"sql\":2}"); },
       StorageErrorKind::Changed},
      {"record names another selector completion",
       [](CommittedFixture& t) { t.cutover_.record.completion_sha256 = std::string(64, 'c'); },
       StorageErrorKind::Changed},
      {"layout no longer holds",
       [](CommittedFixture& t) {
         // The callback's own error comes back with its Platform kind and is not turned into
         // Changed.
         t.cutover_.layout_recheck = [] { return StorageStatus(storage_error(PlatformError::Changed)); };
       },
       StorageErrorKind::Platform},
  };
  for (const Case& c : cases) {
    CommittedFixture f;
    // Must pass before the edit, so that the failure afterwards is down to the edit.
    ASSERT_TRUE(verify_committed_cutover(f.db_, f.cutover_).ok()) << c.name;
    c.edit(f);
    auto status = verify_committed_cutover(f.db_, f.cutover_);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().kind, c.kind) << c.name;
    EXPECT_FALSE(f.cutover_.usable) << c.name;
  }
}

}  // namespace
}  // namespace bw

/*
 * Runs run_profile_write against a database file and checks both its answer and what it leaves
 * behind: the generation, the rows in a side table, the file's bytes, the open transaction and the
 * store's trust. A caller names the generation it expects to find and gets the next one back,
 * while the body it passes makes the changes that must commit with that step. The refusal table
 * covers writes that must leave nothing, and tells errors that keep the store usable from those
 * that revoke it. The crash tests kill a child process on either side of the commit and inspect
 * the file from the parent.
 */
#include "profile/store/profile_write.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "profile/store/fault_point.h"
#include "profile/tests/store/customer_store_fixture.h"

namespace bw {
namespace {

using store_test::CustomerStore;

// The side table the bodies write; its deferred foreign key lets a test make
// COMMIT itself fail while SQLite keeps the transaction open.
constexpr const char* kSideTables =
    "CREATE TABLE parents(id INTEGER PRIMARY KEY);"
    "CREATE TABLE notes(generation INTEGER,parent INTEGER REFERENCES parents(id) DEFERRABLE INITIALLY DEFERRED);"
    "INSERT INTO parents VALUES(0)";

// Only parent 0 exists in the side tables. Any other parent passes this insert, because the
// foreign key is deferred, and fails later at COMMIT.
ProfileStatus insert_note(SqliteConnection& connection, std::uint64_t generation, std::int64_t parent) {
  auto use = connection.statement("INSERT INTO notes VALUES(?1,?2)");
  if (!use) return Err{use.error()};
  if (auto bound = use->bind_all(static_cast<std::int64_t>(generation), parent); !bound) return bound;
  return use->run();
}

// The lambda captures the parent by value, so the body can be stored in the case table and run
// long after this call returns.
ProfileWriteBody note_body(std::int64_t parent = 0) {
  return [parent](SqliteConnection& connection, std::uint64_t generation) {
    return insert_note(connection, generation, parent);
  };
}

class ProfileWrite : public CustomerStore {
 protected:
  // Replaces the base fixture's database step, because the bodies need the side tables in place
  // before a test opens the store.
  void SetUp() override {
    bw::testing::TempDir& dir = dir_;
    (void)dir;
    store_test::make_customer_database(db_path(), kSideTables);
  }

  static std::uint64_t generation_of(CustomerDatabase& store) {
    auto generation = read_profile_generation(store.connection());
    EXPECT_TRUE(generation.ok());
    // On a failed read the largest value stands in. It equals no generation a test expects, so the
    // comparison fails as well, and the error result is not dereferenced.
    return generation.ok() ? *generation : std::numeric_limits<std::uint64_t>::max();
  }
  static std::uint64_t notes_of(CustomerDatabase& store) {
    auto use = store.connection().statement("SELECT count(*) FROM notes");
    // The step inside this expectation is what moves the query to its row; the count below can be
    // read only after it.
    EXPECT_TRUE(use.ok() && use->step_row().ok());
    auto count = use->count_column(0);
    return count.ok() ? *count : std::numeric_limits<std::uint64_t>::max();
  }
};

TEST_F(ProfileWrite, CommitsOneGenerationWithItsChanges) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto first = run_profile_write(*store, 0, note_body());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 1U);
  auto second = run_profile_write(*store, 1, note_body());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 2U);
  EXPECT_EQ(generation_of(*store), 2U);
  EXPECT_EQ(notes_of(*store), 2U);
  EXPECT_TRUE(store->trusted());
}

struct RefusalCase {
  const char* what;
  std::string setup;  // run on the store's connection before the write
  std::uint64_t expected;
  std::function<ProfileStatus(SqliteConnection&, std::uint64_t)> body;
  ProfileErrorKind kind;
  // False means that the refusal also revokes the store, so the next write on it must fail with
  // Revoked whatever it expects.
  bool still_trusted;
};

class ProfileWriteRefusal : public ProfileWrite, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProfileWriteRefusal, WritesNothing) {
  const RefusalCase& c = GetParam();
  auto store = open();
  ASSERT_TRUE(store.ok());
  // Runs after open, so the faults it plants are met by the write and not by opening. The page
  // limit also has to be set here, since SQLite keeps max_page_count per connection.
  if (!c.setup.empty()) store_test::exec_sql(store->connection(), c.setup);
  // Reads the column directly instead of through generation_of, which would fail the test when a
  // setup has deleted the row. Zero stands in for a generation that cannot be read.
  const std::uint64_t generation_before = [&]() -> std::uint64_t {
    auto use = store->connection().statement("SELECT generation FROM bw_native_profile");
    if (!use.ok() || !use->step_row().ok()) return 0;
    auto generation = use->count_column(0);
    return generation.ok() ? *generation : 0;
  }();
  // Taken after the setup, so that only bytes changed by the write itself can make the comparison
  // fail.
  const std::string bytes_before = bw::testing::read_text_file(db_path());

  auto written = run_profile_write(*store, c.expected, c.body);
  ASSERT_FALSE(written.ok()) << c.what;
  EXPECT_EQ(written.error().kind, c.kind) << c.what << ": " << profile_error_name(written.error().kind);
  EXPECT_FALSE(store->connection().in_transaction()) << c.what;
  EXPECT_EQ(store->trusted(), c.still_trusted) << c.what;
  EXPECT_EQ(bw::testing::read_text_file(db_path()), bytes_before) << c.what;

  // This write names the generation really stored. After the stale case, which expected 5, it
  // names 0 and can succeed; where the setup left a lasting fault, such as schema version 1, it
  // meets the same error again.
  auto next = run_profile_write(*store, generation_before, note_body());
  if (c.still_trusted) {
    EXPECT_TRUE(next.ok() || next.error().kind == c.kind) << c.what;
  } else {
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().kind, ProfileErrorKind::Revoked) << c.what;
    EXPECT_EQ(bw::testing::read_text_file(db_path()), bytes_before) << c.what;
  }
}

// Used with a stored generation of 9007199254740991. The two have to agree, or the write would be
// refused as a Conflict before the overflow could show.
const std::uint64_t kLast = kGenerationLimit - 1;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteRefusal,
    ::testing::Values(
        RefusalCase{"stale expected generation", "", 5, note_body(), ProfileErrorKind::Conflict, true},
        RefusalCase{"body refused", "", 0,
                    [](SqliteConnection& connection, std::uint64_t generation) -> ProfileStatus {
                      // Inserts first, so the refusal that follows has a real change to roll back.
                      if (auto inserted = insert_note(connection, generation, 0); !inserted) return inserted;
                      return profile_error(ProfileErrorKind::Pending);
                    },
                    ProfileErrorKind::Pending, true},
        RefusalCase{"expected generation at 2^53 - 1", "UPDATE bw_native_profile SET generation=9007199254740991",
                    kLast, note_body(), ProfileErrorKind::Overflow, true},
        RefusalCase{"stored generation at 2^53", "UPDATE bw_native_profile SET generation=9007199254740992", 0,
                    note_body(), ProfileErrorKind::Corrupt, true},
        RefusalCase{"schema version 1", "UPDATE bw_native_profile SET schema_version=1", 0, note_body(),
                    ProfileErrorKind::CutoverRequired, true},
        RefusalCase{"an earlier-schema policy still pricing automatically",
                    "INSERT INTO rig_policies VALUES('7','BTC',0,'{\"auto_enabled\":true}',1)", 0, note_body(),
                    ProfileErrorKind::CutoverRequired, true},
        RefusalCase{"no profile row", "DELETE FROM bw_native_profile", 0, note_body(), ProfileErrorKind::Corrupt,
                    true},
        // SQLite cannot grow the file: the body's statement fails.
        RefusalCase{"database full", "PRAGMA max_page_count=1", 0,
                    [](SqliteConnection& connection, std::uint64_t) -> ProfileStatus {
                      // With the page limit set by this case's setup the file cannot grow, and
                      // 100000 rows do not fit in the pages it already has.
                      auto filled = connection.execute(
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                          "INSERT INTO notes SELECT i,0 FROM n");
                      EXPECT_FALSE(filled.ok());
                      return filled;
                    },
                    ProfileErrorKind::Database, false},
        // A deferred foreign key fails at COMMIT and SQLite leaves the
        // transaction open: it is rolled back and the store distrusted.
        RefusalCase{"COMMIT fails", "", 0, note_body(42), ProfileErrorKind::Database, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return "case" + std::to_string(param.index); });

TEST_F(ProfileWrite, BusyBodyDistrustsTheStore) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  // Unlike Pending in the table above, InUse coming out of a body costs the store its trust. The
  // second write expects the right generation and is still refused.
  auto written = run_profile_write(*store, 0, [](SqliteConnection&, std::uint64_t) -> ProfileStatus {
    return profile_error(ProfileErrorKind::InUse);
  });
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(store->trusted());
  EXPECT_EQ(run_profile_write(*store, 0, note_body()).error().kind, ProfileErrorKind::Revoked);
}

// A child process opens the store and dies at a named point of the write;
// the parent then opens the store and finds the write whole or absent.
class ProfileWriteCrash : public ProfileWrite, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(ProfileWriteCrash, LeavesTheWriteWholeOrAbsent) {
  const auto [point, committed] = GetParam();
  // The fork comes before either process opens the store, because an SQLite connection must not be
  // carried across a fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = open();
    // Leaves through _exit, which skips the fixture's destructors and the exit handlers copied
    // from the parent. Codes 2 and 3 tell a failed open from a point that was not reached.
    if (!store.ok()) ::_exit(2);
    // Armed after the open, so the child can die only inside the write.
    arm_fault_point(point);
    (void)run_profile_write(*store, 0, note_body());
    ::_exit(3);  // the fault point was not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed_at_fault_point(status)) << status;

  // Opened only once the child is dead, so the parent sees what a restarted process would find.
  // Generation and note must agree: both 1 after the commit, both 0 before it.
  auto store = open();
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(generation_of(*store), committed ? 1U : 0U);
  EXPECT_EQ(notes_of(*store), committed ? 1U : 0U);
  auto next = run_profile_write(*store, committed ? 1 : 0, note_body());
  ASSERT_TRUE(next.ok());
}

INSTANTIATE_TEST_SUITE_P(Points, ProfileWriteCrash,
                         ::testing::Values(std::pair{"profile_write_before_commit", false},
                                           std::pair{"profile_write_after_commit", true}),
                         [](const ::testing::TestParamInfo<std::pair<const char*, bool>>& param) {
                           // The point names hold only letters and underscores, so they can serve
                           // as test names as they are.
                           return std::string(param.param.first);
                         });

}  // namespace
}  // namespace bw

// A version 1 profile store: its verified load, the backup check's loads of
// both versions, and the in-place upgrade inside the caller's transaction.

#include <gtest/gtest.h>

#include <string>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/migration/upgrade/profile_upgrade.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/automation/checks/backup_check_support.h"
#include "profile/tests/migration/upgrade/profile_loads_support.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using K = ProfileErrorKind;

// Success maps to nullopt, so one equality compares a whole outcome and an unexpected success
// shows up as a mismatch.
template <class R>
std::optional<K> kind_of(const R& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

// Starts each test from a store whose row is at version 1 and generation 5. The version 1 text is
// derived from the fixture's version 2 document, so both versions carry the same identity and the
// same custody blob, and tests can compare against the fixture's own values.
class VersionOneStore : public store_test::VerifiedProfile {
 protected:
  void SetUp() override {
    VerifiedProfile::SetUp();
    // The version 1 text: the same members without the presentation.
    const std::string presentation =
        R"(,"presentation":{"locale":"en","display_currency":"USD","strategy":"Premium"})";
    // Only the leading version member is replaced; everything after its 19 characters is taken
    // over unchanged.
    v1_text_ = "{\"schema_version\":1" + document_.substr(std::string("{\"schema_version\":2").size());
    const auto at = v1_text_.find(presentation);
    ASSERT_NE(at, std::string::npos) << document_;
    // Cuts from the presentation to the end and closes the object again. This relies on the
    // presentation being the last member, as one placed after it would be lost too.
    v1_text_ = v1_text_.substr(0, at) + "}";
    store_v1(5);
  }

  // A store laid out before the automation tables, its row at version 1.
  void store_v1(std::int64_t generation, bool native_tables = false) {
    make_profile(native_tables);
    auto db = raw();
    set_row(db, 1, generation, v1_text_, custody_);
  }

  SqliteConnection connection() { return raw(); }

  // The transaction belongs to the caller, as in real use: IMMEDIATE takes the write lock before
  // the upgrade reads the row, and the result decides between COMMIT and ROLLBACK. A refused
  // upgrade therefore leaves no open transaction behind on the connection.
  ProfileResult<ProfileState> upgrade(SqliteConnection& db, std::uint64_t expected, std::int64_t at = 1'766'000'000) {
    store_test::exec_sql(db, "BEGIN IMMEDIATE");
    auto upgraded = upgrade_profile_to_v2(db, binding_, expected, at);
    store_test::exec_sql(db, upgraded ? "COMMIT" : "ROLLBACK");
    return upgraded;
  }

  std::string v1_text_;
};

TEST_F(VersionOneStore, LoadsInTheVersionTwoShape) {
  auto db = connection();
  // The version 2 load gives an old store a kind of its own, so it can be told apart from a
  // damaged one.
  EXPECT_EQ(kind_of(load_verified_profile(db, binding_)), K::CutoverRequired);
  auto loaded = load_profile_state_v1(db, binding_);
  ASSERT_TRUE(loaded.ok()) << profile_error_name(loaded.error().kind);
  EXPECT_EQ(loaded->snapshot.generation, 5u);
  EXPECT_EQ(loaded->custody_blob, custody_);
  const Document& document = loaded->snapshot.document;
  // The stored row still says 1; the load fills the current document type and reports it as
  // version 2.
  EXPECT_EQ(document.schema_version, 2u);
  EXPECT_EQ(document.identity, binding_);
  EXPECT_EQ(document.economics_journal_head, std::nullopt);
  // The version 1 text has no presentation, so the load supplies the default settings.
  EXPECT_EQ(document.presentation, PresentationSettings{});
  EXPECT_EQ(document.presentation.public_connections, std::nullopt);
  EXPECT_TRUE(loaded->executions().empty());

  const IdentityBinding other = derive_identity_binding(testing::service_key().public_key());
  EXPECT_EQ(kind_of(load_profile_state_v1(db, other)), K::Binding);
}

TEST_F(VersionOneStore, RowsTheVersionOneLoadRefuses) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    K expected;
  };
  const Case cases[] = {
      {"a version 2 row", [this] { make_profile(true); }, K::Corrupt},
      {"beside the automation tables", [this] { store_v1(5, true); }, K::Unsupported},
      {"a custody blob stored as text",
       [this] {
         auto db = raw();
         // The cast keeps the bytes and changes only the storage class, so it is the column type
         // that the load refuses.
         store_test::exec_sql(db, "UPDATE bw_native_profile SET custody_blob=CAST(custody_blob AS TEXT)");
       },
       K::Database},
      {"two rows",
       [this] {
         auto db = raw();
         store_test::exec_sql(db, "PRAGMA ignore_check_constraints=1");
         store_test::exec_sql(db, "INSERT INTO bw_native_profile SELECT 2,schema_version,generation,document,"
                                  "custody_blob FROM bw_native_profile");
       },
       K::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the row back before each case, so a change made by one case does not reach the next.
    store_v1(5);
    c.prepare();
    auto db = connection();
    EXPECT_EQ(kind_of(load_profile_state_v1(db, binding_)), c.expected);
  }
}

// The backup check loads either stored version; a version 1 store is no
// longer refused as Unsupported.
TEST_F(VersionOneStore, BackupCheckLoadsBothVersions) {
  const ProfileLoadChecks checks = profile_load_checks();
  // One pair of loads serves both stores below, which shows that the check itself picks the load
  // that fits the stored version.
  const ProfileLoadsForBackup loads = upgrade_test::profile_loads_for_backup(binding_, {}, checks);
  {
    auto db = connection();
    EXPECT_TRUE(verify_profile_for_backup(db, loads).ok());
  }
  make_profile(true);
  {
    auto db = connection();
    EXPECT_TRUE(verify_profile_for_backup(db, loads).ok());
  }
  const ProfileLoadsForBackup other =
      upgrade_test::profile_loads_for_backup(derive_identity_binding(testing::service_key().public_key()), {}, checks);
  store_v1(5);
  auto db = connection();
  EXPECT_EQ(kind_of(verify_profile_for_backup(db, other)), K::Binding);
}

TEST_F(VersionOneStore, UpgradeRewritesOnlyTheRow) {
  {
    auto db = connection();
    // A policy at revision 3 with automation on, last updated at 1, gives the upgrade something to
    // change outside the profile row.
    store_test::exec_sql(db, "INSERT INTO rig_policies VALUES('7','BTC',3,'{\"auto_enabled\":true}',1)");
    auto upgraded = upgrade(db, 5);
    ASSERT_TRUE(upgraded.ok()) << profile_error_name(upgraded.error().kind);
    EXPECT_EQ(upgraded->snapshot.generation, 6u);
    EXPECT_EQ(upgraded->custody_blob, custody_);
    EXPECT_EQ(upgraded->snapshot.document.identity, binding_);
    EXPECT_EQ(upgraded->snapshot.document.economics_journal_head, std::nullopt);
    EXPECT_EQ(upgraded->snapshot.document.presentation, PresentationSettings{});

    // The upgrade also switches automation off in the stored policy: revision 3 becomes 4,
    // auto_enabled becomes false, and the update time moves from 1 to the commit time passed in.
    auto policy = db.statement("SELECT revision,document,updated_at FROM rig_policies");
    ASSERT_TRUE(policy.ok());
    ASSERT_TRUE(policy->step().value());
    EXPECT_EQ(policy->int64_column(0).value(), 4);
    EXPECT_EQ(policy->text_column(1).value(), "{\"auto_enabled\":false}");
    EXPECT_EQ(policy->int64_column(2).value(), 1'766'000'000);

    // A second upgrade finds no version 1 store and writes nothing.
    EXPECT_EQ(kind_of(upgrade(db, 6)), K::Corrupt);
    store_test::exec_sql(db, "DELETE FROM rig_policies");
  }
  // The upgraded store opens as a profile.
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto handle = ProfileHandle::open_store(std::move(*store), admission(), {});
  ASSERT_TRUE(handle.ok());
  // The handle sees generation 6, one above the version 1 row, so the upgrade counted as a normal
  // write.
  EXPECT_EQ(handle->read_profile_snapshot().value().snapshot.generation, 6u);
}

TEST_F(VersionOneStore, RefusedUpgradesLeaveTheRowAtVersionOne) {
  struct Case {
    const char* what;
    std::int64_t stored;
    std::uint64_t expected;
    std::int64_t at;
    K kind;
  };
  // The first row has a matching generation, so only the time of 0 can be refused. In the last one
  // the generation matches too, but 2^53 - 1 is the largest allowed and has no successor.
  const Case cases[] = {
      {"commit time 0", 5, 5, 0, K::Corrupt},
      {"expected one below", 5, 4, 1, K::Conflict},
      {"expected one above", 5, 6, 1, K::Conflict},
      {"the largest generation", 9'007'199'254'740'991, 9'007'199'254'740'991, 1, K::Overflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_v1(c.stored);
    // The bytes are taken while no connection of this test is open, and again after the inner
    // block has closed its own.
    const std::string before = file_bytes();
    {
      auto db = connection();
      EXPECT_EQ(kind_of(upgrade(db, c.expected, c.at)), c.kind);
      // Loading on the same connection shows that the rollback has already restored the version 1
      // row, before the file is compared.
      EXPECT_TRUE(load_profile_state_v1(db, binding_).ok());
    }
    EXPECT_EQ(file_bytes(), before);
  }
}

}  // namespace
}  // namespace bw

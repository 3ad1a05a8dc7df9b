// Which earlier-schema rig policies keep the profile from being written:
// only those that still price automatically. A cutover switches automatic
// pricing off and keeps the rows, so a guard on any row would lock every
// cut-over profile for good.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "profile/store/legacy_policies.h"
#include "profile/store/profile_write.h"
#include "profile/tests/store/customer_store_fixture.h"

namespace bw {
namespace {

using store_test::exec_sql;

// Succeeds without touching the database, so whether a write goes through is decided by the guard
// alone, and the generation still advances.
ProfileStatus no_change(SqliteConnection&, std::uint64_t) { return Ok<ProfileError>(); }

class LegacyPolicyGuard : public store_test::CustomerStore {};

TEST_F(LegacyPolicyGuard, OnlyAutomaticallyPricedPoliciesBlockWrites) {
  struct Case {
    const char* what;
    const char* rows;
    bool ok;
    ProfileErrorKind kind;
  };
  // The kind is compared only where ok is false, so the empty braces in the accepted rows are
  // filler.
  const Case cases[] = {
      {"no policies", "", true, {}},
      {"a policy with automatic pricing off",
       "INSERT INTO rig_policies VALUES('7','BTC',4,'{\"auto_enabled\":false,\"floor\":\"1\"}',9)", true, {}},
      {"one of two policies still pricing automatically",
       "INSERT INTO rig_policies VALUES('7','BTC',4,'{\"auto_enabled\":false}',9);"
       "INSERT INTO rig_policies VALUES('8','LTC',0,'{\"auto_enabled\":true}',9)",
       false, ProfileErrorKind::CutoverRequired},
      {"a policy that cannot be read", "INSERT INTO rig_policies VALUES('7','BTC',4,'{\"floor\":1}',9)", false,
       ProfileErrorKind::Corrupt},
  };
  int folder = 0;
  for (const auto& c : cases) {
    // The database file name is fixed, so each case needs a directory of its own: case0, case1 and
    // so on.
    const std::string path = dir_ / ("case" + std::to_string(folder++));
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    store_test::make_customer_database(path + "/customer.sqlite3", c.rows);
    auto store = open_customer_database(path);
    ASSERT_TRUE(store.ok()) << c.what;
    auto written = run_profile_write(*store, 0, no_change);
    ASSERT_EQ(written.ok(), c.ok) << c.what;
    if (c.ok) {
      // A new database stands at generation 0, so an accepted write that expects 0 returns 1.
      EXPECT_EQ(*written, 1U) << c.what;
    } else {
      EXPECT_EQ(written.error().kind, c.kind) << c.what;
    }
  }
}

TEST_F(LegacyPolicyGuard, ProfileIsWritableOnceAutomaticPricingIsSwitchedOff) {
  {
    // The block destroys this connection before the store is opened below.
    auto setup = SqliteConnection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(setup.ok());
    exec_sql(*setup, "INSERT INTO rig_policies VALUES('7','BTC',4,'{\"auto_enabled\":true}',9)");
  }
  auto store = open();
  ASSERT_TRUE(store.ok());
  ASSERT_EQ(run_profile_write(*store, 0, no_change).error().kind, ProfileErrorKind::CutoverRequired);

  {
    auto transaction = ImmediateTransaction::begin(store->connection());
    ASSERT_TRUE(transaction.ok());
    // Runs on the store's own connection inside an immediate transaction; the change lasts only
    // because of the explicit commit that follows.
    ASSERT_TRUE(disable_legacy_auto_pricing(store->connection(), 1700000000).ok());
    ASSERT_TRUE(transaction->commit().ok());
  }
  // The row must still be there: pricing was switched off inside the policy, not by deleting it.
  auto kept = store->connection().statement("SELECT count(*) FROM rig_policies");
  ASSERT_TRUE(kept.ok() && kept->step_row().ok());
  EXPECT_EQ(*kept->count_column(0), 1U);

  // Expecting 0 again is right, because neither the refused write nor the switch-off moved the
  // generation.
  auto written = run_profile_write(*store, 0, no_change);
  ASSERT_TRUE(written.ok()) << profile_error_name(written.error().kind);
  EXPECT_EQ(*written, 1U);
}

}  // namespace
}  // namespace bw

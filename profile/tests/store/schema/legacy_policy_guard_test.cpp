// Which earlier-schema rig policies keep the profile from being written:
// only those that still price automatically. A cutover switches automatic
// pricing off and keeps the rows, so a guard on any row would lock every
// cut-over profile for good.

#include <gtest/gtest.h>

#include <string>

#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::exec_sql;

// The step edits only the document. The generation of 1 that both tests read back is set by the
// checked write, not by this step.
ProfileMutationStep updates_on() {
  return profile_row_change([](ProfileState& next) {
    next.snapshot.document.automatic_updates = true;
    return Ok<ProfileError>();
  });
}

class LegacyPolicyGuard : public store_test::VerifiedProfile {
 protected:
  // Runs one guarded write with fixed arguments, so the outcome depends on the stored policy rows
  // alone. The admitted value goes into a local and is dropped, as these tests look only at the
  // result.
  ProfileResult<ProfileState> write(CustomerDatabase& store) {
    std::uint8_t admitted = 0;
    return run_checked_profile_write(store, admission(), 0, admitted, EarlierSchemaGuard::Check, updates_on());
  }
};

TEST_F(LegacyPolicyGuard, OnlyAutomaticallyPricedPoliciesBlockWrites) {
  struct Case {
    const char* what;
    const char* rows;
    bool ok;
    ProfileErrorKind kind;
  };
  // One switched-off policy does not excuse another that still prices. The last row has no
  // auto_enabled at all, and it is refused as Corrupt rather than taken as switched off.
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
  for (const auto& c : cases) {
    // The profile is made again for each case. Both accepted cases expect generation 1, which a
    // profile already written by an earlier case could not give.
    make_profile(true);
    if (*c.rows != '\0') {
      // The raw connection closes at the end of this block, before the store opens the same file.
      auto db = raw();
      exec_sql(db, c.rows);
    }
    auto store = open();
    ASSERT_TRUE(store.ok()) << c.what;
    auto written = write(*store);
    // This has to be fatal: the lines below read either the value or the error, and the wrong one
    // would not be there.
    ASSERT_EQ(written.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(written->snapshot.generation, 1U) << c.what;
    } else {
      EXPECT_EQ(written.error().kind, c.kind) << c.what;
    }
  }
}

TEST_F(LegacyPolicyGuard, ProfileIsWritableOnceAutomaticPricingIsSwitchedOff) {
  {
    auto db = raw();
    exec_sql(db, "INSERT INTO rig_policies VALUES('7','BTC',4,'{\"auto_enabled\":true}',9)");
  }
  auto store = open();
  ASSERT_TRUE(store.ok());
  // The refused write must leave the generation alone, since the same call further down still ends
  // at 1.
  ASSERT_EQ(write(*store).error().kind, ProfileErrorKind::CutoverRequired);

  {
    auto transaction = SqliteTransaction::begin_immediate(store->connection());
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(disable_legacy_auto_pricing(store->connection(), 1700000000).ok());
    ASSERT_TRUE(transaction->commit().ok());
  }
  // The row is still there, so the write below succeeds because of the changed flag and not
  // because the table is empty.
  auto kept = store->connection().statement("SELECT count(*) FROM rig_policies");
  ASSERT_TRUE(kept.ok() && kept->step_row().ok());
  EXPECT_EQ(*kept->count_column(0), 1U);

  auto written = write(*store);
  ASSERT_TRUE(written.ok()) << profile_error_name(written.error().kind);
  EXPECT_EQ(written->snapshot.generation, 1U);
}

}  // namespace
}  // namespace bw

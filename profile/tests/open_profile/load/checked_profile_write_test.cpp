/*
 * Checks run_checked_profile_write and commit_mutation by comparing the stored profile before and
 * after a write. A write names the generation it expects and passes a ProfileMutationStep, which
 * changes rows through the ProfileWriteContext and must set a result there. Success with a change
 * raises the generation by one; a refusal, a failed commit or a step that changes nothing must
 * leave the file's bytes as they were. The tests close the store before they compare bytes or
 * reopen the profile, and they also check `admitted_`, the store's trust and that no transaction
 * stays open.
 */
#include "profile/open_profile/load/checked_profile_write.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/documents/profile_document_load.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::exec_sql;
using store_test::turn_updates_on;
using store_test::VerifiedProfile;

// This is 9007199254740991. One more would be 2^53, which the table below shows is refused as
// Corrupt when stored, so a write from here must end in Overflow.
constexpr std::uint64_t kLargestWriteGeneration = (std::uint64_t{1} << 53) - 1;

class CheckedWrite : public VerifiedProfile {
 protected:
  // Runs one write with the fixture's own admission. The earlier-schema guard is on unless a test
  // passes another value.
  ProfileResult<ProfileState> write(CustomerDatabase& store, std::uint64_t expected, const ProfileMutationStep& step,
                                    EarlierSchemaGuard guard = EarlierSchemaGuard::Check) {
    // Reset for each call, so that `admitted_` speaks of the latest write only.
    admitted_ = 0;
    return run_checked_profile_write(store, admission(), expected, admitted_, guard, step);
  }
  std::uint8_t admitted_ = 0;
};

TEST_F(CheckedWrite, CommitsOneGenerationWithTheChangedRow) {
  ProfileState written;
  {
    auto store = open();
    ASSERT_TRUE(store.ok());
    auto state = write(*store, 0, turn_updates_on());
    ASSERT_TRUE(state.ok()) << profile_error_debug_text(state.error());
    EXPECT_EQ(admitted_, 1);
    EXPECT_EQ(state->snapshot.generation, 1U);
    EXPECT_TRUE(state->snapshot.document.automatic_updates);
    EXPECT_TRUE(store->trusted());
    // Copied out because the store closes at the end of this block, and the profile is then loaded
    // again through a new one.
    written = *state;
  }
  auto reopened = open();
  ASSERT_TRUE(reopened.ok());
  auto loaded = load_verified_profile_snapshot(reopened->connection(), binding_);
  ASSERT_TRUE(loaded.ok());
  // Compares the state the write returned with what a new connection reads from the file, so a
  // result that was never stored would show.
  EXPECT_TRUE(profile_snapshots_equal(*loaded, written).value());
}

// Refusals before and inside the transaction: the file is unchanged, and
// only Database, Io and InUse withdraw the store's trust.
TEST_F(CheckedWrite, RefusalsLeaveTheFileUnchanged) {
  struct Case {
    const char* what;
    std::string setup;  // on the raw connection before the store opens
    std::int64_t stored_generation;
    std::uint64_t expected;
    ProfileMutationStep step;
    EarlierSchemaGuard guard;
    ProfileErrorKind kind;
    // Expected to be 1 for Conflict and Overflow too: the expected generation is judged only after
    // admission. It is 0 where the guard, the binding or the load refuses first.
    std::uint8_t admitted;
    bool trusted;
  };
  // Builds a step that changes nothing and returns the given kind, so the outcome depends on the
  // error alone.
  const auto fail_with = [](ProfileErrorKind kind) -> ProfileMutationStep {
    return [kind](ProfileWriteContext&) -> ProfileStatus { return profile_error(kind); };
  };
  const char* legacy_on = "INSERT INTO rig_policies VALUES('7','BTC',0,'{\"auto_enabled\":true}',1)";
  const Case cases[] = {
      {"expected one below the stored", "", 5, 4, turn_updates_on(), EarlierSchemaGuard::Check,
       ProfileErrorKind::Conflict, 1, true},
      {"expected the largest generation", "", static_cast<std::int64_t>(kLargestWriteGeneration),
       kLargestWriteGeneration, turn_updates_on(), EarlierSchemaGuard::Check, ProfileErrorKind::Overflow, 1, true},
      {"earlier-schema policy pricing automatically", legacy_on, 0, 0, turn_updates_on(), EarlierSchemaGuard::Check,
       ProfileErrorKind::CutoverRequired, 0, true},
      {"profile of another user's custody", "", 0, 0, turn_updates_on(), EarlierSchemaGuard::Check,
       ProfileErrorKind::Binding, 0, true},
      // Version 1 beside the automation tables is no schema of ours.
      {"a profile row of the earlier version beside the automation tables",
       "UPDATE bw_native_profile SET schema_version=1", 0, 0, turn_updates_on(), EarlierSchemaGuard::Check,
       ProfileErrorKind::Unsupported, 0, true},
      {"a stored generation at 2^53", "UPDATE bw_native_profile SET generation=9007199254740992", 0, 0,
       turn_updates_on(), EarlierSchemaGuard::Check, ProfileErrorKind::Corrupt, 0, true},
      {"no profile row", "DELETE FROM bw_native_profile", 0, 0, turn_updates_on(), EarlierSchemaGuard::Check,
       ProfileErrorKind::Corrupt, 0, true},
      {"a step that reports no result", "", 0, 0, [](ProfileWriteContext&) { return Ok<ProfileError>(); },
       EarlierSchemaGuard::Check, ProfileErrorKind::Binding, 1, true},
      {"a step refusing with Pending", "", 0, 0, fail_with(ProfileErrorKind::Pending), EarlierSchemaGuard::Check,
       ProfileErrorKind::Pending, 1, true},
      {"a step failing busy", "", 0, 0, fail_with(ProfileErrorKind::InUse), EarlierSchemaGuard::Check,
       ProfileErrorKind::InUse, 1, false},
      {"the database full (max_page_count) during the write", "", 0, 0,
       [](ProfileWriteContext& context) -> ProfileStatus {
         {
           // The pragma answers with the cap it set: a row, so it is stepped.
           auto capped = context.connection.statement("PRAGMA max_page_count=1");
           // SQLite does not lower max_page_count below the current size, so asking for 1 caps the
           // file at the pages it already has.
           if (!capped) return Err{capped.error()};
           if (auto row = capped->step(); !row) return Err{row.error()};
         }
         // The 1 MiB blob needs new pages and so runs into that cap, which comes back as DiskFull.
         return context.connection.execute("CREATE TABLE bw_filler AS SELECT zeroblob(1048576) AS x");
       },
       // Rolled back: the store stays trusted and writes again once there is room.
       EarlierSchemaGuard::Check, ProfileErrorKind::DiskFull, 1, true},
  };
  for (const auto& c : cases) {
    // Every case gets a new profile, since the setups below damage or replace the stored row.
    make_profile(true);
    // Must come before the setup SQL: the 2^53 case sets generation 0 here and then overwrites it
    // with 9007199254740992.
    set_generation(c.stored_generation);
    // The label doubles as the selector for this extra setup, so the text here and in the table
    // must stay the same.
    if (std::string(c.what) == "profile of another user's custody") {
      bw::testing::TempDir other_dir{"bw-other-user"};
      UserProtection other(other_dir.path() + "/key", random_);
      auto db = raw();
      // Keeps the document but stores a custody blob made with another key, so the fixture's own
      // protection cannot open it and the write ends in Binding.
      set_row(db, 2, c.stored_generation, document_, store_test::test_custody_blob(other, testing::kInstallationSeedHex));
    }
    if (!c.setup.empty()) {
      auto db = raw();
      exec_sql(db, c.setup);
    }
    // Taken after all tampering and before the store opens, so the comparison covers only what the
    // store did.
    const std::string before = file_bytes();
    {
      auto store = open();
      ASSERT_TRUE(store.ok()) << c.what;
      auto state = write(*store, c.expected, c.step, c.guard);
      ASSERT_FALSE(state.ok()) << c.what;
      EXPECT_EQ(state.error().kind, c.kind) << c.what;
      EXPECT_EQ(admitted_, c.admitted) << c.what;
      EXPECT_EQ(store->trusted(), c.trusted) << c.what;
      EXPECT_FALSE(store->connection().in_transaction()) << c.what;
      if (!c.trusted) {
        // Once trust is gone, even a step that would otherwise succeed is Revoked.
        EXPECT_EQ(write(*store, c.expected, turn_updates_on()).error().kind, ProfileErrorKind::Revoked) << c.what;
      }
    }
    EXPECT_EQ(file_bytes(), before) << c.what;
  }
}

// COMMIT itself fails (a deferred foreign key the step leaves broken): the
// transaction is rolled back, the store distrusted, the next call Revoked
// and the file as it was.
TEST_F(CheckedWrite, AFailedCommitRollsBackAndRevokes) {
  const std::string before = file_bytes();
  {
  auto store = open();
  ASSERT_TRUE(store.ok());
  const ProfileMutationStep broken_commit = [](ProfileWriteContext& context) -> ProfileStatus {
    // The ordinary change comes first, so the failed commit has a real profile change to undo.
    if (auto changed = turn_updates_on()(context); !changed) return changed;
    // No parent row 42 exists, but a deferred constraint is checked at COMMIT and not at the
    // INSERT, so the step itself reports success.
    return context.connection.execute(
        "CREATE TABLE parents(id INTEGER PRIMARY KEY);"
        "CREATE TABLE notes(parent INTEGER REFERENCES parents(id) DEFERRABLE INITIALLY DEFERRED);"
        "INSERT INTO notes VALUES(42)");
  };
  auto state = write(*store, 0, broken_commit);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().kind, ProfileErrorKind::Database);
  EXPECT_FALSE(store->trusted());
  EXPECT_FALSE(store->connection().in_transaction());
  // Expected generation 0 is still the stored one, so this refusal comes from the lost trust and
  // not from a conflict.
  EXPECT_EQ(write(*store, 0, turn_updates_on()).error().kind, ProfileErrorKind::Revoked);
  }
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(CheckedWrite, AStepThatWritesNothingRollsBackAndSucceeds) {
  const std::string before = file_bytes();
  {
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto state = write(*store, 0, [](ProfileWriteContext& context) -> ProfileStatus {
    // A result has to be set even when nothing changes; a step that returns Ok without one is
    // refused with Binding, as in the refusal table.
    context.result = context.state.executions();
    return Ok<ProfileError>();
  });
  ASSERT_TRUE(state.ok());
  // Without a change the generation stays at 0 instead of moving to 1, so a later write would
  // still expect 0.
  EXPECT_EQ(state->snapshot.generation, 0U);
  EXPECT_TRUE(store->trusted());
  }
  EXPECT_EQ(file_bytes(), before);
}

// The generic commit skips the earlier-schema guard: the cutover itself
// writes through it while such rows remain.
TEST_F(CheckedWrite, CommitMutationSkipsTheEarlierSchemaGuard) {
  {
    auto db = raw();
    exec_sql(db, "INSERT INTO rig_policies VALUES('7','BTC',0,'{\"auto_enabled\":true}',1)");
  }
  auto store = open();
  ASSERT_TRUE(store.ok());
  std::uint8_t admitted = 0;
  // Called directly because the fixture's write() goes through run_checked_profile_write; it
  // therefore needs its own `admitted` counter.
  auto snapshot = commit_mutation(*store, admission(), 0, admitted, turn_updates_on());
  ASSERT_TRUE(snapshot.ok()) << profile_error_debug_text(snapshot.error());
  EXPECT_EQ(snapshot->snapshot.generation, 1U);
  // The same store, now at generation 1, refuses the guarded write. The expected generation
  // matches, so only the remaining rig_policies row stands in the way.
  EXPECT_EQ(write(*store, 1, turn_updates_on()).error().kind, ProfileErrorKind::CutoverRequired);
}

}  // namespace
}  // namespace bw

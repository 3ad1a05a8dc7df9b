/*
 * Drives a profile handle over a real database file and checks when it stays usable and when it is
 * revoked. Two hooks make its inner work visible: a wrapped load check that counts loads and can
 * fail one of them, and an admission check supplied by the test. A handle performs a verified load
 * while it is being created, so failures are armed after that and counts are compared with a value
 * saved beforehand. Several tests then repeat calls on a revoked handle to show that it answers
 * from its own state.
 */
#include "profile/open_profile/handle/profile_handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "profile/tests/store/database/customer_store_fixture.h"

namespace bw {
namespace {

using store_test::turn_updates_on;
using store_test::VerifiedProfile;

ProfileMutationStep failing(ProfileErrorKind kind) {
  return [kind](ProfileWriteContext&) -> ProfileStatus { return profile_error(kind); };
}

// Lets the tests compare a whole StorageError, so an error of the right profile kind but wrapped
// in another storage kind does not pass.
StorageError profile_kind(ProfileErrorKind kind) { return StorageError{StorageErrorKind::Profile, ProfileError{kind}}; }

// Every load through the handle is counted, and can be made to fail once.
class Handle : public VerifiedProfile {
 protected:
  ProfileLoadChecks counting_checks() {
    ProfileLoadChecks checks = profile_load_checks();
    // The capture copies the real check before the assignment replaces it, so `inner` calls the
    // original and not this wrapper again.
    checks.native_tables = [this, inner = checks.native_tables](SqliteConnection& db, const ProfileSnapshot& s,
                                                                 const InstallationVerifier& v) -> ProfileStatus {
      // Counted ahead of the injected failure, so a load that is made to fail still shows up in
      // the total.
      ++loads_;
      // The exchange empties the field as it reads it, so exactly one load fails and the following
      // ones run the real check.
      if (fail_next_) return profile_error(*std::exchange(fail_next_, std::nullopt));
      return inner(db, s, v);
    };
    return checks;
  }
  StorageResult<ProfileHandle> make(AdmissionCheck layout = {}) {
    auto store = open();
    if (!store) return Err{store.error()};
    return ProfileHandle::open_store(std::move(*store), admission(), std::move(layout), counting_checks());
  }

  // Runs on over all handles of one test and is not reset between table rows.
  int loads_ = 0;
  std::optional<ProfileErrorKind> fail_next_;
};

TEST_F(Handle, ReadsAndWritesReAdmitAndCountTheGeneration) {
  int layout_checks = 0;
  auto handle = make([&layout_checks]() -> StorageStatus {
    ++layout_checks;
    return Ok<StorageError>();
  });
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->kind(), AdmissionKind::OpenedStore);
  EXPECT_EQ(loads_, 1);  // the creating read
  // One check on each side of the load. With two for the creating read, four for the write and two
  // for the last read, the total further down comes to 8.
  EXPECT_EQ(layout_checks, 2);
  auto committed = handle->commit_profile_mutation(0, turn_updates_on());
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(committed->snapshot.generation, 1U);
  EXPECT_TRUE(committed->snapshot.document.automatic_updates);
  auto read = handle->read_profile_snapshot();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->snapshot.generation, 1U);
  EXPECT_TRUE(handle->usable());
  EXPECT_EQ(layout_checks, 8);  // both sides of the creating read, the write's read, its body and the read
}

// Which write failures leave the handle usable; every later call of an
// unusable handle answers Revoked without loading the profile again.
TEST_F(Handle, WriteFailuresKeepOrRevokeTheHandle) {
  struct Case {
    const char* what;
    std::uint64_t expected;
    ProfileMutationStep step;
    ProfileErrorKind kind;
    bool usable;
  };
  const Case cases[] = {
      {"stale generation", 7, turn_updates_on(), ProfileErrorKind::Conflict, true},
      {"Pending", 0, failing(ProfileErrorKind::Pending), ProfileErrorKind::Pending, true},
      {"Binding", 0, failing(ProfileErrorKind::Binding), ProfileErrorKind::Binding, true},
      {"Database", 0, failing(ProfileErrorKind::Database), ProfileErrorKind::Database, false},
      {"InUse", 0, failing(ProfileErrorKind::InUse), ProfileErrorKind::InUse, false},
      {"Missing", 0, failing(ProfileErrorKind::Missing), ProfileErrorKind::Missing, false},
  };
  for (const auto& c : cases) {
    make_profile(true);
    const std::string before = file_bytes();
    {
      // The handle lives only inside this block, so the byte comparison after it also covers
      // whatever closing the store does to the file.
      auto handle = make();
      ASSERT_TRUE(handle.ok()) << c.what;
      auto written = handle->commit_profile_mutation(c.expected, c.step);
      ASSERT_FALSE(written.ok()) << c.what;
      EXPECT_EQ(written.error(), profile_kind(c.kind)) << c.what;
      EXPECT_EQ(handle->usable(), c.usable) << c.what;
      // Taken after the failed write, whose own loads are not in question; from here on a revoked
      // handle must add none, neither for the read nor for the second write.
      const int loads = loads_;
      auto next = handle->read_profile_snapshot();
      EXPECT_EQ(next.ok(), c.usable) << c.what;
      if (!c.usable) {
        EXPECT_EQ(next.error(), profile_kind(ProfileErrorKind::Revoked)) << c.what;
        EXPECT_EQ(handle->commit_profile_mutation(0, turn_updates_on()).error(),
                  profile_kind(ProfileErrorKind::Revoked))
            << c.what;
        EXPECT_EQ(loads_, loads) << c.what;
      }
    }
    // Holds for the usable rows as well: the refused write, the successful read after it and the
    // close leave the file byte for byte as it was.
    EXPECT_EQ(file_bytes(), before) << c.what;
  }
}

TEST_F(Handle, AFailedReadRevokesWithoutTouchingTheDatabaseAgain) {
  auto handle = make();
  ASSERT_TRUE(handle.ok());
  // Set after `make`, since the creating read would otherwise consume it and no handle would
  // result.
  fail_next_ = ProfileErrorKind::Corrupt;
  EXPECT_EQ(handle->read_profile_snapshot().error(), profile_kind(ProfileErrorKind::Corrupt));
  EXPECT_FALSE(handle->usable());
  const int loads = loads_;
  // The injected failure is already used up, so a fresh load could succeed here. Revoked together
  // with the unchanged count shows that none of the three calls tries one.
  EXPECT_EQ(handle->read_profile_state().error(), profile_kind(ProfileErrorKind::Revoked));
  EXPECT_EQ(handle->find_open_price_execution("x").error(), profile_kind(ProfileErrorKind::Revoked));
  EXPECT_EQ(handle->commit_profile_mutation(0, turn_updates_on()).error(), profile_kind(ProfileErrorKind::Revoked));
  EXPECT_EQ(loads_, loads);
}

TEST_F(Handle, AFailingAdmissionCheckRevokes) {
  bool fail = false;
  auto handle = make([&fail]() -> StorageStatus {
    if (fail) return storage_error(StorageErrorKind::Changed);
    return Ok<StorageError>();
  });
  ASSERT_TRUE(handle.ok());
  fail = true;
  EXPECT_EQ(handle->read_profile_snapshot().error().kind, StorageErrorKind::Changed);
  // The check would pass again from here, yet revocation is permanent: a cause that goes away does
  // not bring the handle back.
  fail = false;
  EXPECT_EQ(handle->read_profile_snapshot().error(), profile_kind(ProfileErrorKind::Revoked));
}

TEST_F(Handle, AReplacedDatabaseFileIsChanged) {
  auto handle = make();
  ASSERT_TRUE(handle.ok());
  const std::string kept = dir_ / "kept.sqlite3";
  const std::string other = dir_ / "other.sqlite3";
  store_test::make_customer_database(other);
  // The rename takes the original name away from the open file. With this second link its link
  // count goes from 2 to 1 and not to 0, so the test rests on the path leading to another file,
  // not on the file being deleted.
  ASSERT_EQ(::link(db_path().c_str(), kept.c_str()), 0);  // the held file keeps a name
  ASSERT_EQ(std::rename(other.c_str(), db_path().c_str()), 0);
  // The bound file's own recheck may see the change first (Platform Changed).
  const StorageError error = handle->read_profile_snapshot().error();
  EXPECT_TRUE(error.kind == StorageErrorKind::Changed ||
              (error.kind == StorageErrorKind::Platform && error.platform == PlatformError::Changed));
  EXPECT_FALSE(handle->usable());
}

TEST_F(Handle, EarlierSchemaPricingMakesReadsCutoverRequired) {
  auto handle = make();
  ASSERT_TRUE(handle.ok());
  auto committed = handle->commit_profile_mutation(0, [](ProfileWriteContext& context) -> ProfileStatus {
    // The row goes in on the write's own connection, ahead of the ordinary step, so both are
    // committed together. The write still succeeds, and it is the next read that meets the row and
    // refuses.
    if (auto inserted = context.connection.execute(
            "INSERT INTO rig_policies VALUES('7','BTC',0,'{\"auto_enabled\":true}',1)");
        !inserted) {
      return inserted;
    }
    return turn_updates_on()(context);
  });
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(handle->read_profile_snapshot().error(), profile_kind(ProfileErrorKind::CutoverRequired));
  EXPECT_FALSE(handle->usable());
}

TEST_F(Handle, OpenExecutionLookupsOfAnEmptyJournal) {
  auto handle = make();
  ASSERT_TRUE(handle.ok());
  // Nothing open is an ordinary empty list for this call, while the lookup by id below reports the
  // same state as a Missing error.
  auto executions = handle->load_open_price_executions();
  ASSERT_TRUE(executions.ok());
  EXPECT_TRUE(executions->empty());
  // The read itself succeeded: Missing leaves the handle usable.
  EXPECT_EQ(handle->find_open_price_execution("exec-1").error(), profile_kind(ProfileErrorKind::Missing));
  EXPECT_TRUE(handle->usable());
}

// Every handle call rechecks the file through O_PATH descriptors only, so
// after 100 of them another process still cannot write.
TEST_F(Handle, TheLockSurvivesAHundredReads) {
  auto handle = make();
  ASSERT_TRUE(handle.ok());
  // SQLite's usual Unix locks are POSIX record locks, which a process loses as soon as it closes
  // any ordinary descriptor of the file. One such open and close in a recheck would release the
  // lock, and the repeated calls would expose it.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(handle->read_profile_snapshot().ok()) << i;
  ASSERT_TRUE(handle->commit_profile_mutation(0, turn_updates_on()).ok());
  // `handle` is still in scope here and has to be, because the busy answer depends on the store it
  // holds open.
  store_test::CustomerProbe writer("write", db_path());
  EXPECT_EQ(writer.answer(), "busy");
}

}  // namespace
}  // namespace bw

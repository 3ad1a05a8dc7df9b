#include <gtest/gtest.h>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/documents/profile_document_load.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::VerifiedProfile;

class MutationCommit : public VerifiedProfile {
 protected:
  StorageResult<ProfileHandle> make() {
    auto store = open();
    if (!store) return Err{store.error()};
    return ProfileHandle::open_store(std::move(*store), admission(), {}, profile_load_checks());
  }
};

TEST_F(MutationCommit, AppliesTheMutationInTheVerifiedFrameAndStoresItOnce) {
  auto handle = make();
  ASSERT_TRUE(handle.ok());
  auto committed = handle->commit_profile_mutation(0, ProfileMutation{SetAutomaticUpdatesPreference{1}});
  ASSERT_TRUE(committed.ok()) << static_cast<int>(committed.error().kind);
  EXPECT_EQ(committed->snapshot.generation, 1U);
  EXPECT_TRUE(committed->snapshot.document.automatic_updates);
  auto read = handle->read_profile_state();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->snapshot.generation, 1U);
  EXPECT_TRUE(read->snapshot.document.automatic_updates);
  EXPECT_EQ(read->custody_blob, committed->custody_blob);  // the row keeps its custody blob

  // A stale generation is refused before anything is written, and the
  // handle stays usable.
  auto stale = handle->commit_profile_mutation(0, ProfileMutation{SetAutomaticUpdatesPreference{0}});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), (StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Conflict}}));
  EXPECT_TRUE(handle->usable());
  auto after = handle->read_profile_state();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->snapshot.generation, 1U);
  EXPECT_TRUE(after->snapshot.document.automatic_updates);
}

TEST_F(MutationCommit, TheFrameTakesTheMutationDirectly) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  std::uint8_t admitted = 0;
  auto written = run_checked_profile_write(*store, admission(), 0, admitted, EarlierSchemaGuard::Check,
                                           ProfileMutation{SetAutomaticUpdatesPreference{1}});
  ASSERT_TRUE(written.ok()) << static_cast<int>(written.error().kind);
  EXPECT_EQ(admitted, 1);
  EXPECT_EQ(written->snapshot.generation, 1U);
  EXPECT_TRUE(written->snapshot.document.automatic_updates);
  auto next = run_checked_profile_write(*store, admission(), 1, admitted, EarlierSchemaGuard::Check,
                                        ProfileMutation{SetAutomaticUpdatesPreference{0}});
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->snapshot.generation, 2U);
  EXPECT_TRUE(next->executions().empty());
  EXPECT_EQ(run_checked_profile_write(*store, admission(), 1, admitted, EarlierSchemaGuard::Check,
                                      ProfileMutation{SetAutomaticUpdatesPreference{1}})
                .error()
                .kind,
            ProfileErrorKind::Conflict);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST_F(MutationCommit, TheSnapshotRowWriteKeepsTheCustodyBlob) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  SqliteConnection& db = store->connection();
  auto before = load_profile_row(db, admission().binding);
  ASSERT_TRUE(before.ok());
  ProfileSnapshot next{1, before->document, std::nullopt, {}};
  next.document.automatic_updates = true;
  EXPECT_EQ(update_profile_row(db, next, 1).error().kind, ProfileErrorKind::Conflict);
  ASSERT_TRUE(update_profile_row(db, next, 0).ok());
  auto after = load_profile_row(db, admission().binding);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->generation, 1U);
  EXPECT_TRUE(after->document.automatic_updates);
  EXPECT_EQ(after->custody_blob, before->custody_blob);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// A caller's next expected generation costs no verified load while the
// connection shows nothing changed since the handle's own read or commit;
// a row written beside the handle, or a revoked handle, is never answered
// from memory.
TEST_F(MutationCommit, TheGenerationIsTheLastVerifiedOneOnlyWhileNothingChangedSince) {
  auto store = open();
  ASSERT_TRUE(store.ok());
  int loads = 0;
  ProfileLoadChecks checks = profile_load_checks();
  checks.native_tables = [&loads, native = checks.native_tables](SqliteConnection& c, const ProfileSnapshot& s,
                                                                 const InstallationVerifier& v) {
    ++loads;
    return native ? native(c, s, v) : Ok<ProfileError>();
  };
  auto handle = ProfileHandle::open_store(std::move(*store), admission(), {}, std::move(checks));
  ASSERT_TRUE(handle.ok());
  int before = loads;
  auto opened = handle->current_generation();
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, 0U);
  EXPECT_EQ(loads, before);

  ASSERT_TRUE(handle->commit_profile_mutation(0, ProfileMutation{SetAutomaticUpdatesPreference{1}}).ok());
  before = loads;
  auto committed = handle->current_generation();
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(*committed, 1U);
  EXPECT_EQ(loads, before);

  // Written on the same connection, not through the handle.
  SqliteConnection& db = handle->store().connection();
  auto row = load_profile_row(db, admission().binding);
  ASSERT_TRUE(row.ok());
  ProfileSnapshot next{2, row->document, std::nullopt, {}};
  ASSERT_TRUE(update_profile_row(db, next, 1).ok());
  before = loads;
  auto reread = handle->current_generation();
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(*reread, 2U);
  EXPECT_GT(loads, before);

  // A refused write: the next answer is read again, and still right.
  ASSERT_FALSE(handle->commit_profile_mutation(0, ProfileMutation{SetAutomaticUpdatesPreference{0}}).ok());
  before = loads;
  auto after_refusal = handle->current_generation();
  ASSERT_TRUE(after_refusal.ok());
  EXPECT_EQ(*after_refusal, 2U);
  EXPECT_GT(loads, before);

  handle->revoke();
  auto revoked = handle->current_generation();
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error(), (StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Revoked}}));
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// The pragma answers with the cap it set: a row, so it is stepped.
void cap_pages(SqliteConnection& db, std::string_view pragma) {
  auto capped = db.statement(pragma);
  ASSERT_TRUE(capped.ok());
  ASSERT_TRUE(capped->step().ok());
}

// A disk without room refuses the write as such: the change is rolled back,
// the handle and its store stay trusted, and once there is room again the
// same handle writes without being opened anew. The page cap gives the same
// SQLITE_FULL a volume without room gives.
TEST_F(MutationCommit, AFullDiskRefusesTheWriteAndTheHandleWritesOnceThereIsRoom) {
  auto handle = make();
  ASSERT_TRUE(handle.ok());
  SqliteConnection& db = handle->store().connection();
  // At most the pages it holds: no write can grow the file.
  cap_pages(db, "PRAGMA max_page_count=1");

  // A change that needs pages the file does not have.
  const ProfileMutationStep grow = [](ProfileWriteContext& context) -> ProfileStatus {
    return context.connection.execute("CREATE TABLE bw_filler AS SELECT zeroblob(1048576) AS x");
  };
  auto full = handle->commit_profile_mutation(0, grow);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), (StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}}));
  EXPECT_TRUE(handle->usable());
  EXPECT_TRUE(handle->store().trusted());
  auto unchanged = handle->read_profile_state();
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->snapshot.generation, 0U);

  cap_pages(db, "PRAGMA max_page_count=1073741823");
  auto written = handle->commit_profile_mutation(0, ProfileMutation{SetAutomaticUpdatesPreference{1}});
  ASSERT_TRUE(written.ok()) << static_cast<int>(written.error().kind);
  EXPECT_EQ(written->snapshot.generation, 1U);
  EXPECT_TRUE(written->snapshot.document.automatic_updates);
}

}  // namespace
}  // namespace bw

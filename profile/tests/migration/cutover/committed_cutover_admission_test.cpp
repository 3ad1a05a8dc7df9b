/*
 * Admits an opened store under a committed cutover and shows that the cutover is checked at
 * admission and again on a later read. The helper writes the three cutover files and the matching
 * database row, then returns the shared cutover object. The tests call it before opening the
 * store, and keep their own pointer to see the object revoked through the handle.
 */
#include "profile/migration/cutover/committed_cutover_admission.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "profile/migration/cutover/cutover_files.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/tests/store/schema/store_test_db.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

class CommittedCutoverHandle : public store_test::VerifiedProfile {
 protected:
  // The generation goes into the row only, while the record keeps 0. Passing 0 therefore gives a
  // row that agrees, and 5 one that does not.
  std::shared_ptr<CommittedCutover> committed_at_generation(std::int64_t generation) {
    auto intent = write_cutover_file(files_ / "cutover-intent.json", "{\"i\":1}");
    auto selector = write_cutover_file(files_ / "selector-complete.json", "{\"s\":1}");
    auto completion = write_cutover_file(files_ / "cutover-complete.json", "{\"c\":1}");
    EXPECT_TRUE(intent.ok() && selector.ok() && completion.ok());
    // Braced initialisers run from left to right, so the digests are copied into the record before
    // the files that own them are moved.
    auto cutover = std::make_shared<CommittedCutover>(
        CommittedCutover{{std::string(32, 'a'), CutoverModeKind::Recutover, intent->sha256, std::string(64, 'b'),
                          selector->sha256, 0, 1700000000},
                         std::move(*intent),
                         std::move(*selector),
                         std::move(*completion),
                         {},
                         true,
                         std::nullopt,
                         std::nullopt});
    auto db = raw();
    store_test::exec_sql(db, store_test::expected_sql("bw_native_cutovers"));
    const CommittedCutoverRecord& r = cutover->record;
    // Mode and commit time are fixed in the statement and must match the Recutover and 1700000000
    // of the record above.
    auto insert = db.statement("INSERT INTO bw_native_cutovers VALUES(?1,?2,?3,?4,'recutover',?5,1700000000)");
    EXPECT_TRUE(insert.ok());
    if (insert) {
      EXPECT_TRUE(insert->bind_all(std::string_view(r.attempt), std::string_view(r.intent_sha256),
                                   std::string_view(r.backup_sha256), std::string_view(r.completion_sha256), generation)
                      .ok());
      EXPECT_TRUE(insert->run().ok());
    }
    return cutover;
  }

  testing::TempDir files_;
};

TEST_F(CommittedCutoverHandle, EveryReadRechecksTheCutoverAndAFailureRevokesBoth) {
  auto cutover = committed_at_generation(0);
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto handle = admit_committed_cutover(std::move(*store), admission(), cutover);
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle->kind(), AdmissionKind::CommittedCutover);
  ASSERT_TRUE(handle->read_profile_snapshot().ok());

  // Same length as before, so only the content tells the files apart.
  testing::write_text_file(files_ / "cutover-complete.json", "{\"c\":2}");
  auto read = handle->read_profile_snapshot();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, StorageErrorKind::Changed);
  EXPECT_FALSE(handle->usable());
  // The test's pointer shares the object with the handle, so the failed read shows here too.
  EXPECT_FALSE(cutover->usable);
}

TEST_F(CommittedCutoverHandle, ARowThatDisagreesRefusesTheHandle) {
  auto cutover = committed_at_generation(5);
  auto store = open();
  ASSERT_TRUE(store.ok());
  auto handle = admit_committed_cutover(std::move(*store), admission(), cutover);
  ASSERT_FALSE(handle.ok());
  // Refused at admission, before any read is tried.
  EXPECT_EQ(handle.error().kind, StorageErrorKind::Changed);
}

}  // namespace
}  // namespace bw

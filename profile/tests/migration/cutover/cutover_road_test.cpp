/*
 * Runs whole cutovers from a CutoverSource to a committed store and checks the files left on the
 * way. begin_profile_cutover picks the mode from the store, writes the intent and, for a
 * recutover, publishes the selector; create_native_profile then commits to the store and writes
 * the completion. Each test sets up its store before it calls source(), which copies the database
 * into the backup folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/sha.h"
#include "profile/migration/cutover/committed_cutover_admission.h"
#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_completions.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/tests/migration/cutover/cutover_source_fixture.h"

namespace bw {
namespace {

class CutoverRoad : public cutover_test::CutoverFolder {};

TEST_F(CutoverRoad, ARecutoverPublishesASelectorCommitsOnceAndAdmitsTheProfile) {
  set_generation(41);
  // A recutover needs a policy with automatic pricing to pause; without one the store check
  // answers Conflict.
  add_priced_policy();
  auto prepared = begin_profile_cutover(source(), 1700000000);
  ASSERT_TRUE(prepared.ok()) << static_cast<int>(prepared.error().kind);
  EXPECT_EQ(prepared->intent.mode.kind, CutoverModeKind::Recutover);
  EXPECT_EQ(prepared->intent.mode.expected_generation, 41u);
  ASSERT_TRUE(prepared->intent.publication.has_value());

  // The new selector holds exactly the published bytes; the completion names it.
  const std::string selector = testing::read_text_file(dir_ / "credential-location.json");
  EXPECT_EQ(sha256_hex(selector), *prepared->intent.publication_metadata_sha256);
  auto completion = read_selector_completion(testing::read_text_file(backup_path("selector-complete.json")));
  ASSERT_TRUE(completion.ok());
  // Each record holds the digest of what came before it: the selector completion names the intent
  // and the selector, and the SQL completion below names the selector completion. Changing one
  // file's bytes breaks the chain from there on.
  EXPECT_EQ(completion->intent_sha256, sha256_hex(testing::read_text_file(backup_path("cutover-intent.json"))));
  EXPECT_EQ(completion->metadata_sha256, sha256_hex(selector));

  auto committed = create_native_profile(std::move(*prepared));
  ASSERT_TRUE(committed.ok()) << static_cast<int>(committed.error().kind);
  EXPECT_EQ(committed->cutover->record.generation, 42u);
  auto sql = read_sql_completion(testing::read_text_file(backup_path("cutover-complete.json")));
  ASSERT_TRUE(sql.ok());
  EXPECT_EQ(sql->generation, 42u);
  EXPECT_EQ(sql->selector_completion_sha256,
            sha256_hex(testing::read_text_file(backup_path("selector-complete.json"))));

  // Only the store is moved out of committed, which keeps the cutover that admission is given
  // along with it.
  auto handle = admit_committed_cutover(std::move(committed->store), admission(), committed->cutover);
  ASSERT_TRUE(handle.ok());
  auto state = handle->read_profile_snapshot();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->snapshot.generation, 42u);
}

TEST_F(CutoverRoad, AnEarlierProfileIsAdoptedWithItsExistingSelectorUntouched) {
  make_legacy_store();
  // Written before source(), so that the source records it as the selector that was there.
  // Adoption publishes none of its own, so these bytes must still be in place at the end.
  testing::write_text_file(dir_ / "credential-location.json", "{\"kept\":1}");
  auto prepared = begin_profile_cutover(source(), 1700000000);
  ASSERT_TRUE(prepared.ok()) << static_cast<int>(prepared.error().kind);
  EXPECT_EQ(prepared->intent.mode.kind, CutoverModeKind::AdoptLegacy);
  EXPECT_FALSE(prepared->intent.publication.has_value());
  auto committed = create_native_profile(std::move(*prepared));
  ASSERT_TRUE(committed.ok()) << static_cast<int>(committed.error().kind);
  // An adopted profile starts at generation 0, as it has no native generation to add one to.
  EXPECT_EQ(committed->cutover->record.generation, 0u);
  EXPECT_EQ(testing::read_text_file(dir_ / "credential-location.json"), "{\"kept\":1}");
}

TEST_F(CutoverRoad, PreparationRefusalsWriteNothingInTheBackupFolder) {
  set_generation(3);
  add_priced_policy();
  struct Case {
    const char* name;
    std::string attempt;
    std::uint64_t requested_at;
    StorageErrorKind kind;
  };
  const Case cases[] = {
      {"capital attempt", "A" + std::string(31, 'a'), 1, StorageErrorKind::InvalidRequest},
      {"short attempt", std::string(31, 'a'), 1, StorageErrorKind::InvalidRequest},
      {"requested_at 0", std::string(32, 'a'), 0, StorageErrorKind::InvalidRequest},
  };
  for (const Case& c : cases) {
    auto prepared = begin_profile_cutover(source(c.attempt), c.requested_at);
    ASSERT_FALSE(prepared.ok()) << c.name;
    EXPECT_EQ(prepared.error().kind, c.kind) << c.name;
    // lstat fails when nothing has that name. Only the intent is looked for, as source() itself
    // puts a manifest and copies into this folder.
    struct stat st {};
    EXPECT_NE(::lstat(backup_path("cutover-intent.json").c_str(), &st), 0) << c.name;
  }
  // A stale expected generation is the store check's Conflict.
  auto stale = prepare_cutover(source(), {CutoverModeKind::Recutover, 2}, 5);
  // The store is at generation 3 and the mode claims 2. The claim goes straight to prepare_cutover
  // because begin_profile_cutover works out the mode itself.
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().profile.kind, ProfileErrorKind::Conflict);
}

}  // namespace
}  // namespace bw

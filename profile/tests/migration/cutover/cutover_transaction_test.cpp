/*
 * Tests the database side of a cutover alone, without a backup folder: the two digests a commit
 * records are made up here. For each mode, check_cutover_source_store tells whether the store
 * fits, and commit_cutover_transaction advances or creates the profile row and records the
 * attempt. The tests also call commit where the check would refuse, since the transaction has to
 * turn down bad input itself and leave nothing behind. Generations show the result: a recutover
 * and a schema upgrade add one, while an adoption starts at 0.
 */
#include "profile/migration/cutover/cutover_transaction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "profile/open_profile/load/profile_state.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/tests/migration/cutover/intent_fixture.h"
#include "profile/tests/migration/cutover/version_one_text.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using store_test::exec_sql;

class CutoverTransaction : public store_test::VerifiedProfile {
 protected:
  // The sample's attempt id is left unchanged, so a second commit in the same store repeats the
  // attempt. requested_at reappears as the row's committed_at.
  CutoverIntent intent_for(CutoverModeKind kind, std::uint64_t expected) {
    CutoverIntent intent = testing::sample_cutover_intent(false);
    intent.installation = binding_;
    intent.mode = {kind, expected};
    intent.requested_at = 1700000123;
    return intent;
  }

  // auto_enabled is true, so read_legacy_rig_policies coming back empty after a commit shows that
  // the commit paused it.
  void add_priced_policy() {
    auto db = raw();
    exec_sql(db, "INSERT INTO rig_policies VALUES('1001','BTC',3,'{\"auto_enabled\":true}',1)");
  }

  // An earlier profile: the earlier schema and nothing native.
  void make_legacy_store() {
    std::remove(db_path().c_str());
    auto db = raw();
    store_test::create_earlier_schema(db);
  }

  // Only the intent's address is passed on, so the intent must live through the call; a temporary
  // from intent_for does. Custody is a separate argument so that a test can offer a foreign, empty
  // or oversized one.
  StorageResult<std::uint64_t> commit(SqliteConnection& db, const CutoverIntent& intent,
                                      std::span<const std::uint8_t> custody) {
    return commit_cutover_transaction(db, {&intent, kIntentDigest, kCompletionDigest, custody, &protection_});
  }

  // The two digests differ, so a row that had them swapped would fail the comparison.
  const std::string kIntentDigest = std::string(64, 'e');
  const std::string kCompletionDigest = std::string(64, 'f');
};

TEST_F(CutoverTransaction, RecutoverAdvancesTheGenerationOncePausesPoliciesAndRecordsTheAttempt) {
  set_generation(41);
  add_priced_policy();
  auto store = open();
  ASSERT_TRUE(store.ok());
  SqliteConnection& db = store->connection();
  const CutoverIntent intent = intent_for(CutoverModeKind::Recutover, 41);
  ASSERT_TRUE(check_cutover_source_store(db, binding_, intent.mode).ok());
  auto before = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(before.ok());

  auto committed = commit(db, intent, custody_);
  ASSERT_TRUE(committed.ok()) << static_cast<int>(committed.error().kind);
  EXPECT_EQ(*committed, 42u);
  auto after = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->snapshot.generation, 42u);
  // Advancing the generation must leave the custody blob as it was.
  EXPECT_EQ(after->custody_blob, before->custody_blob);
  auto row = read_cutover_row(db, intent.attempt);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->mode, "recutover");
  EXPECT_EQ((*row)->generation, 42u);
  EXPECT_EQ((*row)->committed_at, 1700000123u);
  EXPECT_EQ((*row)->intent_sha256, kIntentDigest);
  EXPECT_EQ((*row)->completion_sha256, kCompletionDigest);
  EXPECT_EQ((*row)->backup_sha256, intent.backup.sha256);
  auto policies = read_legacy_rig_policies(db);
  ASSERT_TRUE(policies.ok());
  EXPECT_TRUE(policies->empty()) << "automatic pricing is paused";

  // The same attempt again is refused by its row and changes nothing; the
  // source check already refuses it, as no policy is left to pause.
  EXPECT_EQ(check_cutover_source_store(db, binding_, {CutoverModeKind::Recutover, 42}).error().kind,
            ProfileErrorKind::Conflict);
  // 42 is the current generation by now, so the refusal does not come from a stale number.
  EXPECT_FALSE(commit(db, intent_for(CutoverModeKind::Recutover, 42), custody_).ok());
  auto unchanged = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->snapshot.generation, 42u);
}

TEST_F(CutoverTransaction, SchemaV2UpgradesTheVersionOneRowOnceAndPausesPolicies) {
  const std::string v1 = testing::version_one_text(document_);
  ASSERT_FALSE(v1.empty());
  make_profile(false);
  {
    auto db = raw();
    // Stores a schema-1 row at generation 7, the state an upgrade starts from.
    set_row(db, 1, 7, v1, custody_);
  }
  add_priced_policy();
  auto store = open();
  ASSERT_TRUE(store.ok());
  SqliteConnection& db = store->connection();

  // A stale generation or another installation writes nothing.
  const IdentityBinding other = derive_identity_binding(testing::service_key().public_key());
  EXPECT_EQ(check_cutover_source_store(db, binding_, {CutoverModeKind::SchemaV2, 6}).error().kind,
            ProfileErrorKind::Conflict);
  EXPECT_EQ(check_cutover_source_store(db, other, {CutoverModeKind::SchemaV2, 7}).error().kind,
            ProfileErrorKind::Binding);
  // Generation 7 is right, but a recutover cannot start from a schema-1 row.
  EXPECT_EQ(check_cutover_source_store(db, binding_, {CutoverModeKind::Recutover, 7}).error().kind,
            ProfileErrorKind::CutoverRequired);
  // This goes straight to the transaction, which must compare the generation itself: 6 against 7
  // is refused, no transaction stays open, and the schema version still reads 1.
  auto stale = commit(db, intent_for(CutoverModeKind::SchemaV2, 6), custody_);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().profile.kind, ProfileErrorKind::Conflict);
  EXPECT_FALSE(db.in_transaction());
  auto version = read_profile_schema_version(db);
  ASSERT_TRUE(version.ok() && version->has_value());
  EXPECT_EQ(**version, 1u);

  const CutoverIntent intent = intent_for(CutoverModeKind::SchemaV2, 7);
  ASSERT_TRUE(check_cutover_source_store(db, binding_, intent.mode).ok());
  auto committed = commit(db, intent, custody_);
  ASSERT_TRUE(committed.ok()) << static_cast<int>(committed.error().profile.kind);
  // 7 + 1: the upgrade advances the generation by one, as a recutover does.
  EXPECT_EQ(*committed, 8u);
  auto after = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->snapshot.generation, 8u);
  EXPECT_EQ(after->custody_blob, custody_);
  auto row = read_cutover_row(db, intent.attempt);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->mode, "schema_v2");
  EXPECT_EQ((*row)->generation, 8u);
  auto policies = read_legacy_rig_policies(db);
  ASSERT_TRUE(policies.ok());
  EXPECT_TRUE(policies->empty()) << "automatic pricing is paused";

  // Once upgraded, the schema-1 mode no longer applies.
  EXPECT_FALSE(check_cutover_source_store(db, binding_, {CutoverModeKind::SchemaV2, 8}).ok());
  // Generation 8 is current, so here too a stale number is not the cause.
  EXPECT_FALSE(commit(db, intent_for(CutoverModeKind::SchemaV2, 8), custody_).ok());
  auto unchanged = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->snapshot.generation, 8u);
}

TEST_F(CutoverTransaction, AdoptLegacyCreatesTheFirstRowFromProvenCustody) {
  make_legacy_store();
  auto store = open();
  ASSERT_TRUE(store.ok());
  SqliteConnection& db = store->connection();
  const CutoverIntent intent = intent_for(CutoverModeKind::AdoptLegacy, 0);
  ASSERT_TRUE(check_cutover_source_store(db, binding_, intent.mode).ok());

  // Custody of another installation never becomes the profile's root of trust.
  const auto foreign = store_test::test_custody_blob(protection_, testing::kServiceSeedHex);
  auto refused = commit(db, intent, foreign);
  // Intent and store fit and only the custody belongs to another key, so the error is Binding.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Binding);
  auto exists = cutover_table_exists(db);
  ASSERT_TRUE(exists.ok());
  // value_or(true) counts a missing answer as an existing table, so the check cannot pass without
  // a real one.
  EXPECT_FALSE(exists->value_or(true));

  // The same intent goes through once the custody is right, which shows that the refusal left the
  // store fit for adoption.
  auto committed = commit(db, intent, custody_);
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(*committed, 0u);
  auto loaded = load_verified_profile_snapshot(db, binding_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->custody_blob, custody_);
  auto row = read_cutover_row(db, intent.attempt);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->mode, "adopt_legacy");
  EXPECT_EQ((*row)->generation, 0u);
  // The store has its first row now, so it cannot be adopted a second time.
  EXPECT_EQ(check_cutover_source_store(db, binding_, intent.mode).error().kind, ProfileErrorKind::Conflict);
}

TEST_F(CutoverTransaction, RefusalsWriteNothing) {
  set_generation(7);
  add_priced_policy();
  // custody_size 0 already means the fixture's blob, so an empty one needs a flag of its own.
  struct Case {
    const char* name;
    CutoverModeKind mode;
    std::uint64_t expected;
    std::size_t custody_size;  // 0: the fixture's custody
    bool empty_custody;
    ProfileErrorKind kind;
  };
  // Each case has one thing wrong: the first two use the fixture's custody, and the last two use
  // the current generation 7. 16385 is one byte past the limit the case names.
  const Case cases[] = {
      {"stale generation", CutoverModeKind::Recutover, 6, 0, false, ProfileErrorKind::Conflict},
      {"adopting a native store", CutoverModeKind::AdoptLegacy, 0, 0, false, ProfileErrorKind::Conflict},
      {"empty custody", CutoverModeKind::Recutover, 7, 0, true, ProfileErrorKind::Corrupt},
      {"custody past 16384 bytes", CutoverModeKind::Recutover, 7, 16385, false, ProfileErrorKind::Corrupt},
  };
  auto store = open();
  ASSERT_TRUE(store.ok());
  SqliteConnection& db = store->connection();
  // The cases share one open store, which works only because each refusal leaves generation 7, no
  // open transaction and no cutover table for the next one.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> custody = custody_;
    if (c.custody_size != 0) custody.assign(c.custody_size, 1);
    if (c.empty_custody) custody.clear();
    auto result = commit(db, intent_for(c.mode, c.expected), custody);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind, StorageErrorKind::Profile) << c.name;
    EXPECT_EQ(result.error().profile.kind, c.kind) << c.name;
    EXPECT_FALSE(db.in_transaction()) << c.name;
    auto loaded = load_verified_profile_snapshot(db, binding_);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->snapshot.generation, 7u) << c.name;
    auto exists = cutover_table_exists(db);
    ASSERT_TRUE(exists.ok());
    EXPECT_FALSE(exists->value_or(true)) << c.name;
  }
}

}  // namespace
}  // namespace bw

/*
 * Publishes auxiliary SQLite stores from real files in a temporary directory and checks what lands
 * in the app folder. The fixture builds an earlier profile holding a budget store but no alert or
 * nonce store. Each test snapshots it, derives a ledger from the snapshot and passes both to the
 * publication, which adds the published targets to the ledger. That order matters, because the
 * ledger's sources are read from the set. The tests cover a first publication, reruns over its
 * result, and refusals once the nonce file or the earlier profile has changed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "core/util/sha.h"
#include "profile/migration/import/auxiliary_publication.h"
#include "profile/tests/backup/backup_test_support.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

class AuxiliaryPublication : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& d : {earlier, backup, app, journals}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((earlier + "/provider-budget.sqlite3").c_str(), &db), SQLITE_OK);
    backup_test::exec(db, "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)");
    backup_test::exec(db, "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)");
    backup_test::exec(db, "CREATE INDEX attempts_key_time ON attempts(k,at)");
    // Closed here so that the fixture has no connection open on the store when snapshot() copies
    // it.
    sqlite3_close(db);
  }

  AuxiliaryStoreSet snapshot() {
    // The fixture makes no authority folder under the earlier profile, so this path names a nonce
    // store that does not exist.
    auto sets = bind_auxiliary_stores(earlier, earlier + "/authority/provider-nonce.sqlite3", clock);
    EXPECT_TRUE(sets);
    // The deadline is 60 seconds ahead on the same fake clock that the copy is given, so the two
    // readings are comparable.
    auto set = snapshot_auxiliary_stores(std::move(*sets), backup + "/databases",
                                         {1U << 26, 1U << 26, std::chrono::seconds(30), std::chrono::seconds(60)},
                                         CopyControl{nullptr, clock.monotonic() + std::chrono::seconds(60), &clock});
    EXPECT_TRUE(set);
    return std::move(*set);
  }

  PublicationLedger ledger(const AuxiliaryStoreSet& set) const {
    PublicationLedger l;
    l.journals_folder = journals;
    collect_database_file_bindings(set, l.sources);
    return l;
  }

  // Declared first because the paths below are initialized from it in member order, and nonce in
  // turn from app.
  testing::TempDir dir{"bw-auxpub"};
  std::string earlier = dir.sub("earlier");
  std::string backup = dir.sub("backup");
  std::string app = dir.sub("app");
  std::string journals = dir.sub("journals");
  std::string nonce = app + "/provider-nonce.sqlite3";
  testing::FakeClock clock;
};

TEST_F(AuxiliaryPublication, PublishesPresentStoresAndAnEmptyNonceStore) {
  auto set = snapshot();
  auto l = ledger(set);
  ASSERT_TRUE(publish_auxiliary_databases(set, app, nonce, l, system_random()));
  EXPECT_EQ(testing::read_text_file(app + "/provider-budget.sqlite3"),
            testing::read_text_file(backup + "/databases/provider-budget.sqlite3"));
  EXPECT_TRUE(std::filesystem::exists(nonce));
  EXPECT_EQ(std::filesystem::file_size(nonce), 0U);
  EXPECT_FALSE(std::filesystem::exists(app + "/alerts.sqlite3"));
  // Two targets, not three: the absent alert store yields nothing, while the absent nonce store
  // still yields an empty file.
  ASSERT_EQ(l.targets.size(), 2U);
  EXPECT_EQ(l.targets[0].role, "provider_budget");
  EXPECT_EQ(l.targets[1].role, "shared_nonce");
  auto intent = read_import_publish_intent(testing::read_text_file(journals + "/profile-import-publish-shared_nonce.json"));
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->bytes, 0U);
  EXPECT_EQ(intent->sha256, sha256_hex(""));

  // A second attempt verifies and registers what is there without copying.
  l = PublicationLedger{};
  auto again = ledger(set);
  ASSERT_TRUE(publish_auxiliary_databases(set, app, nonce, again, system_random()));
  // The second ledger starts without targets, so both must be registered again even though no file
  // is new.
  EXPECT_EQ(again.targets.size(), 2U);
}

// The empty nonce store once given its schema is still the file its intent
// published, and a rerun takes it; another file in its place is refused.
TEST_F(AuxiliaryPublication, ARerunTakesThePublishedNonceStoreOnceItHasItsSchema) {
  auto set = snapshot();
  {
    auto l = ledger(set);
    ASSERT_TRUE(publish_auxiliary_databases(set, app, nonce, l, system_random()));
  }
  // From here the file no longer has the 0 bytes and the digest that its intent recorded.
  ASSERT_TRUE(prepare_published_nonce_store(nonce));
  EXPECT_GT(std::filesystem::file_size(nonce), 0U);
  const std::string schema = testing::read_text_file(nonce);
  {
    auto again = ledger(set);
    ASSERT_TRUE(publish_auxiliary_databases(set, app, nonce, again, system_random()));
    ASSERT_EQ(again.targets.size(), 2U);
    EXPECT_EQ(again.targets[1].role, "shared_nonce");
  }
  EXPECT_EQ(testing::read_text_file(nonce), schema);

  // The rename puts the same bytes at the path under another inode, so content cannot explain the
  // refusal.
  testing::write_text_file(nonce + ".other", schema);
  ASSERT_EQ(std::rename((nonce + ".other").c_str(), nonce.c_str()), 0);
  auto l = ledger(set);
  auto refused = publish_auxiliary_databases(set, app, nonce, l, system_random());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Changed);
}

TEST_F(AuxiliaryPublication, AChangedSetIsRefusedBeforeAnythingIsPublished) {
  auto set = snapshot();
  auto l = ledger(set);
  // The set was taken without an alert store. One that appears afterwards makes the whole set
  // stale, so even the unchanged budget store must stay unpublished.
  testing::write_text_file(earlier + "/alerts.sqlite3", "appeared");
  auto refused = publish_auxiliary_databases(set, app, nonce, l, system_random());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Auxiliary);
  EXPECT_FALSE(std::filesystem::exists(app + "/provider-budget.sqlite3"));
}

}  // namespace
}  // namespace bw

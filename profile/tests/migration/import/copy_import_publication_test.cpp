/*
 * Publishes the permitted backup of a profile snapshot into an app-local data folder and checks
 * the files, their roles and the receipt that records them. Data runs from the earlier profile
 * through a snapshot, which yields a database and a working set, into a backup; backup and working
 * set then go together to the publication. Some tests drive the steps singly, sharing a ledger
 * between publishing a file and recording the receipt, while others call the complete publication.
 * Reruns must accept what is already there, and refusals are checked by error kind and, in several
 * tests, by what is absent on disk.
 */
#include "profile/migration/import/copy_import_publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/migration/import/copy_import_payloads.h"
#include "profile/migration/import/copy_import_snapshot.h"
#include "profile/migration/import/import_receipt.h"
#include "profile/migration/import/source_bindings.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/tests/backup/backup_profile_fixture.h"

namespace bw {
namespace {

// The last test computes its fingerprints from the copies. The others pass this fixed one, so that
// a rerun within a test presents the same fingerprint as the first run.
const std::string kImportFingerprint = sha256_hex("the import");

// The permitted backup of a snapshot of an earlier profile, and an
// app-local data folder to publish it into. The working set is declared
// first so that it goes after the backup's connection on the copy.
class CopyImportPublicationTest : public ::testing::Test {
 protected:
  // Takes the snapshot, then backs up that snapshot rather than the live profile. The fatal
  // assertions stop the setup at the first failure, and GoogleTest then skips the test body, so
  // tests can dereference both optionals.
  void SetUp() override {
    CopyImportRequest request{"import-1", kMaxCopyBudgetBytes, kMaxCopyTimeBudgetMs, fixture.profile, root};
    auto copied = snapshot_copy_import_source(request, nullptr);
    ASSERT_TRUE(copied) << static_cast<int>(copied.error().kind);
    // Read before the database is moved into the source below; afterwards copied no longer owns
    // the directory this binding comes from.
    const FileBinding earlier = copied->database().directory().binding();
    // Moved into the member before the source is built, because the source takes bytes_copied from
    // it.
    working_set.emplace(std::move(copied->working_set()));
    WorkingCopySource source{std::move(copied->database()), "delete", working_set->bytes_copied, earlier};
    auto written = write_permitted_backup_of_copy(fixture.request(root), std::move(source), fixture.protection, {});
    ASSERT_TRUE(written) << static_cast<int>(written.error().kind);
    backup.emplace(std::move(*written));
    // The empty name comes first and creates the data folder itself. mkdir makes one level only,
    // so the three subfolders would fail without it.
    for (const char* folder : {"", "/profile", "/authority", "/journals"}) {
      ASSERT_EQ(::mkdir((data + folder).c_str(), 0700), 0);
    }
  }

  // The snapshot's database published as the profile's, in a fresh ledger
  // over everything the import read.
  PublicationLedger publish_database() {
    PublicationLedger ledger;
    // The sources are filled in before anything is published, since the publication refuses a
    // destination that is a link to one of them.
    ledger.sources = source_identities_of(collect_source_bindings(*backup, &*working_set));
    ledger.journals_folder = data + "/journals";
    // Size and digest come from the backup's own record of the copy, so the publication is held to
    // what was backed up and not to whatever the file contains now.
    EXPECT_TRUE(publish_import_file(backup->main.copy, database(), backup->main.record.bytes,
                                    backup->main.record.sha256, "customer_database", ledger, system_random()));
    return ledger;
  }

  // Holds the backup, working set and fingerprint constant, so that a test varies only the ledger
  // and the two paths.
  StorageResult<CopyImportReceipt> record(PublicationLedger& ledger, const std::string& profile_folder,
                                          const std::string& nonce_store) {
    return record_copy_import_receipt(*backup, &*working_set, profile_folder, nonce_store, kImportFingerprint, ledger);
  }

  // These three paths spell out the layout the import accepts: a folder named profile, and beside
  // it an authority folder with the nonce store, both under one data folder. The refusal cases
  // below each depart from it in one respect.
  std::string profile() const { return data + "/profile"; }
  std::string nonce_store() const { return data + "/authority/provider-nonce.sqlite3"; }
  std::string database() const { return profile() + "/customer.sqlite3"; }

  // Member order counts here. The fixture comes first because root and data are paths inside its
  // temporary directory, and it is destroyed last, after the backup and the working set that hold
  // files there.
  backup_test::BackupProfile fixture{false};
  std::string root = fixture.dir.sub("import-root");
  std::string data = fixture.dir.sub("data");
  std::optional<CopyWorkingSet> working_set;
  std::optional<PermittedBackup> backup;
};

TEST_F(CopyImportPublicationTest, SourceBindingsNameTheSourceTheSnapshotAndTheWorkingSetInOrder) {
  const std::vector<FileBinding> list = collect_source_bindings(*backup, &*working_set);
  // The order is fixed: the backup's source, its copy and its manifest, then the working set's
  // source and copy. These five are compared by position, whatever follows only by membership.
  const std::vector<FileBinding> expected_head = {
      file_binding_of(backup->source.file()), file_binding_of(backup->main.copy), file_binding_of(backup->manifest),
      file_binding_of(working_set->source), file_binding_of(working_set->copy)};
  // Fatal on purpose, because the loop below indexes the list up to the length of the head and the
  // payloads have to come after it.
  ASSERT_GT(list.size(), expected_head.size());
  for (std::size_t i = 0; i < expected_head.size(); ++i) {
    EXPECT_TRUE(same_file_binding(list[i], expected_head[i])) << i;
  }
  // Then the payloads the backup found in the earlier profile.
  for (const char* name : {"brackenway-identity.dpapi", "credentials.dpapi", "local-miners-v1.json"}) {
    struct stat info {};
    ASSERT_EQ(::stat((fixture.profile + "/" + name).c_str(), &info), 0);
    bool found = false;
    // The search starts behind the head, so a payload cannot be satisfied by one of the five fixed
    // entries. The binding's file index is compared with the inode number from stat, and the order
    // among the payloads is left open.
    for (std::size_t i = expected_head.size(); i < list.size(); ++i) {
      found = found || list[i].file_index == static_cast<std::uint64_t>(info.st_ino);
    }
    EXPECT_TRUE(found) << name;
  }
  // A store backed up in place has no working set to add.
  const std::vector<FileBinding> alone = export_store_bindings(nullptr, {list[0]});
  ASSERT_EQ(alone.size(), 1U);
  // Starting from an empty list, the two bindings expected are those of the working set's source
  // and copy.
  EXPECT_EQ(export_store_bindings(&*working_set, {}).size(), 2U);  // no side files beside the source
}

TEST_F(CopyImportPublicationTest, RecordsThePublishedFilesOnceAndARepeatGivesTheSameReceipt) {
  PublicationLedger ledger = publish_database();
  // The same ledger is used for both calls, so the second call meets a receipt that its own first
  // call wrote.
  auto first = record(ledger, profile(), nonce_store());
  ASSERT_TRUE(first) << static_cast<int>(first.error().kind);
  ASSERT_EQ(first->receipt.targets.size(), 1U);
  EXPECT_EQ(first->receipt.source_fingerprint, kImportFingerprint);
  EXPECT_EQ(first->receipt.targets[0].role, "customer_database");
  ASSERT_EQ(first->targets.size(), 1U);
  // The receipt names the published file twice, once in its recorded targets and once as a
  // separate binding. Both must identify the same file.
  EXPECT_TRUE(same_file_binding(first->targets[0], first->receipt.targets[0].binding));
  const std::string record_path = data + "/journals/" + std::string(kImportReceiptName);
  const std::string written = testing::read_text_file(record_path);

  auto again = record(ledger, profile(), nonce_store());
  ASSERT_TRUE(again) << static_cast<int>(again.error().kind);
  EXPECT_TRUE(same_file_binding(again->receipt.targets[0].binding, first->receipt.targets[0].binding));
  // Comparing the complete text shows that the repeat left the record's content alone, rather than
  // merely writing something equivalent.
  EXPECT_EQ(testing::read_text_file(record_path), written);
}

TEST_F(CopyImportPublicationTest, TargetPathsOutsideTheLayoutAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string profile_folder;
    std::string nonce_store;
  };
  // Each case spoils one path and keeps the other valid, so a refusal can be traced to that path.
  // The comparison is exact: Profile is refused for its capital letter, profile2 for its suffix,
  // and a bare profile for being relative.
  const std::vector<Case> cases = {
      {"profile in another case", data + "/Profile", nonce_store()},
      {"profile with a suffix", data + "/profile2", nonce_store()},
      {"nonce store in another folder", profile(), data + "/profile/provider-nonce.sqlite3"},
      {"nonce store of another name", profile(), data + "/authority/nonce.sqlite3"},
      {"relative profile", "profile", nonce_store()},
  };
  // The ledger holds a properly published database, which leaves the paths as the only ground for
  // refusal.
  PublicationLedger ledger = publish_database();
  for (const Case& c : cases) {
    auto refused = record(ledger, c.profile_folder, c.nonce_store);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().kind, StorageErrorKind::InvalidRequest) << c.what;
  }
  struct stat info {};
  // lstat has to fail, so not even a dangling link may stand at the receipt's name.
  EXPECT_NE(::lstat((data + "/journals/" + std::string(kImportReceiptName)).c_str(), &info), 0);
}

// A published file replaced by a second link to a file the import read is
// never accepted, nor is anything once the backup has become unusable.
// (A link to a source file never gets into the ledger: the publication
// refuses it.)
TEST_F(CopyImportPublicationTest, APublishedFileThatIsASourceFileOrAnUnusableBackupIsRefused) {
  PublicationLedger ledger = publish_database();
  // The state must be acceptable first; otherwise the refusal below could have another cause than
  // the link.
  ASSERT_TRUE(record(ledger, profile(), nonce_store()));
  // link() fails when its new name already exists, so the published file is removed first.
  ASSERT_EQ(::unlink(database().c_str()), 0);
  ASSERT_EQ(::link(backup->main.copy.path().c_str(), database().c_str()), 0);
  // The snapshot's copy now has a second link, and the held published file
  // is no longer the one at its path: the rechecks refuse both.
  auto linked = record(ledger, profile(), nonce_store());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, StorageErrorKind::Platform);

  // The link is still in place, yet the error changes from Platform to Changed. The usable flag is
  // therefore looked at before the files are rechecked.
  backup->usable = false;
  auto unusable = record(ledger, profile(), nonce_store());
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().kind, StorageErrorKind::Changed);
}

// A file published under a role the profile keeps elsewhere is no file
// the import may publish.
TEST_F(CopyImportPublicationTest, ATargetOutsideItsRolesPlaceIsRefused) {
  // Built by hand instead of through publish_database(), because the file has to go to another
  // name under the database's role.
  PublicationLedger ledger;
  ledger.sources = source_identities_of(collect_source_bindings(*backup, &*working_set));
  ledger.journals_folder = data + "/journals";
  // This step succeeds: publishing a single file does not compare its role with its path. The
  // mismatch comes to light only when the receipt is recorded.
  ASSERT_TRUE(publish_import_file(backup->main.copy, profile() + "/other.sqlite3", backup->main.record.bytes,
                                  backup->main.record.sha256, "customer_database", ledger, system_random()));
  auto refused = record(ledger, profile(), nonce_store());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Changed);
}

TEST_F(CopyImportPublicationTest, PublishesTheSnapshotIntoTheProfileAndSealsItWithTheReceipt) {
  // One call does the complete import: the database, the payloads, the nonce store and the
  // receipt. The data folder already has its subfolders from SetUp, and nothing has been published
  // into them yet.
  auto published =
      publish_copy_import(*backup, &*working_set, profile(), nonce_store(), kImportFingerprint, system_random());
  ASSERT_TRUE(published) << static_cast<int>(published.error().kind);
  std::vector<std::string> roles;
  for (const ImportTargetBinding& target : published->receipt.targets) roles.push_back(target.role);
  // Six roles: the database, the identity, the credentials, the local miners, the nonce store and
  // one completed shutdown. Only the database has a fixed position, at the front; the others are
  // searched for.
  ASSERT_EQ(roles.size(), 6U);
  EXPECT_EQ(roles[0], "customer_database");
  for (const char* role : {"installation_identity", "selected_credentials", "local_miners", "shared_nonce"}) {
    EXPECT_NE(std::find(roles.begin(), roles.end(), role), roles.end()) << role;
  }
  // Matched by prefix because the role ends in a number, which this test does not depend on.
  EXPECT_EQ(std::count_if(roles.begin(), roles.end(),
                          [](const std::string& role) { return role.starts_with("completed_shutdown_"); }),
            1);
  for (const char* name : {"credentials.dpapi", "brackenway-identity.dpapi", "local-miners-v1.json",
                           "shutdown-receipts/1-2-complete.json"}) {
    EXPECT_EQ(testing::read_text_file(profile() + "/" + name), testing::read_text_file(fixture.profile + "/" + name))
        << name;
  }
  // The earlier profile had no nonce store: a new one, published like the rest.
  struct stat info {};
  EXPECT_EQ(::stat(nonce_store().c_str(), &info), 0);

  // A rerun over what is published takes it as it is.
  auto again =
      publish_copy_import(*backup, &*working_set, profile(), nonce_store(), kImportFingerprint, system_random());
  ASSERT_TRUE(again) << static_cast<int>(again.error().kind);
  // Equal bindings mean the database is still the same file. A rerun that copied it afresh and
  // renamed it into place would fail here even with identical bytes.
  EXPECT_TRUE(same_file_binding(again->receipt.targets[0].binding, published->receipt.targets[0].binding));
}

TEST_F(CopyImportPublicationTest, PublicationTargetsAreCheckedBeforeAnythingIsPublished) {
  struct Case {
    const char* what;
    std::string profile_folder;
    std::string nonce_store;
    StorageErrorKind kind;
  };
  ASSERT_EQ(::mkdir((data + "/other").c_str(), 0700), 0);
  // A regular file takes the name where a profile folder is expected, so the path has an
  // acceptable form and the failure comes from the file system. That is why its case expects Io
  // and not InvalidRequest.
  testing::write_text_file(data + "/other/profile", "a file where the folder goes");
  // The second case keeps the accepted names, profile and authority under one folder, but puts
  // that folder inside the earlier profile. It is refused for its place alone, since publishing
  // there would write into the folder being imported.
  const std::vector<Case> cases = {
      {"profile of another name", data + "/profile2", nonce_store(), StorageErrorKind::InvalidRequest},
      {"inside the earlier profile", fixture.profile + "/data/profile",
       fixture.profile + "/data/authority/provider-nonce.sqlite3", StorageErrorKind::InvalidRequest},
      {"a file in place of the folder", data + "/other/profile", data + "/other/authority/provider-nonce.sqlite3",
       StorageErrorKind::Io},
  };
  for (const Case& c : cases) {
    auto refused = publish_copy_import(*backup, &*working_set, c.profile_folder, c.nonce_store, kImportFingerprint,
                                       system_random());
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().kind, c.kind) << c.what;
  }
  struct stat info {};
  // After all the refusals the regular profile has no database, and the folder inside the earlier
  // profile was not created either.
  EXPECT_NE(::lstat(database().c_str(), &info), 0);
  EXPECT_NE(::lstat((fixture.profile + "/data/profile").c_str(), &info), 0);
  // An existing, empty profile folder is taken.
  EXPECT_TRUE(
      publish_copy_import(*backup, &*working_set, profile(), nonce_store(), kImportFingerprint, system_random()));
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// An earlier profile that has sealed two journal segments.
class CopyImportWithSegmentsTest : public CopyImportPublicationTest {
 protected:
  // The segments have to exist before the base SetUp runs, since that is where the profile is
  // snapshotted and backed up. Written afterwards, they would be in neither.
  void SetUp() override {
    testing::write_text_file(fixture.profile + "/journal-archive-000001.sqlite3", "first sealed segment");
    testing::write_text_file(fixture.profile + "/journal-archive-000002.sqlite3", std::string(70000, 's'));
    CopyImportPublicationTest::SetUp();
  }
};

TEST_F(CopyImportWithSegmentsTest, PublishesEverySealedSegmentBesideTheDatabase) {
  // Checked first, so that a segment the backup did not pick up is reported here and not as a
  // publication failure.
  ASSERT_EQ(backup->archives.records.size(), 2U);
  auto published =
      publish_copy_import(*backup, &*working_set, profile(), nonce_store(), kImportFingerprint, system_random());
  ASSERT_TRUE(published) << static_cast<int>(published.error().kind);
  std::vector<std::string> roles;
  for (const ImportTargetBinding& target : published->receipt.targets) roles.push_back(target.role);
  // The role carries the segment's number with underscores where the file name has hyphens:
  // journal-archive-000001.sqlite3 is published as journal_archive_000001.
  for (const char* role : {"journal_archive_000001", "journal_archive_000002"}) {
    EXPECT_NE(std::find(roles.begin(), roles.end(), role), roles.end()) << role;
  }
  for (const char* name : {"journal-archive-000001.sqlite3", "journal-archive-000002.sqlite3"}) {
    EXPECT_EQ(testing::read_text_file(profile() + "/" + name), testing::read_text_file(fixture.profile + "/" + name))
        << name;
  }
  // The rerun finds both segments at their destinations and has to accept them along with the
  // other files.
  auto again =
      publish_copy_import(*backup, &*working_set, profile(), nonce_store(), kImportFingerprint, system_random());
  ASSERT_TRUE(again) << static_cast<int>(again.error().kind);
}

// The replacement has the same 70000 bytes in length as the segment backed up in SetUp, so a size
// check would pass it too. Whatever was published before the refusal, the changed segment must not
// be found in the profile.
TEST_F(CopyImportWithSegmentsTest, ASegmentCopyChangedInTheBackupIsNeverPublished) {
  // Same file, other content: only the recorded digest can tell.
  testing::write_text_file(root + "/archives/journal-archive-000002.sqlite3", std::string(70000, 't'));
  auto refused =
      publish_copy_import(*backup, &*working_set, profile(), nonce_store(), kImportFingerprint, system_random());
  ASSERT_FALSE(refused);
  struct stat info {};
  EXPECT_NE(::stat((profile() + "/journal-archive-000002.sqlite3").c_str(), &info), 0);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// Returns void because the fatal assertion needs that. A failed open ends this helper only, and
// the test that called it goes on. Statements run in the order given, so a table has to come
// before its index or trigger.
void make_store(const std::string& path, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const auto& sql : statements) backup_test::exec(db, sql);
  sqlite3_close(db);
}

// One row is inserted so that the store carries data as well as its schema.
const std::vector<std::string> kBudgetStore = {
    "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)",
    "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)",
    "CREATE INDEX attempts_key_time ON attempts(k,at)",
    "INSERT INTO clocks VALUES('k',1,2,0)",
};

// The trigger aborts updates of the events table; the single insert goes to the clock table and
// does not set it off.
const std::vector<std::string> kAlertStore = {
    "CREATE TABLE brackenway_alert_destinations(id TEXT PRIMARY KEY,scope TEXT NOT NULL,channel TEXT NOT NULL,generation INTEGER NOT NULL,consent INTEGER NOT NULL,confirmed INTEGER NOT NULL,canary INTEGER NOT NULL,mask TEXT NOT NULL,cipher TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL)",
    "CREATE INDEX brackenway_alert_dest_scope ON brackenway_alert_destinations(scope,channel)",
    "CREATE TABLE brackenway_alert_rules(scope TEXT NOT NULL,code TEXT NOT NULL,channel TEXT NOT NULL,revision INTEGER NOT NULL,enabled INTEGER NOT NULL,cooldown INTEGER NOT NULL,quiet_json TEXT NOT NULL,PRIMARY KEY(scope,code,channel))",
    "CREATE TABLE brackenway_alert_events(scope TEXT NOT NULL,event_id TEXT NOT NULL,code TEXT NOT NULL,rig_id TEXT NOT NULL,occurred_at INTEGER NOT NULL,body_json TEXT NOT NULL,PRIMARY KEY(scope,event_id))",
    "CREATE TRIGGER brackenway_alert_events_immutable BEFORE UPDATE ON brackenway_alert_events BEGIN SELECT RAISE(ABORT,'immutable alert event');END",
    "CREATE TABLE brackenway_alert_deliveries(id TEXT PRIMARY KEY,scope TEXT NOT NULL,event_id TEXT NOT NULL,destination_id TEXT NOT NULL,destination_generation INTEGER NOT NULL,rule_revision INTEGER NOT NULL,is_test INTEGER NOT NULL,state TEXT NOT NULL,attempts INTEGER NOT NULL,due_at INTEGER NOT NULL,expires_at INTEGER NOT NULL,lease_until INTEGER NOT NULL,lease_token TEXT NOT NULL,last_code TEXT NOT NULL,created_at INTEGER NOT NULL,UNIQUE(scope,event_id,destination_id,destination_generation,rule_revision))",
    "CREATE INDEX brackenway_alert_due ON brackenway_alert_deliveries(state,due_at)",
    "CREATE TABLE brackenway_alert_attempts(id TEXT PRIMARY KEY,delivery_id TEXT NOT NULL,attempt INTEGER NOT NULL,outcome TEXT NOT NULL,provider_status INTEGER NOT NULL,retry_after INTEGER NOT NULL,created_at INTEGER NOT NULL)",
    "CREATE TABLE brackenway_alert_incidents(scope TEXT NOT NULL,subject TEXT NOT NULL,code TEXT NOT NULL,state_json TEXT NOT NULL,sequence INTEGER NOT NULL,updated_at INTEGER NOT NULL,PRIMARY KEY(scope,subject,code))",
    "CREATE TABLE brackenway_alert_clock(scope TEXT PRIMARY KEY,last_clock INTEGER NOT NULL)",
    "CREATE TABLE brackenway_alert_rental_baseline(scope TEXT PRIMARY KEY,ready INTEGER NOT NULL,updated_at INTEGER NOT NULL)",
    "CREATE TABLE brackenway_alert_rentals(scope TEXT NOT NULL,rental_id TEXT NOT NULL,rig_id TEXT NOT NULL,state TEXT NOT NULL,updated_at INTEGER NOT NULL,PRIMARY KEY(scope,rental_id))",
    "CREATE TABLE brackenway_alert_counters(scope TEXT NOT NULL,device TEXT NOT NULL,rig_id TEXT NOT NULL,accepted TEXT NOT NULL,rejected TEXT NOT NULL,observed_at INTEGER NOT NULL,PRIMARY KEY(scope,device))",
    "CREATE TABLE brackenway_alert_local_preferences(id INTEGER PRIMARY KEY CHECK(id=1),managed INTEGER NOT NULL)",
    "INSERT INTO brackenway_alert_clock VALUES('s',9)",
};

// A snapshot and permitted backup of an earlier profile, taken into `root`
// as the import takes them. The working set is declared first so that it
// goes after the backup's connection on the copy.
struct EarlierCopy {
  // Uses EXPECT instead of ASSERT because a constructor cannot contain the return that a fatal
  // assertion performs. After a failure the backup stays empty, so a test has to check it before
  // going on.
  EarlierCopy(backup_test::BackupProfile& fixture, const std::string& root) {
    CopyImportRequest request{"import-1", kMaxCopyBudgetBytes, kMaxCopyTimeBudgetMs, fixture.profile, root};
    auto copied = snapshot_copy_import_source(request, nullptr);
    EXPECT_TRUE(copied) << static_cast<int>(copied.error().kind);
    // Without a snapshot there is nothing to back up, and reading the database below would use a
    // result that holds an error.
    if (!copied) return;
    const FileBinding earlier = copied->database().directory().binding();
    working_set.emplace(std::move(copied->working_set()));
    // Built after the working set has reached its member, from which bytes_copied is read; the
    // earlier folder's binding was saved before the database is moved away here.
    WorkingCopySource source{std::move(copied->database()), "delete", working_set->bytes_copied, earlier};
    auto written = write_permitted_backup_of_copy(fixture.request(root), std::move(source), fixture.protection, {});
    EXPECT_TRUE(written) << static_cast<int>(written.error().kind);
    if (written) backup.emplace(std::move(*written));
  }

  // Needs both optionals filled, as it dereferences them unchecked. It can be called again on the
  // same copy, which is how the tests make a rerun.
  StorageResult<CopyImportReceipt> publish(const std::string& data, std::string_view fingerprint) {
    return publish_copy_import(*backup, &*working_set, data + "/profile", data + "/authority/provider-nonce.sqlite3",
                               fingerprint, system_random());
  }

  std::optional<CopyWorkingSet> working_set;
  std::optional<PermittedBackup> backup;
};

// Keeps the receipt's order, so comparing two of these lists also compares the order of their
// targets.
std::vector<std::string> roles_of(const CopyImportReceipt& receipt) {
  std::vector<std::string> roles;
  for (const ImportTargetBinding& target : receipt.receipt.targets) roles.push_back(target.role);
  return roles;
}

// Compares the complete role, unlike the prefix match used for numbered shutdown roles.
bool has(const std::vector<std::string>& roles, std::string_view role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// lstat reports on a link itself, so a dangling link counts as existing and cannot pass for an
// absent file.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// What each kind of earlier profile becomes in the app-local profile; a
// rerun over the publication (after the empty nonce store was given its
// schema, too) takes it as it is.
TEST(CopyImportPublicationForms, EachEarlierProfileIsPublishedUnderItsProfileNames) {
  // For each case, arrange shapes the earlier profile before it is snapshotted, and expect
  // inspects the result between the first publication and the rerun. Whatever expect does to the
  // published files is therefore part of what the rerun has to accept.
  struct Case {
    const char* what;
    bool plaintext;
    std::function<void(backup_test::BackupProfile&)> arrange;
    std::function<void(backup_test::BackupProfile&, const std::string& data, const std::string& root,
                       const std::vector<std::string>& roles)>
        expect;
  };
  const Case cases[] = {
      {"protected credentials with a selector", false,
       [](backup_test::BackupProfile& f) {
         testing::write_text_file(f.profile + "/credential-location.json",
                                  *encode_credential_location({f.profile + "/credentials.dpapi",
                                                               CredentialProtection::Dpapi}));
       },
       [](backup_test::BackupProfile& f, const std::string& data, const std::string&,
          const std::vector<std::string>& roles) {
         // The credentials arrive byte for byte under their usual name in the profile, which makes
         // the selector needless there; both the file and its role must be absent.
         EXPECT_EQ(testing::read_text_file(data + "/profile/credentials.dpapi"),
                   testing::read_text_file(f.profile + "/credentials.dpapi"));
         EXPECT_FALSE(exists(data + "/profile/credential-location.json"));
         EXPECT_TRUE(has(roles, "selected_credentials"));
         EXPECT_FALSE(has(roles, "credential_selector"));
       }},
      {"plaintext credentials with a selector", true, [](backup_test::BackupProfile&) {},
       [](backup_test::BackupProfile& f, const std::string& data, const std::string&,
          const std::vector<std::string>& roles) {
         // The selector is copied unchanged, so it still names the plaintext file where that file
         // was. No credentials file of either kind may appear in the new profile.
         EXPECT_EQ(testing::read_text_file(data + "/profile/credential-location.json"),
                   testing::read_text_file(f.profile + "/credential-location.json"));
         EXPECT_FALSE(exists(data + "/profile/credentials.dpapi"));
         EXPECT_FALSE(exists(data + "/profile/credentials.json"));
         EXPECT_TRUE(has(roles, "credential_selector"));
         EXPECT_FALSE(has(roles, "selected_credentials"));
       }},
      {"no nonce store", false, [](backup_test::BackupProfile&) {},
       [](backup_test::BackupProfile&, const std::string& data, const std::string&,
          const std::vector<std::string>& roles) {
         // The intent describes the nonce store as it was published, at 0 bytes with the digest of
         // empty input. It keeps those values although the store has its schema by now.
         auto intent = read_import_publish_intent(
             testing::read_text_file(data + "/journals/profile-import-publish-shared_nonce.json"));
         ASSERT_TRUE(intent);
         EXPECT_EQ(intent->bytes, 0U);
         EXPECT_EQ(intent->sha256, sha256_hex(""));
         EXPECT_EQ(intent->destination, data + "/authority/provider-nonce.sqlite3");
         EXPECT_TRUE(has(roles, "shared_nonce"));
         // Given its schema once published: the store opens as one.
         EXPECT_TRUE(open_nonce_store(data + "/authority/provider-nonce.sqlite3", "", false).ok());
         // An absent budget or alert store is simply left out; of the three auxiliary stores, only
         // the nonce store is created when the earlier profile has none.
         EXPECT_FALSE(has(roles, "provider_budget"));
         EXPECT_FALSE(has(roles, "alerts"));
       }},
      {"budget, alert and nonce stores", false,
       [](backup_test::BackupProfile& f) {
         make_store(f.profile + "/provider-budget.sqlite3", kBudgetStore);
         make_store(f.profile + "/alerts.sqlite3", kAlertStore);
         ::mkdir(f.dir.sub("authority").c_str(), 0700);
         // The nonce store belongs in the authority folder next to the profile, not inside it, so
         // it is created under the fixture's directory.
         make_store(f.dir.sub("authority/provider-nonce.sqlite3"), {std::string(kNoncesTableSql)});
       },
       [](backup_test::BackupProfile&, const std::string& data, const std::string& root,
          const std::vector<std::string>& roles) {
         // Compared with the copies in the backup's databases folder, because those are what is
         // published; the test makes no claim that they equal the earlier stores byte for byte.
         for (const char* name : {"provider-budget.sqlite3", "alerts.sqlite3"}) {
           EXPECT_EQ(testing::read_text_file(data + "/profile/" + name),
                     testing::read_text_file(root + "/databases/" + name))
               << name;
         }
         EXPECT_EQ(testing::read_text_file(data + "/authority/provider-nonce.sqlite3"),
                   testing::read_text_file(root + "/databases/provider-nonce.sqlite3"));
         for (const char* role : {"provider_budget", "alerts", "shared_nonce"}) EXPECT_TRUE(has(roles, role)) << role;
         auto intent = read_import_publish_intent(
             testing::read_text_file(data + "/journals/profile-import-publish-shared_nonce.json"));
         ASSERT_TRUE(intent);
         // A size above zero tells a copied store from the empty file that is published when there
         // is none.
         EXPECT_GT(intent->bytes, 0U);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so that stores or selectors arranged for one do not carry over
    // into the next.
    backup_test::BackupProfile fixture(c.plaintext);
    c.arrange(fixture);
    const std::string root = fixture.dir.sub("import-root");
    const std::string data = fixture.dir.sub("data");
    for (const char* folder : {"", "/profile", "/authority", "/journals"}) {
      ::mkdir((data + folder).c_str(), 0700);
    }
    EarlierCopy copy(fixture, root);
    // Fatal, because publish() dereferences the backup.
    ASSERT_TRUE(copy.backup);
    auto published = copy.publish(data, kImportFingerprint);
    ASSERT_TRUE(published) << static_cast<int>(published.error().kind);
    const std::vector<std::string> roles = roles_of(*published);
    // Runs before the rerun on purpose: in the case without a nonce store it opens the newly
    // published one, and the rerun then has to accept the store after that use.
    c.expect(fixture, data, root, roles);
    auto again = copy.publish(data, kImportFingerprint);
    ASSERT_TRUE(again) << static_cast<int>(again.error().kind);
    // The repeated receipt must list the same roles in the same order, so nothing is dropped or
    // added for being there already.
    EXPECT_EQ(roles_of(*again), roles);
  }
}

// The fingerprint names the earlier profile's files, not only their
// bytes: a rerun over a copy whose files were replaced by identical ones
// finds no earlier materialization, while an unchanged copy finds it.
TEST(CopyImportPublicationForms, ARerunOverAChangedBindingFindsNoEarlierMaterialization) {
  backup_test::BackupProfile fixture(false);
  const std::string data = fixture.dir.sub("data");
  for (const char* folder : {"", "/profile", "/authority", "/journals"}) ::mkdir((data + folder).c_str(), 0700);
  std::string first;
  {
    EarlierCopy copy(fixture, fixture.dir.sub("root-1"));
    ASSERT_TRUE(copy.backup);
    auto fingerprint = build_copy_import_manifest(*copy.backup);
    ASSERT_TRUE(fingerprint);
    first = *fingerprint;
    // Publishes under the computed fingerprint, which is what the two lookups below are measured
    // against.
    ASSERT_TRUE(copy.publish(data, first));
  }
  {
    // A second snapshot and backup of the untouched profile, in another root. Its fingerprint has
    // to equal the first, so neither the root nor the new copies made in it may count.
    EarlierCopy unchanged(fixture, fixture.dir.sub("root-2"));
    ASSERT_TRUE(unchanged.backup);
    auto fingerprint = build_copy_import_manifest(*unchanged.backup);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint, first);
    // The lookup needs only the profile folder and the fingerprint; this second copy is never
    // published itself.
    EXPECT_TRUE(read_import_materialization(data + "/profile", *fingerprint));
  }
  // The same bytes in a new file.
  const std::string miners = fixture.profile + "/local-miners-v1.json";
  testing::write_text_file(miners + ".new", testing::read_text_file(miners));
  ASSERT_EQ(::rename((miners + ".new").c_str(), miners.c_str()), 0);
  // Taken after the rename, so this copy records the new file's binding. The content is the same
  // as in the first two copies.
  EarlierCopy changed(fixture, fixture.dir.sub("root-3"));
  ASSERT_TRUE(changed.backup);
  auto fingerprint = build_copy_import_manifest(*changed.backup);
  ASSERT_TRUE(fingerprint);
  EXPECT_NE(*fingerprint, first);
  auto found = read_import_materialization(data + "/profile", *fingerprint);
  ASSERT_FALSE(found);
  // The first import is still in the profile, but under the other fingerprint, and the lookup
  // reports Changed instead of handing it back.
  EXPECT_EQ(found.error().kind, StorageErrorKind::Changed);
}

}  // namespace
}  // namespace bw

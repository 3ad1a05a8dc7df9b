/*
 * Tests how the payloads of a permitted backup become an import fingerprint and published files,
 * and which label and path pairs count as import artifacts. The fingerprint tests back up a
 * profile twice, with or without a change between, and compare the two strings. The publication
 * tests pass a backup's payloads and a ledger to the materializer, then look at the app folder and
 * at the ledger's targets. The choice between protected and plaintext credentials decides whether
 * the credentials file or its selector is published.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>
#include <cstdio>

#include <filesystem>
#include <functional>

#include "profile/migration/import/copy_import_payloads.h"
#include "profile/tests/backup/backup_profile_fixture.h"

namespace bw {
namespace {

using backup_test::BackupProfile;

class CopyImportPayloads : public ::testing::Test {
 protected:
  // Tests that compare two backups give each a root of its own, so equal fingerprints also show
  // that the backup's location does not count.
  PermittedBackup copy_of(BackupProfile& fixture, const std::string& root) {
    auto backup = write_plain_permitted_backup(fixture.request(root), fixture.protection, {});
    EXPECT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
    return std::move(*backup);
  }

  // Only payload files are collected as sources here, because these tests publish nothing but
  // payloads.
  PublicationLedger ledger_for(const PermittedBackup& copy, const std::string& journals) const {
    PublicationLedger ledger;
    ledger.journals_folder = journals;
    collect_payload_file_bindings(copy.payloads.entries, ledger.sources);
    return ledger;
  }
};

TEST_F(CopyImportPayloads, TheSameCopyGivesTheSameFingerprintAndAnotherCopyAnother) {
  BackupProfile fixture(false);
  std::string first;
  {
    auto copy = copy_of(fixture, fixture.dir.sub("b1"));
    auto a = build_copy_import_manifest(copy);
    auto b = build_copy_import_manifest(copy);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64U);
    EXPECT_EQ(*a, *b);
    first = *a;
  }
  // The profile's file is rewritten with other content before the second backup, so the copied
  // bytes themselves differ this time.
  testing::write_text_file(fixture.profile + "/local-miners-v1.json", "[1]");
  auto other = copy_of(fixture, fixture.dir.sub("b2"));
  auto changed = build_copy_import_manifest(other);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, first);
}

// Every record of the copy counts, not only the bytes it copied: the same
// bytes in another file, a plaintext file that only the selector names, or
// an auxiliary store that appeared each give another fingerprint.
TEST_F(CopyImportPayloads, EveryBindingAndRecordOfTheCopyIsInTheFingerprint) {
  // Writing beside the file and renaming over it gives the path a new inode with unchanged bytes.
  // Writing to the path itself could keep the inode and leave nothing to detect. A failed
  // ASSERT_EQ returns from this lambda only, not from the test.
  const auto same_bytes_in_a_new_file = [](const std::string& path) {
    testing::write_text_file(path + ".new", testing::read_text_file(path));
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  };
  // The same member says whether the fingerprint must survive the change. The first case changes
  // nothing and is the control: without it, a fingerprint that differed on every backup would
  // satisfy the other cases.
  struct Case {
    const char* what;
    bool plaintext;
    std::function<void(BackupProfile&)> change;
    bool same;
  };
  const Case cases[] = {
      {"nothing changed", false, [](BackupProfile&) {}, true},
      {"a copied payload in a new file", false,
       [&](BackupProfile& f) { same_bytes_in_a_new_file(f.profile + "/local-miners-v1.json"); }, false},
      {"the plaintext credentials in a new file", true,
       [&](BackupProfile& f) { same_bytes_in_a_new_file(f.outside + "/credentials.json"); }, false},
      {"a budget store appeared", false,
       [](BackupProfile& f) {
         // The store gets its tables and index but no rows, so it is the store's presence that has
         // to alter the fingerprint.
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open((f.profile + "/provider-budget.sqlite3").c_str(), &db), SQLITE_OK);
         backup_test::exec(db, "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)");
         backup_test::exec(db, "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)");
         backup_test::exec(db, "CREATE INDEX attempts_key_time ON attempts(k,at)");
         sqlite3_close(db);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupProfile fixture(c.plaintext);
    // Only the string outlives the inner block; the first backup is destroyed before the profile
    // is changed.
    std::string before;
    {
      auto copy = copy_of(fixture, fixture.dir.sub("b1"));
      auto fingerprint = build_copy_import_manifest(copy);
      ASSERT_TRUE(fingerprint);
      before = *fingerprint;
    }
    c.change(fixture);
    auto copy = copy_of(fixture, fixture.dir.sub("b2"));
    auto after = build_copy_import_manifest(copy);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after == before, c.same);
  }
}

TEST_F(CopyImportPayloads, ProtectedCredentialsArePublishedWithoutTheirSelector) {
  BackupProfile fixture(false);
  // The selector holds an absolute path into the earlier profile. Published as it is, it would
  // lead the new profile back to the earlier folder, so the credentials file goes over and the
  // selector does not.
  testing::write_text_file(fixture.profile + "/credential-location.json",
                           *encode_credential_location({fixture.profile + "/credentials.dpapi", CredentialProtection::Dpapi}));
  auto copy = copy_of(fixture, fixture.dir.sub("b"));
  const std::string app = fixture.dir.sub("app");
  const std::string journals = fixture.dir.sub("journals");
  ASSERT_EQ(::mkdir(app.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(journals.c_str(), 0700), 0);
  auto ledger = ledger_for(copy, journals);
  ASSERT_TRUE(materialize_imported_payloads(copy.payloads, app, ledger, system_random()));
  EXPECT_EQ(testing::read_text_file(app + "/credentials.dpapi"), testing::read_text_file(fixture.profile + "/credentials.dpapi"));
  EXPECT_FALSE(std::filesystem::exists(app + "/credential-location.json"));
  EXPECT_EQ(testing::read_text_file(app + "/shutdown-receipts/1-2-complete.json"),
            testing::read_text_file(fixture.profile + "/shutdown-receipts/1-2-complete.json"));
  // The labels are compared as a whole vector, so the order of publication is checked along with
  // the names.
  std::vector<std::string> labels;
  for (const auto& target : ledger.targets) {
    labels.push_back(target.role);
    // None of the targets here is the nonce store, so the nonce path passed last can be arbitrary.
    EXPECT_TRUE(is_expected_import_artifact(target.role, target.path, app, "/n")) << target.role;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"installation_identity", "selected_credentials", "local_miners",
                                               "completed_shutdown_4"}));
}

// With plaintext credentials the roles are reversed: the credentials file lies outside the profile
// and is not copied, so the new profile needs the selector to find it.
TEST_F(CopyImportPayloads, PlaintextCredentialsStayAndTheirSelectorIsPublished) {
  BackupProfile fixture(true);
  auto copy = copy_of(fixture, fixture.dir.sub("b"));
  const std::string app = fixture.dir.sub("app");
  const std::string journals = fixture.dir.sub("journals");
  ASSERT_EQ(::mkdir(app.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(journals.c_str(), 0700), 0);
  auto ledger = ledger_for(copy, journals);
  ASSERT_TRUE(materialize_imported_payloads(copy.payloads, app, ledger, system_random()));
  EXPECT_TRUE(std::filesystem::exists(app + "/credential-location.json"));
  EXPECT_FALSE(std::filesystem::exists(app + "/credentials.dpapi"));
  EXPECT_FALSE(std::filesystem::exists(app + "/credentials.json"));
}

TEST(CopyImportLabels, ExpectedArtifacts) {
  struct Case {
    std::string label;
    std::string path;
    bool expected;
  };
  // A shutdown label needs a suffix made of digits alone: 7 passes, while an empty suffix and 7a
  // do not. The path must also lie under /p and have a receipt's file name. A doubled slash before
  // customer.sqlite3 is accepted. The nonce store is matched against its own path, so the same
  // file name inside the profile is refused.
  const Case cases[] = {
      {"completed_shutdown_7", "/p/shutdown-receipts/1-2-complete.json", true},
      {"completed_shutdown_", "/p/shutdown-receipts/1-2-complete.json", false},
      {"completed_shutdown_7a", "/p/shutdown-receipts/1-2-complete.json", false},
      {"completed_shutdown_7", "/q/shutdown-receipts/1-2-complete.json", false},
      {"completed_shutdown_7", "/p/shutdown-receipts/notes.json", false},
      {"selector", "/p/credential-location.json", false},
      {"credential_selector", "/p/credential-location.json", true},
      {"customer_database", "/p//customer.sqlite3", true},
      {"shared_nonce", "/d/authority/provider-nonce.sqlite3", true},
      {"shared_nonce", "/p/provider-nonce.sqlite3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_expected_import_artifact(c.label, c.path, "/p", "/d/authority/provider-nonce.sqlite3"), c.expected)
        << c.label << " " << c.path;
  }
}

}  // namespace
}  // namespace bw

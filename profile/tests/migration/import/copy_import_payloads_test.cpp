#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "profile/migration/import/copy_import_payloads.h"
#include "profile/tests/backup/backup_profile_fixture.h"

namespace bw {
namespace {

using backup_test::BackupProfile;

class CopyImportPayloads : public ::testing::Test {
 protected:
  PermittedBackup copy_of(BackupProfile& fixture, const std::string& root) {
    auto backup = write_plain_permitted_backup(fixture.request(root), fixture.protection, {});
    EXPECT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
    return std::move(*backup);
  }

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
  testing::write_text_file(fixture.profile + "/local-miners-v1.json", "[1]");
  auto other = copy_of(fixture, fixture.dir.sub("b2"));
  auto changed = build_copy_import_manifest(other);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, first);
}

TEST_F(CopyImportPayloads, ProtectedCredentialsArePublishedWithoutTheirSelector) {
  BackupProfile fixture(false);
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
  std::vector<std::string> labels;
  for (const auto& target : ledger.targets) {
    labels.push_back(target.role);
    EXPECT_TRUE(is_expected_import_artifact(target.role, target.path, app, "/n")) << target.role;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"installation_identity", "selected_credentials", "local_miners",
                                               "completed_shutdown_4"}));
}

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

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "profile/backup/backup_source_versions.h"
#include "profile/backup/permitted_backup.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_source_from_backup.h"
#include "profile/tests/migration/cutover/cutover_source_fixture.h"
#include "profile/tests/migration/cutover/version_one_text.h"

namespace bw::cutover_test {
namespace {

// What each step and reader of a stored profile takes, by version: a new
// version changes these lists on purpose, never by raising "current".
TEST(ProfileVersions, EachStepAndReaderListsTheVersionsItTakes) {
  EXPECT_EQ(kProfileSchemaVersion1, 1U);
  EXPECT_EQ(kProfileSchemaVersion2, 2U);
  EXPECT_EQ(kProfileSchemaVersion, kProfileSchemaVersion2);
  EXPECT_EQ(kProfileDocumentVersion, kProfileSchemaVersion2);
  EXPECT_EQ(kProfileUpgradeSteps, (std::array{ProfileUpgradeStep{1, 2}}));
  EXPECT_EQ(kBackupSourceVersions, (std::array{BackupSourceVersion{1, BackupSourceCheck::SchemaOnly},
                                               BackupSourceVersion{2, BackupSourceCheck::VerifiedLoad}}));
  EXPECT_EQ(kCutoverSourceVersions, (std::array{CutoverSourceVersion{1, CutoverModeKind::SchemaV2},
                                                CutoverSourceVersion{2, CutoverModeKind::Recutover}}));
}

struct SourceVersionCase {
  const char* name;
  std::int64_t version;
  std::optional<CutoverModeKind> mode;  // none: the backup and the cutover refuse it as Unsupported
};

class SourceVersions : public CutoverFolder, public ::testing::WithParamInterface<SourceVersionCase> {
 protected:
  void lay_out(std::int64_t version) {
    if (version == 1) {
      make_profile(false);  // a version 1 row predates the automation tables
      auto db = raw();
      set_row(db, 1, 7, testing::version_one_text(document_), custody_);
    } else {
      auto db = raw();
      set_row(db, version, 7, document_, custody_);
    }
    add_priced_policy();  // a cutover again carries the earlier schema's rig policies
  }
};

// The permitted backup and the cutover from it, as Copy and upgrade runs
// them, on a profile of each version.
TEST_P(SourceVersions, BackupAndCutoverTakeEachListedVersionAndRefuseAnyOther) {
  const SourceVersionCase& c = GetParam();
  lay_out(c.version);
  const std::string attempt(32, 'c');
  PermittedBackupRequest request;
  request.profile_folder = dir_.path();
  request.nonce_store_path = backup_path("provider-nonce.sqlite3");
  request.backup_root = backup_path(*cutover_backup_folder_name(attempt));
  request.attempt_id = attempt;
  auto backup = write_plain_permitted_backup(request, protection_, {});
  if (!c.mode) {
    ASSERT_FALSE(backup.ok());
    EXPECT_EQ(backup.error().profile.kind, ProfileErrorKind::Unsupported);
    return;
  }
  ASSERT_TRUE(backup.ok()) << static_cast<int>(backup.error().kind) << " "
                           << static_cast<int>(backup.error().profile.kind);
  auto source = cutover_source_from_backup(std::move(*backup), protection_);
  ASSERT_TRUE(source.ok()) << static_cast<int>(source.error().kind);
  auto prepared = begin_profile_cutover(std::move(*source), 1700000000);
  ASSERT_TRUE(prepared.ok()) << static_cast<int>(prepared.error().kind) << " "
                             << static_cast<int>(prepared.error().profile.kind);
  EXPECT_EQ(prepared->intent.mode.kind, *c.mode);
  EXPECT_EQ(prepared->intent.mode.expected_generation, 7U);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SourceVersions,
    ::testing::Values(SourceVersionCase{"VersionOneIsUpgradedInPlace", 1, CutoverModeKind::SchemaV2},
                      SourceVersionCase{"TheCurrentVersionIsCutOverAgain", 2, CutoverModeKind::Recutover},
                      SourceVersionCase{"ALaterVersionIsUnsupported", 3, std::nullopt}),
    [](const ::testing::TestParamInfo<SourceVersionCase>& version) { return std::string(version.param.name); });

}  // namespace
}  // namespace bw::cutover_test

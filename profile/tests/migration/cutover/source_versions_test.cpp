#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "profile/backup/backup_source_versions.h"
#include "profile/backup/permitted_backup.h"
#include "profile/documents/profile_document_load.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_source_from_backup.h"
#include "profile/store/database/profile_generation.h"
#include "profile/store/schema/customer_schema.h"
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

class VersionedFolder : public CutoverFolder {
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

class SourceVersions : public VersionedFolder, public ::testing::WithParamInterface<SourceVersionCase> {};

using VersionReaders = VersionedFolder;

template <class Result>
std::optional<ProfileErrorKind> refusal_kind(const Result& result) {
  if (result.ok()) return std::nullopt;
  return result.error().kind;
}

// Each reader of the stored row sends every version with an upgrade step to
// the cutover, passes the current one and refuses any other: a new step
// needs no reader changed by hand.
TEST_F(VersionReaders, EachUpgradeSourceIsSentToTheCutoverByEveryReader) {
  struct Answers {
    std::int64_t version;
    std::optional<ProfileErrorKind> schema, generation, row;
  };
  std::vector<Answers> cases;
  for (const ProfileUpgradeStep& step : kProfileUpgradeSteps) {
    const auto sent = ProfileErrorKind::CutoverRequired;
    cases.push_back({step.from, sent, sent, sent});
  }
  cases.push_back({kProfileSchemaVersion, std::nullopt, std::nullopt, std::nullopt});
  for (const std::int64_t other : {std::int64_t{0}, std::int64_t{kProfileSchemaVersion} + 1}) {
    cases.push_back({other, ProfileErrorKind::Unsupported, ProfileErrorKind::Corrupt, ProfileErrorKind::Corrupt});
  }
  for (const Answers& c : cases) {
    make_profile(true);
    lay_out(c.version);
    auto db = raw();
    EXPECT_EQ(refusal_kind(check_native_profile_version(db)), c.schema) << c.version;
    EXPECT_EQ(refusal_kind(read_profile_generation(db)), c.generation) << c.version;
    EXPECT_EQ(refusal_kind(load_profile_row(db, binding_)), c.row) << c.version;
  }
}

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

#include "app/storage/migration_operations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common/clock_readings.h"
#include "app/common/command_control.h"
#include "core/util/sha.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_source_from_backup.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/tests/backup/backup_profile_fixture.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` by name, with the bytes of each regular file.
std::string tree_text_of(const std::string& root) {
  std::string out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out += entry.path().string() + "\n";
    if (entry.is_regular_file()) out += testing::read_text_file(entry.path().string()) + "\n";
  }
  return out;
}

// The handle reads the credentials the earlier profile selected, through
// what its own admission recorded, and stays usable.
void expect_reads_selected_credentials(ProfileHandle& handle) {
  auto reader = recorded_credential_reader(handle);
  ASSERT_TRUE(reader.has_value());
  auto document = read_selected_credentials(handle, *reader);
  ASSERT_TRUE(document.ok()) << static_cast<int>(document.error().kind);
  EXPECT_EQ(document->api_key.view(), "KEYabcdefgh01234");
  EXPECT_TRUE(handle.usable());
}

// A real earlier profile (no native objects) and an empty backups folder.
class MigrationOperations : public ::testing::Test {
 public:
  void SetUp() override {
    auto db = SqliteConnection::open(fixture_.profile + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute("DROP TABLE bw_native_profile").ok());
    ::mkdir(backups_.c_str(), 0700);
    steps_.random = &random_;
    steps_.clock = &clock_;
  }

  MigrationRequest request(bool approval = true) const {
    return {fixture_.profile, backups_, fixture_.dir.sub("authority/provider-nonce.sqlite3"), approval};
  }

  MigrationResult<ProfileHandle> migrate(const std::optional<std::string>& interrupted = std::nullopt,
                                         bool approval = true) {
    return drive_migration_cutover<ProfileHandle>(request(approval), interrupted, control_, std::nullopt, steps_);
  }

  backup_test::BackupProfile fixture_{false};
  std::string backups_ = fixture_.dir.sub("backups");
  testing::ScriptedRandom random_;
  testing::FakeClock clock_{1700000000};
  CommandControl control_ = new_command_control();
  MigrationSteps<ProfileHandle> steps_ = profile_migration_steps(fixture_.protection);
};

TEST_F(MigrationOperations, AnEarlierProfileIsMigratedAdmittedAndItsFinishedAttemptReconciles) {
  std::string folder;
  {
    auto handle = migrate();
    ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind);
    auto state = handle->read_profile_snapshot();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->snapshot.generation, 0u);
    EXPECT_EQ(handle->kind(), AdmissionKind::CommittedCutover);
    expect_reads_selected_credentials(*handle);
    folder = read_command_progress(control_).detail;
  }
  // The attempt's folder holds the verified backup and the cutover's journal.
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(backups_));
  for (const char* name : {"manifest.json", "customer.sqlite3", "cutover-intent.json", "cutover-complete.json"}) {
    EXPECT_TRUE(fs::exists(fs::path(folder) / name)) << name;
  }

  // Run again on that folder as an interrupted one: the committed cutover
  // is found finished and its profile admitted once more, as the native
  // admission the recovery built (its attempt's files held open).
  auto again = migrate(folder);
  ASSERT_TRUE(again.ok()) << static_cast<int>(again.error().kind);
  EXPECT_EQ(again->kind(), AdmissionKind::NativeAdmission);
  EXPECT_TRUE(again->read_profile_snapshot().ok());
  expect_reads_selected_credentials(*again);
  EXPECT_EQ(read_command_progress(control_).detail, folder);
}

TEST_F(MigrationOperations, AFailedMigrationLeavesTheEarlierLocationByteForByte) {
  struct Case {
    const char* name;
    std::function<void(MigrationOperations&)> arrange;
    bool approval;
    MigrationErrorKind kind;
  };
  const Case cases[] = {
      {"no approval", [](MigrationOperations&) {}, false, MigrationErrorKind::InvalidRequest},
      {"stop before the backup", [](MigrationOperations& t) { t.control_.stop_requested->store(true); }, true,
       MigrationErrorKind::Stopped},
      {"backups inside the profile folder",
       [](MigrationOperations& t) {
         t.backups_ = t.fixture_.profile + "/shutdown-receipts";
       },
       true, MigrationErrorKind::InvalidRequest},
      // Last: it spoils the profile for good.
      {"unreadable installation identity",
       [](MigrationOperations& t) {
         testing::write_text_file(t.fixture_.profile + "/brackenway-identity.dpapi", "not an identity");
       },
       true, MigrationErrorKind::Operation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    const std::string before = tree_text_of(fixture_.profile);
    auto handle = migrate(std::nullopt, c.approval);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().kind, c.kind);
    EXPECT_EQ(tree_text_of(fixture_.profile), before);
    control_.stop_requested->store(false);
    backups_ = fixture_.dir.sub("backups");
  }
}

// An attempt stopped after its intent, before anything was committed, is
// run again by the recovery: its new backup names the interrupted attempt
// and, with the recovery's time nearly spent, may take no longer than what
// is left of it.
TEST_F(MigrationOperations, ARerunsBackupNamesTheInterruptedAttemptAndEndsByTheRecoveryDeadline) {
  using namespace std::chrono_literals;
  const std::string attempt(32, 'c');
  const std::string interrupted = backups_ + "/brackenway-recovery-" + attempt;
  {
    BackupParameters parameters;
    parameters.profile_folder = fixture_.profile;
    parameters.nonce_store_path = request().nonce_store_path;
    parameters.recovery_folder = interrupted;
    parameters.recovery_id = attempt;
    auto backup = write_plain_permitted_backup(permitted_backup_request_of(parameters), fixture_.protection, {});
    ASSERT_TRUE(backup.ok()) << static_cast<int>(backup.error().kind);
    auto source = cutover_source_from_backup(std::move(*backup), fixture_.protection);
    ASSERT_TRUE(source.ok()) << static_cast<int>(source.error().kind);
    auto prepared = begin_profile_cutover(std::move(*source), 1700000000);
    ASSERT_TRUE(prepared.ok()) << static_cast<int>(prepared.error().kind);
  }  // dropped uncommitted, as a stop before the commit leaves it
  const std::string interrupted_manifest = sha256_hex(testing::read_text_file(interrupted + "/manifest.json"));

  // The recovery's clock stands still but once, right after the recovery
  // has set its deadline: 1.5 s of its time are then left.
  testing::FakeClock recovery_clock;
  int reads = 0;
  recovery_clock.on_monotonic_read = [&recovery_clock, &reads] {
    if (++reads == 2) recovery_clock.advance_monotonic(180s - 1500ms);
  };
  steps_ = profile_migration_steps(fixture_.protection, &recovery_clock);
  steps_.random = &random_;
  steps_.clock = &clock_;
  auto handle = migrate(interrupted);
  recovery_clock.on_monotonic_read = nullptr;
  ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind);
  EXPECT_TRUE(handle->read_profile_snapshot().ok());
  // The re-run's own cutover, its backup's hold given to the recovery's
  // credential layout.
  EXPECT_EQ(handle->kind(), AdmissionKind::CommittedCutover);
  expect_reads_selected_credentials(*handle);

  std::vector<std::string> rerun;
  for (const auto& entry : fs::directory_iterator(backups_)) {
    if (entry.path().string() != interrupted && fs::exists(entry.path() / "manifest.json")) {
      rerun.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(rerun.size(), 1u);
  const auto manifest = nlohmann::json::parse(testing::read_text_file(rerun[0] + "/manifest.json"));
  EXPECT_EQ(manifest["previous_attempt"],
            (nlohmann::json{{"attempt_id", attempt}, {"manifest_sha256", interrupted_manifest}}));
  EXPECT_EQ(manifest["bounds"]["preparation_ms"], 1500);
  EXPECT_NE(manifest["attempt_id"], attempt);
}

}  // namespace
}  // namespace bw

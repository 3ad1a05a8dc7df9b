/*
 * Runs drive_migration_cutover with fake steps, so that its order of work, its errors and its
 * progress texts can be checked without a real profile. The fixture installs two fakes: a backup
 * that returns the cutover to run next, and a recovery that returns an admission to run next. Both
 * note their parameters, the times they were given and the progress visible at that moment, and
 * flags in the fixture make them fail, stop or leave files. The folders are real ones in a
 * temporary directory, while the random bytes and the clock are scripted. The last test needs no
 * fixture and checks how storage errors turn into migration errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/migration_driver.h"
#include "app/common/command_progress.h"
#include "profile/backup/backup_errors.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// A migrated profile as the driver hands it on: counts how many are alive,
// so a test can see that a handle was closed.
struct FakeHandle {
  // Counts up on construction; the move constructor leaves the count alone, because a move makes
  // no second live handle.
  explicit FakeHandle(std::shared_ptr<int> alive_count) : alive(std::move(alive_count)) { ++*alive; }
  // Moving empties the other handle's pointer, so its destructor skips the count. A handle passed
  // through several results still counts as one.
  FakeHandle(FakeHandle&& other) noexcept : alive(std::move(other.alive)) {}
  FakeHandle(const FakeHandle&) = delete;
  ~FakeHandle() {
    if (alive) --*alive;
  }
  std::shared_ptr<int> alive;
};

// Holds its own strings, so an entry keeps what was shown at that step even after the driver
// publishes new progress.
struct Seen {
  std::string text;
  std::string detail;
};

class MigrationDriverTest : public ::testing::Test {
 protected:
  // The profile and backups folders must exist, as a missing backups folder is an error of its
  // own. No nonce store file is written here; the driver gets just its path.
  void SetUp() override {
    fs::create_directories(profile_);
    fs::create_directories(backups_);
    steps_.random = &random_;
    steps_.clock = &clock_;
    // Parameters and progress are noted before the error check, so a test can see the call even
    // when the backup fails. A failing backup returns before it makes its folder.
    steps_.write_recovery_backup = [this](const BackupParameters& parameters, const CommandControl& control)
        -> MigrationResult<MigrationSteps<FakeHandle>::CutoverOfBackup> {
      backups_written_.push_back(parameters);
      progress_.push_back(current(control));
      if (backup_error_) return Err{*backup_error_};
      fs::create_directories(parameters.recovery_folder);
      testing::write_text_file(parameters.recovery_folder + "/manifest.json", "{}");
      // Set after the manifest is written, so the stop arrives between a finished backup and the
      // cutover.
      if (stop_inside_backup_) control.stop_requested->store(true);
      // The returned function is the second half of the migration. It does nothing until the
      // driver calls it, so an empty cutover_times_ proves that the driver stopped after the
      // backup.
      return MigrationSteps<FakeHandle>::CutoverOfBackup(
          [this, control](std::uint64_t now) -> MigrationResult<FakeHandle> {
            cutover_times_.push_back(now);
            progress_.push_back(current(control));
            // Runs before the handle exists, which lets a test change the folders at a moment when
            // the driver has yet to make its later checks.
            if (after_cutover_) after_cutover_();
            return FakeHandle(alive_);
          });
    };
    // Shares backups_written_ and cutover_times_ with the backup fake, so after a recovery
    // backups_written_.back() holds the recovery's new folder.
    steps_.recover_interrupted_cutover =
        [this](std::string_view folder, const BackupParameters& parameters, std::uint64_t now,
               const CommandControl& control) -> MigrationResult<RecoveredMigration<FakeHandle>> {
      recoveries_.emplace_back(folder);
      backups_written_.push_back(parameters);
      cutover_times_.push_back(now);
      progress_.push_back(current(control));
      // Comes before the error return, so that a failed recovery can leave a journal behind.
      if (recovery_writes_journal_) {
        fs::create_directories(parameters.recovery_folder);
        testing::write_text_file(parameters.recovery_folder + "/cutover-intent.json", "{}");
      }
      if (recovery_error_) return Err{*recovery_error_};
      RecoveredMigration<FakeHandle> recovered;
      recovered.completed_cutover = recovery_completed_;
      // Set in both cases; the driver is expected to show this folder only when completed_cutover
      // is true.
      recovered.reported_folder = parameters.recovery_folder;
      // Admission is a separate step, and admissions_ shows whether the driver went on to it.
      recovered.admit = [this]() -> MigrationResult<FakeHandle> {
        ++admissions_;
        return FakeHandle(alive_);
      };
      return recovered;
    };
  }

  static Seen current(const CommandControl& control) {
    CommandProgress progress = read_command_progress(control);
    return {progress.text, progress.detail};
  }

  // The last value is the approval; without it the driver refuses the request.
  MigrationRequest request() const { return {profile_, backups_, nonce_, true}; }

  // Every call uses the same control_, so a stop flag or progress text left by one call is still
  // there for the next. Tests that call it more than once have to clear the flag themselves.
  MigrationResult<FakeHandle> drive(const MigrationRequest& request, std::optional<std::string> interrupted = {},
                                    std::optional<RecoveryPlan> plan = {}) {
    return drive_migration_cutover<FakeHandle>(request, interrupted, control_, plan, steps_);
  }

  bool backups_empty() const { return fs::is_empty(backups_); }

  // Declared before the paths, because members are initialised in declaration order and the paths
  // are built from it.
  testing::TempDir dir_{"bw-migration"};
  std::string profile_ = dir_.sub("data/profile");
  std::string backups_ = dir_.sub("data/backups");
  std::string nonce_ = dir_.sub("data/authority/provider-nonce.sqlite3");
  testing::ScriptedRandom random_;
  testing::FakeClock clock_{1'750'000'000};
  CommandControl control_ = new_command_control();
  MigrationSteps<FakeHandle> steps_;
  // Shared with every handle made by the fakes; 0 means that each of them has been destroyed.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::vector<BackupParameters> backups_written_;
  std::vector<std::uint64_t> cutover_times_;
  std::vector<Seen> progress_;
  std::vector<std::string> recoveries_;
  int admissions_ = 0;
  std::optional<MigrationError> backup_error_;
  std::optional<MigrationError> recovery_error_;
  bool stop_inside_backup_ = false;
  bool recovery_writes_journal_ = false;
  bool recovery_completed_ = true;
  std::function<void()> after_cutover_;
};

constexpr const char* kPlanId = "0123456789abcdef0123456789abcdef";

// Each request breaks one rule, and all must give InvalidRequest. The checks after the loop show
// that neither fake ran, that nothing was put in the backups folder and that no progress was
// published.
TEST_F(MigrationDriverTest, RequestsRefusedBeforeAnyFolderIsTouched) {
  struct Case {
    const char* name;
    MigrationRequest request;
    std::optional<std::string> interrupted;
    std::optional<RecoveryPlan> plan;
  };
  // A valid output folder directly in the backups folder, so the cases with a bad plan id fail
  // because of the id.
  const std::string plan_output = backups_ + "/brackenway-import-candidate-" + kPlanId;
  MigrationRequest no_approval = request();
  no_approval.approval = false;
  MigrationRequest relative_profile = request();
  relative_profile.profile_folder = "data/profile";
  MigrationRequest relative_backups = request();
  relative_backups.backups_folder = "backups";
  MigrationRequest relative_store = request();
  relative_store.nonce_store_path = "provider-nonce.sqlite3";
  MigrationRequest backups_is_profile = request();
  backups_is_profile.backups_folder = profile_;
  MigrationRequest backups_inside = request();
  backups_inside.backups_folder = profile_ + "/backups";
  // Made for real, so that a missing folder cannot be the reason for the refusal.
  fs::create_directories(backups_inside.backups_folder);
  const std::vector<Case> cases = {
      {"approval missing", no_approval, {}, {}},
      {"relative profile folder", relative_profile, {}, {}},
      {"relative backups folder", relative_backups, {}, {}},
      {"relative nonce store", relative_store, {}, {}},
      {"relative interrupted folder", request(), std::string("brackenway-recovery-x"), {}},
      {"backups folder is the profile folder", backups_is_profile, {}, {}},
      {"backups folder inside the profile folder", backups_inside, {}, {}},
      {"plan id with an uppercase digit", request(), {}, RecoveryPlan{"0123456789ABCDEF0123456789abcdef", plan_output}},
      {"plan id of 31 digits", request(), {}, RecoveryPlan{std::string(31, 'a'), plan_output}},
      {"plan output two levels down", request(), {}, RecoveryPlan{kPlanId, plan_output + "/inner"}},
      {"plan output outside the backups", request(), {}, RecoveryPlan{kPlanId, profile_ + "/out"}},
      {"plan with an interrupted folder", request(), backups_ + "/brackenway-recovery-old",
       RecoveryPlan{kPlanId, plan_output}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = drive(c.request, c.interrupted, c.plan);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MigrationErrorKind::InvalidRequest);
  }
  EXPECT_TRUE(backups_written_.empty());
  EXPECT_TRUE(recoveries_.empty());
  EXPECT_TRUE(backups_empty());
  EXPECT_TRUE(read_command_progress(control_).text.empty());
}

// These requests are well formed and fail on something around them. Each block undoes its change
// before the next, as a stop flag left set would hide the later errors; the clock comes last and
// stays at 0.
TEST_F(MigrationDriverTest, ChecksBeforeTheBackupFailWithTheirOwnKinds) {
  {
    SCOPED_TRACE("stop flag already set");
    control_.stop_requested->store(true);
    auto result = drive(request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MigrationErrorKind::Stopped);
    control_.stop_requested->store(false);
  }
  {
    SCOPED_TRACE("missing backups folder");
    MigrationRequest missing = request();
    missing.backups_folder = dir_.sub("nowhere");
    auto result = drive(missing);
    ASSERT_FALSE(result.ok());
    // Compares the whole error, so the platform's reason has to survive and not just the kind.
    EXPECT_EQ(result.error(), (MigrationError{MigrationErrorKind::Platform, PlatformError::NotFound}));
  }
  {
    SCOPED_TRACE("random generator failed");
    random_.fail_from_now();
    auto result = drive(request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MigrationErrorKind::System);
    random_.fail_from_now(false);
  }
  {
    SCOPED_TRACE("clock at the epoch");
    clock_.set_wall_seconds(static_cast<std::int64_t>(0));
    auto result = drive(request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MigrationErrorKind::InvalidRequest);
  }
  EXPECT_TRUE(backups_written_.empty());
  EXPECT_TRUE(backups_empty());
}

TEST_F(MigrationDriverTest, NewMigrationBacksUpThenCutsOverAndAdmits) {
  auto result = drive(request());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*alive_, 1);

  ASSERT_EQ(backups_written_.size(), 1U);
  const BackupParameters& parameters = backups_written_.front();
  // The scripted generator yields the bytes 00 to 0f, and these 16 bytes written as hex give the
  // 32 digits.
  const std::string id = "000102030405060708090a0b0c0d0e0f";
  EXPECT_EQ(parameters.recovery_id, id);
  EXPECT_EQ(parameters.recovery_folder, backups_ + "/brackenway-recovery-" + id);
  EXPECT_EQ(parameters.profile_folder, profile_);
  EXPECT_EQ(parameters.nonce_store_path, nonce_);
  // All ten values are compared in order, so changing any one of the driver's limits has to be
  // repeated here.
  EXPECT_EQ(parameters.budget, (std::array<std::uint64_t, 10>{1073741824, 268435456, 33554432, 180000, 30000,
                                                               10000, 32, 8388608, 180, 0}));
  EXPECT_EQ(cutover_times_, std::vector<std::uint64_t>{1'750'000'000});
  // One entry was noted inside the backup and one inside the cutover. Both name the new folder, so
  // it is already announced while the backup is still running.
  ASSERT_EQ(progress_.size(), 2U);
  EXPECT_EQ(progress_[0].text, "Creating and verifying a local recovery backup…");
  EXPECT_EQ(progress_[1].text, "Finishing migration safely; legacy automatic pricing is being paused…");
  EXPECT_EQ(progress_[0].detail, parameters.recovery_folder);
  EXPECT_EQ(progress_[1].detail, parameters.recovery_folder);
}

// Covers two ways to stop: the driver finds the flag set after a successful backup, or the backup
// itself returns Stopped. In neither case may the cutover run.
TEST_F(MigrationDriverTest, StopDuringOrAfterTheBackupKeepsTheBackup) {
  {
    SCOPED_TRACE("stop seen right after the backup");
    stop_inside_backup_ = true;
    auto result = drive(request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MigrationErrorKind::Stopped);
    EXPECT_TRUE(fs::exists(backups_written_.back().recovery_folder + "/manifest.json"));
    stop_inside_backup_ = false;
    // With the flag cleared, the Stopped in the next block can only come from the backup's own
    // error.
    control_.stop_requested->store(false);
  }
  {
    SCOPED_TRACE("the backup honoured the stop itself");
    backup_error_ = MigrationError{MigrationErrorKind::Stopped, {}};
    auto result = drive(request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MigrationErrorKind::Stopped);
  }
  EXPECT_TRUE(cutover_times_.empty());
  EXPECT_EQ(*alive_, 0);
}

TEST_F(MigrationDriverTest, RecoveryPlanNamesTheOutputFolderAndAttempt) {
  const std::string output = backups_ + "/brackenway-import-candidate-" + kPlanId;
  auto result = drive(request(), std::nullopt, RecoveryPlan{kPlanId, output});
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(backups_written_.size(), 1U);
  EXPECT_EQ(backups_written_[0].recovery_folder, output);
  EXPECT_EQ(backups_written_[0].recovery_id, kPlanId);
  // The id and the folder come from the plan, so no random bytes may be drawn.
  EXPECT_EQ(random_.calls(), 0U);
}

// After the swap the backups path exists again but leads to a different folder, so a check by name
// alone would miss it.
TEST_F(MigrationDriverTest, ReplacedBackupsFolderAfterTheCommitClosesTheHandle) {
  after_cutover_ = [this] {
    fs::rename(backups_, backups_ + "-moved");
    fs::create_directories(backups_);
  };
  auto result = drive(request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, MigrationErrorKind::Platform);
  // The fake made the handle after the swap, so the count went from 0 to 1; back at 0, it shows
  // that the driver closed the handle when it failed.
  EXPECT_EQ(*alive_, 0);
}

// Both outcomes end in an admission and the same final text, but the folder shown differs: the
// recovery's new folder if a cutover was completed, otherwise the interrupted one.
TEST_F(MigrationDriverTest, RecoveryReportsItsFolderAndAdmits) {
  const std::string interrupted = backups_ + "/brackenway-recovery-old";
  struct Case {
    bool completed;
    bool expect_reported_folder;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.completed ? "completed a committed cutover" : "nothing was committed");
    progress_.clear();
    backups_written_.clear();
    recovery_completed_ = c.completed;
    auto result = drive(request(), interrupted);
    ASSERT_TRUE(result.ok());
    // The fake notes progress once per recovery, before the result is known; the final text is
    // therefore read from control_ afterwards.
    ASSERT_EQ(progress_.size(), 1U);
    EXPECT_EQ(progress_[0].text, "Verifying interrupted migration; preparing recovery if needed…");
    EXPECT_EQ(progress_[0].detail, interrupted);
    const Seen last = current(control_);
    EXPECT_EQ(last.text, "Migration reconciled; retaining verified ownership…");
    EXPECT_EQ(last.detail, c.expect_reported_folder ? backups_written_.back().recovery_folder : interrupted);
  }
  EXPECT_EQ(recoveries_, (std::vector<std::string>{interrupted, interrupted}));
  EXPECT_EQ(admissions_, 2);
}

// The driver has to tell from the new folder whether a journal was left, since the error is the
// same in both rounds.
TEST_F(MigrationDriverTest, FailedRecoveryTellsWhetherItsNewJournalWasKept) {
  const std::string interrupted = backups_ + "/brackenway-recovery-old";
  const MigrationError failure{MigrationErrorKind::Operation, storage_error(StorageErrorKind::Changed).code};
  recovery_error_ = failure;
  // The round with a journal goes first. Its text stays in control_, so the second round also
  // shows that a new run replaces the old message.
  for (bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "journal written" : "no journal");
    recovery_writes_journal_ = journal;
    auto result = drive(request(), interrupted);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), failure);
    const Seen last = current(control_);
    if (journal) {
      EXPECT_EQ(last.text, "Recovery stopped; its new journal was retained.");
      EXPECT_EQ(last.detail, backups_written_.back().recovery_folder);
    } else {
      EXPECT_EQ(last.text, "Verifying interrupted migration; preparing recovery if needed…");
    }
  }
  EXPECT_EQ(admissions_, 0);
}

// Errors of the profile and the platform are unwrapped to their own kinds, a cancellation becomes
// Stopped, and the others checked here are kept whole under Operation.
TEST(MigrationErrorTest, CalledOperationsKeepTheirErrors) {
  const ProfileError profile{ProfileErrorKind::InUse};
  EXPECT_EQ(migration_error_from_storage(storage_error(profile).code).code,
            (MigrationError{MigrationErrorKind::Profile, profile}));
  EXPECT_EQ(migration_error_from_storage(storage_error(PlatformError::InUse).code).code,
            (MigrationError{MigrationErrorKind::Platform, PlatformError::InUse}));
  EXPECT_EQ(migration_error_from_storage(storage_error(StorageErrorKind::Cancelled).code).code.kind,
            MigrationErrorKind::Stopped);
  // A Stop that a backup's payload copy or auxiliary store met is the Stop;
  // their other failures stay theirs.
  const StorageError payload_stopped =
      storage_error_of(PayloadError{PayloadErrorKind::Cancelled, PayloadRole::Selector, 0, 0});
  EXPECT_EQ(migration_error_from_storage(payload_stopped).code.kind, MigrationErrorKind::Stopped);
  const StorageError store_stopped =
      storage_error_of(AuxiliaryFailure{AuxiliaryFailureKind::Cancelled, AuxiliaryStoreRole::ProviderBudget, 0, 0});
  EXPECT_EQ(migration_error_from_storage(store_stopped).code.kind, MigrationErrorKind::Stopped);
  // Same role and numbers as the stopped payload above; the kind alone decides between Stopped and
  // Operation.
  const StorageError payload_io = storage_error_of(PayloadError{PayloadErrorKind::Io, PayloadRole::Selector, 0, 0});
  EXPECT_EQ(migration_error_from_storage(payload_io).code, (MigrationError{MigrationErrorKind::Operation, payload_io}));
  const StorageError limit = storage_error(StorageErrorKind::Limit).code;
  EXPECT_EQ(migration_error_from_storage(limit).code, (MigrationError{MigrationErrorKind::Operation, limit}));
  // The backups' full disk is told as theirs, the profile's as the profile's.
  StorageError backups_full = storage_error(ProfileError{ProfileErrorKind::DiskFull}).code;
  // This detail is the sole difference from profile_full below. With it the error stays whole as
  // Operation; without it the same DiskFull becomes a Profile error.
  backups_full.detail = disk_full_place::kBackups;
  EXPECT_EQ(migration_error_from_storage(backups_full).code, (MigrationError{MigrationErrorKind::Operation, backups_full}));
  const StorageError profile_full = storage_error(ProfileError{ProfileErrorKind::DiskFull}).code;
  EXPECT_EQ(migration_error_from_storage(profile_full).code,
            (MigrationError{MigrationErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}}));
}

}  // namespace
}  // namespace bw

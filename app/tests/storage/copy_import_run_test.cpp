/*
 * Runs run_copy_import against a temporary application folder, with its snapshot, backup, cutover
 * and recovery steps replaced by lambdas. These count their calls and leave a few small files,
 * while the records in the journals folder come from the import itself. Flags on the fixture make
 * a step fail, change the fingerprint or request a stop, and the tests then check which records
 * and calls exist. Where an import is run again after one that wrote records, admit() comes first,
 * so that layout_ reflects what is on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/storage/copy_import_run.h"
#include "app/tests/storage/copy_import_fixture.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using copy_import_test::CopyImportFixture;
using copy_import_test::tree_of;

// The number tells which path produced the handle: a direct cutover gives the count of backups so
// far, 1 for the first, and a reconciled one gives -1.
struct ImportedHandle {
  int run = 0;
};

// An application folder beside one earlier data location, admitted with no
// storage yet; the snapshot, copy and cutover operations are stand-ins that
// record what they were asked and write what the real ones leave on disk.
class CopyImportRunTest : public CopyImportFixture {
 protected:
  void SetUp() override {
    place_earlier_location([](const std::string& earlier) {
      testing::write_text_file(earlier + "/customer.sqlite3", "earlier profile");
    });

    // The lambdas capture the fixture by pointer, so steps_ and the snapshots made from it must
    // not outlive the test.
    steps_.make_import_snapshot = [this](const BackupParameters& parameters,
                                         const CommandControl&) -> MigrationResult<ImportSnapshot> {
      snapshots_.push_back(parameters);
      fs::create_directories(parameters.recovery_folder);
      ImportSnapshot snapshot;
      snapshot.fingerprint = [this]() -> MigrationResult<std::string> {
        ++fingerprints_taken_;
        // With a limit of 1, call one returns the usual fingerprint and call two onwards another;
        // 0 turns this off. The counter is not reset between runs, so a call in a second run
        // continues the first run's count.
        if (change_fingerprint_after_ > 0 && fingerprints_taken_ > change_fingerprint_after_) {
          return std::string(64, 'e');
        }
        return fingerprint_;
      };
      snapshot.copy_into = [this](std::string_view profile, std::string_view nonce_store) -> MigrationStatus {
        ++copies_;
        fs::create_directories(std::string(profile));
        testing::write_text_file(std::string(profile) + "/customer.sqlite3", "copied profile");
        // An existing nonce store is kept, so a second copy does not overwrite the one left by the
        // first.
        if (!fs::exists(std::string(nonce_store))) testing::write_text_file(std::string(nonce_store), "nonces");
        // The copy still reports success, so the import has to notice the stop request itself at a
        // later check.
        if (stop_after_copy_) control_.stop_requested->store(true);
        return Ok<MigrationError>();
      };
      snapshot.verify_copy = [this](std::string_view, std::string_view) -> MigrationStatus {
        ++verifications_;
        return Ok<MigrationError>();
      };
      snapshot.verify_source_bindings = []() -> MigrationStatus { return Ok<MigrationError>(); };
      snapshot.recheck_profile_layout = []() -> MigrationStatus { return Ok<MigrationError>(); };
      return snapshot;
    };
    steps_.migration.clock = &clock_;
    steps_.migration.write_recovery_backup = [this](const BackupParameters& parameters, const CommandControl&)
        -> MigrationResult<MigrationSteps<ImportedHandle>::CutoverOfBackup> {
      // Recorded before the failure check, so migrations_ counts failed backups too.
      migrations_.push_back(parameters);
      // Fails before the folder and the intent file are made, which leaves the candidate as one
      // that never started.
      if (fail_backup_) return migration_error(MigrationErrorKind::System);
      fs::create_directories(parameters.recovery_folder);
      // This file makes the candidate resumable. It is written before the returned cutover runs,
      // so a failing commit leaves a started candidate behind.
      testing::write_text_file(parameters.recovery_folder + "/cutover-intent.json", "{}");
      // fail_commit_ is read when the cutover is called, not when the backup is written.
      return MigrationSteps<ImportedHandle>::CutoverOfBackup([this](std::uint64_t) -> MigrationResult<ImportedHandle> {
        if (fail_commit_) return migration_operation_error(storage_error(StorageErrorKind::Io).code);
        return ImportedHandle{static_cast<int>(migrations_.size())};
      });
    };
    // Reports the cutover as completed and hands over -1, without calling the backup step, so
    // migrations_ does not grow on this path.
    steps_.migration.recover_interrupted_cutover =
        [this](std::string_view interrupted, const BackupParameters&, std::uint64_t,
               const CommandControl&) -> MigrationResult<RecoveredMigration<ImportedHandle>> {
      recoveries_.emplace_back(interrupted);
      RecoveredMigration<ImportedHandle> recovered;
      recovered.completed_cutover = true;
      recovered.reported_folder = std::string(interrupted);
      recovered.admit = []() -> MigrationResult<ImportedHandle> { return ImportedHandle{-1}; };
      return recovered;
    };
  }

  // The import updates *layout_ in place; the tests read the new record, marker and completion
  // flag from it afterwards.
  MigrationResult<ImportedHandle> run(bool approval = true) {
    return run_copy_import<ImportedHandle>(*layout_, approval, control_, world_.services(), steps_);
  }

  std::string journals() const { return world_.app() + "/data/journals"; }
  // The journals folder must exist, or the iterator throws. Directory order is unspecified, so
  // callers use the count, or the name only when there is exactly one.
  std::vector<std::string> candidate_records() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(journals())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("profile-import-candidate-")) names.push_back(name);
    }
    return names;
  }

  CopyImportSteps<ImportedHandle> steps_;
  const std::string fingerprint_ = std::string(64, 'f');

  std::vector<BackupParameters> snapshots_;
  std::vector<BackupParameters> migrations_;
  std::vector<std::string> recoveries_;  // the interrupted folders reconciled
  int fingerprints_taken_ = 0;
  int change_fingerprint_after_ = 0;
  int copies_ = 0;
  int verifications_ = 0;
  bool stop_after_copy_ = false;
  bool fail_backup_ = false;
  bool fail_commit_ = false;
};

TEST_F(CopyImportRunTest, ImportRunsThroughEveryRecordAndLeavesTheEarlierLocationUnchanged) {
  // The starting state: an earlier location was found, and neither an import record nor a marker
  // exists yet.
  ASSERT_TRUE(layout_->earlier_location && !layout_->import_record && !layout_->marker);
  auto result = run();
  ASSERT_TRUE(result.ok()) << static_cast<int>(result.error().kind);
  EXPECT_EQ(result->run, 1);

  ASSERT_TRUE(layout_->import_record && layout_->marker);
  const std::string storage_id = layout_->import_record->storage_id;
  EXPECT_EQ(layout_->marker->storage_id, storage_id);
  EXPECT_TRUE(layout_->import_complete);
  EXPECT_TRUE(fs::exists(world_.app() + "/.brackenway-profile-import.json"));
  EXPECT_TRUE(fs::exists(journals() + "/profile-import-source.json"));
  EXPECT_TRUE(fs::exists(journals() + "/profile-import-complete.json"));
  ASSERT_EQ(candidate_records().size(), 1U);

  ASSERT_EQ(snapshots_.size(), 1U);
  EXPECT_EQ(snapshots_[0].profile_folder, earlier_);
  EXPECT_EQ(snapshots_[0].nonce_store_path, earlier_ + "/provider-nonce.sqlite3");
  EXPECT_EQ(snapshots_[0].recovery_id, storage_id);
  EXPECT_TRUE(snapshots_[0].recovery_folder.starts_with(world_.app() + "/data/backups/brackenway-import-source-"));
  ASSERT_EQ(migrations_.size(), 1U);
  // The prefix "profile-import-candidate-" is 25 characters long and the attempt id 32, so this
  // cuts the id out of the file name. The same id must name the backup folder and serve as its
  // recovery id.
  const std::string attempt = candidate_records()[0].substr(25, 32);
  EXPECT_EQ(migrations_[0].recovery_folder, world_.app() + "/data/backups/brackenway-import-candidate-" + attempt);
  EXPECT_EQ(migrations_[0].recovery_id, attempt);
  // Taken once for the snapshot and once more after the migration, before completion is recorded.
  EXPECT_EQ(fingerprints_taken_, 2);

  const CommandProgress last = read_command_progress(control_);
  EXPECT_EQ(last.text, "Verified copy import completed; the earlier profile remains unchanged.");
  EXPECT_EQ(last.detail, snapshots_[0].recovery_folder);
  EXPECT_EQ(tree_of(earlier_), earlier_tree_);

  // A second import after completion is refused before anything is read.
  admit();
  EXPECT_TRUE(layout_->import_complete);
  auto again = run();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, MigrationErrorKind::InvalidRequest);
  // Still one snapshot, so the refusal came before the snapshot step.
  EXPECT_EQ(snapshots_.size(), 1U);
}

TEST_F(CopyImportRunTest, ACompletionMarkerThatBreaksItsRulesMakesAdmissionRefuse) {
  ASSERT_TRUE(run().ok());
  const std::string marker = journals() + "/profile-import-complete.json";
  const std::string written = testing::read_text_file(marker);
  const std::string digits = "\"source_fingerprint\":\"" + fingerprint_ + "\"";
  ASSERT_NE(written.find(digits), std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string six = written;
  // Position 1 is just after the opening brace, so the text stays valid JSON and only the member
  // count is wrong.
  six.insert(1, "\"extra\":1,");
  std::string upper = written;
  // The last character of digits is the closing quote, so size - 2 is the final digit of the
  // fingerprint. Its value stays the same; only the letter case breaks the rule.
  upper[upper.find(digits) + digits.size() - 2] = 'F';
  layout_.reset();  // the storage is held by one layout at a time
  // The unchanged marker is the control: it shows that rewriting the file alone does not cause a
  // refusal.
  for (const Case& c : {Case{"as written", written}, Case{"six members", six}, Case{"an uppercase digit", upper}}) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    testing::write_text_file(marker, c.bytes);
    // Local to the loop body, so whatever the admission holds is released before the next case
    // asks for the storage.
    auto admission = admit_app_storage(std::nullopt, world_.services());
    if (c.bytes == written) {
      EXPECT_TRUE(admission.ok());
    } else {
      ASSERT_FALSE(admission.ok());
      EXPECT_EQ(admission.error(), storage_needs_recovery());
    }
  }
}

TEST_F(CopyImportRunTest, AnInterruptedCutoverIsResumedWithoutCopyingAgain) {
  // The backup and its intent file are written and only then does the cutover fail, so the
  // candidate counts as started.
  fail_commit_ = true;
  auto first = run();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, MigrationErrorKind::Operation);
  EXPECT_FALSE(fs::exists(journals() + "/profile-import-complete.json"));
  ASSERT_EQ(copies_, 1);

  fail_commit_ = false;
  admit();
  ASSERT_TRUE(layout_->import_record.has_value());
  auto second = run();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->run, -1) << "the reconciled profile is the one handed over";
  EXPECT_EQ(copies_, 1);
  // One verification per run: resuming skips the copying but still checks the copy.
  EXPECT_EQ(verifications_, 2);
  // The candidate's folder already holds its backup and intent: it is
  // reconciled, not backed up into again.
  ASSERT_EQ(migrations_.size(), 1U);
  EXPECT_EQ(recoveries_, std::vector<std::string>{migrations_[0].recovery_folder});
  EXPECT_EQ(candidate_records().size(), 1U);
  EXPECT_TRUE(layout_->import_complete);
}

TEST_F(CopyImportRunTest, ACandidateWhoseCutoverNeverStartedIsLeftAndANewOneWritten) {
  // The candidate record is written before the backup fails, so the next run finds it without an
  // intent file and begins a new attempt with its own copy.
  fail_backup_ = true;
  ASSERT_FALSE(run().ok());
  fail_backup_ = false;
  // The failed backup wrote no cutover journal into the first output folder.
  admit();
  auto second = run();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(copies_, 2);
  EXPECT_EQ(candidate_records().size(), 2U);
  ASSERT_EQ(migrations_.size(), 2U);
  EXPECT_NE(migrations_[1].recovery_folder, migrations_[0].recovery_folder);
}

TEST_F(CopyImportRunTest, ASnapshotWithAnotherFingerprintStopsAtTheSourceRecord) {
  fail_commit_ = true;
  ASSERT_FALSE(run().ok());
  fail_commit_ = false;
  const std::string source_record = testing::read_text_file(journals() + "/profile-import-source.json");
  // The first run took one fingerprint and ended before its second. The next call is therefore
  // number two, 2 > 1, and the new snapshot no longer matches the source record.
  change_fingerprint_after_ = 1;
  admit();
  auto second = run();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, MigrationErrorKind::RecordMismatch);
  EXPECT_EQ(copies_, 1);
  EXPECT_EQ(migrations_.size(), 1U);
  EXPECT_EQ(testing::read_text_file(journals() + "/profile-import-source.json"), source_record);
}

TEST_F(CopyImportRunTest, AFingerprintChangedDuringTheMigrationWritesNoCompletionMarker) {
  // Set before the first run, the same limit lets the snapshot's fingerprint through and changes
  // the one taken after the migration. The migration has then already happened, but completion is
  // not recorded on disk or in layout_.
  change_fingerprint_after_ = 1;
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, MigrationErrorKind::RecordMismatch);
  EXPECT_EQ(migrations_.size(), 1U);
  EXPECT_FALSE(fs::exists(journals() + "/profile-import-complete.json"));
  EXPECT_FALSE(layout_->import_complete);
}

TEST_F(CopyImportRunTest, ApprovalAndStopRequestsEndTheImportWhereTheyAreSeen) {
  {
    SCOPED_TRACE("no approval");
    EXPECT_EQ(run(false).error().kind, MigrationErrorKind::InvalidRequest);
    control_.stop_requested->store(true);
    SCOPED_TRACE("stop before the start");
    EXPECT_EQ(run().error().kind, MigrationErrorKind::Stopped);
    // The flag is shared by all runs of the test, so it is cleared by hand; otherwise the later
    // run would stop before reaching the copy.
    control_.stop_requested->store(false);
    // Covers both refusals above: neither may leave a record or a data folder behind.
    EXPECT_FALSE(fs::exists(world_.app() + "/.brackenway-profile-import.json"));
    EXPECT_FALSE(fs::exists(world_.app() + "/data"));
  }
  {
    SCOPED_TRACE("stop between the copy and the candidate record");
    stop_after_copy_ = true;
    EXPECT_EQ(run().error().kind, MigrationErrorKind::Stopped);
    EXPECT_EQ(copies_, 1);
    // The stop is seen before a candidate record is written, so the finished copy has no attempt
    // to resume.
    EXPECT_TRUE(candidate_records().empty());
    EXPECT_TRUE(migrations_.empty());
    EXPECT_TRUE(fs::exists(journals() + "/profile-import-source.json"));
  }
}

}  // namespace
}  // namespace bw

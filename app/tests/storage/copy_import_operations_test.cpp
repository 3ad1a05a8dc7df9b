#include "app/storage/copy_import_operations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/tests/storage/copy_import_fixture.h"
#include "profile/migration/cutover/backup_copy_checks.h"
#include "profile/migration/import/import_publication.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/backup/backup_profile_fixture.h"
#include "testing/fault_point_child.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using copy_import_test::CopyImportFixture;
using copy_import_test::tree_of;

// A real earlier profile (no native objects) in the one earlier data
// location, and an application folder admitted with no storage yet.
class CopyImportOperations : public CopyImportFixture {
 public:
  void SetUp() override {
    {
      auto db = SqliteConnection::open(fixture_.profile + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(db->execute("DROP TABLE bw_native_profile").ok());
    }
    place_earlier_location([&](const std::string& earlier) {
      fs::copy(fixture_.profile, earlier, fs::copy_options::recursive);
    });
    steps_.migration.clock = &clock_;
  }

  MigrationResult<ProfileHandle> run() {
    return run_copy_import<ProfileHandle>(*layout_, true, control_, world_.services(), steps_);
  }

  std::set<std::string> temporaries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(world_.app() + "/data/profile")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".brackenway-import-")) names.insert(name);
    }
    return names;
  }

  backup_test::BackupProfile fixture_{false};
  CopyImportSteps<ProfileHandle> steps_ = profile_copy_import_steps(fixture_.protection);
};

TEST_F(CopyImportOperations, AnEarlierProfileIsImportedMigratedAndMarkedWithTheEarlierLocationUnchanged) {
  {
    auto handle = run();
    ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind) << " " << read_command_progress(control_).text;
    auto state = handle->read_profile_snapshot();
    ASSERT_TRUE(state.ok()) << static_cast<int>(state.error().kind);
    EXPECT_EQ(state->snapshot.generation, 0u);
    EXPECT_EQ(read_command_progress(control_).text, kImportCompletedText);
  }
  EXPECT_EQ(tree_of(earlier_), earlier_tree_);
  const std::string profile = world_.app() + "/data/profile";
  for (const char* name : {"customer.sqlite3", "brackenway-identity.dpapi", "credentials.dpapi"}) {
    EXPECT_TRUE(fs::exists(profile + "/" + name)) << name;
  }
  // The completed shutdown receipt under its own name; the unfinished one is no payload.
  EXPECT_EQ(testing::read_text_file(profile + "/shutdown-receipts/1-2-complete.json"),
            testing::read_text_file(earlier_ + "/shutdown-receipts/1-2-complete.json"));
  EXPECT_FALSE(fs::exists(profile + "/shutdown-receipts/1-3-complete.json"));
  EXPECT_EQ(testing::read_text_file(profile + "/credentials.dpapi"),
            testing::read_text_file(earlier_ + "/credentials.dpapi"));
  // The earlier profile had no nonce store: a new one is made.
  EXPECT_TRUE(fs::exists(world_.app() + "/data/authority/provider-nonce.sqlite3"));
  EXPECT_TRUE(temporaries().empty());
  ASSERT_TRUE(layout_->import_record.has_value());

  // The completed import is admitted as such afterwards.
  admit();
  EXPECT_TRUE(layout_->import_complete);
}

// Every completed shutdown receipt is published under a role of its own,
// and the import's receipt names each published file once.
TEST_F(CopyImportOperations, TwoCompletedShutdownReceiptsAreBothPublishedAndRecorded) {
  const std::string receipt =
      R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":7,"provider_retry":false})";
  testing::write_text_file(earlier_ + "/shutdown-receipts/1-4-complete.json", receipt);
  earlier_tree_ = tree_of(earlier_);
  auto handle = run();
  ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind) << " " << read_command_progress(control_).text;
  const std::string profile = world_.app() + "/data/profile";
  EXPECT_EQ(testing::read_text_file(profile + "/shutdown-receipts/1-4-complete.json"), receipt);
  EXPECT_TRUE(fs::exists(profile + "/shutdown-receipts/1-2-complete.json"));
  const std::string record =
      testing::read_text_file(world_.app() + "/data/journals/profile-import-materialization.json");
  for (const char* role : {"\"customer_database\"", "\"installation_identity\"", "\"selected_credentials\"",
                           "\"local_miners\""}) {
    EXPECT_NE(record.find(role), std::string::npos) << role;
  }
  std::size_t receipts = 0;
  for (std::size_t at = record.find("\"completed_shutdown_"); at != std::string::npos;
       at = record.find("\"completed_shutdown_", at + 1)) {
    ++receipts;
  }
  EXPECT_EQ(receipts, 2u);
  EXPECT_EQ(tree_of(earlier_), earlier_tree_);
}

TEST_F(CopyImportOperations, AFailedImportLeavesTheEarlierLocationByteForByteAndNoCompletion) {
  struct Case {
    const char* name;
    std::function<void(CopyImportOperations&)> arrange;
    MigrationErrorKind kind;
  };
  const Case cases[] = {
      {"stop before the snapshot", [](CopyImportOperations& t) { t.control_.stop_requested->store(true); },
       MigrationErrorKind::Stopped},
      // Last: it spoils the earlier profile for good.
      {"unreadable installation identity",
       [](CopyImportOperations& t) {
         testing::write_text_file(t.earlier_ + "/brackenway-identity.dpapi", "not an identity");
       },
       MigrationErrorKind::Operation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    const std::set<std::string> before = tree_of(earlier_);
    auto handle = run();
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().kind, c.kind);
    EXPECT_EQ(tree_of(earlier_), before);
    EXPECT_FALSE(layout_->import_complete);
    control_.stop_requested->store(false);
  }
}

TEST_F(CopyImportOperations, ARerunTakesOverTheTemporaryOfAPublicationKilledAfterItsIntent) {
  // The child runs the import in a storage of its own admission and dies
  // once the first published file's temporary and intent are on disk.
  layout_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    arm_fault_point("publish.intent_written");
    admit();
    (void)run();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed_at_fault_point(status));
  const std::set<std::string> left = temporaries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(fs::exists(world_.app() + "/data/profile/customer.sqlite3"));

  admit();
  auto handle = run();
  ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind) << " " << read_command_progress(control_).text;
  EXPECT_TRUE(handle->read_profile_snapshot().ok());
  // The journaled temporary became the database: nothing is left beside it.
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(tree_of(earlier_), earlier_tree_);
}

// A run that dies once its receipt is written leaves a complete
// publication: the rerun's new snapshot publishes nothing again, writes the
// same receipt and migrates.
TEST_F(CopyImportOperations, ARerunAfterTheReceiptTakesThePublicationAsItIs) {
  layout_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    arm_fault_point("import.receipt_recorded");
    admit();
    (void)run();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed_at_fault_point(status));
  const std::string record_path = world_.app() + "/data/journals/profile-import-materialization.json";
  const std::string record = testing::read_text_file(record_path);
  ASSERT_FALSE(record.empty());

  admit();
  auto handle = run();
  ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind) << " " << read_command_progress(control_).text;
  EXPECT_TRUE(handle->read_profile_snapshot().ok());
  EXPECT_EQ(testing::read_text_file(record_path), record);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(tree_of(earlier_), earlier_tree_);
}

// The fingerprint names the earlier profile's files: a rerun after one of
// them was replaced by a file of the same bytes is another copy, which the
// records of the interrupted run refuse rather than resume.
TEST_F(CopyImportOperations, ARerunOverAnEarlierFileReplacedBySameBytesIsNotResumed) {
  layout_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    arm_fault_point("import.receipt_recorded");
    admit();
    (void)run();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed_at_fault_point(status));

  const std::string miners = earlier_ + "/local-miners-v1.json";
  testing::write_text_file(miners + ".new", testing::read_text_file(miners));
  fs::rename(miners + ".new", miners);
  admit();
  auto handle = run();
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().kind, MigrationErrorKind::RecordMismatch);
  EXPECT_FALSE(layout_->import_complete);
}

// An import an earlier version began (its source record carries that
// version's fingerprint) is finished in that version's form, and every
// record it leaves carries that fingerprint; a fresh import journals even
// the nonce store it makes.
TEST_F(CopyImportOperations, AnImportAnEarlierVersionBeganIsFinishedInThatVersionsForm) {
  std::string recorded;
  auto make = steps_.make_import_snapshot;
  steps_.make_import_snapshot = [&](const BackupParameters& parameters,
                                    const CommandControl& control) -> MigrationResult<ImportSnapshot> {
    auto snapshot = make(parameters, control);
    if (!snapshot) return snapshot;
    auto earlier = snapshot->earlier_fingerprint();
    auto current = snapshot->fingerprint();
    EXPECT_TRUE(earlier.ok() && current.ok());
    if (!earlier.ok() || !current.ok()) return snapshot;
    EXPECT_NE(*earlier, *current);
    const ImportRecord& record = *layout_->import_record;
    const ImportContext context{layout_->profile_folder, layout_->nonce_store_path, layout_->backups_folder,
                                layout_->data_folder->final_path() + "/journals", record.storage_id, record.source};
    EXPECT_TRUE(write_import_source(context, *earlier).ok());
    recorded = *earlier;
    return snapshot;
  };
  auto handle = run();
  ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind) << " " << read_command_progress(control_).text;
  ASSERT_FALSE(recorded.empty());
  const std::string journals = world_.app() + "/data/journals";
  EXPECT_NE(testing::read_text_file(journals + "/profile-import-materialization.json").find(recorded),
            std::string::npos);
  // That version made the missing nonce store without a journal.
  EXPECT_TRUE(fs::exists(world_.app() + "/data/authority/provider-nonce.sqlite3"));
  EXPECT_FALSE(fs::exists(journals + "/profile-import-publish-shared_nonce.json"));
  admit();
  EXPECT_TRUE(layout_->import_complete);
  EXPECT_EQ(tree_of(earlier_), earlier_tree_);
}

TEST_F(CopyImportOperations, AFreshImportJournalsTheNonceStoreItMakes) {
  auto handle = run();
  ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind) << " " << read_command_progress(control_).text;
  auto intent = read_import_publish_intent(
      testing::read_text_file(world_.app() + "/data/journals/profile-import-publish-shared_nonce.json"));
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->bytes, 0u);
}

// The earlier folder, held by the snapshot's backup, is rechecked: the same
// files linked into a new folder of the same name are noticed, and the
// import is not marked complete.
TEST_F(CopyImportOperations, AnEarlierFolderReplacedAfterTheSnapshotIsNoticed) {
  bool replaced = false;
  auto make = steps_.make_import_snapshot;
  steps_.make_import_snapshot = [&](const BackupParameters& parameters,
                                    const CommandControl& control) -> MigrationResult<ImportSnapshot> {
    auto snapshot = make(parameters, control);
    if (!snapshot) return snapshot;
    EXPECT_TRUE(snapshot->verify_source_bindings().ok());
    EXPECT_TRUE(snapshot->recheck_profile_layout().ok());
    const std::string moved = earlier_ + "-moved";
    fs::rename(earlier_, moved);
    fs::create_directory(earlier_);
    for (const auto& entry : fs::directory_iterator(moved)) {
      const fs::path target = fs::path(earlier_) / entry.path().filename();
      if (entry.is_directory()) {
        fs::rename(entry.path(), target);
      } else {
        fs::create_hard_link(entry.path(), target);
      }
    }
    const auto bound = snapshot->verify_source_bindings();
    EXPECT_FALSE(bound.ok());
    if (!bound.ok()) {
      EXPECT_EQ(bound.error().kind, MigrationErrorKind::Platform);
    }
    EXPECT_FALSE(snapshot->recheck_profile_layout().ok());
    replaced = true;
    return snapshot;
  };
  auto handle = run();
  ASSERT_TRUE(replaced);
  ASSERT_FALSE(handle.ok());
  EXPECT_FALSE(layout_->import_complete);
  EXPECT_EQ(tree_of(earlier_), earlier_tree_);
}

}  // namespace
}  // namespace bw

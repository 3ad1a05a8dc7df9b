// The cutover road killed at each of its named points, then the interrupted
// attempt's backup folder handed to the recovery. A refusal leaves every
// name, inode and byte as the child left them; a resume reaches the end
// state of an uninterrupted cutover, keeps every earlier file (inode and
// bytes, wherever a rename moved it) and advances the generation once.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "client/http/marketplace_error.h"
#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_recovery.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/tests/migration/cutover/cutover_source_fixture.h"
#include "profile/tests/migration/cutover/version_one_text.h"
#include "testing/fault_point_child.h"

namespace bw {
namespace {

// A resumed cutover must end at 42. One that advanced in both the child and the recovery would
// show 43.
constexpr std::uint64_t kStartGeneration = 41;

// The inode tells a moved file from a copied one: a rename within a file system keeps it, while a
// new file with the same bytes has another.
struct FolderEntry {
  ino_t inode = 0;
  std::string bytes;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};
using Snapshot = std::map<std::string, FolderEntry>;  // "<folder>/<name>"

// Matches anywhere in the name, so the side files SQLite puts next to the database, such as one
// ending in "-wal", count as well.
bool is_database(const std::string& name) { return name.find("customer.sqlite3") != std::string::npos; }

// Gives a test its three steps: run_child_to leaves a half-done cutover on disk, snapshot records
// both folders, and recover runs the recovery in the parent on what is left. Parent and child
// share only the files, as after a real crash.
class CutoverCrash : public cutover_test::CutoverFolder {
 protected:
  void SetUp() override {
    CutoverFolder::SetUp();
    // Works on the profile that the base SetUp makes, so it has to follow it.
    set_generation(static_cast<std::int64_t>(kStartGeneration));
    add_priced_policy();
  }

  // The uninterrupted road, in a child that dies at `point`.
  void run_child_to(const char* point) {
    // The fault point is armed in the child alone, so the recovery later runs through the same
    // code in the parent without being killed. The child ends with _exit, which skips destructors
    // and exit handlers; the fixture copied by the fork must not clean up folders the parent still
    // uses.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      arm_fault_point(point);
      auto prepared = begin_profile_cutover(source(), 1700000000);
      // A failed preparation is not reported by itself. It falls through to exit code 3, and the
      // parent then fails with the message that the point was not reached.
      if (prepared) (void)create_native_profile(std::move(*prepared));
      ::_exit(3);  // the point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(killed_at_fault_point(status)) << point << " was not reached";
  }

  // Fills a map passed by reference, because ASSERT macros need a function that returns void. The
  // tag keeps equal names in the two folders apart, as in "profile/x" and "backup/x".
  static void add_folder(Snapshot& snapshot, const std::string& tag, const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // Takes the inode of the entry itself, even when it is a symbolic link.
      ASSERT_EQ(::lstat((path + "/" + name).c_str(), &st), 0);
      snapshot[tag + "/" + name] = {st.st_ino, testing::read_text_file(path + "/" + name)};
    }
    ::closedir(dir);
  }

  Snapshot snapshot() {
    Snapshot s;
    add_folder(s, "profile", dir_.path());
    add_folder(s, "backup", backup_->path());
    return s;
  }

  StorageResult<RecoveredCutover> recover() {
    // A failure to open comes back in the same error type as a refused recovery, so the test also
    // checks the error's kind and platform value.
    auto store = open();
    if (!store) return Err{store.error()};
    CutoverRecoveryRequest request;
    request.backup_folder = backup_->path();
    request.protection = &protection_;
    request.installation = binding_;
    // 500 seconds after the time given to the child's attempt, so the two attempts carry different
    // times.
    request.requested_at = 1700000500;
    // Any backup the recovery asks for goes to a folder of its own, which leaves the interrupted
    // attempt's folder as the evidence to recover from.
    request.make_backup = [this](CustomerDatabase db, const RecoveryBackupTerms&) -> StorageResult<CutoverSource> {
      return source_from(std::move(db), recovery_backup_, std::string(32, 'b'));
    };
    return recover_interrupted_cutover(std::move(*store), request);
  }

  // Not part of snapshot(), so files written here do not show up in the comparisons.
  testing::TempDir recovery_backup_{"bw-recovery"};
};

// Refused expects an error and unchanged files, Rerun expects the recovery to report the Rerun
// path, and Finished expects success by another path.
enum class CutoverOutcome { Refused, Rerun, Finished };

struct CutoverCrashCase {
  const char* point;
  CutoverOutcome outcome;
  bool version_one = false;  // the schema-1 profile row, upgraded in place
};

// Each point in a fresh profile and backup folder of its own.
class CutoverCrashPoint : public CutoverCrash, public ::testing::WithParamInterface<CutoverCrashCase> {};

TEST_P(CutoverCrashPoint, RefusesUntouchedOrResumesToTheSameEnd) {
  {
    const CutoverCrashCase& c = GetParam();
    if (c.version_one) {
      // SetUp has already made a profile in the current form. This replaces it with one holding
      // the older row at the same generation, then adds the policy again, since the one from SetUp
      // belonged to the replaced profile.
      const std::string v1 = testing::version_one_text(document_);
      ASSERT_FALSE(v1.empty());
      make_profile(false);  // a version 1 row predates the automation tables
      {
        auto db = raw();
        set_row(db, 1, static_cast<std::int64_t>(kStartGeneration), v1, custody_);
      }
      add_priced_policy();
    }
    run_child_to(c.point);
    // Has to lie between the child's death and the recovery, which is the only moment that shows
    // what the crash left.
    const Snapshot before = snapshot();
    auto recovered = recover();
    if (c.outcome == CutoverOutcome::Refused) {
      ASSERT_FALSE(recovered.ok());
      EXPECT_EQ(recovered.error().kind, StorageErrorKind::Platform);
      EXPECT_EQ(recovered.error().platform, PlatformError::Mismatch);
      Snapshot after = snapshot();
      // The store's lock journal comes and goes with the connection.
      std::erase_if(after, [](const auto& e) { return e.first.ends_with("-journal"); });
      Snapshot expected = before;
      std::erase_if(expected, [](const auto& e) { return e.first.ends_with("-journal"); });
      EXPECT_EQ(after, expected);
      return;
    }
    ASSERT_TRUE(recovered.ok()) << static_cast<int>(recovered.error().kind) << " "
                                << static_cast<int>(recovered.error().profile.kind);
    // Compares two truth values, so it fails both when a rerun was expected and did not happen and
    // when a finished cutover was run again.
    EXPECT_EQ(recovered->path == CutoverRecoveryPath::Rerun, c.outcome == CutoverOutcome::Rerun);
    SqliteConnection& db = recovered->profile.store.connection();
    auto state = load_verified_profile_snapshot(db, binding_);
    ASSERT_TRUE(state.ok());
    // Holds on both roads: after a commit in the child the recovery must add nothing, and before
    // it the rerun must make the single step from 41 to 42.
    EXPECT_EQ(state->snapshot.generation, kStartGeneration + 1) << "one advance, whatever the road";
    auto policies = read_legacy_rig_policies(db);
    ASSERT_TRUE(policies.ok());
    EXPECT_TRUE(policies->empty());
    EXPECT_EQ(recovered->profile.cutover->record.generation, kStartGeneration + 1);
    ASSERT_NE(recovered->admission, nullptr);
    EXPECT_TRUE(admit_native_profile(*recovered->admission, recovered->profile.store).ok())
        << "the profile is handed over admitted";
    EXPECT_EQ(recovered->profile.cutover->record.mode,
              c.version_one ? CutoverModeKind::SchemaV2 : CutoverModeKind::Recutover);
    EXPECT_EQ(testing::read_text_file(dir_ / "credential-location.json").empty(), false);
    // Every earlier file is still there, with its bytes, under some name.
    Snapshot after = snapshot();
    std::map<ino_t, std::string> now;
    // Keyed by inode, so a file is found again whatever name or folder a rename gave it.
    for (const auto& [name, entry] : after) now[entry.inode] = entry.bytes;
    for (const auto& [name, entry] : before) {
      if (name.ends_with("-journal")) continue;
      ASSERT_TRUE(now.contains(entry.inode)) << name << " lost";
      // The cutover writes to the database, so its bytes may differ; only its inode must survive.
      // Other files must match byte for byte.
      if (!is_database(name)) {
        EXPECT_EQ(now[entry.inode], entry.bytes) << name << " changed";
      }
    }
  }
}

// The expected outcome follows how far the child got: refusal while the selector is only staged, a
// rerun from the written intent up to the commit, and a finished cutover after it. The entries
// ending in true repeat points with the version 1 row.
INSTANTIATE_TEST_SUITE_P(Points, CutoverCrashPoint,
                         ::testing::Values(CutoverCrashCase{"cutover.selector_staged", CutoverOutcome::Refused},
                                           CutoverCrashCase{"cutover.intent_written", CutoverOutcome::Rerun},
                                           CutoverCrashCase{"cutover.selector_committed", CutoverOutcome::Rerun},
                                           CutoverCrashCase{"cutover.selector_completed", CutoverOutcome::Rerun},
                                           CutoverCrashCase{"cutover.before_commit", CutoverOutcome::Rerun},
                                           CutoverCrashCase{"cutover.after_commit", CutoverOutcome::Finished},
                                           CutoverCrashCase{"cutover.selector_staged", CutoverOutcome::Refused, true},
                                           CutoverCrashCase{"cutover.intent_written", CutoverOutcome::Rerun, true},
                                           CutoverCrashCase{"cutover.selector_completed", CutoverOutcome::Rerun, true},
                                           CutoverCrashCase{"cutover.before_commit", CutoverOutcome::Rerun, true},
                                           CutoverCrashCase{"cutover.after_commit", CutoverOutcome::Finished, true}),
                         [](const ::testing::TestParamInfo<CutoverCrashCase>& point_info) {
                           // Drops the eight characters of "cutover." and then the underscores,
                           // which GoogleTest does not want in test names. "cutover.before_commit"
                           // becomes "beforecommit", or "SchemaOnebeforecommit" for the older row,
                           // so the names stay unique.
                           std::string name = std::string(point_info.param.point).substr(8);
                           std::erase(name, '_');
                           return point_info.param.version_one ? "SchemaOne" + name : name;
                         });

}  // namespace
}  // namespace bw

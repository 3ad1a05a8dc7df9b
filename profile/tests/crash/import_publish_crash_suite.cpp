// A child killed at each step of a file's publication: the rerun resumes
// from what it finds and publishes the file exactly once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "profile/store/errors/fault_point.h"
#include "profile/tests/migration/import/import_publication_fixture.h"
#include "testing/fault_point_child.h"

namespace bw {
namespace {

using backup_test::PublicationFixture;

// Gives 0 when stat fails, so a missing file never equals a recorded inode; two missing files
// would compare equal, so check for 0 before comparing two results.
std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The point is armed in the child only, so the parent's later publish runs to its end. The child
// leaves through _exit on either result, so it never returns into the test runner.
void crash_at(const PublicationFixture& f, const char* point) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    arm_fault_point(point);
    // The ledger object dies with the child; each rerun builds its own and resumes from what the
    // folders hold.
    auto ledger = f.ledger();
    ::_exit(f.publish(ledger) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << point;
}

std::string intent_path(const PublicationFixture& f) {
  return f.journals + "/profile-import-publish-customer_database.json";
}

TEST(ImportPublishCrash, AfterTheTemporaryTheRerunMakesANewOneAndLeavesTheOld) {
  PublicationFixture f;
  crash_at(f, "publish.temporary_made");
  const auto left = f.temporaries();
  ASSERT_EQ(left.size(), 1U);
  // With no intent written, no journal names the leftover temporary, which is why the rerun makes
  // its own.
  EXPECT_FALSE(std::filesystem::exists(intent_path(f)));
  auto ledger = f.ledger();
  ASSERT_TRUE(f.publish(ledger));
  EXPECT_EQ(testing::read_text_file(f.destination), f.content);
  // An unchanged list also shows that the rerun's own temporary is gone from its name.
  EXPECT_EQ(f.temporaries(), left);  // not cleaned up, not reused
}

TEST(ImportPublishCrash, AfterTheIntentTheRerunRenamesTheJournaledTemporary) {
  PublicationFixture f;
  crash_at(f, "publish.intent_written");
  auto intent = read_import_publish_intent(testing::read_text_file(intent_path(f)));
  ASSERT_TRUE(intent);
  auto ledger = f.ledger();
  ASSERT_TRUE(f.publish(ledger));
  // A rename keeps the inode, so this match tells the journaled temporary from a fresh copy with
  // equal bytes.
  EXPECT_EQ(inode_of(f.destination), intent->temporary.file_index);
  EXPECT_TRUE(f.temporaries().empty());
}

// Name and bytes both match the journaled file and only the inode differs, so identity alone must
// cause the refusal.
TEST(ImportPublishCrash, AJournaledTemporaryReplacedUnderTheSameNameIsChanged) {
  PublicationFixture f;
  crash_at(f, "publish.intent_written");
  auto intent = read_import_publish_intent(testing::read_text_file(intent_path(f)));
  ASSERT_TRUE(intent);
  const std::string& temporary = intent->temporary.resolved_path;
  // The replacement is made while the old file still exists, so it cannot
  // be handed the old file's inode number again.
  const std::string replacement = temporary + ".replacement";
  testing::write_text_file(replacement, f.content);
  ASSERT_EQ(::rename(replacement.c_str(), temporary.c_str()), 0);
  auto ledger = f.ledger();
  EXPECT_EQ(f.publish(ledger).error().kind, StorageErrorKind::Changed);
  EXPECT_FALSE(std::filesystem::exists(f.destination));
  // The refusal leaves the replacement where it was, neither published nor removed.
  EXPECT_TRUE(std::filesystem::exists(temporary));
}

TEST(ImportPublishCrash, AfterTheRenameTheRerunVerifiesAndRegistersWithoutASecondCopy) {
  PublicationFixture f;
  crash_at(f, "publish.renamed");
  const auto inode = inode_of(f.destination);
  // Rules out the 0 of a missing file, which would let the later comparison pass with nothing
  // published.
  ASSERT_NE(inode, 0U);
  auto ledger = f.ledger();
  ASSERT_TRUE(f.publish(ledger));
  EXPECT_EQ(inode_of(f.destination), inode);
  EXPECT_TRUE(f.temporaries().empty());
  // The rerun registers the target once, although the rename was made by the dead child.
  ASSERT_EQ(ledger.targets.size(), 1U);
  // The source is untouched throughout.
  EXPECT_EQ(testing::read_text_file(f.source_path), f.content);
}

}  // namespace
}  // namespace bw

#include "platform/files/path_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/full_disk/small_volume.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(PathKind, ReadsWithoutFollowingTheLastLink) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  testing::write_text_file(dir / "file", "x");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  EXPECT_EQ(*read_path_kind_no_follow(dir / "folder"), PathKind::Directory);
  EXPECT_EQ(*read_path_kind_no_follow(dir / "file"), PathKind::Other);
  EXPECT_EQ(*read_path_kind_no_follow(dir / "link"), PathKind::SymbolicLink);
  EXPECT_EQ(read_path_kind_no_follow(dir / "missing").error(), PlatformError::NotFound);
  EXPECT_EQ(read_path_kind_no_follow("relative/path").error(), PlatformError::Unsafe);
}

TEST(PathKind, CreationsTellAnExistingNameApart) {
  testing::TempDir dir;
  EXPECT_TRUE(create_one_directory(dir / "made").ok());
  EXPECT_EQ(create_one_directory(dir / "made").error(), CreationFailure::Exists);
  EXPECT_EQ(create_one_directory(dir / "no/parent").error(), CreationFailure::Other);

  const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  {
    auto probe = create_write_probe(folder, ".probe");
    ASSERT_TRUE(probe.ok());
    // The name is gone while the probe is still open.
    EXPECT_FALSE(std::filesystem::exists(dir / ".probe"));
  }
  EXPECT_EQ(create_write_probe(folder, "a/b").error(), CreationFailure::Other);
  ::close(folder);
}

// A volume out of files refuses a new folder for want of room, which its
// owner can free; it is not an unknown failure.
TEST(PathKind, AFullVolumeRefusesAFolderForWantOfRoom) {
  testing::SmallVolume volume(1U << 20, 64);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  ASSERT_TRUE(volume.fill());
  EXPECT_EQ(create_one_directory(volume.path() + "/made").error(), CreationFailure::NoSpace);
  volume.free_space();
  EXPECT_TRUE(create_one_directory(volume.path() + "/made").ok());
}

// Runs `look` on the folder `path` as another user (nobody), in a child
// process, and returns what it found: 1 fresh, 0 not, 2 a failed look, 3
// the child could not become that user. Root only.
int look_as_nobody(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int folder = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) ::_exit(2);
    auto fresh = is_fresh_private_directory(folder);
    ::_exit(!fresh ? 2 : *fresh ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The root of a file system of its own holds the lost+found its making put
// there: root's, empty, or not for this user to read at all. Anything else
// in it, or a lost+found of any other kind, is no fresh start.
TEST(PathKind, AFreshFolderMayHoldTheFileSystemsEmptyLostAndFound) {
  enum class Found : std::uint8_t { Fresh, NotFresh };
  struct Case {
    const char* what;
    void (*make)(const std::string& folder);
    Found found;
    bool root_only;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, Found::Fresh, false},
      {"an empty lost+found of root's",
       [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/lost+found").c_str(), 0700), 0); }, Found::Fresh, true},
      {"a lost+found holding a file",
       [](const std::string& f) {
         ASSERT_EQ(::mkdir((f + "/lost+found").c_str(), 0700), 0);
         testing::write_text_file(f + "/lost+found/#1234", "x");
       },
       Found::NotFresh, false},
      {"a lost+found of another user's",
       [](const std::string& f) {
         ASSERT_EQ(::mkdir((f + "/lost+found").c_str(), 0700), 0);
         ASSERT_EQ(::chown((f + "/lost+found").c_str(), 65534, 65534), 0);
       },
       Found::NotFresh, true},
      {"a lost+found that is a link",
       [](const std::string& f) { ASSERT_EQ(::symlink("/", (f + "/lost+found").c_str()), 0); }, Found::NotFresh,
       false},
      {"an empty lost+found and a file",
       [](const std::string& f) {
         ASSERT_EQ(::mkdir((f + "/lost+found").c_str(), 0700), 0);
         testing::write_text_file(f + "/notes.txt", "kept");
       },
       Found::NotFresh, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As another user, lost+found is root's; as root, only root's is.
    if (c.root_only && ::geteuid() != 0) continue;
    testing::TempDir dir;
    const std::string folder = dir / "data";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    c.make(folder);
    const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto fresh = is_fresh_private_directory(held);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(*fresh, c.found == Found::Fresh);
    ::close(held);
  }
  // As an ordinary user, whom root's lost+found (mode 0700) refuses a
  // listing: it holds nothing that user could have put there.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of root's for another user";
  testing::TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  const std::string folder = dir / "data";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder + "/lost+found").c_str(), 0700), 0);
  testing::write_text_file(folder + "/lost+found/#1234", "x");
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(look_as_nobody(folder), 1);
  ASSERT_EQ(::chmod((folder + "/lost+found").c_str(), 0755), 0);
  EXPECT_EQ(look_as_nobody(folder), 0) << "one that user may list must be empty";
}

// Closing a folder to others says what its mode was, and nothing when it
// was closed already.
TEST(PathKind, ClosingAFolderToOthersTellsTheModeItHad) {
  testing::TempDir dir;
  const std::string folder = dir / "data";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  auto own = is_own_directory(held);
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(*own);
  auto closed = close_directory_to_others(held);
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, std::optional<mode_t>{0770});
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  closed = close_directory_to_others(held);
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(*closed, std::nullopt);
  ::close(held);
}

// What a stopped creation left is taken only as it left it: the listed
// folders, this user's, mode 0700 and holding nothing else, the listed
// files plain files; an entry of any other kind, place or mode is not, and
// it is the one named, so that the owner knows what to move.
TEST(PathKind, AFolderHoldsOnlyTheListedEntriesOfItsOwn) {
  const std::vector<std::string> folders = {"logs", "updates", "updates/staging"};
  const std::vector<std::string> files = {"layout.json"};
  struct Case {
    const char* what;
    void (*make)(const std::string& folder);
    const char* foreign;  // none when the folder holds only the listed entries
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, nullptr},
      {"the listed folders and file",
       [](const std::string& f) {
         for (const char* name : {"/logs", "/updates", "/updates/staging"}) {
           ASSERT_EQ(::mkdir((f + name).c_str(), 0700), 0);
         }
         testing::write_text_file(f + "/layout.json", "{}");
       },
       nullptr},
      {"a listed folder holding a file",
       [](const std::string& f) {
         ASSERT_EQ(::mkdir((f + "/logs").c_str(), 0700), 0);
         testing::write_text_file(f + "/logs/run.log", "kept");
       },
       "logs/run.log"},
      {"a listed folder open to others",
       [](const std::string& f) {
         ASSERT_EQ(::mkdir((f + "/logs").c_str(), 0700), 0);
         ASSERT_EQ(::chmod((f + "/logs").c_str(), 0755), 0);
       },
       "logs"},
      {"a listed folder that is a link",
       [](const std::string& f) { ASSERT_EQ(::symlink("/tmp", (f + "/logs").c_str()), 0); }, "logs"},
      {"a listed file that is a folder",
       [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/layout.json").c_str(), 0700), 0); }, "layout.json"},
      {"a nested folder at the top",
       [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/staging").c_str(), 0700), 0); }, "staging"},
      {"an entry not listed", [](const std::string& f) { ASSERT_EQ(::mkdir((f + "/profile").c_str(), 0700), 0); },
       "profile"},
      {"a file of the owner's", [](const std::string& f) { testing::write_text_file(f + "/notes.txt", "mine"); },
       "notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string folder = dir / "data";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    c.make(folder);
    const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto only = holds_only_own_entries(held, folders, files);
    ASSERT_TRUE(only.ok());
    EXPECT_EQ(*only, c.foreign == nullptr);
    auto foreign = find_foreign_entry(held, folders, files);
    ASSERT_TRUE(foreign.ok());
    EXPECT_EQ(*foreign, c.foreign == nullptr ? std::nullopt : std::optional<std::string>(c.foreign));
    ::close(held);
  }
}

}  // namespace
}  // namespace bw

/*
 * Tests stamps, which record what a held descriptor shows together with what its path names now,
 * so that a rewrite, a rename or a replacement shows up as a different stamp. Most tests hold a
 * file and the folders above it open, take a plain stamp that reads everything, and require the
 * memo's shortcut to give the same answer. The memo's counters then show how much it really read.
 * Tests that need mounts or lowered kernel limits fork a child, change only its namespaces, and
 * pass the result back as an exit code, with one code reserved for a skip.
 */
#include "platform/files/object_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/unique_fd.h"
#include "testing/file_clock.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(ObjectStamp, HeldFileStampFollowsContentsAndName) {
  testing::TempDir dir;
  const std::string path = dir.sub("record.json");
  testing::write_text_file(path, "one");
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // With true as the last argument the stamp also reflects a rewrite of the contents; with false
  // it keeps to identity, as the checks further down use it.
  const auto first = stamp_held_object(fd.get(), path, true);
  ASSERT_TRUE(first);
  EXPECT_NE(first->inode, 0u);
  // Equal inodes mean that the path still names the object held open.
  EXPECT_EQ(first->path_inode, first->inode);
  EXPECT_EQ(stamp_held_object(fd.get(), path, true), first);

  // The new text has 5 bytes where the old had 3, so the file's size differs even if both writes
  // fall into the same tick of the file clock.
  testing::write_text_file(path, "three");
  const auto rewritten = stamp_held_object(fd.get(), path, true);
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten, first);
  // Identity alone does not see a rewrite, but sees a rename.
  EXPECT_EQ(stamp_held_object(fd.get(), path, false), stamp_held_object(fd.get(), path, false));
  std::filesystem::rename(path, path + ".old");
  // The descriptor outlives the rename, so there is still a stamp; a path that names nothing is
  // told by a path_inode of 0, not by a failure.
  const auto moved = stamp_held_object(fd.get(), path, false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->path_inode, 0u);
  testing::write_text_file(path, "three");
  // The old file still exists under its other name and is held open, so its inode number cannot be
  // given to the new file and the two must differ.
  const auto replaced = stamp_held_object(fd.get(), path, false);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->path_inode, replaced->inode);

  EXPECT_FALSE(stamp_held_object(-1, path, true));
}

// A file held as the stamps hold it: every folder of its path, from its
// own folder up to the root, then the file.
class HeldChain {
 public:
  // Needs a path with a slash in it, since the folder is whatever stands before the last one. A
  // failure at any step leaves the object unusable instead of throwing, so callers check valid()
  // first.
  explicit HeldChain(const std::string& path) : path_(path) {
    auto folder = bind_directory_path(path.substr(0, path.rfind('/')));
    if (!folder) return;
    folder_ = std::move(folder).value();
    file_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file_.valid() && ::fstat(file_.get(), &st) == 0) file_inode_ = static_cast<std::uint64_t>(st.st_ino);
  }
  // An inode of 0 stands for a file that could not be opened or read.
  bool valid() const { return folder_.bound() && file_inode_ != 0; }

  // The descriptors in the result are borrowed from this object, which must outlive every stamp
  // taken with them. The file's own folder comes first and the file last; the mount test relies on
  // that through front() and back().
  std::vector<HeldObject> objects() const {
    std::vector<HeldObject> held;
    bool first = true;
    for (const BoundComponent& component : folder_.components()) {
      // The flag is true for the file's own folder alone among the folders, and again for the file
      // below.
      held.push_back(HeldObject{component.handle.get(), component.final_path, first, component.file_index, 7});
      first = false;
    }
    held.push_back(HeldObject{file_.get(), path_, true, file_inode_, 7});
    return held;
  }

 private:
  std::string path_;
  BoundDirectory folder_;
  UniqueFd file_;
  std::uint64_t file_inode_ = 0;
};

// With the memo, the stamps are the ones fstat and lstat give, after every
// change of the objects, of what their paths name or of the folders on the
// way, tried twice: read right after the files were written (nothing has
// settled, every entry is read again), read once the memo may trust an
// unchanged object without reading its name, and watched (read only when
// an event says that something moved).
enum class MemoMode { Fresh, Settled, Watched };

// The changes are plain function pointers, so the lambdas in the table cannot capture anything and
// work only from the two paths they are given.
struct MemoChange {
  const char* name;
  void (*change)(const std::string& path, const std::string& folder);
  // A second change after the first was stamped, if any.
  void (*then)(const std::string& path, const std::string& folder) = nullptr;
};

class ObjectStampMemo : public ::testing::TestWithParam<std::tuple<MemoMode, MemoChange>> {};

TEST_P(ObjectStampMemo, GivesThePlainStampAfterTheChange) {
  const auto& [mode, tried] = GetParam();
  testing::TempDir dir;
  // The probe lives in a folder of its own, so that writing it to watch the clock does not alter a
  // folder the chain checks for changes of its own.
  testing::TempDir probes;
  const std::string probe = probes.sub("probe");
  testing::write_text_file(probe, "p");
  const std::string folder = dir.sub("outer/held");
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/record.json";
  testing::write_text_file(path, "one");
  testing::write_text_file(folder + "/sibling.json", "two");
  const HeldChain chain(path);
  ASSERT_TRUE(chain.valid());
  const std::vector<HeldObject> objects = chain.objects();

  // A settle time of 0 lets the memo trust an object as soon as the file clock has moved past its
  // last change; with the normal time, files written a moment ago stay unsettled.
  HeldObjectMemo memo(mode == MemoMode::Settled ? 0 : kStampSettleNs, mode == MemoMode::Watched);
  // The plain stamp is taken anew each time and is the reference. A failed ASSERT leaves only this
  // lambda, not the whole test.
  const auto both = [&] {
    const auto plain = stamp_held_objects(objects);
    ASSERT_TRUE(plain);
    EXPECT_EQ(stamp_held_objects(objects, memo, false), plain);
  };
  // Fills the memo with the state before the change, so that there is an old answer it could
  // wrongly repeat.
  both();
  if (mode == MemoMode::Settled) {
    // Without a new tick the change could carry the same time as the state already recorded and
    // look like no change.
    ASSERT_TRUE(testing::wait_for_file_clock_tick(probe));
  }
  tried.change(path, folder);
  // The first comparison shows that the change is seen, the second that the memo stored the new
  // state correctly.
  both();
  both();
  if (tried.then != nullptr) {
    tried.then(path, folder);
    both();
    both();
  }
  // The memo is filled by now, yet a descriptor that cannot be read must fail and not be answered
  // from what is remembered.
  const std::vector<HeldObject> unreadable{HeldObject{-1, path, true, 1, 7}};
  EXPECT_FALSE(stamp_held_objects(unreadable, memo, false));
}

std::string memo_case_name(const ::testing::TestParamInfo<std::tuple<MemoMode, MemoChange>>& tested) {
  // Indexed by the enum's value, so the names must stay in the order of MemoMode. Settled with the
  // change Renamed gives SettledRenamed; each name must be unique and hold only letters, digits or
  // underscores.
  constexpr const char* kModes[] = {"Fresh", "Settled", "Watched"};
  return std::string(kModes[static_cast<int>(std::get<0>(tested.param))]) + std::get<1>(tested.param).name;
}

// Both names exist throughout the swap and no file is created or removed; only the inode behind
// each name changes.
void exchange_names(const std::string& one, const std::string& other) {
  ASSERT_EQ(::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
}

// Each of the 3 modes runs with each of the 13 changes, which makes 39 cases.
INSTANTIATE_TEST_SUITE_P(
    Changes, ObjectStampMemo,
    ::testing::Combine(
        ::testing::Values(MemoMode::Fresh, MemoMode::Settled, MemoMode::Watched),
        ::testing::Values(
            MemoChange{"Nothing", [](const std::string&, const std::string&) {}},
            MemoChange{"RewrittenInPlace",
                       [](const std::string& path, const std::string&) { testing::write_text_file(path, "three"); }},
            MemoChange{"ModeChanged",
                       [](const std::string& path, const std::string& folder) {
                         // A change of mode leaves the contents and the modification time alone
                         // and shows only in the mode and the change time.
                         std::filesystem::permissions(path, std::filesystem::perms::owner_read);
                         std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
                       }},
            MemoChange{"EntryAddedToTheFolderAndItsParent",
                       [](const std::string&, const std::string& folder) {
                         testing::write_text_file(folder + "/other", "x");
                         // The second file lands in the folder above the held one, so two folders
                         // of the chain change while every held path still names its object.
                         testing::write_text_file(folder + "/../other", "x");
                       }},
            MemoChange{"Renamed",
                       [](const std::string& path, const std::string& folder) {
                         // The file is renamed first, while its folder's path still leads to it;
                         // afterwards neither path names anything.
                         std::filesystem::rename(path, path + ".old");
                         std::filesystem::rename(folder, folder + "-moved");
                       }},
            MemoChange{"Replaced",
                       [](const std::string& path, const std::string& folder) {
                         // The new file has the old text, so only its identity could tell it
                         // apart. The folder is then replaced by an empty one, so in the end the
                         // file's path names nothing while the folder's names a stranger.
                         std::filesystem::rename(path, path + ".old");
                         testing::write_text_file(path, "one");
                         std::filesystem::rename(folder, folder + "-moved");
                         std::filesystem::create_directory(folder);
                       }},
            MemoChange{"ReplacedByARename",
                       [](const std::string& path, const std::string& folder) {
                         // The path passes straight to the sibling's inode without ever being
                         // absent, and the held file loses its last name but lives on through the
                         // descriptor.
                         std::filesystem::rename(folder + "/sibling.json", path);
                       }},
            MemoChange{"ExchangedWithASibling",
                       [](const std::string& path, const std::string& folder) {
                         // Both files hold 3 bytes and both names remain, so neither size nor
                         // absence gives the swap away.
                         exchange_names(path, folder + "/sibling.json");
                       }},
            MemoChange{"FolderExchangedWithAnother",
                       [](const std::string&, const std::string& folder) {
                         // Nothing inside the held folder changes here, yet the file's path stops
                         // naming anything, because the folder now under that name is empty.
                         std::filesystem::create_directory(folder + "-other");
                         exchange_names(folder, folder + "-other");
                       }},
            MemoChange{"OuterFolderMovedAndRebuilt",
                       [](const std::string& path, const std::string& folder) {
                         // Cuts the last name off, so that outer/held gives outer. The move
                         // happens above the held folder: the folder and the file are untouched,
                         // while the rebuilt paths look the same and lead to new inodes.
                         const std::string outer = folder.substr(0, folder.rfind('/'));
                         std::filesystem::rename(outer, outer + "-moved");
                         std::filesystem::create_directories(folder);
                         testing::write_text_file(path, "one");
                       }},
            MemoChange{"FolderMovedThenMadeAgain",
                       [](const std::string&, const std::string& folder) {
                         // The memo first records paths that name nothing; the second step brings
                         // the names back with other objects behind them, so a remembered absence
                         // must not stick.
                         std::filesystem::rename(folder, folder + "-moved");
                       },
                       [](const std::string& path, const std::string& folder) {
                         std::filesystem::create_directory(folder);
                         testing::write_text_file(path, "one");
                       }},
            MemoChange{"RemovedAndLinkedElsewhere",
                       [](const std::string& path, const std::string& folder) {
                         // The link count goes from 1 to 2 and back to 1, so it ends as it began
                         // although the path no longer names the file.
                         std::filesystem::create_hard_link(path, folder + "/second");
                         std::filesystem::remove(path);
                       }},
            MemoChange{"PathMadeALinkToTheObject",
                       [](const std::string& path, const std::string& folder) {
                         // Following the links still leads to the held objects, but the name
                         // itself is now a link with an inode of its own, and that is what the
                         // stamp must report.
                         std::filesystem::rename(path, path + ".old");
                         std::filesystem::create_symlink(path + ".old", path);
                         std::filesystem::rename(folder, folder + "-moved");
                         std::filesystem::create_directory_symlink(folder + "-moved", folder);
                       }})),
    memo_case_name);

// Once settled, an unchanged set reads no name but the root's and those
// of the shared folders above the test's own, which other programs change.
TEST(ObjectStamp, AnUnchangedSetReadsOnlyNamesThatMayHaveMoved) {
  testing::TempDir dir;
  testing::TempDir probes;
  const std::string probe = probes.sub("probe");
  testing::write_text_file(probe, "p");
  std::filesystem::create_directories(dir.sub("outer/held"));
  const std::string path = dir.sub("outer/held/record.json");
  testing::write_text_file(path, "one");
  const HeldChain chain(path);
  ASSERT_TRUE(chain.valid());
  const std::vector<HeldObject> objects = chain.objects();
  // Watching is off, so names can be skipped here only because the objects have settled.
  HeldObjectMemo memo(0, false);
  ASSERT_TRUE(stamp_held_objects(objects, memo, false));
  // The first stamp has nothing to go by and reads the name of each object once.
  EXPECT_EQ(memo.names_read(), objects.size());
  ASSERT_TRUE(testing::wait_for_file_clock_tick(probe));
  const std::uint64_t before = memo.names_read();
  EXPECT_EQ(stamp_held_objects(objects, memo, false), stamp_held_objects(objects));
  // Counts the folders between the root and the test's own: /tmp/x has 2 slashes, so 1 shared
  // folder, and at most 2 names may be read again. Fewer are fine when the shared folders were
  // quiet too.
  const auto shared = static_cast<std::uint64_t>(std::count(dir.path().begin(), dir.path().end(), '/') - 1);
  EXPECT_LE(memo.names_read() - before, 1 + shared);
  // Something else moved: every name is read again.
  const std::uint64_t settled = memo.names_read();
  ASSERT_TRUE(stamp_held_objects(objects, memo, true));
  EXPECT_EQ(memo.names_read() - settled, objects.size());
}

// Watched, an unchanged set is not read at all, nor after a change no held
// path goes through; a change of an object is read at once, and one that
// sends no event (a write through a shared mapping) within the read
// interval.
TEST(ObjectStamp, AWatchedSetIsReadOnlyWhenSomethingMoved) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.sub("outer/held"));
  const std::string path = dir.sub("outer/held/record.json");
  testing::write_text_file(path, "one");
  const HeldChain chain(path);
  ASSERT_TRUE(chain.valid());
  const std::vector<HeldObject> objects = chain.objects();
  // Built with the defaults, which watch the objects.
  HeldObjectMemo memo;
  const auto agrees = [&] {
    const auto plain = stamp_held_objects(objects);
    return plain && stamp_held_objects(objects, memo, false) == plain;
  };
  ASSERT_TRUE(agrees());
  // One read stands for a pass over the whole set, not for a single object.
  ASSERT_EQ(memo.reads(), 1u);
  ASSERT_TRUE(agrees());
  // Both files appear in folders of the chain, but under names that no held path goes through, so
  // they must not cause a read.
  testing::write_text_file(dir.sub("unrelated"), "x");
  testing::write_text_file(dir.sub("outer/unrelated"), "x");
  ASSERT_TRUE(agrees());
  EXPECT_EQ(memo.reads(), 1u);

  testing::write_text_file(path, "two");
  EXPECT_TRUE(agrees());
  EXPECT_EQ(memo.reads(), 2u);
  // Passing true forces a read even though no event has arrived since the last one.
  ASSERT_TRUE(stamp_held_objects(objects, memo, true));
  EXPECT_EQ(memo.reads(), 3u);

  // The chain's own descriptor is read-only, and a writable shared mapping needs one opened for
  // reading and writing.
  const UniqueFd writable(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writable.valid());
  void* mapped = ::mmap(nullptr, 3, PROT_READ | PROT_WRITE, MAP_SHARED, writable.get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  // Moves the clock on by way of a file that no held path goes through, so that the store below
  // can get a later time than the one recorded.
  ASSERT_TRUE(testing::wait_for_file_clock_tick(dir.sub("unrelated")));
  // The store changes the file's page in memory without a system call, so inotify has nothing to
  // report.
  static_cast<char*>(mapped)[0] = 'T';
  // The memo may repeat its old answer until its read interval has passed, so the loop asks again
  // until both agree; the 300 seconds only bound a hang.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!agrees()) ASSERT_LT(std::chrono::steady_clock::now(), give_up);
  ::munmap(mapped, 3);
}

// A folder covered by a mount changes nothing a descriptor shows: the
// mount table's change makes the stamp read every name again. In a child
// with a mount namespace of its own.
TEST(ObjectStamp, AMountOverAHeldFolderIsSeen) {
  testing::TempDir dir;
  testing::TempDir probes;
  const std::string probe = probes.sub("probe");
  testing::write_text_file(probe, "p");
  const std::string folder = dir.sub("held");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/record.json";
  testing::write_text_file(path, "one");
  // Tells the parent to skip; the codes 1 to 7 each name the step that failed, since a gtest
  // failure recorded in the child would not reach the parent.
  constexpr int kNoNamespace = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A mount namespace alone needs privileges; an ordinary user can get them inside a new user
    // namespace, where the system allows one.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
    // Keeps the mounts made below from spreading back to the namespace the parent lives in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespace);
    // Opened after the namespace was split off, so that the descriptors belong to the child's own
    // mounts.
    const HeldChain chain(path);
    if (!chain.valid()) ::_exit(1);
    const std::vector<HeldObject> objects = chain.objects();
    HeldObjectMemo memo(0, true);
    const auto agrees = [&] {
      const auto plain = stamp_held_objects(objects);
      return plain && stamp_held_objects(objects, memo, false) == plain;
    };
    if (!agrees()) ::_exit(2);
    // Once the clock has moved on, the memo has a settled state it could go on trusting when the
    // mount arrives.
    if (!testing::wait_for_file_clock_tick(probe) || !agrees()) ::_exit(3);
    if (::mount("bw-cover", folder.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(kNoNamespace);
    const auto covered = stamp_held_objects(objects, memo, false);
    if (!covered || !agrees()) ::_exit(4);
    // The folder's path names the mount's root; the file's names nothing.
    const ObjectStamp& held_folder = covered->front();
    // Inode numbers are unique only within one device, so the folder counts as uncovered only when
    // both numbers match.
    if (held_folder.path_inode == held_folder.inode && held_folder.path_device == held_folder.device) ::_exit(5);
    if (covered->back().path_inode != 0) ::_exit(6);
    // Unmounting brings the old names back, and the memo must drop the covered state just as it
    // took it up.
    if (::umount(folder.c_str()) != 0 || !agrees() || !agrees()) ::_exit(7);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Out of inotify instances or watches (a desktop's other programs hold
// them all), the memo reads every object on every stamp, never taking the
// missing events for "nothing moved". In a child whose user namespace
// lowers its own limits.
enum class InotifyShortage { NoInstance, NoWatch };
// Lies outside 1 to 6, the codes with which the check below reports a failed step.
constexpr int kNoUserNamespace = 77;

// What the child's stamps showed: 0 when each stamp read its objects and
// agreed with the plain stamp across a rewrite and a replacement.
int stamps_read_without_events(InotifyShortage shortage, const std::string& path) {
  // The kernel takes an id map in a single write, so a short write counts as a failure.
  const auto write_proc = [](const char* file, const std::string& text) {
    const UniqueFd fd(::open(file, O_WRONLY | O_CLOEXEC));
    return fd.valid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  // Read before the namespace is split off, because until the maps are written the process sees
  // the overflow ids in place of its own.
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  // Maps one id onto itself: for user 1000 the line is 1000 1000 1. The order matters, since an
  // unprivileged process may write gid_map only after setgroups has been denied.
  if (::unshare(CLONE_NEWUSER) != 0 || !write_proc("/proc/self/uid_map", uid + " " + uid + " 1") ||
      !write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/gid_map", gid + " " + gid + " 1")) {
    return kNoUserNamespace;
  }
  // With 0 instances inotify cannot start at all; with 1 watch it starts but cannot cover a file
  // and all the folders above it.
  const bool limited = shortage == InotifyShortage::NoInstance ? write_proc("/proc/sys/user/max_inotify_instances", "0")
                                                               : write_proc("/proc/sys/user/max_inotify_watches", "1");
  if (!limited) return kNoUserNamespace;
  const HeldChain chain(path);
  if (!chain.valid()) return 1;
  const std::vector<HeldObject> objects = chain.objects();
  // Made only after the limit is lowered, so that it meets the shortage from its first stamp.
  HeldObjectMemo memo;
  const auto agrees = [&] {
    const auto plain = stamp_held_objects(objects);
    return plain && stamp_held_objects(objects, memo, false) == plain;
  };
  const auto first = stamp_held_objects(objects);
  const std::string folder = path.substr(0, path.rfind('/'));
  // Nothing changes between the rounds, yet the count must rise by one each time. A failure in
  // round 2 returns 3.
  for (int round = 1; round <= 3; ++round) {
    if (!agrees() || memo.reads() != static_cast<std::uint64_t>(round)) return 1 + round;
  }
  testing::write_text_file(path, "longer");
  // The last condition makes sure that the plain stamp itself changed; otherwise agreement would
  // prove nothing.
  if (!agrees() || memo.reads() != 4 || stamp_held_objects(objects) == first) return 5;
  const auto rewritten = stamp_held_objects(objects);
  // A new file renamed over the old one tests a change of identity, after the change of contents
  // above.
  testing::write_text_file(folder + "/replacement", "one");
  std::filesystem::rename(folder + "/replacement", path);
  if (!agrees() || memo.reads() != 5 || stamp_held_objects(objects) == rewritten) return 6;
  return 0;
}

TEST(ObjectStamp, WithoutInotifyEveryStampReads) {
  for (const InotifyShortage shortage : {InotifyShortage::NoInstance, InotifyShortage::NoWatch}) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.sub("outer/held"));
    const std::string path = dir.sub("outer/held/record.json");
    testing::write_text_file(path, "one");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limits belong to the child's user namespace, so the parent and the next round are not
    // affected by them.
    if (child == 0) ::_exit(stamps_read_without_events(shortage, path));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoUserNamespace) GTEST_SKIP() << "no user namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << (shortage == InotifyShortage::NoInstance ? "no instance" : "no watch");
  }
}

TEST(ObjectStamp, NamedStampsAndSettling) {
  testing::TempDir dir;
  const std::string path = dir.sub("value");
  // A name that does not exist is a valid answer, the default stamp, and not a failure.
  const auto missing = stamp_named_object(path, true, false);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, ObjectStamp{});
  testing::write_text_file(path, "v");
  const auto present = stamp_named_object(path, true, false);
  ASSERT_TRUE(present);
  EXPECT_NE(*present, ObjectStamp{});
  // A link is itself unless followed; a loop cannot be stamped.
  std::filesystem::create_symlink(path, dir.sub("link"));
  // The last argument decides whether a link is followed: unfollowed it has a stamp of its own,
  // followed it has exactly that of the file it points to.
  EXPECT_NE(stamp_named_object(dir.sub("link"), true, false), present);
  EXPECT_EQ(stamp_named_object(dir.sub("link"), true, true), present);
  // The link names itself, so following it ends in an error, which must not pass for a missing
  // file.
  std::filesystem::create_symlink(dir.sub("loop"), dir.sub("loop"));
  EXPECT_FALSE(stamp_named_object(dir.sub("loop"), false, true));

  // Taken just after the file was written, so its times still lie inside the settle window; one
  // second past the window they no longer do. The stamp of a missing name has no times to wait for
  // and counts as settled at once.
  const std::int64_t now = stamp_clock_now_ns();
  EXPECT_FALSE(stamp_settled(*present, now, kStampSettleNs));
  EXPECT_TRUE(stamp_settled(*present, now + kStampSettleNs + 1'000'000'000, kStampSettleNs));
  EXPECT_TRUE(stamp_settled(ObjectStamp{}, now, kStampSettleNs));
}

}  // namespace
}  // namespace bw

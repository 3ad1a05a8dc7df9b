/*
 * Sets up, reopens and refuses application storage on a real folder tree, and checks both the
 * answer and what was left on disk. The usual path is admission, which yields a layout, then
 * creation with that layout, then a second admission that must find the same storage and ask for
 * OpenProfile. The refusal tests change the tree or the services between two of those steps, then
 * compare the error and the files. Each test, and each case of a table, builds its own
 * StorageWorld, so no damage carries over. A layout keeps storage files held while it lives, so it
 * has to be dropped before the next admission can stand for a new start.
 */
#include "app/storage/canonical_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/storage/storage_admission.h"
#include "app/storage/storage_binding.h"
#include "storage_fixture.h"

namespace bw {
namespace {

using testing::StorageWorld;

// Admission, then CreateProfile when admission says so.
AdmittedLayout created_storage(const StorageWorld& world) {
  auto admission = admit_app_storage(std::nullopt, world.services());
  // Failures are recorded with EXPECT_ because gtest's ASSERT_ macros return without a value and
  // so cannot be used in a function that returns a layout.
  EXPECT_TRUE(admission.ok());
  AdmittedLayout layout = std::move(admission).value();
  EXPECT_EQ(first_profile_command(layout), FirstProfileCommand::CreateProfile);
  auto created = create_app_local_storage(layout, world.services());
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
  return layout;
}

// Leaves the same bytes at the same path but in another file: the copy has an inode of its own,
// and the rename puts it in place of the first one. A check of contents alone would not notice.
// The copy is made beside the original so that the rename stays within one file system.
void replace_with_copy(const std::string& path) {
  const std::string copy = path + ".copy";
  std::filesystem::copy_file(path, copy);
  std::filesystem::rename(copy, path);
}

void flip_first_byte(const std::string& path) {
  // Opening with both in and out keeps the existing contents; out alone would truncate the file
  // before its first byte could be read.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  char c = 0;
  file.read(&c, 1);
  // The read moved the position to 1, so without this seek the changed byte would land on the
  // second one. A stream open for both also needs a seek between reading and writing.
  file.seekp(0);
  // Flipping the lowest bit always gives a different byte, whatever was there: 0x7B becomes 0x7A,
  // for example. The file keeps its length.
  c = static_cast<char>(c ^ 0x01);
  file.write(&c, 1);
}

// Leaves layout.json and the rest of the tree in place, so the cases that use this can add one
// more entry and show that the entry decides the outcome.
void remove_nonce_store_and_binding(const StorageWorld& world) {
  std::filesystem::remove(world.app() + "/data/authority/provider-nonce.sqlite3");
  std::filesystem::remove(world.app() + "/data/authority/provider-nonce-binding.json");
}

TEST(CanonicalStorage, CreatedStorageIsReopenedAndChecked) {
  StorageWorld world;
  AdmittedLayout layout = created_storage(world);
  ASSERT_TRUE(layout.marker.has_value());
  for (const char* name : {"data/layout.json", "data/authority/provider-nonce.sqlite3",
                           "data/authority/provider-nonce-binding.json", "data/logs", "data/journals",
                           "data/backups", "data/updates/staging"}) {
    EXPECT_TRUE(std::filesystem::exists(world.app() + "/" + name)) << name;
  }
  // Creating storage makes no profile folder; the cases below that need one beside a damaged
  // authority folder add it themselves.
  EXPECT_FALSE(std::filesystem::exists(world.app() + "/data/profile"));
  // No probe file is left in the application folder.
  for (const auto& entry : std::filesystem::directory_iterator(world.app())) {
    // rfind with position 0 can only match at the start of the name, so npos means that the name
    // does not begin with the probe's prefix.
    EXPECT_EQ(entry.path().filename().string().rfind(".brackenway-write-check-", 0), std::string::npos);
  }
  // Copied out because the layout is replaced before the second admission, whose marker must carry
  // the same id.
  const std::string storage_id = layout.marker->storage_id;
  EXPECT_EQ(testing::read_text_file(world.app() + "/data/layout.json"), layout.marker->layout_bytes);
  // The next start: the first process's files are no longer held.
  layout = AdmittedLayout{};

  auto again = admit_app_storage(std::nullopt, world.services());
  ASSERT_TRUE(again.ok()) << again.error().message;
  ASSERT_TRUE(again->marker.has_value());
  EXPECT_EQ(again->marker->storage_id, storage_id);
  // The same call gave CreateProfile before the storage existed, so this shows that the answer
  // follows from what admission found on disk.
  EXPECT_EQ(first_profile_command(*again), FirstProfileCommand::OpenProfile);
  EXPECT_TRUE(check_storage_binding(*again, world.services()).ok());
  // A second creation over an admitted storage is refused.
  EXPECT_FALSE(create_app_local_storage(*again, world.services()).ok());
}

// Each change is made to complete, freshly created storage. Admission itself must refuse, with
// exactly the general recovery error, before any creation is tried.
TEST(CanonicalStorage, ChangedStorageNeedsRecoveryAtStartUp) {
  struct Case {
    const char* name;
    std::function<void(const StorageWorld&)> change;
  };
  const std::vector<Case> cases = {
      {"layout.json changed by one byte", [](const StorageWorld& w) { flip_first_byte(w.app() + "/data/layout.json"); }},
      {"layout.json replaced by an identical copy",
       [](const StorageWorld& w) { replace_with_copy(w.app() + "/data/layout.json"); }},
      {"logs moved away",
       [](const StorageWorld& w) { std::filesystem::rename(w.app() + "/data/logs", w.app() + "/logs-old"); }},
      {"logs replaced by a link",
       [](const StorageWorld& w) {
         // The link leads to the very folder that was moved, so every path below data/logs still
         // resolves; the case shows that a link is refused even then.
         std::filesystem::rename(w.app() + "/data/logs", w.app() + "/logs-old");
         std::filesystem::create_directory_symlink(w.app() + "/logs-old", w.app() + "/data/logs");
       }},
      // Without its binding, only an empty nonce store in a tree that holds
      // nothing else is a creation of its own that stopped.
      {"authority binding deleted beside a profile",
       [](const StorageWorld& w) {
         std::filesystem::remove(w.app() + "/data/authority/provider-nonce-binding.json");
         std::filesystem::create_directory(w.app() + "/data/profile");
       }},
      {"authority binding deleted from a nonce store written to",
       [](const StorageWorld& w) {
         std::filesystem::remove(w.app() + "/data/authority/provider-nonce-binding.json");
         // The text makes the store a file that is not empty, which is what sets this case apart
         // from a creation that stopped early.
         testing::write_text_file(w.app() + "/data/authority/provider-nonce.sqlite3", "SQLite format 3");
       }},
      {"nonce store replaced",
       [](const StorageWorld& w) { replace_with_copy(w.app() + "/data/authority/provider-nonce.sqlite3"); }},
      {"layout value changed by one byte", [](const StorageWorld& w) { flip_first_byte(w.layout_value_path()); }},
      // Without both, only a tree that holds nothing else is a creation of
      // its own that stopped.
      {"nonce store and binding deleted beside a profile",
       [](const StorageWorld& w) {
         remove_nonce_store_and_binding(w);
         std::filesystem::create_directory(w.app() + "/data/profile");
       }},
      {"nonce store and binding deleted beside a log",
       [](const StorageWorld& w) {
         remove_nonce_store_and_binding(w);
         testing::write_text_file(w.app() + "/data/logs/run.log", "kept");
       }},
  };
  for (const Case& c : cases) {
    StorageWorld world;
    // The returned layout is dropped at the end of this statement, so nothing of the first start
    // is held while the storage is changed and admitted again.
    created_storage(world);
    c.change(world);
    auto admission = admit_app_storage(std::nullopt, world.services());
    // A failed ASSERT_ leaves the whole test, not just this round, so the case name is printed to
    // tell which change was wrongly admitted.
    ASSERT_FALSE(admission.ok()) << c.name;
    EXPECT_EQ(admission.error(), storage_needs_recovery()) << c.name;
  }
}

TEST(CanonicalStorage, SecondApplicationFolderIsRefusedNamingTheFirst) {
  StorageWorld world;
  created_storage(world);
  const std::string second = world.make_folder("second");
  // Only the executable's path moves; the layout value recorded for the first folder stays, and
  // admission from the second folder has to find it.
  world.set_executable(second + "/brackenway");
  auto admission = admit_app_storage(std::nullopt, world.services());
  ASSERT_FALSE(admission.ok());
  // The first folder is reported twice, as a field of its own and inside the message, and both
  // must name the folder that holds the storage.
  EXPECT_EQ(admission.error().kind, RefusalKind::CanonicalElsewhere);
  EXPECT_EQ(admission.error().application_folder, world.app());
  EXPECT_EQ(admission.error().message, "Brackenway already has canonical storage at " + world.app() +
                                           ". Launch that application, or use an explicit verified relocation. "
                                           "This copy cannot create a second profile.");
}

TEST(CanonicalStorage, CreationRefusedWithAnEarlierLocationTouchesNothing) {
  StorageWorld world;
  auto admission = admit_app_storage(std::nullopt, world.services());
  ASSERT_TRUE(admission.ok());
  // The earlier location appears after admission.
  world.make_folder("share/Velmorant/Brackenway");
  // The candidate is put into the admitted layout by hand, so creation has to look at the
  // locations again instead of relying on what admission saw.
  admission->candidates = {world.path("share/Velmorant/Brackenway")};
  auto created = create_app_local_storage(*admission, world.services());
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind, RefusalKind::Refused);
  EXPECT_EQ(created.error().message, kEarlierLocationExistsText);
  // Neither the data folder nor the layout value exists, so the refusal came before anything
  // lasting was written.
  EXPECT_FALSE(std::filesystem::exists(world.app() + "/data"));
  EXPECT_FALSE(std::filesystem::exists(world.layout_value_path()));
}

TEST(CanonicalStorage, CreationWhenAnotherFolderTookTheValueMeanwhile) {
  StorageWorld world;
  const std::string second = world.make_folder("second");
  world.set_executable(second + "/brackenway");
  // Admitted for the second folder while no storage exists anywhere, so this layout still permits
  // a creation when the first folder completes its own.
  auto late = admit_app_storage(std::nullopt, world.services());
  ASSERT_TRUE(late.ok());
  world.set_executable(world.app() + "/brackenway");
  created_storage(world);
  auto created = create_app_local_storage(*late, world.services());
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind, RefusalKind::CanonicalElsewhere);
  // The loser of the race must leave no data folder behind, or its next start would find a
  // half-made one.
  EXPECT_FALSE(std::filesystem::exists(second + "/data"));
}

// The data folder's kind, mode and owner and the names it holds.
struct FolderLook {
  bool exists = false;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  std::vector<std::string> names;
  // Compares the names in the order the directory lists them, which is not sorted. That is enough
  // for the folders compared here, which hold one name at most.
  friend bool operator==(const FolderLook&, const FolderLook&) = default;
};

FolderLook look_at(const std::string& path) {
  FolderLook look;
  struct stat status {};
  // lstat looks at the path itself, so a link would show as a link. A missing path gives the
  // default look, with exists false, which the caller uses to skip the inode check.
  if (::lstat(path.c_str(), &status) != 0) return look;
  look = {true, status.st_ino, status.st_mode, status.st_uid, {}};
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    look.names.push_back(entry.path().filename().string());
  }
  return look;
}

// The data folder as an owner may find it before the first start: none, or
// an empty one made ready for the data (a mount point, say) starts storage
// afresh in that very folder, closed to others as a folder made here is;
// one owned by another user or holding anything is left exactly as it is
// and needs recovery.
TEST(CanonicalStorage, AnEmptyDataFolderOfTheUserIsAFreshStart) {
  enum class Folder : std::uint8_t { Missing, Empty, OpenToGroup, OtherOwner, StrayFile, LostAndFound };
  struct Case {
    const char* name;
    Folder folder;
    bool fresh;
  };
  const Case cases[] = {
      {"no data folder", Folder::Missing, true},
      {"an empty data folder", Folder::Empty, true},
      {"an empty data folder open to the group, as a mount point often is", Folder::OpenToGroup, true},
      {"an empty data folder of another user", Folder::OtherOwner, false},
      {"a data folder holding a stray file", Folder::StrayFile, false},
      {"the root of a file system of its own, holding its empty lost+found", Folder::LostAndFound, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder to another user, or make one of root's.
    if ((c.folder == Folder::OtherOwner || c.folder == Folder::LostAndFound) && ::geteuid() != 0) continue;
    StorageWorld world;
    const std::string data = world.app() + "/data";
    if (c.folder != Folder::Missing) {
      ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    }
    if (c.folder == Folder::OpenToGroup) {
      // Set with chmod because the mode given to mkdir is narrowed by the umask, while chmod
      // applies 0750 exactly; the notice checked later quotes that mode.
      ASSERT_EQ(::chmod(data.c_str(), 0750), 0);
    }
    if (c.folder == Folder::OtherOwner) {
      ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    }
    if (c.folder == Folder::StrayFile) testing::write_text_file(data + "/notes.txt", "kept");
    if (c.folder == Folder::LostAndFound) {
      ASSERT_EQ(::mkdir((data + "/lost+found").c_str(), 0700), 0);
    }
    // Taken before admission so that a refusal can be shown to have changed neither inode, mode,
    // owner nor names.
    const FolderLook before = look_at(data);

    auto admission = admit_app_storage(std::nullopt, world.services());
    if (!c.fresh) {
      ASSERT_FALSE(admission.ok());
      // A file the owner put there is named, so that it can be moved.
      if (c.folder == Folder::StrayFile) {
        EXPECT_EQ(admission.error().kind, RefusalKind::NeedsRecovery);
        EXPECT_EQ(admission.error().message,
                  std::string(kNeedsRecoveryText) + " The data folder " + data +
                      " holds notes.txt, which this application did not leave there, so storage was "
                      "not set up there and nothing in it was changed. Move notes.txt out of that folder, then "
                      "start the application again.");
      } else {
        EXPECT_EQ(admission.error(), storage_needs_recovery());
      }
      EXPECT_EQ(look_at(data), before);
      EXPECT_FALSE(std::filesystem::exists(world.layout_value_path()));
      continue;
    }
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    AdmittedLayout layout = std::move(admission).value();
    EXPECT_EQ(first_profile_command(layout), FirstProfileCommand::CreateProfile);
    auto created = create_app_local_storage(layout, world.services());
    ASSERT_TRUE(created.ok()) << created.error().message;
    // An equal inode proves that the owner's folder was used and not replaced by a new one, which
    // matters for a mount point.
    if (before.exists) {
      EXPECT_EQ(look_at(data).inode, before.inode);
    }
    // The mask drops the file type bits that st_mode also holds. A folder that began as 0750 must
    // read 0700 here.
    EXPECT_EQ(look_at(data).mode & 0777, 0700u);
    // The owner is told what was changed of a folder open to others.
    ASSERT_EQ(layout.creation_notice.has_value(), c.folder == Folder::OpenToGroup);
    if (layout.creation_notice) {
      EXPECT_EQ(*layout.creation_notice, data_folder_closed_text(data, 0750));
      EXPECT_NE(layout.creation_notice->find("mode 0750"), std::string::npos) << *layout.creation_notice;
    }
    EXPECT_TRUE(std::filesystem::exists(data + "/layout.json"));
    if (c.folder == Folder::LostAndFound) {
      EXPECT_TRUE(std::filesystem::is_directory(data + "/lost+found"));
    }
    // Releases the files held by this layout, so that the admission below acts as the next start.
    layout = AdmittedLayout{};

    auto again = admit_app_storage(std::nullopt, world.services());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(first_profile_command(*again), FirstProfileCommand::OpenProfile);
    EXPECT_TRUE(check_storage_binding(*again, world.services()).ok());
  }
}

// A file put into the empty data folder after start-up looked at it stops
// the creation there, and the folder is left as it is. A folder open to
// others is closed to them before it is looked at, so nothing they put in
// it afterwards is taken over, and the refusal says its mode was changed.
TEST(CanonicalStorage, ADataFolderFilledAfterAdmissionIsNotTakenOver) {
  for (const mode_t mode : {mode_t{0700}, mode_t{0770}}) {
    SCOPED_TRACE(mode);
    StorageWorld world;
    const std::string data = world.app() + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    // A umask of 022 would turn a mkdir with 0770 into 0750, so the mode under test is set
    // separately.
    ASSERT_EQ(::chmod(data.c_str(), mode), 0);
    auto admission = admit_app_storage(std::nullopt, world.services());
    ASSERT_TRUE(admission.ok()) << admission.error().message;
    testing::write_text_file(data + "/notes.txt", "kept");
    auto created = create_app_local_storage(*admission, world.services());
    ASSERT_FALSE(created.ok());
    // With 0700 there was nothing to close, so the refusal names the stray file. With 0770 the
    // mode was changed before the file was found, and the refusal has to report that change
    // instead.
    if (mode == 0700) {
      EXPECT_NE(created.error().message.find(" holds notes.txt, "), std::string::npos) << created.error().message;
    } else {
      EXPECT_EQ(created.error(), data_folder_closed_needs_recovery(data, mode));
      EXPECT_NE(created.error().message.find("mode 0770"), std::string::npos) << created.error().message;
    }
    EXPECT_EQ(created.error().kind, RefusalKind::NeedsRecovery);
    EXPECT_EQ(look_at(data).mode & 0777, 0700u) << "closed to others first";
    EXPECT_EQ(look_at(data).names, std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(std::filesystem::exists(world.layout_value_path()));
  }
}

// Makes the folder read-only for this process: permission bits for an
// ordinary user; as root, which permission bits do not stop, the immutable
// attribute where the file system and the capability allow it.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& path) : path_(path) {
    if (::geteuid() != 0) {
      // 0500 still lets the folder be listed and entered, but no entry can be created, renamed or
      // removed in it.
      applied_ = ::chmod(path.c_str(), 0500) == 0;
      return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flag is added to those just read, because the set call replaces the whole set and
      // would otherwise clear the folder's other attributes.
      flags |= FS_IMMUTABLE_FL;
      applied_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  // Undoes the change at the end of the scope, also when the test skips or fails inside it; while
  // it lasts, nothing in the folder could be cleaned up.
  ~ReadOnlyFolder() {
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), 0700);
    } else if (fd_ >= 0) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
      ::close(fd_);
    }
  }
  bool applied() const { return applied_; }

 private:
  std::string path_;
  // Stays -1 for an ordinary user, who needs no descriptor; for root it is kept open until the
  // destructor has cleared the flag through it.
  int fd_ = -1;
  bool applied_ = false;
};

TEST(CanonicalStorage, ReadOnlyApplicationFolderIsNotWritableAndLeavesNoProbe) {
  StorageWorld world;
  auto admission = admit_app_storage(std::nullopt, world.services());
  ASSERT_TRUE(admission.ok());
  // Starts as a success, so the check below can only pass if creation really ran and was refused.
  // It is declared outside the inner scope so that the result outlives the read-only state.
  RefusalStatus created = Unit{};
  {
    ReadOnlyFolder read_only(world.app());
    if (!read_only.applied()) {
      GTEST_SKIP() << "running as root on a file system without the immutable attribute: permission bits do "
                      "not stop root, so the folder cannot be made read-only here";
    }
    created = create_app_local_storage(*admission, world.services());
  }
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind, RefusalKind::NotWritable);
  EXPECT_EQ(created.error().message, kNotWritableText);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(world.app())) {
    names.push_back(entry.path().filename().string());
  }
  // The executable alone remains, so neither a data folder nor a write probe was left behind.
  EXPECT_EQ(names, std::vector<std::string>{"brackenway"});
  EXPECT_FALSE(std::filesystem::exists(world.layout_value_path()));
}

}  // namespace
}  // namespace bw

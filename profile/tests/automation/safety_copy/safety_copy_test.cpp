/*
 * Checks that an open profile store can be copied into a new folder beside it, together with a
 * manifest that describes the copy. The folder name is worked out first, and the write then
 * creates that folder itself, so a target that already exists is refused. Refused copies must
 * leave no manifest, since it is what declares a copy complete. The source stays open under its
 * exclusive lock throughout. The last tests take the durable file write and the file hash on their
 * own, without a database.
 */
#include "profile/automation/safety_copy/safety_copy.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>


#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/store/schema/profile_statements.h"
#include "profile/store/files/durable_files.h"
#include "profile/tests/automation/safety_copy/profile_store_fixture.h"
#include "profile/tests/store/database/customer_store_fixture.h"
#include "testing/fake_clock.h"
#include "testing/full_disk/small_volume.h"

namespace bw {
namespace {

using profile_store_test::error_of;
using profile_store_test::exec_sql;
using profile_store_test::folder_names;
namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) { return bw::testing::read_text_file(path); }

// SHA-256 through OpenSSL's one-shot call, apart from the streaming hash
// under test.
std::string independent_sha256(const std::string& bytes) {
  // Using the streaming hash here as well would put the same mistake on both sides of a
  // comparison, where it would go unnoticed.
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return to_lower_hex(digest);
}

class SafetyCopy : public profile_store_test::ProfileStore {
 protected:
  // A test that writes several copies passes a stamp for each, because the stamp is part of the
  // folder name and the folder must be new. EXPECT is used since a fatal GoogleTest assertion
  // can't stand in a function that returns a value.
  std::string folder(std::uint64_t stamp = 1'800'000'000) {
    auto made = safety_copy_folder(connection(), kSafetyCopyInstallLabel, stamp);
    EXPECT_TRUE(made.ok());
    return made ? *made : std::string();
  }
  // The load is an argument so that a test can hand in one that fails or returns another image.
  ProfileStatus write(const std::string& target, const VerifiedProfileLoad& load) {
    return write_safety_copy(connection(), load, target, clock_);
  }
  testing::FakeClock clock_;
};

TEST_F(SafetyCopy, FolderIsNamedBesideTheDatabaseFromLabelAndStamp) {
  // The parent directory comes from the connection's own database file; the caller supplies the
  // label and the stamp.
  EXPECT_EQ(*safety_copy_folder(connection(), "install", 1'800'000'000),
            dir_ / "automation-terminal-index-install-v1-1800000000");
  EXPECT_EQ(*safety_copy_folder(connection(), "rollback", 1), dir_ / "automation-terminal-index-rollback-v1-1");
}

TEST_F(SafetyCopy, FolderArgumentsAreRefusedBeforeAnyStatement) {
  struct Case {
    std::string_view label;
    std::uint64_t stamp;
  };
  // Each case has one bad argument: the first pairs a good label with stamp 0, and the others pair
  // a good stamp with a label that isn't accepted. Install fails on its capital letter alone.
  for (const Case& c : {Case{"install", 0}, Case{"Install", 5}, Case{"", 5}, Case{"restore", 5}}) {
    EXPECT_EQ(error_of(safety_copy_folder(connection(), c.label, c.stamp)), ProfileErrorKind::Corrupt) << c.label;
  }
  // A closed connection fails every statement, so Corrupt shows that none ran.
  SqliteConnection closed;
  EXPECT_EQ(error_of(safety_copy_folder(closed, "install", 0)), ProfileErrorKind::Corrupt);
  // With good arguments the same connection does reach a statement and fails there, so the check
  // above would have noticed one.
  EXPECT_EQ(error_of(safety_copy_folder(closed, "install", 1)), ProfileErrorKind::Database);
}

TEST_F(SafetyCopy, FolderNeedsAMainDatabaseFileNamedCustomerSqlite3) {
  struct Case {
    std::string path;
    int flags;
  };
  const int create = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // The bytes ff and fe never occur in UTF-8. The file name in this case is the right one, so the
  // refusal comes from the folder part of the path.
  const std::string not_utf8 = dir_ / "\xff\xfe";
  ASSERT_TRUE(fs::create_directory(not_utf8));
  // The .bak case begins with the right name, so the whole file name has to be compared and not
  // just its start. An in-memory database has no file for a copy to stand beside.
  for (const Case& c : {Case{dir_ / "scratch.sqlite3", create}, Case{dir_ / "customer.sqlite3.bak", create},
                        Case{":memory:", create}, Case{"", create}, Case{not_utf8 + "/customer.sqlite3", create}}) {
    auto other = SqliteConnection::open(c.path, c.flags);
    ASSERT_TRUE(other.ok()) << c.path;
    EXPECT_EQ(error_of(safety_copy_folder(*other, "install", 1)), ProfileErrorKind::Unsupported) << c.path;
  }
}

TEST_F(SafetyCopy, CopyHoldsTheProfileAndTheManifestDescribesIt) {
  exec_sql(connection(), "INSERT INTO meta VALUES('note','kept in the copy')");
  const std::string target = folder();
  ASSERT_TRUE(write(target, row_load()).ok());
  EXPECT_EQ(folder_names(target), (std::vector<std::string>{"customer.sqlite3", "manifest.json"}));

  const std::string copy_bytes = read_whole(fs::path(target) / "customer.sqlite3");
  ASSERT_FALSE(copy_bytes.empty());
  // The manifest is compared as exact text, so a new key, another key order or added white space
  // fails here. Size and hash are taken from the copy on disk, which shows that the file didn't
  // change after the manifest described it. Generation 7 is the fixture's kStoreGeneration.
  const std::string expected = "{\"complete\":true,\"files\":[{\"bytes\":" + std::to_string(copy_bytes.size()) +
                               ",\"name\":\"customer.sqlite3\",\"sha256\":\"" + independent_sha256(copy_bytes) +
                               "\"}],\"index_present\":true,\"profile_generation\":7,"
                               "\"purpose\":\"automation_terminal_order_index\",\"schema\":1}";
  EXPECT_EQ(read_whole(fs::path(target) / "manifest.json"), expected);

  auto copy = SqliteConnection::open(fs::path(target) / "customer.sqlite3", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy.ok());
  auto copied = read_profile_image(*copy);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, *read_profile_image(connection()));
  EXPECT_EQ(profile_store_test::error_of(read_quick_check(*copy)), std::nullopt);
  // One star opens the result and the other the value inside it. SQLite's quick check answers with
  // the text ok when it finds no problem.
  EXPECT_EQ(**read_quick_check(*copy), "ok");
}

// On POSIX systems, closing any descriptor of a file drops the record locks the process holds on
// it, so a copy that opened the source file a second time could lose the lock without an error.
// Hence the lock is checked both from the holder's side and by another writer, which must find the
// database busy.
TEST_F(SafetyCopy, SourceKeepsItsExclusiveLockAfterTheCopy) {
  ASSERT_TRUE(write(folder(), row_load()).ok());
  EXPECT_TRUE(confirm_exclusive_lock(database()).ok());
  store_test::CustomerProbe writer("write", db_path());
  EXPECT_EQ(writer.answer(), "busy");
}

// SetUp asks these two hooks when it makes the store, so overriding them is enough to get a store
// at generation 0 whose history order index has been dropped.
class SafetyCopyWithoutIndex : public SafetyCopy {
 protected:
  std::uint64_t store_generation() const override { return 0; }
  bool with_history_index() const override { return false; }
};

TEST_F(SafetyCopyWithoutIndex, ManifestRecordsTheMissingIndexAndGenerationZero) {
  const std::string target = folder();
  ASSERT_TRUE(write(target, row_load()).ok());
  const std::string manifest = read_whole(fs::path(target) / "manifest.json");
  // Both values must be written out even though they are false and 0. Leaving such a key out would
  // break the searched text.
  EXPECT_NE(manifest.find("\"index_present\":false,\"profile_generation\":0,"), std::string::npos) << manifest;
}

TEST_F(SafetyCopy, ExistingFolderIsLeftUntouched) {
  const std::string target = folder();
  ASSERT_TRUE(fs::create_directory(target));
  // A file that the copy didn't create makes it visible if the refused write clears or fills the
  // folder.
  bw::testing::write_text_file(fs::path(target) / "owner-file", "mine");
  EXPECT_EQ(error_of(write(target, row_load())), ProfileErrorKind::Backup);
  EXPECT_EQ(folder_names(target), std::vector<std::string>{"owner-file"});
  EXPECT_EQ(read_whole(fs::path(target) / "owner-file"), "mine");
}

TEST_F(SafetyCopy, SecondAttemptIntoTheSameFolderFailsAtTheFolder) {
  const std::string target = folder();
  ASSERT_TRUE(write(target, row_load()).ok());
  const std::string manifest = read_whole(fs::path(target) / "manifest.json");
  // A failed copy removes the folder it made, but this call made none. The manifest of the first
  // copy must therefore survive the second call's failure.
  EXPECT_EQ(error_of(write(target, row_load())), ProfileErrorKind::Backup);
  EXPECT_EQ(read_whole(fs::path(target) / "manifest.json"), manifest);
}

TEST_F(SafetyCopy, CopyWhoseProfileDiffersIsRefused) {
  const ProfileImage source = *read_profile_image(connection());
  // Each variant differs from the source in one field, so leaving generation, blob or document out
  // of the comparison would let one of them pass.
  ProfileImage other_generation = source;
  other_generation.generation += 1;
  ProfileImage other_blob = source;
  other_blob.custody_blob.push_back(0);
  ProfileImage other_document = source;
  other_document.document = "{\"profile\":2}";
  int stamp = 1;
  for (const ProfileImage& copied : {other_generation, other_blob, other_document}) {
    int calls = 0;
    // The load is called twice, first on the source and then on the copy. Answering with the true
    // image first and the altered one second imitates a copy that went wrong.
    auto load = [&](SqliteConnection&) -> ProfileResult<ProfileImage> { return ++calls == 1 ? source : copied; };
    const std::string target = folder(static_cast<std::uint64_t>(stamp++));
    EXPECT_EQ(error_of(write(target, load)), ProfileErrorKind::Backup);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(fs::exists(fs::path(target) / "manifest.json"));
  }
}

TEST_F(SafetyCopy, LoadFailuresOfSourceAndCopyAreReturned) {
  for (int failing : {1, 2}) {
    int calls = 0;
    auto load = [&](SqliteConnection& db) -> ProfileResult<ProfileImage> {
      // The load's own kind must come back unchanged: Binding, and not the Backup kind given for a
      // copy that differs.
      if (++calls == failing) return profile_error(ProfileErrorKind::Binding);
      return read_profile_image(db);
    };
    const std::string target = folder(static_cast<std::uint64_t>(failing));
    EXPECT_EQ(error_of(write(target, load)), ProfileErrorKind::Binding);
    // The source is refused before the folder exists; a copy refused
    // later takes its folder with it.
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(SafetyCopy, DeadlineBoundsTheWholeCopy) {
  // About 2 MB: sixteen steps of 128 pages of 1,024 bytes or more.
  exec_sql(connection(), "INSERT INTO meta VALUES('bulk',printf('%.*c',2000000,'x'))");
  // Monotonic time moves on by a fixed step at every reading.
  // Readings 20 s apart: the deadline passes before the second step.
  testing::FakeClock slow;
  // Counted from the first reading, the next two are 20 s and 40 s later, and 40 s is past the
  // limit of 30 s.
  slow.on_monotonic_read = [&slow] { slow.advance_monotonic(std::chrono::seconds(20)); };
  const std::string late = folder(1);
  EXPECT_EQ(error_of(write_safety_copy(connection(), row_load(), late, slow)), ProfileErrorKind::Backup);
  EXPECT_FALSE(fs::exists(fs::path(late) / "manifest.json"));
  // Readings 1 s apart: well within the 30 s.
  testing::FakeClock quick;
  // The number of readings matters here, not real time: sixteen steps with one reading each use
  // about 16 s of the 30 s.
  quick.on_monotonic_read = [&quick] { quick.advance_monotonic(std::chrono::seconds(1)); };
  EXPECT_TRUE(write_safety_copy(connection(), row_load(), folder(2), quick).ok());
}

// A copy the disk refused part way is the full disk and leaves nothing on
// the volume: once the owner frees room, the next try (a new stamp) fits,
// and only its folder is there.
TEST_F(SafetyCopy, CopyTheDiskRefusedGivesItsRoomBack) {
  // The volume holds 2 MiB. Filling it down to 300 KiB leaves 307,200 bytes, too few for the
  // 600,000 bytes of bulk text, while the emptied volume has room for the copy.
  testing::SmallVolume volume(2U << 20, 64);
  // Where the small volume can't be mounted, the test is skipped with the reason and doesn't count
  // as failed.
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  exec_sql(connection(), "INSERT INTO meta VALUES('bulk',printf('%.*c',600000,'x'))");
  ASSERT_TRUE(volume.fill_leaving(300U << 10));
  // The target is put together by hand, because safety_copy_folder would place it beside the
  // database and so outside the small volume.
  const std::string first = volume.path() + "/automation-terminal-index-install-v1-1";
  EXPECT_EQ(error_of(write(first, row_load())), ProfileErrorKind::DiskFull);
  volume.free_space();
  // The free_space call removes the filler, so whatever was still listed here would be a remnant
  // of the refused copy.
  EXPECT_EQ(folder_names(volume.path()), std::vector<std::string>{});

  const std::string second = volume.path() + "/automation-terminal-index-install-v1-2";
  ASSERT_TRUE(write(second, row_load()).ok());
  EXPECT_EQ(folder_names(volume.path()), std::vector<std::string>{"automation-terminal-index-install-v1-2"});
  EXPECT_EQ(folder_names(second), (std::vector<std::string>{"customer.sqlite3", "manifest.json"}));
}

class DurableFiles : public ::testing::Test {
 protected:
  bw::testing::TempDir dir_{"bw-durable"};
};

TEST_F(DurableFiles, NewFileGetsExactlyTheBytes) {
  for (const std::string& content : {std::string(), std::string("manifest"), std::string(70'000, 'z')}) {
    // The size makes each name different, which is needed because the write refuses a file that
    // already exists.
    const std::string path = dir_ / ("file-" + std::to_string(content.size()));
    ASSERT_TRUE(write_new_file_durably(path, bytes_of(content)).ok());
    EXPECT_EQ(read_whole(path), content);
  }
}

TEST_F(DurableFiles, ExistingFileOrLinkIsNeverWritten) {
  const std::string existing = dir_ / "customer.sqlite3";
  bw::testing::write_text_file(existing, "old");
  EXPECT_EQ(error_of(write_new_file_durably(existing, bytes_of("new"))), ProfileErrorKind::Io);
  EXPECT_EQ(read_whole(existing), "old");
  const std::string link = dir_ / "link";
  // The link points to a file that doesn't exist. A write that followed it would create that file,
  // so the check at the end shows that the link itself stopped the write.
  fs::create_symlink(dir_ / "target", link);
  EXPECT_EQ(error_of(write_new_file_durably(link, bytes_of("new"))), ProfileErrorKind::Io);
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(DurableFiles, HashStreamsAcrossBlocks) {
  // 0, one byte short of a block, a block, and parts of three blocks.
  for (std::size_t size : {std::size_t{0}, std::size_t{65'535}, std::size_t{65'536}, std::size_t{150'001}}) {
    std::string content(size, '\0');
    // The pattern repeats every 251 bytes, which doesn't divide 65,536, so the first two full
    // blocks differ. Swapping blocks or reading one twice would change the digest. The largest
    // size, 150,001, is two full blocks and 18,929 bytes.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 % 251);
    const std::string path = dir_ / ("data-" + std::to_string(size));
    ASSERT_TRUE(write_new_file_durably(path, bytes_of(content)).ok());
    auto digest = hash_file_sha256(path);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(digest->bytes, size);
    EXPECT_EQ(digest->sha256, independent_sha256(content));
  }
  // A fixed expected value, so for the empty file the check depends on neither of the two hash
  // routes.
  EXPECT_EQ(hash_file_sha256(dir_ / "data-0")->sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A missing file must be an error and not pass for an empty one, which has a valid digest of its
  // own.
  EXPECT_EQ(error_of(hash_file_sha256(dir_ / "absent")), ProfileErrorKind::Io);
}

}  // namespace
}  // namespace bw

#include "profile/backup/sealed_history_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "core/util/sha.h"
#include "profile/backup/permitted_backup.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/tests/backup/backup_profile_fixture.h"
#include "profile/tests/backup/backup_paths_support.h"
#include "profile/tests/backup/segment_source_support.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using backup_test::BackupProfile;

const std::string kFirst = "journal-archive-000001.sqlite3";
const std::string kSecond = "journal-archive-000002.sqlite3";

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The bytes a backup without segments takes, read from its manifest.
std::uint64_t own_bytes(const std::string& root) {
  const auto json = nlohmann::json::parse(testing::read_text_file(root + "/manifest.json"));
  std::uint64_t used = json["main"]["bytes"].get<std::uint64_t>();
  for (const auto& p : json["payloads"]) {
    if (p["coverage"].contains("bytes")) used += p["coverage"]["bytes"].get<std::uint64_t>();
  }
  return used;
}

// A year of sealed history stays out of every backup's own bound: the
// first backup writes each segment into the store once, later ones only
// name them, even under a bound the segments alone would pass.
TEST(SealedHistoryStore, ABackupNamesTheStoredSegmentsAndCopiesNoneAgain) {
  BackupProfile fixture(false);
  std::uint64_t used = 0;
  {
    const std::string probe = fixture.dir.sub("probe");
    ASSERT_TRUE(write_plain_permitted_backup(fixture.request(probe), fixture.protection, {}));
    used = own_bytes(probe);
  }
  const std::string big(70000, 'b');
  testing::write_text_file(fixture.profile + "/" + kFirst, "first sealed segment");
  testing::write_text_file(fixture.profile + "/" + kSecond, big);
  std::string store;

  const std::string first_root = fixture.dir.sub("backup-1");
  auto request = fixture.request(first_root);
  request.sealed_history_store = true;
  {
    auto backup = write_plain_permitted_backup(request, fixture.protection, {});
    ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
    EXPECT_EQ(backup->archives.bytes, big.size() + 20);
    // One store per installation: two profiles' segments of one number differ.
    const std::string& id = backup->payloads.sources.installation.installation_id;
    EXPECT_EQ(backup->archives.store_name, "sealed-history-" + id.substr(0, 16));
    store = fixture.dir.sub(backup->archives.store_name);
    EXPECT_LT(backup->total_bytes, used + big.size());
  }
  EXPECT_EQ(testing::read_text_file(store + "/" + kSecond), big);
  EXPECT_FALSE(backup_test::entry_exists(first_root + "/archives"));
  const ino_t written = inode_of(store + "/" + kSecond);

  // The next backup under a bound that the big segment alone would pass.
  testing::write_text_file(fixture.profile + "/journal-archive-000003.sqlite3", "third sealed segment");
  const std::string second_root = fixture.dir.sub("backup-2");
  request.backup_root = second_root;
  request.attempt_id = "fedcba9876543210fedcba9876543210";
  request.bounds.total_bytes = used + 40000;
  request.bounds.database_bytes = std::min<std::uint64_t>(request.bounds.total_bytes, 268435456);
  auto backup = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  EXPECT_EQ(backup->archives.bytes, 20U);  // only the new third segment
  EXPECT_EQ(inode_of(store + "/" + kSecond), written);
  const auto json = nlohmann::json::parse(testing::read_text_file(second_root + "/manifest.json"));
  EXPECT_FALSE(json.contains("archive_segments"));
  EXPECT_EQ(json["sealed_history_directory"], store.substr(store.rfind('/') + 1));
  const auto& segments = json["sealed_history_segments"];
  ASSERT_EQ(segments.size(), 3U);
  EXPECT_EQ(segments[1]["name"], kSecond);
  EXPECT_EQ(segments[1]["bytes"], big.size());
  EXPECT_EQ(segments[1]["sha256"], sha256_hex(big));
  EXPECT_EQ(segments[1]["artifact"]["resolved_path"], store + "/" + kSecond);
  EXPECT_TRUE(recheck_profile_layout(*backup));
}

struct StoreFixture {
  StoreFixture() {
    testing::write_text_file(dir.sub(kFirst), "first sealed segment");
    testing::write_text_file(dir.sub(kSecond), std::string(300, 'b'));
    ::mkdir(parent.c_str(), 0700);
  }

  static ArchiveSegmentRecord record(std::uint32_t number, const std::string& bytes) {
    ArchiveSegmentRecord r;
    r.number = number;
    r.segment_digest = sha256_hex(bytes);
    r.file_bytes = bytes.size();
    return r;
  }

  StorageResult<ArchiveSegmentCopies> store(const SealedHistoryBounds& bounds = {},
                                            std::vector<ArchiveSegmentRecord> records = {},
                                            const Clock* clock = nullptr) {
    if (records.empty()) records = {record(1, "first sealed segment"), record(2, std::string(300, 'b'))};
    std::vector<ArchiveSegmentSource> sources;
    for (const std::string& name : {kFirst, kSecond}) sources.push_back(backup_test::segment_source(dir.sub(name)));
    auto bound = bind_directory_path(parent);
    EXPECT_TRUE(bound);
    const Clock& time = clock != nullptr ? *clock : system_clock();
    const CopyControl control{nullptr, time.monotonic() + std::chrono::minutes(1), clock};
    return store_archive_segments(std::move(sources), *bound, "sealed-history-0123456789abcdef", bounds, control,
                                  records);
  }

  testing::TempDir dir{"bw-sealed-store"};
  std::string parent = dir.sub("backups");
  std::string folder = dir.sub("backups/sealed-history-0123456789abcdef");
};

// A store copy that is not what was sealed is never taken, and the refusal
// names it; the store's own bounds refuse before anything is named.
TEST(SealedHistoryStore, AStoreCopyUnlikeItsRecordIsRefusedByName) {
  struct Case {
    const char* what;
    std::function<void(StoreFixture&)> arrange;
    std::vector<ArchiveSegmentRecord> records;
    SealedHistoryBounds bounds;
    std::uint8_t kind_detail;  // 0: taken
    std::uint64_t needed;
  };
  const SealedHistoryBounds defaults;
  const auto same_size = [](StoreFixture& f) {
    ::mkdir(f.folder.c_str(), 0700);
    testing::write_text_file(f.folder + "/" + kSecond, std::string(300, 'c'));
  };
  const Case cases[] = {
      {"the second rewritten at the same size", same_size, {}, defaults, archive_refusal::kDamagedStoredSegment, 2},
      {"the second cut short",
       [](StoreFixture& f) {
         ::mkdir(f.folder.c_str(), 0700);
         testing::write_text_file(f.folder + "/" + kSecond, std::string(299, 'b'));
       },
       {}, defaults, archive_refusal::kDamagedStoredSegment, 2},
      {"a folder under the first's name",
       [](StoreFixture& f) {
         ::mkdir(f.folder.c_str(), 0700);
         ::mkdir((f.folder + "/" + kFirst).c_str(), 0700);
       },
       {}, defaults, archive_refusal::kDamagedStoredSegment, 1},
      {"the profile's own second damaged",
       [](StoreFixture&) {},
       {StoreFixture::record(1, "first sealed segment"), StoreFixture::record(2, std::string(300, 'x'))}, defaults,
       archive_refusal::kDamagedSegmentCopy, 2},
      {"a file bound below the second", [](StoreFixture&) {}, {}, {299, 1 << 20}, backup_bound::kSealedHistory, 0},
      {"a store bound below both", [](StoreFixture&) {}, {}, {1 << 20, 310}, backup_bound::kSealedHistory, 0},
      {"the second already stored intact",
       [](StoreFixture& f) {
         ::mkdir(f.folder.c_str(), 0700);
         testing::write_text_file(f.folder + "/" + kSecond, std::string(300, 'b'));
       },
       {}, defaults, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFixture f;
    c.arrange(f);
    auto stored = f.store(c.bounds, c.records);
    if (c.kind_detail == 0) {
      ASSERT_TRUE(stored) << int(stored.error().kind);
      EXPECT_EQ(stored->bytes, 20U);  // only the first was written
      ASSERT_EQ(stored->records.size(), 2U);
      EXPECT_TRUE(stored->records[0].verified && stored->records[1].verified);
      continue;
    }
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().detail, c.kind_detail);
    if (c.needed != 0) {
      EXPECT_EQ(stored.error().needed, c.needed);
    }
    if (c.kind_detail == backup_bound::kSealedHistory) {
      EXPECT_EQ(stored.error().kind, StorageErrorKind::Limit);
      EXPECT_EQ(stored.error().allowed, std::min(c.bounds.file_bytes, c.bounds.total_bytes));
    }
    // Whatever was refused left no temporary behind and nothing under the
    // second's name that is not what was sealed.
    EXPECT_FALSE(backup_test::entry_exists(f.folder + "/journal-archive-000002.sqlite3.partial"));
    if (c.kind_detail != archive_refusal::kDamagedStoredSegment) {
      EXPECT_FALSE(backup_test::entry_exists(f.folder + "/" + kSecond));
    }
  }
}

// The bytes this process has read so far, by any read call.
std::uint64_t bytes_read_by_process() {
  const std::string io = testing::read_text_file("/proc/self/io");
  const auto at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Until the file clock has moved past `path`'s last change: a note written
// from then on is later than that change, as an earlier tree required.
void wait_past_change_of(const std::string& path, const std::string& probe) {
  struct stat target {};
  ASSERT_EQ(::stat(path.c_str(), &target), 0);
  for (int tries = 0; tries < 10'000'000; ++tries) {
    testing::write_text_file(probe, "tick");
    struct stat now {};
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (later(now.st_mtim, target.st_ctim)) return;
  }
  FAIL() << "the file clock never moved";
}

// The note an earlier tree kept for `copy` (form 2): found whole at
// `read_unix_ms`, with the copy's stamp as it is now. Whoever can change a
// copy can write this beside it.
std::string earlier_note_for(const std::string& copy, const std::string& name, const std::string& sha256,
                             std::uint64_t read_unix_ms) {
  struct stat st {};
  EXPECT_EQ(::stat(copy.c_str(), &st), 0);
  return "sealed-history-checks 2\n" + name + " " + sha256 + " " + std::to_string(st.st_dev) + " " +
         std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
         " " + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + " " +
         std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(read_unix_ms) + "\n";
}

// Every backup reads every stored copy whole against its signed record: a
// copy damaged at its own size, with a fresh note beside it that vouches for
// it as it is now and as read a moment ago, is refused by name at once, and
// nothing a backup writes vouches for a copy instead of a read. The note an
// earlier tree left is let go.
TEST(SealedHistoryStore, EveryBackupReadsEveryStoredCopyWholeWhateverANoteSays) {
  const std::string big(2u << 20, 'g');
  const std::vector<ArchiveSegmentRecord> records = {StoreFixture::record(1, "first sealed segment"),
                                                     StoreFixture::record(2, big)};
  testing::FakeClock clock;
  StoreFixture f;
  testing::write_text_file(f.dir.sub(kSecond), big);
  const std::string copy = f.folder + "/" + kSecond;
  const std::string note = f.folder + "/sealed-history-checks.txt";
  ASSERT_TRUE(f.store({}, records, &clock));
  for (int backup = 0; backup < 2; ++backup) {
    ASSERT_NO_FATAL_FAILURE(wait_past_change_of(copy, f.dir.sub("tick")));
    testing::write_text_file(note, earlier_note_for(copy, kSecond, sha256_hex(big), clock.wall_seconds() * 1000));
    const std::uint64_t before = bytes_read_by_process();
    auto taken = f.store({}, records, &clock);
    ASSERT_TRUE(taken);
    EXPECT_GE(bytes_read_by_process() - before, big.size()) << "read whole, note or not";
    EXPECT_EQ(taken->bytes, 0U);
    ASSERT_EQ(taken->records.size(), 2U);
    EXPECT_TRUE(taken->records[1].verified);
    EXPECT_FALSE(backup_test::entry_exists(note)) << "the earlier tree's note is let go";
    clock.advance_wall(std::chrono::hours(1));
  }

  std::string damaged = big;
  damaged[1000] = 'x';
  testing::write_text_file(copy, damaged);
  ASSERT_NO_FATAL_FAILURE(wait_past_change_of(copy, f.dir.sub("tick")));
  testing::write_text_file(note, earlier_note_for(copy, kSecond, sha256_hex(big), clock.wall_seconds() * 1000));
  auto refused = f.store({}, records, &clock);
  ASSERT_FALSE(refused) << "the damage went unseen behind a fresh note";
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Changed);
  EXPECT_EQ(refused.error().detail, archive_refusal::kDamagedStoredSegment);
  EXPECT_EQ(refused.error().needed, 2U);
}

// A clock of a slow disk: time passes as this process reads, 1 ms for
// every 8 KiB.
void pass_time_with_reads(testing::FakeClock& clock) {
  auto last = std::make_shared<std::uint64_t>(bytes_read_by_process());
  clock.on_monotonic_read = [&clock, last] {
    const std::uint64_t now = bytes_read_by_process();
    clock.advance_monotonic(std::chrono::microseconds((now - *last) * 1000 / 8192));
    *last = now;
  };
}

// Every backup reads the store whole, so its read grows with the history
// it keeps: on a slow disk a backup that runs out of time after that read
// took most of it is refused naming it, with the history's size and the
// time a backup may take; one that runs out before it is not.
TEST(SealedHistoryStore, ABackupOutOfTimeInTheStoresReadNamesIt) {
  BackupProfile fixture(false);
  const std::uint64_t kSegmentBytes = 4u << 20;
  for (std::uint32_t n = 1; n <= 3; ++n) {
    testing::write_text_file(fixture.profile + "/" + archive_segment_name(n),
                             std::string(kSegmentBytes, char('a' + n)));
  }
  struct Case {
    const char* what;
    std::uint64_t preparation_ms;
    std::optional<StorageErrorKind> refused;
    std::uint8_t detail;
  };
  const Case cases[] = {
      {"within the time, writing the store", 180000, std::nullopt, 0},
      {"out of time in the store's read", 2000, StorageErrorKind::DeadlineExpired, backup_deadline::kSealedHistoryRead},
      {"out of time before the store", 50, StorageErrorKind::DeadlineExpired, 0},
      {"within the time, reading the store", 180000, std::nullopt, 0},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeClock clock;
    pass_time_with_reads(clock);
    auto request = fixture.request(fixture.dir.sub("backup-" + std::to_string(run)));
    request.attempt_id = "attempt-" + std::to_string(run++);
    request.sealed_history_store = true;
    request.bounds.preparation_ms = c.preparation_ms;
    auto backup = write_plain_permitted_backup(request, fixture.protection, {nullptr, &clock});
    if (!c.refused) {
      ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
      continue;
    }
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().kind, *c.refused);
    EXPECT_EQ(backup.error().detail, c.detail);
    if (c.detail == backup_deadline::kSealedHistoryRead) {
      EXPECT_EQ(backup.error().needed, 3 * kSegmentBytes);
      EXPECT_EQ(backup.error().allowed, c.preparation_ms);
    }
  }
}

// An owner who moved the store to another disk left a link in its place:
// no backup and no removal follows it, and the refusal names the folder.
TEST(SealedHistoryStore, AStoreFolderThatIsALinkIsRefusedByName) {
  StoreFixture f;
  const std::string moved = f.dir.sub("other-disk");
  ASSERT_EQ(::mkdir(moved.c_str(), 0700), 0);
  testing::write_text_file(moved + "/" + kFirst, "first sealed segment");
  ASSERT_EQ(::symlink(moved.c_str(), f.folder.c_str()), 0);
  auto stored = f.store();
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, StorageErrorKind::Changed);
  EXPECT_EQ(stored.error().detail, archive_refusal::kLinkedSealedHistoryFolder);
  EXPECT_EQ(sealed_history_folder_name(stored.error().needed), "sealed-history-0123456789abcdef");
  EXPECT_FALSE(backup_test::entry_exists(moved + "/" + kSecond)) << "nothing written through the link";
  auto removal = remove_stored_segment_copies(f.parent, "sealed-history-0123456789abcdef", 1);
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().detail, archive_refusal::kLinkedSealedHistoryFolder);
  EXPECT_TRUE(backup_test::entry_exists(moved + "/" + kFirst)) << "nothing deleted through the link";
  EXPECT_EQ(sealed_history_folder_code("sealed-history-0123456789abcdef"), 0x0123456789abcdefULL);
  EXPECT_EQ(sealed_history_folder_name(0x0123456789abcdefULL), "sealed-history-0123456789abcdef");
}

// The store folder is taken only when it is this user's alone, like the
// folder that holds the keys: open to the group or others, nothing in it
// is named or written.
TEST(SealedHistoryStore, AStoreFolderOpenToOthersIsRefused) {
  for (const mode_t mode : {mode_t{0750}, mode_t{0705}, mode_t{0770}, mode_t{0777}, mode_t{0700}}) {
    SCOPED_TRACE(mode);
    StoreFixture f;
    ASSERT_EQ(::mkdir(f.folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(f.folder.c_str(), mode), 0);
    auto stored = f.store();
    if (mode == 0700) {
      EXPECT_TRUE(stored);
      continue;
    }
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, StorageErrorKind::Changed);
    EXPECT_EQ(stored.error().detail, archive_refusal::kSharedSealedHistoryFolder);
    EXPECT_FALSE(backup_test::entry_exists(f.folder + "/" + kFirst));
    auto removal = remove_stored_segment_copies(f.parent, "sealed-history-0123456789abcdef", 1);
    EXPECT_FALSE(removal) << "nor is anything deleted there";
  }
}

// The owner's removal of old history reaches the store: its copies of the
// removed segments go (and only those), and a backup after a removal whose
// deletion did not reach the store deletes what is older than every kept
// record.
TEST(SealedHistoryStore, CopiesOfRemovedSegmentsLeaveTheStore) {
  const std::string name = "sealed-history-0123456789abcdef";
  {
    StoreFixture f;
    auto none = remove_stored_segment_copies(f.parent, name, 2);
    ASSERT_TRUE(none) << "no store yet";
    EXPECT_EQ(none->copies, 0U);
    ASSERT_TRUE(f.store());
    ASSERT_EQ(::mkdir((f.folder + "/journal-archive-000003.sqlite3").c_str(), 0700), 0);
    testing::write_text_file(f.folder + "/journal-archive-000003.sqlite3.partial", "unfinished");
    auto removed = remove_stored_segment_copies(f.parent, name, 1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->copies, 1U);
    EXPECT_EQ(removed->bytes, 20U);
    EXPECT_FALSE(backup_test::entry_exists(f.folder + "/" + kFirst));
    EXPECT_TRUE(backup_test::entry_exists(f.folder + "/" + kSecond));
    auto again = remove_stored_segment_copies(f.parent, name, 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->copies, 1U) << "a folder under a segment's name is no copy";
    EXPECT_TRUE(backup_test::entry_exists(f.folder + "/journal-archive-000003.sqlite3.partial"));
  }
  StoreFixture f;
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0700), 0);
  testing::write_text_file(f.folder + "/journal-archive-000000.sqlite3", "not a segment's name");
  testing::write_text_file(f.folder + "/journal-archive-000001.sqlite3", "first sealed segment");
  // The profile now keeps only the second: the first was removed.
  std::vector<ArchiveSegmentSource> sources;
  sources.push_back(backup_test::segment_source(f.dir.sub(kSecond)));
  auto bound = bind_directory_path(f.parent);
  ASSERT_TRUE(bound);
  const CopyControl control{nullptr, system_clock().monotonic() + std::chrono::minutes(1), nullptr};
  auto stored = store_archive_segments(std::move(sources), *bound, name, {}, control,
                                       {StoreFixture::record(2, std::string(300, 'b'))});
  ASSERT_TRUE(stored) << int(stored.error().kind);
  EXPECT_FALSE(backup_test::entry_exists(f.folder + "/" + kFirst));
  EXPECT_TRUE(backup_test::entry_exists(f.folder + "/" + kSecond));
  EXPECT_TRUE(backup_test::entry_exists(f.folder + "/journal-archive-000000.sqlite3"));
}

}  // namespace
}  // namespace bw

#include "profile/backup/sealed_history_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/util/sha.h"
#include "profile/backup/permitted_backup.h"
#include "profile/tests/backup/backup_profile_fixture.h"

namespace bw {
namespace {

using backup_test::BackupProfile;

const std::string kFirst = "journal-archive-000001.sqlite3";
const std::string kSecond = "journal-archive-000002.sqlite3";

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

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
  EXPECT_FALSE(exists(first_root + "/archives"));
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
                                            std::vector<ArchiveSegmentRecord> records = {}) {
    if (records.empty()) records = {record(1, "first sealed segment"), record(2, std::string(300, 'b'))};
    std::vector<ArchiveSegmentSource> sources;
    for (const std::string& name : {kFirst, kSecond}) {
      auto file = open_file_shared_read(dir.sub(name));
      EXPECT_TRUE(file);
      sources.push_back({name, std::move(*file)});
    }
    auto bound = bind_directory_path(parent);
    EXPECT_TRUE(bound);
    const CopyControl control{nullptr, system_clock().monotonic() + std::chrono::minutes(1), nullptr};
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
    EXPECT_FALSE(exists(f.folder + "/journal-archive-000002.sqlite3.partial"));
    if (c.kind_detail != archive_refusal::kDamagedStoredSegment) {
      EXPECT_FALSE(exists(f.folder + "/" + kSecond));
    }
  }
}

}  // namespace
}  // namespace bw

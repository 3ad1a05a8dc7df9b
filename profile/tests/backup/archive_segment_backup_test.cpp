/*
 * Backs up profiles that hold sealed journal segments and checks which files are carried, what the
 * manifest says of them and when the backup is refused. The broader tests run
 * write_plain_permitted_backup on a BackupProfile and read manifest.json back, as raw text for the
 * order of its members and as JSON for their values. The tests on signed records and on replaced
 * segments call copy_archive_segments or store_archive_segments directly, with sources captured
 * from paths beforehand. A returned backup stays tied to its files: recheck_profile_layout
 * compares them again and marks the backup unusable once they differ. It also holds the profile's
 * lock, so a test must let one backup go before it takes the next.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/util/sha.h"
#include "profile/backup/archive_segment_copies.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/permitted_backup.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/tests/backup/backup_profile_fixture.h"
#include "profile/tests/backup/backup_paths_support.h"
#include "profile/tests/backup/segment_source_support.h"

namespace bw {
namespace {

using backup_test::BackupProfile;

// Two sealed segments, written out of order, beside files that only look
// like segments: none of those is carried.
void add_segments(const BackupProfile& fixture) {
  // The two sizes matter to the tests that use them: 70000 bytes here and 20 bytes for segment 1,
  // so 70020 together. The budget test sets its limit between the two.
  testing::write_text_file(fixture.profile + "/journal-archive-000002.sqlite3", std::string(70000, 'b'));
  testing::write_text_file(fixture.profile + "/journal-archive-000001.sqlite3", "first sealed segment");
  testing::write_text_file(fixture.profile + "/journal-archive-000003.sqlite3.partial", "unfinished seal");
  // Four digits where a carried name has six. The directory made below has a well-formed name, so
  // only its type keeps it out.
  testing::write_text_file(fixture.profile + "/journal-archive-0004.sqlite3", "not a segment name");
  // A failed ASSERT_ returns from this helper alone; the calling test goes on and fails at its own
  // checks.
  ASSERT_EQ(::mkdir((fixture.profile + "/journal-archive-000005.sqlite3").c_str(), 0700), 0);
}

TEST(ArchiveSegmentBackup, AProfileWithoutSegmentsWritesTheManifestAsBefore) {
  BackupProfile fixture(false);
  const std::string root = fixture.dir.sub("backup");
  auto backup = write_plain_permitted_backup(fixture.request(root), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind);
  const std::string text = testing::read_text_file(root + "/manifest.json");
  // The search runs over the raw text, so neither member may appear at any depth, not even as an
  // empty list or a null.
  EXPECT_EQ(text.find("archive_directory"), std::string::npos);
  EXPECT_EQ(text.find("archive_segments"), std::string::npos);
  EXPECT_FALSE(backup_test::entry_exists(root + "/archives"));
  EXPECT_TRUE(backup->archives.records.empty());
}

TEST(ArchiveSegmentBackup, EverySegmentIsCopiedOldestFirstWithItsDigest) {
  BackupProfile fixture(false);
  add_segments(fixture);
  const std::string root = fixture.dir.sub("backup");
  auto backup = write_plain_permitted_backup(fixture.request(root), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  const std::string text = testing::read_text_file(root + "/manifest.json");
  // Parsed into a const value, whose operator[] cannot add a missing key and requires the key to
  // be there. A member has to be known to exist before it is indexed.
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["archive_directory"], "archives");
  const auto& segments = json["archive_segments"];
  ASSERT_EQ(segments.size(), 2U);
  std::uint64_t sum = 0;
  // The index ties each entry to a name. add_segments writes segment 2 before segment 1, so a
  // manifest in order of writing would fail at i = 0.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "journal-archive-000001.sqlite3" : "journal-archive-000002.sqlite3";
    const std::string original = testing::read_text_file(fixture.profile + "/" + name);
    EXPECT_EQ(segments[i]["name"], name);
    EXPECT_EQ(segments[i]["bytes"], original.size());
    EXPECT_EQ(segments[i]["sha256"], sha256_hex(original));
    // The fixture's profile records no segment, so nothing was checked
    // against a signed record.
    EXPECT_EQ(segments[i]["verified"], false);
    EXPECT_EQ(segments[i]["source"]["resolved_path"], fixture.profile + "/" + name);
    EXPECT_EQ(segments[i]["artifact"]["resolved_path"], root + "/archives/" + name);
    EXPECT_EQ(testing::read_text_file(root + "/archives/" + name), original);
    sum += original.size();
  }
  // The total covers the segments alone: 20 + 70000 = 70020, without the database or the payloads.
  EXPECT_EQ(backup->archives.bytes, sum);
  // The members sit between the payloads and the inventories.
  EXPECT_LT(text.find("\"payloads\":"), text.find("\"archive_directory\":"));
  // The quotes and the colon are part of the search, so that it finds the member itself and not
  // the same word inside a path or a value.
  EXPECT_LT(text.find("\"archive_segments\":"), text.find("\"inventory_before\":"));
  EXPECT_FALSE(backup_test::entry_exists(root + "/archives/journal-archive-000003.sqlite3.partial"));
  EXPECT_TRUE(recheck_profile_layout(*backup));

  // A copy replaced under the backup is found for good.
  const std::string copy = root + "/archives/journal-archive-000001.sqlite3";
  // Written beside the copy and renamed over it, so the path names a different file in one step.
  // The recheck above had to pass first, which shows that this swap alone makes the next one fail.
  testing::write_text_file(copy + ".new", "other");
  ASSERT_EQ(::rename((copy + ".new").c_str(), copy.c_str()), 0);
  EXPECT_FALSE(recheck_profile_layout(*backup));
  // The failed recheck clears this flag in the backup object itself, which is why the object is
  // passed without const.
  EXPECT_FALSE(backup->usable);
}

TEST(ArchiveSegmentBackup, SegmentsPastTheBudgetAreALimitAndNoManifestIsWritten) {
  BackupProfile fixture(false);
  // What the backup takes without segments, from a first backup that is
  // let go (it holds the profile's lock) before the second.
  std::uint64_t used = 0;
  {
    const std::string probe_root = fixture.dir.sub("probe");
    auto probe = write_plain_permitted_backup(fixture.request(probe_root), fixture.protection, {});
    ASSERT_TRUE(probe);
    const auto json = nlohmann::json::parse(testing::read_text_file(probe_root + "/manifest.json"));
    // Adds up what a backup without segments spends: the main database plus each payload that
    // reports a size. The sum is measured and not written down, so the test holds when the
    // fixture's files change size.
    used = json["main"]["bytes"].get<std::uint64_t>();
    for (const auto& p : json["payloads"]) {
      // Some coverages have no bytes member, and reading a missing key from a const JSON value is
      // not allowed, hence the contains test. Such entries add nothing to the sum.
      if (p["coverage"].contains("bytes")) used += p["coverage"]["bytes"].get<std::uint64_t>();
    }
  }

  add_segments(fixture);
  const std::string root = fixture.dir.sub("backup");
  auto request = fixture.request(root);
  // With the measured part spent, 50000 bytes remain for segments. Segment 1 takes 20 and leaves
  // 49980, too few for the 70000 of segment 2.
  request.bounds.total_bytes = used + 50000;  // the first segment fits, the second does not
  // The total was just lowered, so the database bound is held at or below it.
  request.bounds.database_bytes = std::min<std::uint64_t>(request.bounds.total_bytes, 268435456);
  auto refused = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Limit) << int(refused.error().profile.kind);
  EXPECT_EQ(refused.error().detail, backup_bound::kArchives);
  // The refusal reports the whole share left for segments, 50000, and not the 49980 that remain
  // after the first one. The needed figure is only required to be larger than that share.
  EXPECT_EQ(refused.error().allowed, 50000U);
  EXPECT_GT(refused.error().needed, 50000U);
  EXPECT_FALSE(backup_test::entry_exists(root + "/manifest.json"));
}

TEST(ArchiveSegmentBackup, ASegmentCannotBeExcludedAsAnArchiveRoot) {
  BackupProfile fixture(false);
  add_segments(fixture);
  const std::string root = fixture.dir.sub("backup");
  auto request = fixture.request(root);
  // Differs from the file on disk in letter case alone, and the request is still refused.
  request.excluded_archive_roots = {"Journal-Archive-000001.SQLITE3"};
  auto refused = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::InvalidRequest);
  // No backup folder is there after the refusal, unlike the limit above, where the test asks only
  // that the manifest be absent.
  EXPECT_FALSE(backup_test::entry_exists(root));
}

// Each segment against its signed record before a backup carries it: a
// damaged one refuses the whole backup and names its number; only the
// checked copies are marked verified.
TEST(ArchiveSegmentBackup, ASegmentIsCheckedAgainstItsRecordBeforeItIsCarried) {
  testing::TempDir dir{"bw-segment-check"};
  const std::string one = dir.sub("journal-archive-000001.sqlite3");
  const std::string two = dir.sub("journal-archive-000002.sqlite3");
  testing::write_text_file(one, "first sealed segment");
  testing::write_text_file(two, std::string(300, 'b'));
  // Fills in the three fields these cases rely on: the number that pairs a record with its
  // segment, the digest and the size. The others keep their defaults.
  auto record = [](std::uint32_t number, const std::string& bytes) {
    ArchiveSegmentRecord r;
    r.number = number;
    r.segment_digest = sha256_hex(bytes);
    r.file_bytes = bytes.size();
    return r;
  };
  const ArchiveSegmentRecord good_one = record(1, "first sealed segment");
  struct Case {
    const char* what;
    std::vector<ArchiveSegmentRecord> records;
    // Empty when the copy must succeed. In that case verified holds one flag for each source, in
    // source order; for a refused case it stays empty and is not read.
    std::optional<std::uint32_t> refused;  // the segment the refusal names
    std::vector<bool> verified;
  };
  // The two refusals differ in what gives the damage away. Against the 300 bytes of 'b' on disk,
  // 300 bytes of 'c' agree in size, so the digest has to tell; 299 bytes of 'b' already disagree
  // in size. A segment without a record is carried, but not marked verified.
  const Case cases[] = {
      {"both recorded and matching", {good_one, record(2, std::string(300, 'b'))}, std::nullopt, {true, true}},
      {"only the first recorded", {good_one}, std::nullopt, {true, false}},
      {"the second rewritten at the same size", {good_one, record(2, std::string(300, 'c'))}, 2, {}},
      {"the second of another size", {good_one, record(2, std::string(299, 'b'))}, 2, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ArchiveSegmentSource> sources;
    // Captured anew for each case, because the copy takes the sources by move.
    for (const std::string& path : {one, two}) sources.push_back(backup_test::segment_source(path));
    const CopyControl control{nullptr, system_clock().monotonic() + std::chrono::minutes(1), nullptr};
    // The counter gives each case a folder of its own, archives-0 to archives-3, so what one case
    // leaves cannot affect the next.
    auto copies = copy_archive_segments(std::move(sources), dir.sub("archives-" + std::to_string(n++)), 1 << 20,
                                        1 << 20, control, c.records);
    if (c.refused) {
      ASSERT_FALSE(copies);
      EXPECT_EQ(copies.error().kind, StorageErrorKind::Changed);
      EXPECT_EQ(copies.error().detail, archive_refusal::kDamagedSegmentCopy);
      // For this refusal needed carries the segment's number, here 2, and not a count of bytes.
      EXPECT_EQ(copies.error().needed, *c.refused);
      continue;
    }
    ASSERT_TRUE(copies) << int(copies.error().kind);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(copies->records.size(), c.verified.size());
    for (std::size_t i = 0; i < c.verified.size(); ++i) EXPECT_EQ(copies->records[i].verified, c.verified[i]) << i;
  }
}

// A profile kept for months has hundreds of sealed segments, more than a
// desktop's soft open-file limit: under a limit of 256 a backup carries 300
// of them, into the store beside the backups (written by the first backup,
// read again by the next) and into its own archives folder, and the held
// backup still proves every one unchanged.
TEST(ArchiveSegmentBackup, HundredsOfSegmentsBackUpUnderADesktopsOpenFileLimit) {
  // More than the 256 descriptors allowed below, so a backup that kept one open for each segment
  // would run out before the last.
  constexpr std::uint32_t kSegments = 300;
  BackupProfile fixture(false);
  for (std::uint32_t n = 1; n <= kSegments; ++n) {
    testing::write_text_file(fixture.profile + "/" + archive_segment_name(n), "sealed segment " + std::to_string(n));
  }
  // The limit belongs to the process, so it is lowered in a child and the test program keeps its
  // own. The child leaves by _exit on every path: returning would run the rest of the test program
  // a second time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // The exit status tells the parent what failed: 2 for the limit, 10 + run for a refused
    // backup, 20 + run for a wrong number of segments, 30 + run for a failed recheck. A status of
    // 21 means the second backup carried the wrong number.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 256) ::_exit(2);
    // Only the soft limit changes. It may not exceed the hard one, which is why a hard limit under
    // 256 was ruled out first.
    limit.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    // Runs 0 and 1 share the store; run 2 copies into its own folder, which is why the parent
    // reads backup-2/archives at the end.
    const bool in_store[] = {true, true, false};
    for (int run = 0; run < 3; ++run) {
      auto request = fixture.request(fixture.dir.sub("backup-" + std::to_string(run)));
      request.attempt_id = "attempt-" + std::to_string(run);
      request.sealed_history_store = in_store[run];
      // Declared inside the loop, so each backup is destroyed, and the profile's lock let go,
      // before the next run begins.
      auto backup = write_plain_permitted_backup(request, fixture.protection, {});
      if (!backup) {
        std::fprintf(stderr, "backup %d refused: kind %d detail %d\n", run, int(backup.error().kind),
                     int(backup.error().detail));
        ::_exit(10 + run);
      }
      if (backup->archives.records.size() != kSegments) ::_exit(20 + run);
      if (!recheck_profile_layout(*backup)) ::_exit(30 + run);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit status means something only after a normal exit, so a child killed by a signal is
  // caught here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_text_file(fixture.dir.sub("backup-2/archives/" + archive_segment_name(kSegments))),
            "sealed segment 300");
}

// Nothing holds a segment between its capture and its copy: one replaced
// meanwhile is refused, by the archives folder and by the store alike,
// and no copy of it is left under the segment's name.
TEST(ArchiveSegmentBackup, ASegmentReplacedAfterItsCaptureIsRefused) {
  for (const bool in_store : {false, true}) {
    SCOPED_TRACE(in_store ? "into the store" : "into the archives folder");
    testing::TempDir dir{"bw-segment-swap"};
    const std::string name = archive_segment_name(1);
    testing::write_text_file(dir.sub(name), "first sealed segment");
    std::vector<ArchiveSegmentSource> sources;
    sources.push_back(backup_test::segment_source(dir.sub(name)));
    // The same bytes as the original, so neither size nor digest could reveal the swap. The
    // refusal has to come from the identity of the file captured above.
    testing::write_text_file(dir.sub("other"), "first sealed segment");
    ASSERT_EQ(::rename(dir.sub("other").c_str(), dir.sub(name).c_str()), 0);

    const CopyControl control{nullptr, system_clock().monotonic() + std::chrono::minutes(1), nullptr};
    ASSERT_EQ(::mkdir(dir.sub("backups").c_str(), 0700), 0);
    auto parent = bind_directory_path(dir.sub("backups"));
    ASSERT_TRUE(parent);
    const std::string store = "sealed-history-0123456789abcdef";
    // Neither call is given a signed record, so the refusal cannot come from the record check
    // either. It arrives as a Platform error with Changed inside, unlike the damaged copies of the
    // earlier test, which are StorageErrorKind::Changed.
    auto copies =
        in_store ? store_archive_segments(std::move(sources), *parent, store, {}, control, {})
                 : copy_archive_segments(std::move(sources), dir.sub("backups/archives"), 1 << 20, 1 << 20, control);
    ASSERT_FALSE(copies);
    EXPECT_EQ(copies.error().kind, StorageErrorKind::Platform);
    EXPECT_EQ(copies.error().platform, PlatformError::Changed);
    const std::string folder = dir.sub(in_store ? "backups/" + store : "backups/archives");
    EXPECT_FALSE(backup_test::entry_exists(folder + "/" + name));
  }
}

}  // namespace
}  // namespace bw

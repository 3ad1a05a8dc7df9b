/*
 * Runs check_backup_copies against a backup written afresh for each test, and expects refusal once
 * the manifest's JSON, the intent or a copy on disk has been altered. SetUp builds a manifest,
 * intent and bound folder that agree with one another, and the first test shows that this state is
 * accepted. The other tests edit copies of that manifest, or the files themselves, and pass the
 * result through check(), which also notes how many copies were held. Edited manifests are handed
 * over in memory and not written back to the folder. Sealed journal segments are added by
 * with_segments, in one of two places.
 */
#include "profile/migration/cutover/backup_copy_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "profile/backup/archive_segment_copies.h"
#include "profile/tests/migration/cutover/cutover_source_fixture.h"
#include "profile/tests/migration/cutover/intent_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

// Used as a folder name beside the backup and as a manifest value. The store test also spells it
// out in a literal with a leading ../, so the two have to change together.
constexpr const char* kStore = "sealed-history-0123456789abcdef";

class BackupCopyChecks : public cutover_test::CutoverFolder {
 protected:
  void SetUp() override {
    CutoverFolder::SetUp();
    auto store = open();
    ASSERT_TRUE(store.ok());
    write_manifest(*backup_, *store, std::string(32, 'a'));
    manifest_ = Json::parse(testing::read_text_file(backup_path("manifest.json")));
    intent_ = testing::sample_cutover_intent(true);
    auto credentials = open_file_shared_read(dir_ / "credentials.dpapi");
    ASSERT_TRUE(credentials.ok());
    // The sample intent takes its bindings from the files on disk, the credentials here and the
    // store below. Without this the unedited manifest would have nothing real to agree with.
    intent_.selection.binding = file_binding_of(*credentials);
    intent_.database = file_binding_of(store->file());
    auto folder = bind_directory_path(backup_->path());
    ASSERT_TRUE(folder.ok());
    // Kept as a member because check() passes its address on.
    folder_ = std::move(*folder);
  }

  StorageStatus check(const Json& manifest, std::shared_ptr<const std::atomic<bool>> stop = nullptr) {
    // The deadline is counted from the fake clock, which no test here advances, so a refusal is
    // not a matter of how slowly the test runs.
    CutoverControl control{std::move(stop), clock_.monotonic() + std::chrono::seconds(180), &clock_};
    // Holds pointers to folder_ and intent_, not copies, so a test that changes intent_ between
    // two calls changes what the next check sees.
    CopyCheck c{&folder_, &intent_, control, 100, {}};
    auto status = check_backup_copies(manifest, c);
    // Noted before the local check object goes away and its held files with it. It is stored on
    // failure too, so the count means something only after an accepted check.
    copies_ = c.copies.artifact_files.size();
    return status;
  }

  // Two sealed journal segments in the archives folder (or, `stored`, in
  // the sealed-history store beside the backup folder), recorded as the
  // backup records them.
  Json with_segments(const Json& manifest, const std::string& backup_folder, const std::string& profile_folder,
                     bool stored = false) {
    Json m = manifest;
    // The store is a sibling of the backup folder: for /t/backup the last slash is at index 2,
    // which leaves /t and gives /t/ followed by kStore. The path must not end in a slash, or the
    // store would land inside the backup.
    const std::string folder = stored ? backup_folder.substr(0, backup_folder.rfind('/')) + "/" + kStore
                                      : backup_folder + "/archives";
    const char* segments = stored ? "sealed_history_segments" : "archive_segments";
    ::mkdir(folder.c_str(), 0700);
    // The directory member and the segment list change together, so a manifest made here names one
    // place only.
    m[stored ? "sealed_history_directory" : "archive_directory"] = stored ? kStore : "archives";
    m[segments] = Json::array();
    // The numbers skip 2 on purpose of order alone: names must ascend, but the accepted runs show
    // that a gap is allowed.
    for (const char* name : {"journal-archive-000001.sqlite3", "journal-archive-000003.sqlite3"}) {
      // The name is part of the content, so both segments are 37 bytes long (7 for the prefix, 30
      // for the name) yet have different digests. Later rewrites rely on this to change a digest
      // without changing a size.
      const std::string bytes = std::string("sealed ") + name;
      testing::write_text_file(profile_folder + "/" + name, bytes);
      testing::write_text_file(folder + "/" + name, bytes);
      // The recorded source is the file in the profile folder, while the record itself is made for
      // the copy. Both must exist before this point.
      auto source = open_file_shared_read(profile_folder + "/" + name);
      EXPECT_TRUE(source.ok());
      Json record = copy_record(folder + "/" + name, name, file_binding_of(*source));
      // Segment records go without this member. The extra-member case below shows that a record
      // with an unexpected member is refused.
      record.erase("disposition");
      m[segments].push_back(std::move(record));
    }
    return m;
  }

  // The accepted manifest. Tests edit copies of it, so it can be checked again later in the same
  // test.
  Json manifest_;
  CutoverIntent intent_;
  BoundDirectory folder_;
  std::size_t copies_ = 0;
  testing::FakeClock clock_;
};

// Looks at the error only after ruling out success, and wants both the kind and the platform code,
// so a cancelled check or another platform failure does not pass for a mismatch.
bool copy_check_mismatch(const StorageStatus& s) {
  return !s.ok() && s.error().kind == StorageErrorKind::Platform && s.error().platform == PlatformError::Mismatch;
}

TEST_F(BackupCopyChecks, AcceptsTheBackupAndHoldsEveryCopy) {
  ASSERT_TRUE(check(manifest_).ok());
  // Counts the files still held when the check returns, so a copy that was opened and dropped
  // again would be missing here.
  EXPECT_EQ(copies_, 3u);  // the database, the identity and the credentials
}

TEST_F(BackupCopyChecks, PositionAndCopyRulesRefuse) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  };
  // The cases rely on fixed positions: payloads[1] is the identity and payloads[2] the
  // credentials. If the manifest writer changed that order, the edits would hit other records than
  // their names say.
  const Case cases[] = {
      {"alerts listed first", [](Json& m) { std::swap(m["auxiliary"][0], m["auxiliary"][2]); }},
      {"snapshot with another journal",
       [](Json& m) {
         m["auxiliary"][0]["coverage"] = {{"disposition", "snapshot"}, {"source", nullptr}, {"artifact", nullptr},
                                          {"name", "provider-budget.sqlite3"}, {"bytes", 0}, {"sha256", ""},
                                          {"source_journal", "delete"}, {"artifact_journal", "wal"},
                                          {"integrity_verified", true}, {"schema_verified", true}, {"interval", 0}};
       }},
      {"identity absent", [](Json& m) { m["payloads"][1]["coverage"] = m["payloads"][3]["coverage"]; }},
      {"three payloads", [](Json& m) { m["payloads"].erase(3); }},
      {"coverage without interval", [](Json& m) { m["payloads"][1]["coverage"].erase("interval"); }},
      {"coverage with an extra member", [](Json& m) { m["payloads"][1]["coverage"]["x"] = 1; }},
      {"recorded size past the limit", [](Json& m) { m["payloads"][1]["coverage"]["bytes"] = 32769; }},
      {"recorded size one short", [](Json& m) { m["payloads"][1]["coverage"]["bytes"] = m["payloads"][1]["coverage"]["bytes"].get<std::uint64_t>() - 1; }},
      {"other digest", [](Json& m) { m["payloads"][2]["coverage"]["sha256"] = std::string(64, '0'); }},
      {"receipt at the credentials' place", [](Json& m) { m["payloads"][2]["role"] = "completed_shutdown"; }},
      {"plaintext reference for protected credentials",
       [](Json& m) { m["payloads"][2]["coverage"]["disposition"] = "plaintext_reference_only"; }},
      {"database copy of another source", [](Json& m) { m["main"]["source"]["file_index"] = 1; }},
      {"database journal not delete", [](Json& m) { m["main"]["source_journal"] = "wal"; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that edits do not pile up and a refusal belongs to one edit.
    Json manifest = manifest_;
    c.edit(manifest);
    EXPECT_TRUE(copy_check_mismatch(check(manifest))) << c.name;
  }
}

TEST_F(BackupCopyChecks, OneFileNeverCountsAsTwoCopiesNorAsTheSelectedCredentials) {
  // The credentials copy made a hard link of the identity copy.
  const std::string identity = backup_path("payloads/brackenway-identity.dpapi");
  const std::string credentials = backup_path("payloads/credentials.dpapi");
  Json linked = manifest_;
  // link() fails when the new name already exists, so the real copy has to go first.
  ASSERT_EQ(::unlink(credentials.c_str()), 0);
  ASSERT_EQ(::link(identity.c_str(), credentials.c_str()), 0);
  // The record is made true for the linked file, with its binding, size and digest, and only the
  // path is set back to the credentials' own name. What is left to object to is that two records
  // lead to one file.
  linked["payloads"][2]["coverage"]["artifact"] = linked["payloads"][1]["coverage"]["artifact"];
  linked["payloads"][2]["coverage"]["artifact"]["resolved_path"] = credentials;
  linked["payloads"][2]["coverage"]["bytes"] = linked["payloads"][1]["coverage"]["bytes"];
  linked["payloads"][2]["coverage"]["sha256"] = linked["payloads"][1]["coverage"]["sha256"];
  EXPECT_TRUE(copy_check_mismatch(check(linked)));

  intent_.selection.binding = file_binding_of(*open_file_shared_read(identity));
  EXPECT_TRUE(copy_check_mismatch(check(manifest_))) << "a copy that is the selected credential file";
}

TEST_F(BackupCopyChecks, SealedJournalSegmentsAreCheckedByNameSizeAndDigest) {
  const Json manifest = with_segments(manifest_, backup_->path(), dir_.path());
  ASSERT_TRUE(check(manifest).ok());
  // The three copies of the plain backup plus the two segments.
  EXPECT_EQ(copies_, 5u);

  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  };
  // Order has to be strictly ascending, so a swap and a repeat both fail, and an empty list is not
  // the same as no list. The size case records 36 for a copy of 37 bytes with its digest left as
  // it was, so the size counts on its own.
  const Case cases[] = {
      {"newest first", [](Json& m) { std::swap(m["archive_segments"][0], m["archive_segments"][1]); }},
      {"the same segment twice", [](Json& m) { m["archive_segments"][1] = m["archive_segments"][0]; }},
      {"no segment", [](Json& m) { m["archive_segments"] = Json::array(); }},
      {"not a segment name", [](Json& m) { m["archive_segments"][0]["name"] = "journal-archive-1.sqlite3"; }},
      {"other digest", [](Json& m) { m["archive_segments"][1]["sha256"] = std::string(64, '0'); }},
      {"one byte short", [](Json& m) { m["archive_segments"][0]["bytes"] = m["archive_segments"][0]["bytes"].get<std::uint64_t>() - 1; }},
      {"not verified", [](Json& m) { m["archive_segments"][0]["verified"] = false; }},
      {"an extra member", [](Json& m) { m["archive_segments"][0]["x"] = 1; }},
  };
  for (const Case& c : cases) {
    Json edited = manifest;
    c.edit(edited);
    EXPECT_TRUE(copy_check_mismatch(check(edited))) << c.name;
  }

  // A copy changed after the backup.
  testing::write_text_file(backup_path("archives/journal-archive-000003.sqlite3"), "sealed journal-archive-000004.sqlite3");
  // The new text ends in another number but is again 37 bytes long, so the digest has to give it
  // away.
  EXPECT_TRUE(copy_check_mismatch(check(manifest)));
  // And one that is gone.
  ASSERT_EQ(::unlink(backup_path("archives/journal-archive-000003.sqlite3").c_str()), 0);
  const auto missing = check(manifest);
  ASSERT_FALSE(missing.ok());
  // Only the kind is pinned for an absent copy, not the platform code.
  EXPECT_EQ(missing.error().kind, StorageErrorKind::Platform);
}

// A backup that names its segments in the store beside it is read there,
// checked the same way, and never counts them against its own bound.
TEST_F(BackupCopyChecks, SegmentsInTheStoreBesideTheBackupAreCheckedThere) {
  // The fixture's backup folder is a temporary folder of its own, so the
  // store beside it is removed again whatever the outcome.
  const std::string store = backup_->path().substr(0, backup_->path().rfind('/')) + "/" + kStore;
  // Clears what an interrupted run may have left, since the store's name is the same each time.
  std::filesystem::remove_all(store);
  // A failed ASSERT returns from the test at once, and the destructor still runs then.
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{store};
  const Json manifest = with_segments(manifest_, backup_->path(), dir_.path(), true);
  ASSERT_TRUE(check(manifest).ok());
  EXPECT_EQ(copies_, 5u);
  // With no archives folder at all, the two extra copies can only have come from the store.
  EXPECT_FALSE(std::filesystem::exists(backup_path("archives")));

  Json both = manifest;
  both["archive_segments"] = manifest["sealed_history_segments"];
  both["archive_directory"] = "archives";
  EXPECT_FALSE(check(both).ok());
  Json unnamed = manifest;
  // Joined to the backup folder this would lead to the very same store, but the member has to be a
  // bare name.
  unnamed["sealed_history_directory"] = "../sealed-history-0123456789abcdef";
  EXPECT_TRUE(copy_check_mismatch(check(unnamed)));
  Json elsewhere = manifest;
  // The path points into the backup folder instead of the store, while name, size and digest stay
  // right.
  elsewhere["sealed_history_segments"][0]["artifact"]["resolved_path"] =
      backup_path("journal-archive-000001.sqlite3");
  EXPECT_TRUE(copy_check_mismatch(check(elsewhere)));
  // A copy the store's note vouched for says so, and only as true.
  Json vouched = manifest;
  vouched["sealed_history_segments"][1]["vouched_by_note"] = true;
  EXPECT_TRUE(check(vouched).ok());
  Json denied = manifest;
  denied["sealed_history_segments"][1]["vouched_by_note"] = false;
  EXPECT_TRUE(copy_check_mismatch(check(denied)));

  // The store's copy rewritten at the same size.
  testing::write_text_file(store + "/journal-archive-000003.sqlite3.new", "sealed journal-archive-000004.sqlite3");
  // Renaming puts a different file under the old name, so the file's identity changes along with
  // its bytes, while the size stays at 37.
  ASSERT_EQ(::rename((store + "/journal-archive-000003.sqlite3.new").c_str(),
                     (store + "/journal-archive-000003.sqlite3").c_str()),
            0);
  EXPECT_FALSE(check(manifest).ok());
}

TEST_F(BackupCopyChecks, AStopEndsTheCheck) {
  // The flag is set before the check begins, so the answer is Cancelled even though the manifest
  // is the accepted one.
  auto status = check(manifest_, std::make_shared<const std::atomic<bool>>(true));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind, StorageErrorKind::Cancelled);
}

}  // namespace
}  // namespace bw

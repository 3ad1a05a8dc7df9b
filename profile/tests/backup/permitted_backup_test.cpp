/*
 * Runs whole backups of a profile folder that BackupProfile sets up, then judges them by what is
 * on the disk. A test takes a request from the fixture, changes it if needed, and passes it to
 * write_plain_permitted_backup or, for a database already copied into the root, to
 * write_permitted_backup_of_copy. On success it reads manifest.json back and may call
 * recheck_profile_layout on the backup it still holds. On refusal it checks the error kind and, in
 * several tests, which files were left behind, since that shows how far the work had got.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/util/sha.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_stop.h"
#include "profile/backup/permitted_backup.h"
#include "profile/tests/backup/backup_profile_fixture.h"
#include "profile/tests/backup/backup_paths_support.h"
#include "testing/full_disk/small_volume.h"

namespace bw {
namespace {

using backup_test::BackupProfile;

TEST(PermittedBackup, WritesEveryCopyAndTheManifestLast) {
  // With false the profile has a credentials.dpapi that is copied into the backup. With true the
  // credentials are a plaintext file outside the profile, which is only referred to.
  BackupProfile fixture(false);
  const std::string root = fixture.dir.sub("backup");
  auto backup = write_plain_permitted_backup(fixture.request(root), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail) << " "
                      << int(backup.error().subject);
  const std::string text = testing::read_text_file(root + "/manifest.json");
  // The digest covers the file's exact bytes, so the text is hashed as read, before any parsing.
  EXPECT_EQ(sha256_hex(text), backup->manifest_sha256);
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["main"]["name"], "customer.sqlite3");
  EXPECT_EQ(json["main"]["source_journal"], "delete");
  ASSERT_EQ(json["payloads"].size(), 5U);  // selector, identity, credentials, miners, one completed receipt
  // A payload that was not found keeps its place in the list, so the positions used below stay the
  // same whether or not a file exists.
  EXPECT_EQ(json["payloads"][0]["coverage"]["disposition"], "absent_observed");
  EXPECT_EQ(json["payloads"][2]["coverage"]["name"], "credentials.dpapi");
  EXPECT_EQ(json["payloads"][4]["coverage"]["name"], "shutdown-00004.json");
  ASSERT_EQ(json["auxiliary"].size(), 3U);
  for (const auto& entry : json["auxiliary"]) EXPECT_EQ(entry["coverage"]["disposition"], "absent_observed");
  EXPECT_EQ(json["sqlite_components"].size(), 12U);
  EXPECT_EQ(json["installation"]["installation_id"].get<std::string>().size(), 64U);
  // The receipt is stored under a different name from the one it has in the profile, so the bytes
  // are compared to show that it is the same receipt.
  EXPECT_EQ(testing::read_text_file(root + "/payloads/shutdown-00004.json"),
            testing::read_text_file(fixture.profile + "/shutdown-receipts/1-2-complete.json"));
  EXPECT_TRUE(recheck_profile_layout(*backup));
  // The total is the database copy, the manifest itself and each payload that was copied. Absent
  // payloads have no "bytes" member and add nothing; the contains check is needed because indexing
  // a const json object by a missing key is undefined.
  EXPECT_EQ(backup->total_bytes, json["main"]["bytes"].get<std::uint64_t>() + text.size() +
                                     [&] {
                                       std::uint64_t sum = 0;
                                       for (const auto& p : json["payloads"]) {
                                         if (p["coverage"].contains("bytes")) sum += p["coverage"]["bytes"].get<std::uint64_t>();
                                       }
                                       return sum;
                                     }());

  // A file replaced under the held copy is found by the layout recheck, for good.
  testing::write_text_file(root + "/payloads/local-miners-v1.json.new", "x");
  // The rename puts another file under the name, where writing in place would have kept the same
  // file with new contents.
  ASSERT_EQ(::rename((root + "/payloads/local-miners-v1.json.new").c_str(), (root + "/payloads/local-miners-v1.json").c_str()), 0);
  EXPECT_FALSE(recheck_profile_layout(*backup));
  EXPECT_FALSE(backup->usable);
}

TEST(PermittedBackup, PlaintextCredentialsAreReferencedAndTheirSecretIsNowhereInTheBackup) {
  BackupProfile fixture(true);
  const std::string root = fixture.dir.sub("backup");
  auto backup = write_plain_permitted_backup(fixture.request(root), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  const auto json = nlohmann::json::parse(testing::read_text_file(root + "/manifest.json"));
  const auto& coverage = json["payloads"][2]["coverage"];
  EXPECT_EQ(coverage["disposition"], "plaintext_reference_only");
  EXPECT_EQ(coverage["content_read"], false);
  EXPECT_EQ(coverage["content_hashed"], false);
  EXPECT_FALSE(backup_test::entry_exists(root + "/payloads/credentials.dpapi"));
  // The search takes in everything below the root, so a secret that slipped into the manifest or a
  // database copy would be found as well as one in a payload file.
  const std::string everything = backup_test::all_bytes_below(root);
  EXPECT_EQ(everything.find(backup_test::kPlainSecret), std::string::npos);
  // Nor the digest of the file, which would let the secret be confirmed.
  const std::string digest = sha256_hex(testing::read_text_file(fixture.outside + "/credentials.json"));
  EXPECT_EQ(everything.find(digest), std::string::npos);
}

TEST(PermittedBackup, RootInsideTheProfileIsExcludedAndListedAsAdded) {
  BackupProfile fixture(false);
  // The folder does not exist yet when the request is made. It appears between the two
  // inventories, which is why it counts as added.
  const std::string root = fixture.profile + "/Backup-1";
  auto backup = write_plain_permitted_backup(fixture.request(root), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  const auto json = nlohmann::json::parse(testing::read_text_file(root + "/manifest.json"));
  EXPECT_EQ(json["inventory_changes"]["added"], nlohmann::json::array({"Backup-1"}));
  for (const auto& entry : json["inventory_after"]["entries"]) {
    const auto relative = entry["relative"].get<std::string>();
    // Only what lies below the root is left out: an entry "Backup-1" is allowed, an entry such as
    // "Backup-1/manifest.json" is not.
    EXPECT_FALSE(relative.starts_with("Backup-1/")) << relative;
    if (relative == "Backup-1") {
      EXPECT_EQ(entry["disposition"], "archive_reference_only");
    }
  }
}

TEST(PermittedBackup, RefusesBadRequestsBeforeTouchingAnyFile) {
  BackupProfile fixture(false);
  const std::string root = fixture.dir.sub("backup");
  struct Case {
    const char* what;
    void (*change)(PermittedBackupRequest&);
  };
  // Most rows sit just past a rule: 129 characters in the attempt id, 33554433 bytes being 32 MiB
  // and one more, a previous attempt with the same id as this one. The last row spells the
  // database's name in another case, so the check on exclusions must ignore case.
  const Case cases[] = {
      {"long attempt", [](PermittedBackupRequest& r) { r.attempt_id = std::string(129, 'a'); }},
      {"dot in attempt", [](PermittedBackupRequest& r) { r.attempt_id = "a.b"; }},
      {"manifest bound", [](PermittedBackupRequest& r) { r.bounds.manifest_bytes = 33554433; }},
      {"per store", [](PermittedBackupRequest& r) { r.bounds.per_store_ms = 0; }},
      {"same previous", [](PermittedBackupRequest& r) { r.previous_attempt = PreviousAttempt{r.attempt_id, std::string(64, 'a')}; }},
      {"upper digest", [](PermittedBackupRequest& r) { r.previous_attempt = PreviousAttempt{"x", std::string(64, 'A')}; }},
      {"root is profile", [](PermittedBackupRequest& r) { r.backup_root = r.profile_folder; }},
      {"protected exclusion", [](PermittedBackupRequest& r) { r.excluded_archive_roots = {"Customer.SQLITE3/x"}; }},
  };
  for (const auto& c : cases) {
    // A new request for each row keeps one row's change from reaching the next.
    auto request = fixture.request(root);
    c.change(request);
    auto refused = write_plain_permitted_backup(request, fixture.protection, {});
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().kind, StorageErrorKind::InvalidRequest) << c.what;
    // The rows share one root, so none of them may create it.
    EXPECT_FALSE(backup_test::entry_exists(root)) << c.what;
  }
  // The request is now valid but its root exists. The backup makes its root itself and does not
  // take over a folder, even an empty one, and the kind is Io because the request itself is not at
  // fault.
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  EXPECT_EQ(write_plain_permitted_backup(fixture.request(root), fixture.protection, {}).error().kind, StorageErrorKind::Io);
}

TEST(PermittedBackup, NoRoomForPayloadsAfterTheSnapshotIsALimit) {
  BackupProfile fixture(false);
  auto request = fixture.request(fixture.dir.sub("backup"));
  // Both bounds are 819200 bytes. The snapshot fits but leaves too little for the payloads, so the
  // refusal names the payload bound, with 819201 needed against 819200 allowed.
  request.bounds.total_bytes = 200 * 4096;
  request.bounds.database_bytes = 200 * 4096;
  auto refused = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), backup_limit(backup_bound::kPayloads, 200 * 4096 + 1, 200 * 4096));
}

// A root the disk refused part way goes again when the caller asks (as a
// migration does): the refusal names the backups' disk, nothing of it is
// left, and once the owner frees room the next try fits beside nothing.
TEST(PermittedBackup, RefusedRootIsRemovedWhenTheCallerAsks) {
  testing::SmallVolume volume(4U << 20, 256);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  BackupProfile fixture(false);
  // Leaves 204800 bytes free, too few for the backup, so the disk fills after work has begun.
  ASSERT_TRUE(volume.fill_leaving(200U << 10));
  auto request = fixture.request(volume.path() + "/backup-1");
  // Removal happens on request; the cancel test below leaves this unset and finds its files still
  // there.
  request.remove_made_root_on_failure = true;
  auto refused = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::DiskFull);
  EXPECT_EQ(refused.error().detail, disk_full_place::kBackups);
  EXPECT_FALSE(backup_test::entry_exists(volume.path() + "/backup-1"));
  volume.free_space();

  // A second name lets the listing at the end tell a leftover of the refused try from the new
  // backup.
  request.backup_root = volume.path() + "/backup-2";
  auto written = write_plain_permitted_backup(request, fixture.protection, {});
  ASSERT_TRUE(written) << int(written.error().kind) << " " << int(written.error().detail);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(volume.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The exact list also shows that the file used to fill the volume is gone.
  EXPECT_EQ(names, std::vector<std::string>{"backup-2"});
}

TEST(PermittedBackup, CancelWhileAuxiliaryStoresAreCopiedKeepsWhatWasWritten) {
  BackupProfile fixture(false);
  // A budget store, copied by the online backup.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((fixture.profile + "/provider-budget.sqlite3").c_str(), &db), SQLITE_OK);
    backup_test::exec(db, "CREATE TABLE clocks(k TEXT PRIMARY KEY,last INTEGER NOT NULL,nonce INTEGER NOT NULL,blocked INTEGER NOT NULL)");
    backup_test::exec(db, "CREATE TABLE attempts(k TEXT NOT NULL,at INTEGER NOT NULL)");
    backup_test::exec(db, "CREATE INDEX attempts_key_time ON attempts(k,at)");
    sqlite3_close(db);
  }
  const std::string root = fixture.dir.sub("backup");
  {
    // Released at once: a backup holds the profile's exclusive lock while it lives.
    auto whole = write_plain_permitted_backup(fixture.request(fixture.dir.sub("whole")), fixture.protection, {});
    ASSERT_TRUE(whole) << int(whole.error().kind) << " " << int(whole.error().detail);
    // Shows that an uncancelled run does copy this store, so the loop below has a copy step to be
    // cancelled in.
    EXPECT_TRUE(backup_test::entry_exists(fixture.dir.sub("whole/databases/provider-budget.sqlite3")));
  }

  // Cancel from inside the budget store's copy: the flag is raised by the
  // clock reading that the copy's first database step makes.
  bool reached = false;
  // Tries a cancel at the first clock reading, then the second, and so on, until one lands after
  // the databases folder was made. This way the test need not know how many readings come before
  // the copy. The upper limit only keeps a failing run from going on without end.
  for (long at = 1; at < 100000 && !reached; ++at) {
    // Made anew each time, so that readings are counted from the start of the attempt.
    testing::FakeClock clock;
    auto flag = backup_test::cancel_at_reading(clock, at);
    // Each attempt needs its own root, since an existing one is refused and a cancelled one is
    // kept.
    const std::string attempt_root = root + std::to_string(at);
    auto stopped = write_plain_permitted_backup(fixture.request(attempt_root), fixture.protection, {flag, &clock});
    ASSERT_FALSE(stopped);
    // No databases folder means the cancel came before the auxiliary copies; try a later reading.
    if (!backup_test::entry_exists(attempt_root + "/databases")) continue;
    // A cancel inside a store's copy comes back as an Auxiliary error with the cancel held within
    // it, not as a plain Cancelled.
    EXPECT_EQ(stopped.error().kind, StorageErrorKind::Auxiliary);
    EXPECT_EQ(backup_test::auxiliary_failure_in(stopped.error()).kind, AuxiliaryFailureKind::Cancelled);
    EXPECT_TRUE(backup_test::entry_exists(attempt_root + "/customer.sqlite3"));
    EXPECT_TRUE(backup_test::entry_exists(attempt_root + "/payloads/brackenway-identity.dpapi"));
    // The files found here give the order of work: database, payloads, auxiliary stores, manifest.
    // A root without manifest.json is therefore an unfinished backup.
    EXPECT_FALSE(backup_test::entry_exists(attempt_root + "/manifest.json"));
    reached = true;
  }
  // Without this the test would pass even if no attempt ever got as far as the copy.
  EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// A working copy of the profile's database inside an existing backup root.
WorkingCopySource working_copy(const BackupProfile& fixture, const std::string& root) {
  const std::string folder = root + "/source-sqlite-working-set";
  // EXPECT is used throughout because ASSERT returns without a value and works only in void
  // functions.
  EXPECT_EQ(::mkdir(root.c_str(), 0700), 0);
  EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string bytes = testing::read_text_file(fixture.profile + "/customer.sqlite3");
  testing::write_text_file(folder + "/customer.sqlite3", bytes);
  auto database = open_customer_database(folder);
  EXPECT_TRUE(database);
  auto profile = bind_directory_path(fixture.profile);
  // "wal" is the caller's word for the journal the source had, and is what the manifest is
  // expected to repeat. The binding ties the copy to the profile folder it came from, so that a
  // request for another folder can be told apart.
  return WorkingCopySource{std::move(*database), "wal", bytes.size(), profile->binding()};
}

TEST(PermittedBackupOfCopy, BacksUpTheWorkingCopyAndRecordsTheEarlierProfile) {
  BackupProfile fixture(false);
  const std::string root = fixture.dir.sub("import-root");
  auto source = working_copy(fixture, root);
  // Read before the source is moved away below.
  const std::uint64_t copy_bytes = source.bytes;
  auto backup = write_permitted_backup_of_copy(fixture.request(root), std::move(source), fixture.protection, {});
  ASSERT_TRUE(backup) << int(backup.error().kind) << " " << int(backup.error().detail);
  const auto json = nlohmann::json::parse(testing::read_text_file(root + "/manifest.json"));
  EXPECT_EQ(json["main"]["source_journal"], "wal");
  EXPECT_EQ(json["profile"]["resolved_path"], fixture.profile);
  EXPECT_EQ(json["inventory_changes"]["added"], nlohmann::json::array());
  // The total counts the working copy as well as the database copy made from it. It is strictly
  // greater because payloads and the manifest come on top.
  EXPECT_GT(backup->total_bytes, copy_bytes + json["main"]["bytes"].get<std::uint64_t>());
  EXPECT_TRUE(recheck_profile_layout(*backup));
}

TEST(PermittedBackupOfCopy, RefusesAnotherProfileFolderAndAMissingRoot) {
  BackupProfile fixture(false);
  const std::string root = fixture.dir.sub("import-root");
  auto source = working_copy(fixture, root);
  auto other = bind_directory_path(fixture.outside);
  // The request still names fixture.profile while the copy now claims to come from another folder,
  // and that mismatch is the refusal.
  source.profile_folder = other->binding();
  EXPECT_EQ(write_permitted_backup_of_copy(fixture.request(root), std::move(source), fixture.protection, {}).error().kind,
            StorageErrorKind::Changed);

  BackupProfile second(false);
  const std::string existing = second.dir.sub("import-root");
  auto copy = working_copy(second, existing);
  // The working copy is sound, but the request points at a root that does not exist. Unlike a
  // plain backup, a backup of a copy expects its root to be there and does not make it.
  auto request = second.request(second.dir.sub("missing-root"));
  EXPECT_EQ(write_permitted_backup_of_copy(request, std::move(copy), second.protection, {}).error().kind,
            StorageErrorKind::Platform);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST(PermittedBackupSources, OneFileReachedTwiceIsRefused) {
  {
    // The nonce store path names the profile's budget store.
    BackupProfile fixture(false);
    // The file must exist for two roles to reach the same one; it can be empty.
    testing::write_text_file(fixture.profile + "/provider-budget.sqlite3", "");
    auto request = fixture.request(fixture.dir.sub("backup"));
    request.nonce_store_path = fixture.profile + "/provider-budget.sqlite3";
    auto refused = write_plain_permitted_backup(request, fixture.protection, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StorageErrorKind::Auxiliary);
    // The failure names the shared nonce store, the role whose path was pointed at a file that
    // already had one.
    EXPECT_EQ(backup_test::auxiliary_failure_in(refused.error()),
              (AuxiliaryFailure{AuxiliaryFailureKind::Changed, AuxiliaryStoreRole::SharedNonce, 0, 0}));
  }
  {
    // The nonce store path names a payload file.
    BackupProfile fixture(false);
    auto request = fixture.request(fixture.dir.sub("backup"));
    request.nonce_store_path = fixture.profile + "/local-miners-v1.json";
    auto refused = write_plain_permitted_backup(request, fixture.protection, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StorageErrorKind::Changed);
    // A clash with a payload is found before the root is made, so nothing is left to clear up.
    EXPECT_FALSE(backup_test::entry_exists(fixture.dir.sub("backup")));
  }
}

}  // namespace
}  // namespace bw

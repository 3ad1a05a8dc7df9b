// Old price history removed, then the profile carried elsewhere: the
// owner's backup and the copy import's own snapshot, backup and
// publication into a fresh folder carry exactly the kept segments, the
// profile opened there verifies them, History lists what remains newest
// first across the live journal and the segments, and the space used is
// the same figure. No removed segment comes back from anywhere.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/tests/pricing/history/rotating_rigs_fixture.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "profile/backup/permitted_backup.h"
#include "profile/migration/import/copy_import_publication.h"
#include "profile/migration/import/copy_import_snapshot.h"
#include "profile/operations/archive_space/profile_space.h"
#include "profile/operations/archive_space/segment_removal.h"
#include "profile/price_journal/archive/sealed_rows.h"
#include "testing/temp_dir.h"

namespace bw::history_test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> segment_names(const std::string& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("journal-archive-")) names.insert(name);
  }
  return names;
}

void write_copy_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  testing::write_text_file(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class OldHistoryCarried : public RotatingRigs {
 protected:
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const OpenPriceExecution& e : listed_executions()) ids.push_back(e.execution_id());
    return ids;
  }

  ProfileSpace space() {
    auto read = read_profile_space(handle().store().directory(), handle().store().file());
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : ProfileSpace{};
  }

  // The profile in `folder`, admitted as the fixture's own.
  void open_at(const std::string& folder) {
    handle_.reset();
    auto store = open_customer_database(folder);
    ASSERT_TRUE(store.ok());
    ProfileAdmission admitted = admission();
    admitted.context.context_issuer = std::string(kServiceIssuer);
    admitted.context.account_id = review_test::kAccount;
    auto opened = ProfileHandle::open_store(std::move(store).value(), std::move(admitted), AdmissionCheck{},
                                            profile_load_checks());
    ASSERT_TRUE(opened.ok()) << profile_error_name(opened.ok() ? ProfileErrorKind::Io : opened.error().profile.kind);
    handle_.emplace(std::move(opened).value());
  }

  // The files a product-made profile holds beside its database, the
  // profile closed first.
  void write_product_files() {
    handle_.reset();
    write_copy_bytes(dir_.path() + "/brackenway-identity.dpapi", custody_);
    auto pair = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234");
    ASSERT_TRUE(pair.ok());
    auto sealed_credentials = protect_credentials(protection_, *pair);
    ASSERT_TRUE(sealed_credentials.ok());
    write_copy_bytes(dir_.path() + "/credentials.dpapi", *sealed_credentials);
  }

  PermittedBackupRequest backup_request(const std::string& root) {
    PermittedBackupRequest request;
    request.profile_folder = dir_.path();
    request.nonce_store_path = elsewhere_.sub("authority/provider-nonce.sqlite3");
    request.backup_root = root;
    request.attempt_id = "0123456789abcdef0123456789abcdef";
    return request;
  }

  testing::TempDir elsewhere_{"bw-carried"};
};

TEST_F(OldHistoryCarried, BackupAndCopyImportCarryOnlyTheKeptSegments) {
  price_until_sealed(4);
  ASSERT_FALSE(HasFatalFailure());
  // One more settled change stays in the live journal.
  pricing_->decide_next(testing::PricingDecision{"price", "within_policy", kHigh});
  auto live = run_automatic_cycle(handle(), cycle_environment());
  ASSERT_TRUE(live.ok()) << step_text(live);
  ASSERT_TRUE(live->value_or("").ends_with("Automatic pricing applied and settled one rig.")) << live->value_or("");

  const std::uint64_t generation = handle().current_generation().value();
  ASSERT_TRUE(remove_old_archive_segments(handle(), generation, 2).ok());
  const std::vector<ArchiveSegmentRecord> kept = segments();
  ASSERT_EQ(kept.size(), 2U);
  ASSERT_EQ(kept.front().number, 3U);
  const std::vector<std::string> history = listed_ids();
  ASSERT_EQ(history.size(), 1 + kept[0].execution_count + kept[1].execution_count);
  const ProfileSpace used = space();
  ASSERT_EQ(used.segments, (std::vector<ArchiveSegmentFile>{{3, kept[0].file_bytes}, {4, kept[1].file_bytes}}));
  const std::set<std::string> kept_names{"journal-archive-000003.sqlite3", "journal-archive-000004.sqlite3"};
  ASSERT_EQ(segment_names(dir_.path()), kept_names);

  write_product_files();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(::mkdir(elsewhere_.sub("authority").c_str(), 0700), 0);

  // The owner's backup names and copies the kept segments only.
  {
    const std::string root = elsewhere_.sub("backup");
    auto backup = write_plain_permitted_backup(backup_request(root), protection_, {});
    ASSERT_TRUE(backup.ok()) << static_cast<int>(backup.error().kind) << " " << profile_error_name(backup.error().profile.kind);
    const auto manifest = nlohmann::json::parse(testing::read_text_file(root + "/manifest.json"));
    std::set<std::string> named;
    for (const auto& segment : manifest["archive_segments"]) {
      named.insert(segment["name"].get<std::string>());
      EXPECT_EQ(segment["sha256"], sha256_hex(testing::read_text_file(dir_.path() + "/" + segment["name"].get<std::string>())));
    }
    EXPECT_EQ(named, kept_names);
    EXPECT_EQ(segment_names(root), kept_names);
  }

  // The copy import: a snapshot of the folder, its backup, and the
  // publication into a fresh data folder.
  const std::string data = elsewhere_.sub("data");
  for (const char* folder : {"", "/profile", "/authority", "/journals"}) {
    ASSERT_EQ(::mkdir((data + folder).c_str(), 0700), 0);
  }
  {
    const std::string root = elsewhere_.sub("import");
    CopyImportRequest request{"import-1", kMaxCopyBudgetBytes, kMaxCopyTimeBudgetMs, dir_.path(), root};
    auto copied = snapshot_copy_import_source(request, nullptr);
    ASSERT_TRUE(copied.ok()) << static_cast<int>(copied.error().kind);
    const FileBinding earlier = copied->database().directory().binding();
    std::optional<CopyWorkingSet> working_set(std::move(copied->working_set()));
    WorkingCopySource source{std::move(copied->database()), "delete", working_set->bytes_copied, earlier};
    auto backup = write_permitted_backup_of_copy(backup_request(root), std::move(source), protection_, {});
    ASSERT_TRUE(backup.ok()) << static_cast<int>(backup.error().kind);
    std::set<std::string> carried;
    for (const auto& record : backup->archives.records) carried.insert(record.name);
    EXPECT_EQ(carried, kept_names);
    auto published = publish_copy_import(*backup, &*working_set, data + "/profile",
                                         data + "/authority/provider-nonce.sqlite3", sha256_hex("the import"),
                                         system_random());
    ASSERT_TRUE(published.ok()) << static_cast<int>(published.error().kind);
  }
  const std::string imported = data + "/profile";
  EXPECT_EQ(segment_names(imported), kept_names);
  // Nor does any copy the backups and the import left behind name a
  // removed one.
  EXPECT_EQ(segment_names(elsewhere_.path()), kept_names);
  for (const std::string& name : kept_names) {
    EXPECT_EQ(testing::read_text_file(imported + "/" + name), testing::read_text_file(dir_.path() + "/" + name));
  }

  // Opened where it was imported: the kept segments verify, the removal
  // holds, History lists what remains and the space used is the same.
  open_at(imported);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(handle().usable());
  EXPECT_EQ(segments(), kept);
  for (const ArchiveSegmentRecord& record : segments()) {
    EXPECT_TRUE(open_archive_segment(handle().store().directory(), record, handle().admission().binding).ok())
        << record.number;
  }
  EXPECT_EQ(listed_ids(), history);
  const ProfileSpace there = space();
  EXPECT_EQ(there.segments, used.segments);
  EXPECT_EQ(there.segment_bytes, used.segment_bytes);
  auto plan = plan_archive_segment_removal(handle());
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->first, 3U);
  EXPECT_EQ(plan->through, 3U);
  EXPECT_EQ(segment_names(imported), kept_names);
}

// Segments kept in the sealed-history store beside the backups: a backup
// checks each against its signed record there, the copy import publishes
// them from there, and a store copy damaged after its backup is refused by
// name before anything is made of it.
TEST_F(OldHistoryCarried, SegmentsInTheStoreAreCheckedAndImportedFromThere) {
  price_until_sealed(2);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<ArchiveSegmentRecord> kept = segments();
  ASSERT_EQ(kept.size(), 2U);
  const std::set<std::string> names = segment_names(dir_.path());
  write_product_files();
  ASSERT_FALSE(HasFatalFailure());
  for (const char* folder : {"authority", "imports", "data", "data/profile", "data/authority", "data/journals"}) {
    ASSERT_EQ(::mkdir(elsewhere_.sub(folder).c_str(), 0700), 0);
  }
  std::string store;
  const auto import_into = [&](const std::string& root, const std::string& data,
                               const std::function<void()>& before_publication) -> StorageStatus {
    CopyImportRequest request{"import-1", kMaxCopyBudgetBytes, kMaxCopyTimeBudgetMs, dir_.path(), root};
    auto copied = snapshot_copy_import_source(request, nullptr);
    if (!copied.ok()) return Err{copied.error()};
    const FileBinding earlier = copied->database().directory().binding();
    std::optional<CopyWorkingSet> working_set(std::move(copied->working_set()));
    WorkingCopySource source{std::move(copied->database()), "delete", working_set->bytes_copied, earlier};
    auto request_of_backup = backup_request(root);
    request_of_backup.sealed_history_store = true;
    auto backup = write_permitted_backup_of_copy(request_of_backup, std::move(source), protection_, {});
    if (!backup.ok()) return Err{backup.error()};
    EXPECT_FALSE(backup->archives.store_name.empty());
    store = elsewhere_.sub("imports/" + backup->archives.store_name);
    for (const auto& record : backup->archives.records) EXPECT_TRUE(record.verified) << record.name;
    before_publication();
    auto published = publish_copy_import(*backup, &*working_set, data + "/profile",
                                         data + "/authority/provider-nonce.sqlite3", sha256_hex("the import"),
                                         system_random());
    if (!published.ok()) return Err{published.error()};
    return Ok<StorageError>();
  };

  ASSERT_TRUE(import_into(elsewhere_.sub("imports/first"), elsewhere_.sub("data"), [] {}).ok());
  EXPECT_EQ(segment_names(store), names);
  EXPECT_EQ(segment_names(elsewhere_.sub("data/profile")), names);
  EXPECT_FALSE(fs::exists(elsewhere_.sub("imports/first/archives")));

  // The second import finds the segments stored; one is rewritten in place
  // (same file, same size) before it is published.
  const std::string victim = store + "/" + *names.rbegin();
  const std::string data = elsewhere_.sub("data-2");
  for (const char* folder : {"", "/profile", "/authority", "/journals"}) {
    ASSERT_EQ(::mkdir((data + folder).c_str(), 0700), 0);
  }
  const auto refused = import_into(elsewhere_.sub("imports/second"), data, [&] {
    const std::string bytes = testing::read_text_file(victim);
    testing::write_text_file(victim, std::string(bytes.size(), 'x'));
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Changed);
  EXPECT_EQ(refused.error().detail, archive_refusal::kDamagedStoredSegment);
  EXPECT_EQ(refused.error().needed, kept.back().number);
}

}  // namespace
}  // namespace bw::history_test

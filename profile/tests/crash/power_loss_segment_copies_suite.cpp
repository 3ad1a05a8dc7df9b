// The two other places a sealed segment's file is written, under power loss:
// the owner's restore of a damaged segment into the profile folder, and a
// backup's copy into the sealed-history store. After every prefix of their
// durable operations the segment's name holds the whole sealed file or is
// as it was (damaged, or absent); the damaged file is never lost; and once
// the call has returned, what it placed stays.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "core/util/sha.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/operations/archive_space/segment_restore.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/crash/durable_operations.h"
#include "profile/tests/backup/segment_source_support.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

namespace fs = std::filesystem;

// One settled road sealed into segment 1.
void seal_one(const std::string& folder) {
  prepare_store(folder);
  {
    auto store = open_customer_database(folder);
    ASSERT_TRUE(store.ok());
    walk_whole_road(*store);
  }
  auto handle = open_handle(folder);
  ASSERT_TRUE(handle.ok());
  auto rotated = rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation);
  ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PowerLossRestore, EveryPrefixLeavesTheSegmentWholeOrStillFaulted) {
  testing::TempDir dir{"bw-power-loss-restore"};
  const std::string profile = dir.sub("profile");
  const std::string backup = dir.sub("backup");
  fs::create_directories(profile);
  fs::create_directories(backup);
  seal_one(profile);
  const std::string name = archive_segment_name(1);
  const std::string good = whole_file_bytes(profile + "/" + name);
  put_file_bytes(backup + "/" + name, good);
  // Damaged in place at its own size: the restore sets it aside first.
  std::string damaged = good;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
  put_file_bytes(profile + "/" + name, damaged);

  DurableOperations recorded(profile);
  {
    auto handle = open_handle(profile);
    ASSERT_TRUE(handle.ok());
    ASSERT_EQ(handle->archive().report().faults.size(), 1u);
    auto restored = restore_archive_segment(*handle, 1, backup);
    ASSERT_TRUE(restored.ok()) << profile_error_debug_text(restored.error().profile);
    ASSERT_FALSE(restored->refused);
    ASSERT_TRUE(restored->damaged_set_aside_as);
  }
  recorded.stop();
  const std::size_t operations = recorded.operations().size();
  ASSERT_GT(operations, 0u);
  bool saw_faulted = false;
  bool saw_whole = false;
  for (std::size_t count = 0; count <= operations; ++count) {
    SCOPED_TRACE("after " + std::to_string(count) + " of " + std::to_string(operations) + " durable operations");
    testing::TempDir image{"bw-power-loss-restore-image"};
    ASSERT_TRUE(recorded.write_after_power_loss(count, image.path()));
    // The damaged bytes are somewhere: under the name or set aside.
    bool damaged_kept = false;
    for (const std::string& entry : names_in(image.path())) {
      damaged_kept = damaged_kept || whole_file_bytes(image.path() + "/" + entry) == damaged;
    }
    EXPECT_TRUE(damaged_kept);
    auto handle = open_handle(image.path());
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    auto records = list_archive_segments(handle->store().connection(), handle->admission().binding);
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 1u);
    if (handle->archive().report().faults.empty()) {
      saw_whole = true;
      EXPECT_EQ(whole_file_bytes(image.path() + "/" + name), good);
      EXPECT_TRUE(open_archive_segment(handle->store().directory(), records->front(), handle->admission().binding).ok());
      continue;
    }
    saw_faulted = true;
    if (count == operations) ADD_FAILURE() << "the restore returned before the segment was durable";
    // The owner restores again from there.
    auto again = restore_archive_segment(*handle, 1, backup);
    ASSERT_TRUE(again.ok()) << profile_error_debug_text(again.error().profile);
    EXPECT_FALSE(again->refused);
    EXPECT_TRUE(handle->archive().report().faults.empty());
    EXPECT_EQ(whole_file_bytes(image.path() + "/" + name), good);
  }
  EXPECT_TRUE(saw_faulted);
  EXPECT_TRUE(saw_whole);
}

TEST(PowerLossSealedHistoryStore, EveryPrefixLeavesNoPartOfACopyUnderItsName) {
  testing::TempDir dir{"bw-power-loss-store"};
  const std::string parent = dir.sub("backups");
  const std::string store_name = "sealed-history-0123456789abcdef";
  const std::string store = parent + "/" + store_name;
  fs::create_directories(store);
  // The store is taken only as the user's alone, as the backups make it.
  fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
  const std::string name = archive_segment_name(1);
  // A segment's bytes: what the store copies is any file its record names.
  std::string bytes;
  for (int n = 0; n < 4096; ++n) bytes += "sealed segment bytes " + std::to_string(n) + "\n";
  put_file_bytes(dir.sub(name), bytes);
  ArchiveSegmentRecord record;
  record.number = 1;
  record.segment_digest = sha256_hex(bytes);
  record.file_bytes = bytes.size();

  DurableOperations recorded(store);
  {
    std::vector<ArchiveSegmentSource> sources;
    sources.push_back(backup_test::segment_source(dir.sub(name)));
    auto bound = bind_directory_path(parent);
    ASSERT_TRUE(bound);
    const CopyControl control{nullptr, system_clock().monotonic() + std::chrono::minutes(1), nullptr};
    auto copies = store_archive_segments(std::move(sources), *bound, store_name, {}, control, {record});
    ASSERT_TRUE(copies) << static_cast<int>(copies.error().kind);
  }
  recorded.stop();
  const std::size_t operations = recorded.operations().size();
  ASSERT_GT(operations, 0u);
  for (std::size_t count = 0; count <= operations; ++count) {
    SCOPED_TRACE("after " + std::to_string(count) + " of " + std::to_string(operations) + " durable operations");
    testing::TempDir image{"bw-power-loss-store-image"};
    ASSERT_TRUE(recorded.write_after_power_loss(count, image.path()));
    const std::string placed = image.path() + "/" + name;
    struct stat status {};
    if (::lstat(placed.c_str(), &status) == 0) {
      EXPECT_EQ(whole_file_bytes(placed), bytes) << "a part of the copy under the segment's name";
    } else {
      EXPECT_NE(count, operations) << "the copy was taken before it was durable";
    }
  }
}

}  // namespace
}  // namespace bw::crash_test

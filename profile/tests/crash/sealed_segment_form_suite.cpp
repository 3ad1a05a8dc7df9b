// The form sealed segments are written in: compact and compressed, every
// stored cell read back byte for byte, and a segment of the earlier plain
// SQLite form still opened, verified and paged as before.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/sha.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/store/errors/fault_point.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "testing/fault_point_child.h"
#include "profile/tests/price_journal/archive/archived_journal_page_support.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw::crash_test {
namespace {

namespace fs = std::filesystem;

// Every cell of the sealed tables with its storage class, in segment order.
std::string dump_rows(SqliteConnection& db, bool finished_pricing_only) {
  // Each cell is written as its kind number, a colon, its bytes and 0x1f, so a cell of kind 3
  // holding "ab" becomes "3:ab" plus the separator. Because the kind is part of the text, two
  // cells with equal bytes but different storage classes still compare as different.
  std::string out;
  // The flag drops pricing rows that have no response. The live database is dumped with it set and
  // a sealed segment without it, so an unfinished row that got into a segment would show up as an
  // extra row instead of being filtered away on both sides.
  const std::string_view selects[] = {
      "SELECT * FROM bw_provider_price_executions ORDER BY rowid",
      "SELECT * FROM bw_provider_price_journal ORDER BY sequence",
      finished_pricing_only ? "SELECT * FROM bw_native_pricing WHERE response IS NOT NULL ORDER BY request_id"
                            : "SELECT * FROM bw_native_pricing ORDER BY request_id",
  };
  for (std::string_view sql : selects) {
    for (const auto& row : selected_rows(db, sql)) {
      for (const SelectedCell& cell : row) {
        out += std::to_string(static_cast<int>(cell.kind)) + ":" + cell.bytes + '\x1f';
      }
      out += '\x1e';
    }
    // The table mark is written even when a select returns no rows, so a row cannot shift from one
    // table to the next and leave the text unchanged.
    out += '\x1d';
  }
  return out;
}

// Gives each test a profile whose settled road has already been rotated into segment 1, together
// with the signed record of that segment and a dump of the rows as they stood live. Tests compare
// whatever they read from the segment against that dump. A failed ASSERT in SetUp keeps the test
// body from running, so the bodies may use handle_ and record_ without checking them again.
class SealedSegmentForm : public ::testing::Test {
 protected:
  void SetUp() override {
    walk_settled_road(dir_.path());
    auto store = open_customer_database(dir_.path());
    ASSERT_TRUE(store.ok());
    auto handle = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
    ASSERT_TRUE(handle.ok());
    handle_.emplace(std::move(*handle));
    // Taken before the rotation, which moves these rows out of the live tables. A later dump would
    // have nothing to compare the segment with.
    live_rows_ = dump_rows(handle_->store().connection(), true);
    live_file_before_ = fs::file_size(dir_.path() + "/customer.sqlite3");
    auto rotated = rotate_price_journal(*handle_, handle_->read_profile_snapshot().value().snapshot.generation);
    ASSERT_TRUE(rotated.ok());
    auto records = list_archive_segments(handle_->store().connection(), identity());
    ASSERT_TRUE(records.ok());
    // Exactly one record makes front() valid and ties it to segment 1, the number the tests and
    // segment_path() use directly.
    ASSERT_EQ(records->size(), 1u);
    record_ = records->front();
  }

  IdentityBinding identity() const { return road_admission().binding; }
  std::string segment_path() const { return dir_.path() + "/" + archive_segment_name(1); }

  // Declared before handle_, so it is destroyed after it: the database is closed before its
  // directory goes away.
  testing::TempDir dir_{"bw-segment-form"};
  std::optional<ProfileHandle> handle_;
  std::string live_rows_;
  std::uintmax_t live_file_before_ = 0;
  ArchiveSegmentRecord record_;
};

std::int64_t pragma_number(SqliteConnection& db, std::string_view sql) {
  auto use = db.statement(sql);
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. A failed statement, a
  // missing row or an unreadable column gives -1, which cannot equal the 0 or 2 that callers
  // compare with.
  EXPECT_TRUE(use.ok());
  if (!use || !use->step_row()) return -1;
  auto value = use->int64_column(0);
  return value ? *value : -1;
}

// A road on the live journal after a rotation, and the next rotation.
void walk_and_rotate(ProfileHandle& handle) {
  walk_whole_road(handle.store());
  // Read after the road is written, so the rotation is given the generation the profile has at
  // that point.
  auto generation = handle.read_profile_snapshot();
  ASSERT_TRUE(generation.ok());
  ASSERT_TRUE(rotate_price_journal(handle, generation->snapshot.generation).ok());
}

TEST_F(SealedSegmentForm, TheSegmentIsCompactAndHoldsEveryStoredCell) {
  const std::string bytes = whole_file_bytes(segment_path());
  EXPECT_TRUE(is_compact_segment(bytes));
  EXPECT_EQ(bytes.size(), record_.file_bytes);
  // The live form of the same rows is several times larger.
  EXPECT_LT(bytes.size() * 4, live_rows_.size()) << bytes.size() << " against " << live_rows_.size();
  auto verifier = load_installation_verifier(identity());
  ASSERT_TRUE(verifier.ok());
  auto opened = open_archive_segment_file(handle_->store().directory(), 1, *verifier);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(dump_rows(opened->connection, false), live_rows_);
}

TEST_F(SealedSegmentForm, ASegmentOfTheEarlierFormStillReads) {
  auto verifier = load_installation_verifier(identity());
  ASSERT_TRUE(verifier.ok());
  BoundDirectory& folder = handle_->store().directory();
  // Opened while the compact file is still in place. Its executions are the reference for the
  // replaced file further down.
  auto compact = open_archive_segment(folder, record_, identity());
  ASSERT_TRUE(compact.ok());
  // The earlier form is the live tables' own, in a plain SQLite file: made
  // here from the expanded rows and put in place of the compact file, with
  // a record signed for it.
  const std::string earlier = dir_.path() + "/earlier.sqlite3";
  {
    auto expanded = open_archive_segment_file(folder, 1, *verifier);
    ASSERT_TRUE(expanded.ok());
    sqlite3_int64 size = 0;
    // With flags 0 SQLite returns its own allocation holding the whole database image, or null on
    // failure. The caller owns it and must release it with sqlite3_free.
    unsigned char* image = sqlite3_serialize(expanded->connection.handle(), "main", &size, 0);
    ASSERT_NE(image, nullptr);
    {
      // The inner block closes the stream, and so flushes it, before the file is renamed and
      // hashed.
      std::ofstream out(earlier, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(image), static_cast<std::streamsize>(size));
    }
    sqlite3_free(image);
  }
  fs::rename(earlier, segment_path());
  const std::string bytes = whole_file_bytes(segment_path());
  ASSERT_FALSE(is_compact_segment(bytes));
  // A copy is changed, because the untouched record_ is needed at the end to show that it does not
  // accept the replaced file.
  ArchiveSegmentRecord record = record_;
  record.segment_digest = sha256_hex(bytes);
  record.file_bytes = bytes.size();
  // Signed last, once the digest and size describe the new file.
  ASSERT_TRUE(sign_archive_record(record, testing::installation_key(), *verifier).ok());

  auto opened = open_archive_segment(folder, record, identity());
  ASSERT_TRUE(opened.ok()) << profile_error_debug_text(opened.error());
  EXPECT_EQ(dump_rows(opened->connection(), false), live_rows_);
  ASSERT_EQ(opened->executions().size(), compact->executions().size());
  for (std::size_t n = 0; n < opened->executions().size(); ++n) {
    EXPECT_EQ(opened->executions()[n].execution_id(), compact->executions()[n].execution_id());
    EXPECT_EQ(opened->executions()[n].later, compact->executions()[n].later);
  }
  auto journal = page_archived_journal_entries(*opened, identity(), std::nullopt, 256);
  ASSERT_TRUE(journal.ok());
  // One page is asked for, with a limit of 256, so this equality also relies on the road leaving
  // no more entries than that.
  EXPECT_EQ(journal->entries.size(), record.journal_entry_count);
  auto pricing = page_archived_pricing_exchanges(*opened, identity(), std::nullopt, 256);
  ASSERT_TRUE(pricing.ok());
  EXPECT_EQ(pricing->entries.size(), record.pricing_row_count);
  // Paged as History pages it, the earlier form is read as it lies.
  auto paged = open_archive_segment(folder, record, identity(), SegmentJournalCheck::RowsOnRead);
  ASSERT_TRUE(paged.ok());
  EXPECT_FALSE(paged->packed());
  auto rows = page_archived_executions(*paged, std::nullopt, 256);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->entries.size(), compact->executions().size());
  for (std::size_t n = 0; n < rows->entries.size(); ++n) {
    // The page runs in the opposite order to the replayed list. With three executions, row 0 is
    // compared with index 2 and row 2 with index 0.
    const OpenPriceExecution& replayed = compact->executions()[compact->executions().size() - 1 - n];
    EXPECT_EQ(rows->entries[n].execution.execution_id(), replayed.execution_id());
    EXPECT_EQ(rows->entries[n].execution.later, replayed.later);
  }
  auto paged_pricing = page_archived_pricing_exchanges(*paged, identity(), std::nullopt, 256);
  ASSERT_TRUE(paged_pricing.ok());
  EXPECT_EQ(paged_pricing->entries.size(), record.pricing_row_count);
  // Its own record still refuses it: the digest is the file's.
  EXPECT_FALSE(open_archive_segment(folder, record_, identity()).ok());
}

TEST_F(SealedSegmentForm, ADamagedCompactFileIsRefusedWhereverTheDamageLies) {
  const std::string bytes = whole_file_bytes(segment_path());
  auto verifier = load_installation_verifier(identity());
  ASSERT_TRUE(verifier.ok());
  BoundDirectory& folder = handle_->store().directory();
  // The first byte, one near the start, the middle and the last byte.
  for (const std::size_t at : {std::size_t{0}, std::size_t{9}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(at);
    std::string damaged = bytes;
    // XOR with 0x20 flips a single bit, so the byte is certain to change: 0x41 becomes 0x61.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    {
      std::ofstream out(segment_path(), std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    EXPECT_FALSE(open_archive_segment(folder, record_, identity()).ok());
    EXPECT_FALSE(open_archive_segment(folder, record_, identity(), SegmentJournalCheck::RowsOnRead).ok());
    // Even read without its record, a damaged image never opens as rows.
    auto opened = open_archive_segment_file(folder, 1, *verifier);
    // Opening without the record may succeed, but then the rows must equal the live dump exactly.
    if (opened.ok()) {
      EXPECT_EQ(dump_rows(opened->connection, false), live_rows_);
    }
    // Asking for the packed form must give the same verdict as the default form on the same bytes.
    EXPECT_EQ(open_archive_segment_file(folder, 1, *verifier, SegmentRowForm::Packed).ok(), opened.ok());
  }
  {
    std::ofstream out(segment_path(), std::ios::binary | std::ios::trunc);
    // Cut from the undamaged bytes, so the missing tail is the only defect: 1000 bytes would
    // become 993.
    out << bytes.substr(0, bytes.size() - 7);
  }
  EXPECT_FALSE(open_archive_segment_file(folder, 1, *verifier).ok());
}

TEST_F(SealedSegmentForm, TheLiveFileGivesTheSealedRowsSpaceBack) {
  SqliteConnection& live = handle_->store().connection();
  EXPECT_LT(fs::file_size(dir_.path() + "/customer.sqlite3"), live_file_before_);
  // Switched once to incremental auto-vacuum: later rotations release
  // their pages in place.
  EXPECT_EQ(pragma_number(live, "PRAGMA auto_vacuum"), 2);
  EXPECT_EQ(pragma_number(live, "PRAGMA freelist_count"), 0);
  EXPECT_LE(pragma_number(live, "PRAGMA journal_size_limit"), 1 << 20);
  const auto after_first = fs::file_size(dir_.path() + "/customer.sqlite3");
  walk_and_rotate(*handle_);
  EXPECT_EQ(pragma_number(live, "PRAGMA freelist_count"), 0);
  // The second road's rows have been sealed too, so the live file may end at most 4096 bytes above
  // its size after the first rotation.
  EXPECT_LE(fs::file_size(dir_.path() + "/customer.sqlite3"), after_first + 4096);
  // Both segments and the live profile still read after the rebuilds.
  handle_.reset();
  // The first handle is gone by now, so everything below is read through a fresh connection.
  auto store = open_customer_database(dir_.path());
  ASSERT_TRUE(store.ok());
  auto reopened = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
  ASSERT_TRUE(reopened.ok());
  ASSERT_TRUE(reopened->read_profile_state().ok());
  auto records = list_archive_segments(reopened->store().connection(), identity());
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 2u);
  for (const auto& record : *records) {
    EXPECT_TRUE(open_archive_segment(reopened->store().directory(), record, identity()).ok()) << record.number;
  }
}

// A child killed while the space is given back leaves the rotation
// committed and the profile whole.
TEST(SealedSegmentReclaimCrash, AKillWhileGivingSpaceBackLeavesTheRotationWhole) {
  for (const char* point : {"live_space.before_vacuum", "live_space.reclaimed"}) {
    SCOPED_TRACE(point);
    testing::TempDir dir{"bw-reclaim-crash"};
    walk_settled_road(dir.path());
    std::uint64_t generation = 0;
    {
      // The block closes this connection before the fork, since a SQLite connection must not be
      // carried into a child process.
      auto store = open_customer_database(dir.path());
      ASSERT_TRUE(store.ok());
      generation = stored_generation(*store);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child leaves only through _exit or the kill, so it never runs the parent's
      // destructors, which would remove the shared directory, nor returns into the test runner.
      try {
        auto store = open_customer_database(dir.path());
        if (!store.ok()) ::_exit(3);
        auto handle = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
        if (!handle.ok()) ::_exit(3);
        // Armed after the profile is open, so opening it cannot set off the fault.
        arm_fault_point(point);
        (void)rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation);
      } catch (...) {
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An ordinary exit shows in the message: code 3, a failed open, prints as 768, and code 4, a
    // rotation that ran past the point or threw, as 1024.
    ASSERT_TRUE(killed_at_fault_point(status)) << "child status " << status;
    auto store = open_customer_database(dir.path());
    ASSERT_TRUE(store.ok());
    auto handle = ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
    ASSERT_TRUE(handle.ok());
    auto state = handle->read_profile_state();
    ASSERT_TRUE(state.ok());
    // A higher generation than before the fork shows the rotation was committed, and the empty
    // execution list shows its rows left the live tables.
    EXPECT_GT(state->snapshot.generation, generation);
    EXPECT_TRUE(state->executions().empty());
    auto records = list_archive_segments(handle->store().connection(), road_admission().binding);
    ASSERT_TRUE(records.ok());
    // One record, so the segment was neither lost nor sealed twice across the kill and the
    // reopening.
    ASSERT_EQ(records->size(), 1u);
    EXPECT_TRUE(open_archive_segment(handle->store().directory(), records->front(), road_admission().binding).ok());
  }
}

}  // namespace
}  // namespace bw::crash_test
